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
    const std::wstring planted = test::FixturePath(L"tessaly_planted.dll");
    ASSERT_TRUE(CopyFileW(test::FixturePath(L"fx_target.dll").c_str(), planted.c_str(), FALSE));
    ScopeExit removePlanted([&planted] { DeleteFileW(planted.c_str()); });

    // Before: the planted copy beside the program is what a load by name finds.
    HMODULE found = LoadLibraryA("tessaly_planted.dll");
    ASSERT_NE(found, nullptr);
    FreeLibrary(found);

    RestrictLibrarySearchToSystem();
    ScopeExit restore([] {
        using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
        auto setDirectories = reinterpret_cast<TSetDefaultDllDirectories>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
        if (setDirectories != nullptr) setDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        SetDllDirectoryW(nullptr);
    });
    EXPECT_EQ(LoadLibraryA("tessaly_planted.dll"), nullptr);
    HMODULE system = LoadLibraryA("version.dll");
    EXPECT_NE(system, nullptr) << "libraries of the system folder still load";
    if (system != nullptr) FreeLibrary(system);
}

}  // namespace
}  // namespace tessaly
