// The point a mouse or context-menu message carries in its LPARAM: two signed
// 16-bit coordinates, x in the low word and y in the high word.
#pragma once

#include <windows.h>

namespace tessaly {

// Signed: a screen left of or above the primary one has negative coordinates,
// and so has a client point outside the window while the mouse is captured.
inline POINT PointFromLParam(LPARAM LParam) {
    return {static_cast<short>(LOWORD(LParam)), static_cast<short>(HIWORD(LParam))};
}

// The LPARAM of a message that carries At; coordinates keep their low 16 bits.
inline LPARAM LParamFromPoint(POINT At) {
    return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(At.x), static_cast<WORD>(At.y)));
}

}  // namespace tessaly
