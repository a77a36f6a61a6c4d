#include "isolation/memory_hooks.h"

#include <type_traits>

#include "base/barrier.h"
#include "isolation/unit_state.h"

namespace tessaly {

static_assert(std::is_same_v<decltype(&MyGetProcAddress), decltype(&::GetProcAddress)>);
static_assert(std::is_same_v<decltype(&MyFlushInstructionCache), decltype(&::FlushInstructionCache)>);
static_assert(std::is_same_v<decltype(&MyVirtualAlloc), decltype(&::VirtualAlloc)>);

FARPROC WINAPI MyGetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    return BarrierWithLastError<FARPROC>(nullptr, ERROR_PROC_NOT_FOUND, [&]() -> FARPROC {
        TUnitState* state = InstalledUnitState();
        TDLLLoader* loader = state != nullptr ? state->ModuleLoader.load() : nullptr;
        if (loader != nullptr) {
            void* replacement = loader->ResolveImport("kernel32.dll", lpProcName);
            if (replacement != nullptr) return reinterpret_cast<FARPROC>(replacement);
        }
        return GetProcAddress(hModule, lpProcName);
    });
}

BOOL WINAPI MyFlushInstructionCache(HANDLE hProcess, LPCVOID lpBaseAddress, SIZE_T dwSize) {
    // The module writes code into memory it allocated read-write and runs it
    // after this call: the range must be executable then. It stays writable
    // too (the module may rewrite it), and the old protection is not restored.
    DWORD previous = 0;
    VirtualProtect(const_cast<LPVOID>(lpBaseAddress), dwSize, PAGE_EXECUTE_READWRITE, &previous);
    return FlushInstructionCache(hProcess, lpBaseAddress, dwSize);
}

LPVOID WINAPI MyVirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
    // A guard page that the module commits at a fixed address becomes a plain
    // committed page over the whole run VirtualQuery reports, so that no
    // guard-page exception ever reaches the module: kept as the player whose
    // catalogs we play did it.
    if (lpAddress != nullptr && (flProtect & PAGE_GUARD) != 0) {
        flProtect &= ~static_cast<DWORD>(PAGE_GUARD);
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(lpAddress, &info, sizeof info) != 0) dwSize = info.RegionSize;
    }
    return VirtualAlloc(lpAddress, dwSize, flAllocationType, flProtect);
}

}  // namespace tessaly
