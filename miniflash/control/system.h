// The control's use of the system: its window classes, the code thunks that
// carry its window procedures, its menu and cursor resources, and functions
// looked up at run time.
#pragma once

#include <windows.h>

#include "module.h"

namespace miniflash {

extern const wchar_t kStageClass[];   // the control's window (RegisterClassExW)
extern const wchar_t kNoticeClass[];  // the notice over a movie that cannot be read (RegisterClassW)
extern const char kNotifyClass[];     // hidden window for deferred work (RegisterClassA)
extern const char kSoundClass[];      // hidden window that receives wave-out notifications (RegisterClassExA)

// Registers the four classes once per process; false when one failed.
bool EnsureWindowClasses(WNDPROC StageProc, WNDPROC NoticeProc, WNDPROC NotifyProc, WNDPROC SoundProc);
void UnregisterWindowClasses();

// A window procedure bound to one object: a few bytes of code that put the
// object in place of the window handle and jump to Target.
class WindowThunk {
  public:
    WindowThunk() = default;
    ~WindowThunk();
    WindowThunk(const WindowThunk&) = delete;
    WindowThunk& operator=(const WindowThunk&) = delete;

    // False when no thunk could be made; the caller then keeps its plain procedure.
    bool Create(void* Object, LRESULT(CALLBACK* Target)(HWND, UINT, WPARAM, LPARAM));
    WNDPROC Proc() const { return reinterpret_cast<WNDPROC>(code_); }

  private:
    unsigned char* code_ = nullptr;
};
void ReleaseThunkArena();

HMENU LoadContextMenu();
HCURSOR StageCursor();
// Shows Menu and returns the chosen command (0 when none); the menu is destroyed.
UINT ShowPopupMenu(HMENU Menu, HWND Owner, POINT ScreenPoint);

// File functions that older systems lack, looked up by name in kernel32.
using GetFileSizeExFunction = BOOL(WINAPI*)(HANDLE, PLARGE_INTEGER);
using SetFilePointerExFunction = BOOL(WINAPI*)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
GetFileSizeExFunction LookUpGetFileSizeEx();
SetFilePointerExFunction LookUpSetFilePointerEx();

}  // namespace miniflash
