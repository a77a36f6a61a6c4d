#include "isolation/memory_hooks.h"

#include "base/barrier.h"
#include "isolation/unit_state.h"

namespace tessaly {

FARPROC WINAPI MyGetProcAddress(HMODULE Module, LPCSTR ProcName) {
    return BarrierWithLastError<FARPROC>(nullptr, ERROR_PROC_NOT_FOUND, [&]() -> FARPROC {
        TUnitState* State = InstalledUnitState();
        TDLLLoader* Loader = State != nullptr ? State->ModuleLoader.load() : nullptr;
        if (Loader != nullptr) {
            void* Replacement = Loader->ResolveImport("kernel32.dll", ProcName);
            if (Replacement != nullptr) return reinterpret_cast<FARPROC>(Replacement);
        }
        return GetProcAddress(Module, ProcName);
    });
}

BOOL WINAPI MyFlushInstructionCache(HANDLE Process, LPCVOID Address, SIZE_T Size) {
    // The module writes code into memory it allocated read-write and runs it
    // after this call: the range must be executable then. It stays writable
    // too (the module may rewrite it), and the old protection is not restored.
    DWORD Previous = 0;
    VirtualProtect(const_cast<LPVOID>(Address), Size, PAGE_EXECUTE_READWRITE, &Previous);
    return FlushInstructionCache(Process, Address, Size);
}

LPVOID WINAPI MyVirtualAlloc(LPVOID Address, SIZE_T Size, DWORD AllocationType, DWORD Protect) {
    // A guard page that the module commits at a fixed address becomes a plain
    // committed page over the whole run VirtualQuery reports, so that no
    // guard-page exception ever reaches the module: kept as the player whose
    // catalogs we play did it.
    if (Address != nullptr && (Protect & PAGE_GUARD) != 0) {
        Protect &= ~static_cast<DWORD>(PAGE_GUARD);
        MEMORY_BASIC_INFORMATION Info{};
        if (VirtualQuery(Address, &Info, sizeof Info) != 0) Size = Info.RegionSize;
    }
    return VirtualAlloc(Address, Size, AllocationType, Protect);
}

}  // namespace tessaly
