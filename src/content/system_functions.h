// Functions of kernel32.dll that the player does not bind itself: looked up by
// name at each call, so that a system without one takes the fallback instead.
#pragma once

#include <windows.h>

namespace tessaly {

// The named export of kernel32.dll as a pointer of type Function, or null.
template <typename Function>
Function Kernel32Function(const char* Name) {
    const HMODULE Kernel = GetModuleHandleA("kernel32.dll");
    if (Kernel == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(Kernel, Name)));
}

using TCreateFileWFunction = HANDLE(WINAPI*)(LPCWSTR FileName, DWORD Access, DWORD Share,
                                             LPSECURITY_ATTRIBUTES Security, DWORD Disposition, DWORD Flags,
                                             HANDLE Template);
using TGetCurrentDirectoryWFunction = DWORD(WINAPI*)(DWORD Length, LPWSTR Buffer);
using TGetFileSizeExFunction = BOOL(WINAPI*)(HANDLE File, PLARGE_INTEGER Size);
using TSetFilePointerExFunction = BOOL(WINAPI*)(HANDLE File, LARGE_INTEGER Distance, PLARGE_INTEGER NewPosition,
                                                DWORD MoveMethod);

}  // namespace tessaly
