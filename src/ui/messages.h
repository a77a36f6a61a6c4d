// The framework's message record and its own message numbers: notifications
// between controls (0xB000 up) and key notifications (0xBC00 + message).
#pragma once

#include <windows.h>

#include <cstdint>

namespace tessaly {

// One message on its way through a control: what WndProc, the handlers and
// DefaultHandler pass along. Result is what the window procedure answers.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

inline constexpr UINT CM_BASE = 0xB000;
inline constexpr UINT CM_CANCELMODE = CM_BASE + 0x04;         // LParam: the control that caused it
inline constexpr UINT CM_DIALOGKEY = CM_BASE + 0x05;          // WParam key code, LParam key data
inline constexpr UINT CM_PARENTFONTCHANGED = CM_BASE + 0x08;  // the parent's font changed
inline constexpr UINT CM_PARENTCOLORCHANGED = CM_BASE + 0x09;
inline constexpr UINT CM_UIACTIVATE = CM_BASE + 0x29;
inline constexpr UINT CM_UIDEACTIVATE = CM_BASE + 0x2A;
inline constexpr UINT CM_DOCWINDOWACTIVATE = CM_BASE + 0x2B;

// The application's loop offers keyboard message M to the focused control as
// CN_BASE + M before dispatching it; the range ends before 0xC000.
inline constexpr UINT CN_BASE = 0xBC00;
inline constexpr UINT CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
inline constexpr UINT CN_SYSKEYDOWN = CN_BASE + WM_SYSKEYDOWN;
inline constexpr UINT CN_LAST = 0xBFFF;

}  // namespace tessaly
