#include <gtest/gtest.h>

#include "base/handles.h"

namespace tessaly {
namespace {

// Not a handle of this process: closing it fails and sets the last error,
// which is what a close behind a failed call must not leave behind.
constexpr uintptr_t kForeignValue = 0x7FFF1234;
constexpr DWORD kCallersError = 0x2A2A;

TEST(Handles, EmptyValuesFollowTheKind) {
    UniqueFileHandle File;
    UniqueKernelHandle Event;
    UniqueModule Module;
    EXPECT_EQ(File.Get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Event.Get(), nullptr);
    EXPECT_EQ(Module.Get(), nullptr);
    EXPECT_FALSE(File);
    EXPECT_FALSE(Module);
    Event.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ASSERT_TRUE(Event);
    HANDLE Raw = Event.Release();
    EXPECT_FALSE(Event);
    EXPECT_TRUE(CloseHandle(Raw));
}

TEST(Handles, ModuleIsFreedOnceAndMovesWithItsOwner) {
    // A system module the process has not loaded yet, so that its count is ours.
    const wchar_t* Name = nullptr;
    for (const wchar_t* Candidate : {L"wldap32.dll", L"dbghelp.dll", L"cabinet.dll", L"mapi32.dll"}) {
        if (GetModuleHandleW(Candidate) == nullptr) {
            Name = Candidate;
            break;
        }
    }
    ASSERT_NE(Name, nullptr);
    {
        UniqueModule First(LoadLibraryW(Name));
        ASSERT_TRUE(First);
        UniqueModule Second(std::move(First));
        EXPECT_FALSE(First);
        EXPECT_NE(GetModuleHandleW(Name), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(Name), nullptr);
}

// Each kind of wrapper, closing a value whose close fails.
template <typename Wrapper>
void ExpectCloseKeepsLastError(typename Wrapper::Type Foreign) {
    Wrapper Owned(Foreign);
    SetLastError(kCallersError);
    Owned.Reset();
    EXPECT_EQ(GetLastError(), kCallersError);
    EXPECT_FALSE(Owned);

    Wrapper Scoped(Foreign);
    {
        Wrapper Dying(Scoped.Release());
        SetLastError(kCallersError);
    }
    EXPECT_EQ(GetLastError(), kCallersError);
}

TEST(Handles, ClosingKeepsTheThreadsLastError) {
    // The fixture must show the fault: a bare close of these values does
    // change the last error.
    const auto ForeignHandle = reinterpret_cast<HANDLE>(kForeignValue);
    const auto ForeignModule = reinterpret_cast<HMODULE>(kForeignValue);
    SetLastError(kCallersError);
    ASSERT_FALSE(CloseHandle(ForeignHandle));
    ASSERT_NE(GetLastError(), kCallersError);
    SetLastError(kCallersError);
    ASSERT_FALSE(FreeLibrary(ForeignModule));
    ASSERT_NE(GetLastError(), kCallersError);

    ExpectCloseKeepsLastError<UniqueKernelHandle>(ForeignHandle);
    ExpectCloseKeepsLastError<UniqueFileHandle>(ForeignHandle);
    ExpectCloseKeepsLastError<UniqueModule>(ForeignModule);
}

}  // namespace
}  // namespace tessaly
