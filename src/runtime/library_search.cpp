#include "runtime/library_search.h"

#include <windows.h>

namespace tessaly {

void RestrictLibrarySearchToSystem() {
    using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
    const HMODULE Kernel = GetModuleHandleW(L"kernel32.dll");
    const auto RestrictSearch = reinterpret_cast<TSetDefaultDllDirectories>(
        reinterpret_cast<void*>(GetProcAddress(Kernel, "SetDefaultDllDirectories")));
    if (RestrictSearch == nullptr || !RestrictSearch(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

}  // namespace tessaly
