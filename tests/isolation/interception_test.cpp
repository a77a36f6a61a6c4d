/*
 * Checks the table of intercepted names and the replacement functions it points to. The table
 * lists 24 entries in a fixed order, and import resolution matches the name exactly while ignoring
 * the library. The fixture's bound import slots hold either a replacement or the system address.
 * The GetProcAddress replacement consults the active code provider's table, and without a unit
 * state or provider it defers to the system. The VirtualAlloc replacement drops the guard on
 * committing at an address, and the FlushInstructionCache replacement marks the flushed range
 * executable. Tests that need a unit install a TUnitState with TUnitStateInstallation for their
 * own scope; the others assert that none is installed.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "isolation/isolation.h"
#include "isolation/unit_state.h"
#include "runtime/module_fixtures.h"
#include "unit/code_provider.h"

namespace tessaly {
namespace {

// Resolves through an already loaded module by name, so it only works for libraries the process
// has mapped.
void* SystemAddress(const char* Module, LPCSTR Name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(Module), Name));
}

template <typename F>
void* Address(F Function) {
    return reinterpret_cast<void*>(Function);
}

TEST(InterceptionTable, HoldsTheTwentyFourNamesInOrder) {
    const char* Names[] = {
        "CreateURLMoniker", "RegisterClassExA", "RegisterClassA",        "RegisterClassExW", "RegisterClassW",
        "CreateWindowExA",  "CreateWindowExW",  "LoadCursorA",           "LoadMenuA",        "waveOutWrite",
        "waveOutOpen",      "waveOutClose",     "FlushInstructionCache", "CreateFileA",      "VirtualAlloc",
        "ReadFile",         "CloseHandle",      "GetFileSize",           "GetFileSizeEx",    "SetFilePointer",
        "SetFilePointerEx", "CreateFileW",      "GetProcAddress",        "TrackPopupMenu"};
    const auto& Table = InterceptionTable();
    // Each entry is compared by position with the expected list, and every entry must have a
    // replacement.
    for (size_t I = 0; I < Table.size(); ++I) {
        EXPECT_STREQ(Table[I].Name, Names[I]) << I;
        EXPECT_NE(Table[I].Replacement, nullptr) << Names[I];
    }
}

TEST(Replacements, WithoutAUnitEachGivesItsFailureValueOrPassesTheCallOn) {
    ASSERT_EQ(InstalledUnitState(), nullptr);
    HINSTANCE Module = GetModuleHandleW(nullptr);
    // A nonzero value is placed in the out-parameter first, so the check below proves the
    // replacement cleared it.
    IMoniker* Moniker = reinterpret_cast<IMoniker*>(static_cast<uintptr_t>(1));
    EXPECT_EQ(MyCreateURLMoniker(nullptr, L"http://localhost/a.swf", &Moniker), E_FAIL);
    EXPECT_EQ(Moniker, nullptr);
    WNDCLASSEXA Record{};
    Record.cbSize = sizeof Record;
    Record.lpfnWndProc = DefWindowProcA;
    Record.lpszClassName = "TessalyNoUnit";
    EXPECT_EQ(MyRegisterClassExA(&Record), 0);
    EXPECT_EQ(MyLoadCursorA(Module, MAKEINTRESOURCEA(1)), nullptr);
    WAVEFORMATEX Format{};
    HWAVEOUT Wave = nullptr;
    EXPECT_EQ(MyWaveOutOpen(&Wave, WAVE_MAPPER, &Format, 0, 0, CALLBACK_NULL), static_cast<MMRESULT>(MMSYSERR_ERROR));
    // The file functions are the system's own for every handle.
    SetLastError(NO_ERROR);
    // 0x7FF0 is not an open handle, so the system error shows that the call reached the system's
    // CloseHandle.
    EXPECT_FALSE(MyCloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7FF0))));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MyCreateFileW(L"Z:\\FromMemory\\none", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

// Only exact names count. Lowercase or longer names, ordinals and the empty string give null, and
// the library is never consulted, as shown by user32.dll and nothing.dll still resolving kernel32
// names.
TEST(InterceptionTable, ResolveImportIsCaseSensitiveOrdinalBlindAndIgnoresTheLibrary) {
    TFlashOCXLoader Loader;
    struct Case {
        const char* Library;
        LPCSTR Name;
        void* Expected;
    } Cases[] = {
        {"kernel32.dll", "VirtualAlloc", Address(&MyVirtualAlloc)},
        {"user32.dll", "VirtualAlloc", Address(&MyVirtualAlloc)},
        {"nothing.dll", "TrackPopupMenu", Address(&MyTrackPopupMenu)},
        {"winmm.dll", "waveOutWrite", Address(&MyWaveOutWrite)},
        {"kernel32.dll", "GetProcAddress", Address(&MyGetProcAddress)},
        {"kernel32.dll", "ReadFile", Address(&MyReadFile)},
        {"any.dll", "ReadFile", Address(&MyReadFile)},
        {"kernel32.dll", "readfile", nullptr},
        {"urlmon.dll", "CreateURLMoniker", Address(&MyCreateURLMoniker)},
        {"kernel32.dll", "CreateFileW", Address(&MyCreateFileW)},
        {"kernel32.dll", "virtualalloc", nullptr},
        {"kernel32.dll", "VirtualAllocEx", nullptr},
        {"kernel32.dll", "Sleep", nullptr},
        {"user32.dll", MAKEINTRESOURCEA(15), nullptr},
        {"kernel32.dll", "", nullptr},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Loader.ResolveImport(C.Library, C.Name), C.Expected)
            << C.Library << " " << (IS_INTRESOURCE(C.Name) ? "ordinal" : C.Name);
    }
}

TEST(InterceptionTable, TheModulesSlotsHoldThePlayersReplacements) {
    TFlashOCXLoader Loader;
    test::LoadFromBytes(Loader, test::FixtureBytes(L"fx_hooks.dll"));
    std::set<std::string> Replaced;
    for (const auto& Item : Loader.ImportedFunctions()->Items()) {
        // Slot points at the module's import address entry, so dereferencing it gives the function
        // actually bound.
        void* Bound = *static_cast<void**>(Item->Slot);
        void* Replacement = FindReplacement(Item->FunctionName.c_str());
        if (Replacement != nullptr) {
            EXPECT_EQ(Bound, Replacement) << Item->FunctionName;
            Replaced.insert(Item->FunctionName);
        } else {
            // Imports without a replacement must be bound to the address the system gives for that
            // library and name.
            EXPECT_EQ(Bound, SystemAddress(Item->LibraryName.c_str(), Item->FunctionName.c_str()))
                << Item->FunctionName;
        }
    }
    // The count is of distinct function names, since the set folds any duplicate import.
    EXPECT_EQ(Replaced.size(), 15u) << "every family of this module's calls is bound to the player";
}

TEST(GetProcAddressReplacement, AsksTheActiveProvidersTableFirst) {
    TUnitState State;
    // The state stays installed until Installed goes out of scope at the end of the test.
    TUnitStateInstallation Installed(State);
    auto Bytes = test::FixtureBytes(L"fx_target.dll");
    TMemoryViewStream Stream(Bytes.data(), Bytes.size());
    // Building a provider over the fixture makes its loader the one the replacement consults.
    TFlashOCXCodeProviderBasedOnStream Provider(&Stream);
    HMODULE Kernel32 = GetModuleHandleA("kernel32.dll");
    HMODULE User32 = GetModuleHandleA("user32.dll");
    struct Case {
        HMODULE Module;
        LPCSTR Name;
        void* Expected;
    } Cases[] = {
        {Kernel32, "VirtualAlloc", Address(&MyVirtualAlloc)},
        {User32, "VirtualAlloc", Address(&MyVirtualAlloc)},
        {User32, "RegisterClassExW", Address(&MyRegisterClassExW)},
        {Kernel32, "Sleep", SystemAddress("kernel32.dll", "Sleep")},
        {User32, "registerclassexw", nullptr},
        {Kernel32, MAKEINTRESOURCEA(1), reinterpret_cast<void*>(GetProcAddress(Kernel32, MAKEINTRESOURCEA(1)))},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(reinterpret_cast<void*>(MyGetProcAddress(C.Module, C.Name)), C.Expected)
            << (IS_INTRESOURCE(C.Name) ? "ordinal" : C.Name);
    }
}

TEST(GetProcAddressReplacement, WithoutAProviderAnswersAsTheSystem) {
    // With no unit state installed, every name goes to the system, including the table's own names
    // and an unknown one.
    ASSERT_EQ(InstalledUnitState(), nullptr);
    HMODULE Kernel32 = GetModuleHandleA("kernel32.dll");
    for (const char* Name : {"VirtualAlloc", "GetProcAddress", "Sleep", "NoSuchFunction"}) {
        EXPECT_EQ(reinterpret_cast<void*>(MyGetProcAddress(Kernel32, Name)), SystemAddress("kernel32.dll", Name))
            << Name;
    }
    // A provider without a loader leaves every answer to the system.
    TUnitState State;
    TUnitStateInstallation Installed(State);
    // A provider over a null stream has no loader, so the table lookup is skipped.
    TFlashOCXCodeProviderBasedOnStream Empty(nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(MyGetProcAddress(Kernel32, "VirtualAlloc")),
              SystemAddress("kernel32.dll", "VirtualAlloc"));
}

TEST(GetProcAddressReplacement, AnswersTheMappedModulesOwnLookups) {
    TUnitState State;
    TUnitStateInstallation Installed(State);
    auto Bytes = test::FixtureBytes(L"fx_hooks.dll");
    TMemoryViewStream Stream(Bytes.data(), Bytes.size());
    TFlashOCXCodeProviderBasedOnStream Provider(&Stream);
    // The lookup is made from inside the mapped module, through its own bound GetProcAddress
    // import.
    auto Lookup = test::ExportOf<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(*Provider.Loader, "HookGetProcAddress");
    EXPECT_EQ(reinterpret_cast<void*>(Lookup(GetModuleHandleA("user32.dll"), "LoadCursorA")), Address(&MyLoadCursorA));
    EXPECT_EQ(reinterpret_cast<void*>(Lookup(GetModuleHandleA("kernel32.dll"), "Sleep")),
              SystemAddress("kernel32.dll", "Sleep"));
}

// A reserved region of 16 pages, released at the end.
struct ReservedRegion {
    // The region is only reserved with no access, so any commit inside it is visible to
    // VirtualQuery.
    ReservedRegion() : Base(VirtualAlloc(nullptr, kSize, MEM_RESERVE, PAGE_NOACCESS)) {}
    ~ReservedRegion() { VirtualFree(Base, 0, MEM_RELEASE); }
    static constexpr SIZE_T kSize = 16 * 4096;
    void* Base;
};

// A failed query leaves Info zeroed, which then fails the caller's expectations.
MEMORY_BASIC_INFORMATION Query(const void* Address) {
    MEMORY_BASIC_INFORMATION Info{};
    VirtualQuery(Address, &Info, sizeof Info);
    return Info;
}

TEST(VirtualAllocReplacement, AGuardedCommitAtAnAddressCommitsTheWholeRunWithoutTheGuard) {
    ReservedRegion Region;
    ASSERT_NE(Region.Base, nullptr);
    // The address is four pages in, so the reserved run past it is 16 - 4 = 12 pages.
    void* At = static_cast<uint8_t*>(Region.Base) + 4 * 4096;
    ASSERT_EQ(MyVirtualAlloc(At, 4096, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD), At);
    MEMORY_BASIC_INFORMATION Info = Query(At);
    EXPECT_EQ(Info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(Info.Protect, static_cast<DWORD>(PAGE_READWRITE));
    // The request was for one page, but the whole 12-page remainder is committed as a single
    // region without PAGE_GUARD.
    EXPECT_EQ(Info.RegionSize, 12u * 4096) << "from the address to the end of the reserved run";
}

TEST(VirtualAllocReplacement, OtherRequestsPassUnchanged) {
    ReservedRegion Region;
    // A plain commit without the guard flag commits only the one page requested.
    ASSERT_EQ(MyVirtualAlloc(Region.Base, 4096, MEM_COMMIT, PAGE_READWRITE), Region.Base);
    EXPECT_EQ(Query(Region.Base).RegionSize, 4096u);
    // With a null address the guard is kept, so only guarded commits at a given address are
    // changed.
    void* Fresh = MyVirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_GUARD);
    ASSERT_NE(Fresh, nullptr);
    EXPECT_EQ(Query(Fresh).Protect, static_cast<DWORD>(PAGE_READWRITE | PAGE_GUARD));
    VirtualFree(Fresh, 0, MEM_RELEASE);
}

TEST(VirtualAllocReplacement, ReachesTheModulesOwnCalls) {
    TFlashOCXLoader Loader;
    test::LoadFromBytes(Loader, test::FixtureBytes(L"fx_hooks.dll"));
    auto Allocate = test::ExportOf<void*(WINAPI*)(void*, SIZE_T, DWORD, DWORD)>(Loader, "HookVirtualAlloc");
    ReservedRegion Region;
    // Committing at the base of the region gives the full 16 pages, as the RegionSize check shows.
    ASSERT_EQ(Allocate(Region.Base, 4096, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD), Region.Base);
    EXPECT_EQ(Query(Region.Base).Protect, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(Query(Region.Base).RegionSize, ReservedRegion::kSize);
}

TEST(FlushInstructionCacheReplacement, LeavesTheFlushedRangeExecutable) {
    void* Page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(Page, nullptr);
    // The page starts read-write. After the flush it must be executable, even though only 16 bytes
    // were named.
    EXPECT_TRUE(MyFlushInstructionCache(GetCurrentProcess(), Page, 16));
    EXPECT_EQ(Query(Page).Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
    VirtualFree(Page, 0, MEM_RELEASE);

    // The module writes code into read-write memory, flushes it and runs it.
    TFlashOCXLoader Loader;
    test::LoadFromBytes(Loader, test::FixtureBytes(L"fx_hooks.dll"));
    void* Thunk = nullptr;
    // The export returns 42 from the code it wrote and reports where it put that code, so the
    // page's protection can be checked afterwards.
    EXPECT_EQ(test::ExportOf<int(WINAPI*)(void**)>(Loader, "HookRunThunk")(&Thunk), 42);
    ASSERT_NE(Thunk, nullptr);
    EXPECT_EQ(Query(Thunk).Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
    VirtualFree(Thunk, 0, MEM_RELEASE);
}

}  // namespace
}  // namespace tessaly
