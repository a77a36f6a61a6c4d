#include "isolation/memory_hooks.h"

#include <type_traits>

#include "base/barrier.h"
#include "isolation/unit_state.h"

namespace tessaly {

static_assert(std::is_same_v<decltype(&MyGetProcAddress), decltype(&::GetProcAddress)>);
static_assert(std::is_same_v<decltype(&MyFlushInstructionCache), decltype(&::FlushInstructionCache)>);
static_assert(std::is_same_v<decltype(&MyVirtualAlloc), decltype(&::VirtualAlloc)>);

FARPROC WINAPI MyGetProcAddress(HMODULE HModule, LPCSTR LpProcName) {
    return BarrierWithLastError<FARPROC>(nullptr, ERROR_PROC_NOT_FOUND, [&]() -> FARPROC {
        TUnitState* State = InstalledUnitState();
        TDLLLoader* Loader = State != nullptr ? State->ModuleLoader.load() : nullptr;
        if (Loader != nullptr) {
            void* Replacement = Loader->ResolveImport("kernel32.dll", LpProcName);
            if (Replacement != nullptr) return reinterpret_cast<FARPROC>(Replacement);
        }
        return GetProcAddress(HModule, LpProcName);
    });
}

BOOL WINAPI MyFlushInstructionCache(HANDLE HProcess, LPCVOID LpBaseAddress, SIZE_T DwSize) {
    // The module writes code into memory it allocated read-write and runs it
    // after this call: the range must be executable then. It stays writable
    // too (the module may rewrite it), and the old protection is not restored.
    DWORD Previous = 0;
    VirtualProtect(const_cast<LPVOID>(LpBaseAddress), DwSize, PAGE_EXECUTE_READWRITE, &Previous);
    return FlushInstructionCache(HProcess, LpBaseAddress, DwSize);
}

LPVOID WINAPI MyVirtualAlloc(LPVOID LpAddress, SIZE_T DwSize, DWORD FlAllocationType, DWORD FlProtect) {
    // A guard page that the module commits at a fixed address becomes a plain
    // committed page over the whole run VirtualQuery reports, so that no
    // guard-page exception ever reaches the module: kept as the player whose
    // catalogs we play did it.
    if (LpAddress != nullptr && (FlProtect & PAGE_GUARD) != 0) {
        FlProtect &= ~static_cast<DWORD>(PAGE_GUARD);
        MEMORY_BASIC_INFORMATION Info{};
        if (VirtualQuery(LpAddress, &Info, sizeof Info) != 0) DwSize = Info.RegionSize;
    }
    return VirtualAlloc(LpAddress, DwSize, FlAllocationType, FlProtect);
}

}  // namespace tessaly
