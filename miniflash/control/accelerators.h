// The control's keyboard accelerators: Ctrl+Enter plays or stops, Ctrl+Left
// and Ctrl+Right step a frame.
#pragma once

#include <windows.h>

#include "resource.h"

namespace miniflash {

inline constexpr ACCEL kAccelerators[] = {
    {FVIRTKEY | FCONTROL, VK_RETURN, ID_MENU_PLAY},
    {FVIRTKEY | FCONTROL, VK_LEFT, ID_MENU_BACK},
    {FVIRTKEY | FCONTROL, VK_RIGHT, ID_MENU_FORWARD},
};

// The command of a key message that is in the table; 0 for any other message.
inline UINT MatchAccelerator(const MSG& Message) {
    if (Message.message != WM_KEYDOWN && Message.message != WM_SYSKEYDOWN) return 0;
    bool Control = GetKeyState(VK_CONTROL) < 0;
    for (const ACCEL& A : kAccelerators)
        if (A.key == Message.wParam && Control == ((A.fVirt & FCONTROL) != 0)) return A.cmd;
    return 0;
}

}  // namespace miniflash
