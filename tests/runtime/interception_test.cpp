/*
 * Checks the table of intercepted import names and the replacement functions it points to. The
 * tests cover how each replacement behaves with no unit state installed, and how the loader binds
 * imports by name alone. They check that a mapped module's slots hold the replacements and that
 * the GetProcAddress replacement prefers the table while a provider is active. Guarded commits
 * through the VirtualAlloc replacement are widened into plain read-write commits, and
 * FlushInstructionCache leaves memory executable. TUnitStateInstallation scopes the installed
 * state, and the tests that expect none check for it first.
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

// Gives the system's own address of an export, or null if there is none; GetModuleHandleA does not
// load, so the module must already be loaded.
void* SystemAddress(const char* Module, LPCSTR Name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(Module), Name));
}

// Casts any function pointer to void* so that table entries, slots and results compare with plain
// EXPECT_EQ.
template <typename F>
void* Address(F Function) {
    return reinterpret_cast<void*>(Function);
}

TEST(InterceptionTable, HoldsTheTwentyFourNamesInOrder) {
    const char* names[] = {
        "CreateURLMoniker", "RegisterClassExA", "RegisterClassA",        "RegisterClassExW", "RegisterClassW",
        "CreateWindowExA",  "CreateWindowExW",  "LoadCursorA",           "LoadMenuA",        "waveOutWrite",
        "waveOutOpen",      "waveOutClose",     "FlushInstructionCache", "CreateFileA",      "VirtualAlloc",
        "ReadFile",         "CloseHandle",      "GetFileSize",           "GetFileSizeEx",    "SetFilePointer",
        "SetFilePointerEx", "CreateFileW",      "GetProcAddress",        "TrackPopupMenu"};
    const auto& table = InterceptionTable();
    // Entries are compared by index, so order as well as spelling is checked, and each needs a
    // non-null replacement.
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_STREQ(table[i].Name, names[i]) << i;
        EXPECT_NE(table[i].Replacement, nullptr) << names[i];
    }
}

TEST(Replacements, WithoutAUnitEachGivesItsFailureValueOrPassesTheCallOn) {
    ASSERT_EQ(InstalledUnitState(), nullptr);
    HINSTANCE module = GetModuleHandleW(nullptr);
    // The out pointer is preset to a non-null marker, so the check below shows that the
    // replacement clears it when it fails.
    IMoniker* moniker = reinterpret_cast<IMoniker*>(static_cast<uintptr_t>(1));
    EXPECT_EQ(MyCreateURLMoniker(nullptr, L"http://localhost/a.swf", &moniker), E_FAIL);
    EXPECT_EQ(moniker, nullptr);
    WNDCLASSEXA record{};
    record.cbSize = sizeof record;
    record.lpfnWndProc = DefWindowProcA;
    record.lpszClassName = "TessalyNoUnit";
    EXPECT_EQ(MyRegisterClassExA(&record), 0);
    EXPECT_EQ(MyLoadCursorA(module, MAKEINTRESOURCEA(1)), nullptr);
    WAVEFORMATEX format{};
    HWAVEOUT wave = nullptr;
    EXPECT_EQ(MyWaveOutOpen(&wave, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), static_cast<MMRESULT>(MMSYSERR_ERROR));
    // The file functions are the system's own for every handle.
    SetLastError(NO_ERROR);
    EXPECT_FALSE(MyCloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7FF0))));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MyCreateFileW(L"Z:\\FromMemory\\none", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(InterceptionTable, ResolveImportIsCaseSensitiveOrdinalBlindAndIgnoresTheLibrary) {
    TFlashOCXLoader loader;
    struct Case {
        const char* Library;
        LPCSTR Name;
        void* Expected;
    } cases[] = {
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
    // The library never changes the answer and names match exactly. A lowercase name, a longer
    // name such as VirtualAllocEx, a name outside the table, ordinal 15 and the empty name all
    // give null.
    for (const auto& c : cases) {
        EXPECT_EQ(loader.ResolveImport(c.Library, c.Name), c.Expected)
            << c.Library << " " << (IS_INTRESOURCE(c.Name) ? "ordinal" : c.Name);
    }
}

TEST(InterceptionTable, TheModulesSlotsHoldThePlayersReplacements) {
    TFlashOCXLoader loader;
    test::LoadFromBytes(loader, test::FixtureBytes(L"fx_hooks.dll"));
    std::set<std::string> replaced;
    // The slot's content is read for each import of the mapped fixture. A name with a replacement
    // must be bound to it, and any other name to the system's export from the same library.
    for (const auto& item : loader.ImportedFunctions()->Items()) {
        void* bound = *static_cast<void**>(item->Slot);
        void* replacement = FindReplacement(item->FunctionName.c_str());
        if (replacement != nullptr) {
            EXPECT_EQ(bound, replacement) << item->FunctionName;
            replaced.insert(item->FunctionName);
        } else {
            EXPECT_EQ(bound, SystemAddress(item->LibraryName.c_str(), item->FunctionName.c_str()))
                << item->FunctionName;
        }
    }
    // The count is of distinct names, since the set keeps a function imported twice only once.
    EXPECT_EQ(replaced.size(), 15u) << "every family of this module's calls is bound to the player";
}

TEST(GetProcAddressReplacement, AsksTheActiveProvidersTableFirst) {
    TUnitState state;
    TUnitStateInstallation installed(state);
    auto bytes = test::FixtureBytes(L"fx_target.dll");
    TMemoryViewStream stream(bytes.data(), bytes.size());
    TFlashOCXCodeProviderBasedOnStream provider(&stream);
    // With a provider built from fx_target.dll, a table name gives its replacement whatever module
    // is passed. Sleep and the ordinal get the system's answers, and the lowercase name gives
    // null.
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    HMODULE user32 = GetModuleHandleA("user32.dll");
    struct Case {
        HMODULE Module;
        LPCSTR Name;
        void* Expected;
    } cases[] = {
        {kernel32, "VirtualAlloc", Address(&MyVirtualAlloc)},
        {user32, "VirtualAlloc", Address(&MyVirtualAlloc)},
        {user32, "RegisterClassExW", Address(&MyRegisterClassExW)},
        {kernel32, "Sleep", SystemAddress("kernel32.dll", "Sleep")},
        {user32, "registerclassexw", nullptr},
        {kernel32, MAKEINTRESOURCEA(1), reinterpret_cast<void*>(GetProcAddress(kernel32, MAKEINTRESOURCEA(1)))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reinterpret_cast<void*>(MyGetProcAddress(c.Module, c.Name)), c.Expected)
            << (IS_INTRESOURCE(c.Name) ? "ordinal" : c.Name);
    }
}

TEST(GetProcAddressReplacement, WithoutAProviderAnswersAsTheSystem) {
    ASSERT_EQ(InstalledUnitState(), nullptr);
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    // NoSuchFunction gives null from both sides.
    for (const char* name : {"VirtualAlloc", "GetProcAddress", "Sleep", "NoSuchFunction"}) {
        EXPECT_EQ(reinterpret_cast<void*>(MyGetProcAddress(kernel32, name)), SystemAddress("kernel32.dll", name))
            << name;
    }
    // A provider without a loader leaves every answer to the system.
    TUnitState state;
    TUnitStateInstallation installed(state);
    TFlashOCXCodeProviderBasedOnStream empty(nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(MyGetProcAddress(kernel32, "VirtualAlloc")),
              SystemAddress("kernel32.dll", "VirtualAlloc"));
}

TEST(GetProcAddressReplacement, AnswersTheMappedModulesOwnLookups) {
    TUnitState state;
    TUnitStateInstallation installed(state);
    auto bytes = test::FixtureBytes(L"fx_hooks.dll");
    TMemoryViewStream stream(bytes.data(), bytes.size());
    TFlashOCXCodeProviderBasedOnStream provider(&stream);
    // The lookup starts inside the mapped module, so LoadCursorA comes back as the player's
    // function while Sleep, outside the table, comes back as the system's.
    auto lookup = test::ExportOf<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(*provider.Loader, "HookGetProcAddress");
    EXPECT_EQ(reinterpret_cast<void*>(lookup(GetModuleHandleA("user32.dll"), "LoadCursorA")), Address(&MyLoadCursorA));
    EXPECT_EQ(reinterpret_cast<void*>(lookup(GetModuleHandleA("kernel32.dll"), "Sleep")),
              SystemAddress("kernel32.dll", "Sleep"));
}

// A reserved region of 16 pages, released at the end.
struct ReservedRegion {
    // Reserves 16 pages of 4096 bytes with no access and nothing committed; freeing with size 0
    // releases the whole reservation.
    ReservedRegion() : Base(VirtualAlloc(nullptr, kSize, MEM_RESERVE, PAGE_NOACCESS)) {}
    ~ReservedRegion() { VirtualFree(Base, 0, MEM_RELEASE); }
    static constexpr SIZE_T kSize = 16 * 4096;
    void* Base;
};

// If VirtualQuery fails, info stays zeroed, so the checks see 0 rather than stale values.
MEMORY_BASIC_INFORMATION Query(const void* Address) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(Address, &info, sizeof info);
    return info;
}

TEST(VirtualAllocReplacement, AGuardedCommitAtAnAddressCommitsTheWholeRunWithoutTheGuard) {
    ReservedRegion region;
    ASSERT_NE(region.Base, nullptr);
    // Page 4 of 16: a guarded commit there is widened to pages 4 through 15, 12 pages in all,
    // read-write without the guard.
    void* at = static_cast<uint8_t*>(region.Base) + 4 * 4096;
    ASSERT_EQ(MyVirtualAlloc(at, 4096, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD), at);
    MEMORY_BASIC_INFORMATION info = Query(at);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(info.RegionSize, 12u * 4096) << "from the address to the end of the reserved run";
}

TEST(VirtualAllocReplacement, OtherRequestsPassUnchanged) {
    ReservedRegion region;
    // Without PAGE_GUARD only the one page asked for is committed.
    ASSERT_EQ(MyVirtualAlloc(region.Base, 4096, MEM_COMMIT, PAGE_READWRITE), region.Base);
    EXPECT_EQ(Query(region.Base).RegionSize, 4096u);
    // A fresh allocation with no address keeps PAGE_GUARD, so only guarded commits into an
    // existing reservation are widened.
    void* fresh = MyVirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_GUARD);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Query(fresh).Protect, static_cast<DWORD>(PAGE_READWRITE | PAGE_GUARD));
    VirtualFree(fresh, 0, MEM_RELEASE);
}

TEST(VirtualAllocReplacement, ReachesTheModulesOwnCalls) {
    TFlashOCXLoader loader;
    test::LoadFromBytes(loader, test::FixtureBytes(L"fx_hooks.dll"));
    auto allocate = test::ExportOf<void*(WINAPI*)(void*, SIZE_T, DWORD, DWORD)>(loader, "HookVirtualAlloc");
    ReservedRegion region;
    // Called from inside the module, the same widening applies: a commit at the base covers all 16
    // pages, which is kSize, without the guard.
    ASSERT_EQ(allocate(region.Base, 4096, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD), region.Base);
    EXPECT_EQ(Query(region.Base).Protect, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(Query(region.Base).RegionSize, ReservedRegion::kSize);
}

TEST(FlushInstructionCacheReplacement, LeavesTheFlushedRangeExecutable) {
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(page, nullptr);
    // Only 16 bytes are flushed, yet the page reports PAGE_EXECUTE_READWRITE, since protection is
    // kept per page.
    EXPECT_TRUE(MyFlushInstructionCache(GetCurrentProcess(), page, 16));
    EXPECT_EQ(Query(page).Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
    VirtualFree(page, 0, MEM_RELEASE);

    // The module writes code into read-write memory, flushes it and runs it.
    TFlashOCXLoader loader;
    test::LoadFromBytes(loader, test::FixtureBytes(L"fx_hooks.dll"));
    void* thunk = nullptr;
    // The export writes code that returns 42, flushes it and calls it. The block's address comes
    // back through the out parameter so that its protection can be checked and the block freed.
    EXPECT_EQ(test::ExportOf<int(WINAPI*)(void**)>(loader, "HookRunThunk")(&thunk), 42);
    ASSERT_NE(thunk, nullptr);
    EXPECT_EQ(Query(thunk).Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
    VirtualFree(thunk, 0, MEM_RELEASE);
}

}  // namespace
}  // namespace tessaly
