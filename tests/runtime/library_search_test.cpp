// Libraries loaded by name come from the system folder only once the player
// restricts the search: a library planted beside the program is not loaded.
#include <gtest/gtest.h>

#include <windows.h>

#include "base/handles.h"
#include "runtime/library_search.h"
#include "runtime/module_fixtures.h"

namespace tessaly {
namespace {

TEST(LibrarySearch, APlantedLibraryIsNotLoadedOnceTheSearchIsRestricted) {
    const std::wstring Planted = test::FixturePath(L"tessaly_planted.dll");
    ASSERT_TRUE(CopyFileW(test::FixturePath(L"fx_target.dll").c_str(), Planted.c_str(), FALSE));
    ScopeExit RemovePlanted([&Planted] { DeleteFileW(Planted.c_str()); });

    // Before: the planted copy beside the program is what a load by name finds.
    HMODULE Found = LoadLibraryA("tessaly_planted.dll");
    ASSERT_NE(Found, nullptr);
    FreeLibrary(Found);

    RestrictLibrarySearchToSystem();
    ScopeExit Restore([] {
        using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
        auto SetDirectories = reinterpret_cast<TSetDefaultDllDirectories>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
        if (SetDirectories != nullptr) SetDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        SetDllDirectoryW(nullptr);
    });
    EXPECT_EQ(LoadLibraryA("tessaly_planted.dll"), nullptr);
    HMODULE System = LoadLibraryA("version.dll");
    EXPECT_NE(System, nullptr) << "libraries of the system folder still load";
    if (System != nullptr) FreeLibrary(System);
}

}  // namespace
}  // namespace tessaly
