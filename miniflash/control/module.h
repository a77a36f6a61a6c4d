// The module: its instance handle, the count of live objects and locks that
// DllCanUnloadNow answers from, and its exported entry points.
#pragma once

#include <windows.h>

namespace miniflash {

HINSTANCE ModuleInstance();
void LockModule();
void UnlockModule();

}  // namespace miniflash
