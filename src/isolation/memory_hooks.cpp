#include "isolation/memory_hooks.h"

#include <type_traits>

#include "isolation/interception.h"
#include "runtime/code_provider.h"
#include "runtime/unit_state.h"

namespace tessaly {

static_assert(std::is_same_v<decltype(&MyGetProcAddress), decltype(&::GetProcAddress)>);
static_assert(std::is_same_v<decltype(&MyFlushInstructionCache), decltype(&::FlushInstructionCache)>);
static_assert(std::is_same_v<decltype(&MyVirtualAlloc), decltype(&::VirtualAlloc)>);

FARPROC WINAPI MyGetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    try {
        if (CodeProvider != nullptr && CodeProvider->Loader != nullptr) {
            void* replacement = CodeProvider->Loader->ResolveImport("kernel32.dll", lpProcName);
            if (replacement != nullptr) return reinterpret_cast<FARPROC>(replacement);
        }
        return GetProcAddress(hModule, lpProcName);
    } catch (...) {
        return nullptr;
    }
}

BOOL WINAPI MyFlushInstructionCache(HANDLE hProcess, LPCVOID lpBaseAddress, SIZE_T dwSize) {
    DWORD previous = 0;
    VirtualProtect(const_cast<LPVOID>(lpBaseAddress), dwSize, PAGE_EXECUTE_READWRITE, &previous);
    return FlushInstructionCache(hProcess, lpBaseAddress, dwSize);
}

LPVOID WINAPI MyVirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
    if (lpAddress != nullptr && (flProtect & PAGE_GUARD) != 0) {
        flProtect &= ~static_cast<DWORD>(PAGE_GUARD);
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(lpAddress, &info, sizeof info) != 0) dwSize = info.RegionSize;
    }
    return VirtualAlloc(lpAddress, dwSize, flAllocationType, flProtect);
}

}  // namespace tessaly
