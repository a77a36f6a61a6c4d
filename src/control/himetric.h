// HIMETRIC extents (hundredths of a millimetre), as OLE objects report them,
// and the screen pixels the control is laid out in.
#pragma once

#include <windows.h>

namespace tessaly {

constexpr int kHimetricPerInch = 2540;

// MulDiv's rounding, as both directions of the control's sizing use it.
inline int PixelsFromHimetric(LONG Himetric, int PixelsPerInch) {
    return MulDiv(Himetric, PixelsPerInch, kHimetricPerInch);
}
inline LONG HimetricFromPixels(int Pixels, int PixelsPerInch) {
    return MulDiv(Pixels, kHimetricPerInch, PixelsPerInch);
}

}  // namespace tessaly
