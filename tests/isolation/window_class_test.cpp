#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"
#include "isolation/interception.h"
#include "isolation/unit_state.h"
#include "isolation/window_class_hooks.h"
#include "isolation/unit_state_fixture.h"
#include "runtime/module_fixtures.h"
#include "unit/code_provider.h"

namespace tessaly {
namespace {

using RegisterA = ATOM(WINAPI*)(const char*);
using RegisterW = ATOM(WINAPI*)(const wchar_t*);
using CreateA = HWND(WINAPI*)(const char*, HINSTANCE);
using CreateW = HWND(WINAPI*)(const wchar_t*, HINSTANCE);

// fx_hooks mapped with the player's table; its windows are destroyed at the end.
class WindowClasses : public test::IsolationTest<> {
  protected:
    void SetUp() override {
        IsolationTest::SetUp();
        test::LoadFromBytes(loader_, test::FixtureBytes(L"fx_hooks.dll"));
        image_ = static_cast<HINSTANCE>(loader_.ImageBase());
    }
    void TearDown() override {
        for (HWND Window : windows_) DestroyWindow(Window);
        IsolationTest::TearDown();
    }
    template <typename F>
    F Export(const char* Name) {
        return test::ExportOf<F>(loader_, Name);
    }
    HWND Keep(HWND Window) {
        if (Window != nullptr) windows_.push_back(Window);
        return Window;
    }
    static std::wstring Registered(const std::string& Requested) {
        return AnsiToWide("KAVX_" + Requested + "_" +
                          std::to_string(static_cast<int32_t>(reinterpret_cast<intptr_t>(InstalledUnitState()))));
    }
    static std::wstring ClassOf(HWND Window) {
        wchar_t Name[256] = {};
        GetClassNameW(Window, Name, 256);
        return Name;
    }
    static bool ClassExists(HINSTANCE Instance, const std::wstring& Name) {
        WNDCLASSEXW Info{};
        Info.cbSize = sizeof Info;
        return GetClassInfoExW(Instance, Name.c_str(), &Info) != FALSE;
    }

    TFlashOCXLoader loader_;
    HINSTANCE image_ = nullptr;
    std::vector<HWND> windows_;
};

TEST_F(WindowClasses, EveryRecordKindIsRegisteredUnderThePlayersNameForTheHost) {
    struct Case {
        const char* Export;
        std::string Requested;
        bool Wide;
    } Cases[] = {{"HookRegisterClassExA", "FxClassExA", false},
                 {"HookRegisterClassA", "FxClassA", false},
                 {"HookRegisterClassExW", "FxClassExW", true},
                 {"HookRegisterClassW", "FxClassW", true}};
    for (const auto& C : Cases) {
        std::wstring Requested = AnsiToWide(C.Requested);
        ATOM Atom =
            C.Wide ? Export<RegisterW>(C.Export)(Requested.c_str()) : Export<RegisterA>(C.Export)(C.Requested.c_str());
        EXPECT_NE(Atom, 0) << C.Export;
        std::wstring Value;
        ASSERT_TRUE(state_.ClassNameMap->TryGetValue(Requested, Value)) << C.Export;
        EXPECT_EQ(Value, Registered(C.Requested)) << C.Export;
        EXPECT_TRUE(ClassExists(HostInstance(), Value)) << C.Export;
        EXPECT_FALSE(ClassExists(HostInstance(), Requested)) << C.Export << ": nothing under the requested name";
        EXPECT_FALSE(ClassExists(image_, Requested)) << C.Export;
    }
    EXPECT_EQ(state_.ClassNameMap->Pairs().size(), 4u);
}

TEST_F(WindowClasses, RegisteringAgainInOtherLetterCaseKeepsOnePairWithTheLatestName) {
    auto RegisterFunction = Export<RegisterA>("HookRegisterClassExA");
    ASSERT_NE(RegisterFunction("FxTwice"), 0);
    EXPECT_NE(RegisterFunction("FXTWICE"), 0) << "the first class is unregistered when no window of it lives";
    ASSERT_EQ(state_.ClassNameMap->Pairs().size(), 1u);
    EXPECT_EQ(state_.ClassNameMap->Pairs()[0].Value, Registered("FXTWICE"));
    std::wstring Value;
    EXPECT_TRUE(state_.ClassNameMap->TryGetValue(L"fxtwice", Value));
}

TEST_F(WindowClasses, AClassWithALiveWindowStaysAndTheNewNameIsStillRecorded) {
    auto RegisterFunction = Export<RegisterA>("HookRegisterClassExA");
    ASSERT_NE(RegisterFunction("FxLive"), 0);
    HWND Window = Keep(Export<CreateA>("HookCreateWindowExA")("FxLive", image_));
    ASSERT_NE(Window, nullptr);
    EXPECT_EQ(RegisterFunction("FXLIVE"), 0) << "the old class could not be unregistered";
    ASSERT_EQ(state_.ClassNameMap->Pairs().size(), 1u);
    EXPECT_EQ(state_.ClassNameMap->Pairs()[0].Value, Registered("FXLIVE"));
    EXPECT_EQ(ClassOf(Window), Registered("FxLive"));
}

TEST_F(WindowClasses, WindowsAreCreatedFromTheRegisteredClassesAndSystemClassesPassUnchanged) {
    ATOM Atom = Export<RegisterA>("HookRegisterClassExA")("FxWindow");
    ASSERT_NE(Atom, 0);
    auto MakeWindowA = Export<CreateA>("HookCreateWindowExA");
    auto MakeWindowW = Export<CreateW>("HookCreateWindowExW");
    const std::wstring RegisteredName = Registered("FxWindow");
    const auto* ByAtom = reinterpret_cast<const char*>(static_cast<uintptr_t>(Atom));
    struct Case {
        const char* What;
        HWND Window;
        std::wstring Class;  // empty: creation fails
        HINSTANCE Instance;
    } Cases[] = {
        {"requested name", Keep(MakeWindowA("FxWindow", image_)), RegisteredName, HostInstance()},
        {"requested name, other case, wide", Keep(MakeWindowW(L"FXWINDOW", image_)), RegisteredName, HostInstance()},
        {"instance 0 stays 0", Keep(MakeWindowA("FxWindow", nullptr)), RegisteredName, nullptr},
        {"atom", Keep(MakeWindowA(ByAtom, image_)), RegisteredName, HostInstance()},
        {"system class", Keep(MakeWindowA("BUTTON", image_)), L"Button", HostInstance()},
        {"system class, wide", Keep(MakeWindowW(L"Edit", nullptr)), L"Edit", nullptr},
        {"unknown class", Keep(MakeWindowA("FxNeverRegistered", image_)), L"", nullptr},
    };
    for (const auto& C : Cases) {
        if (C.Class.empty()) {
            EXPECT_EQ(C.Window, nullptr) << C.What;
            continue;
        }
        ASSERT_NE(C.Window, nullptr) << C.What;
        EXPECT_EQ(ClassOf(C.Window), C.Class) << C.What;
        EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(C.Window, GWLP_HINSTANCE)), C.Instance) << C.What;
    }
}

TEST_F(WindowClasses, ARecordNamedByAnAtomGoesToTheSystemAsItIs) {
    // The name is never read as a string, and nothing is recorded for it.
    LPCSTR ByAtom = MAKEINTRESOURCEA(0xC123);
    ATOM Atom = Export<RegisterA>("HookRegisterClassExA")(ByAtom);
    EXPECT_TRUE(state_.ClassNameMap->Pairs().empty());
    if (Atom != 0) UnregisterClassA(ByAtom, image_);
}

TEST_F(WindowClasses, WithoutTheUnitStateRegistrationFailsQuietly) {
    state_.ClassNameMap.reset();
    EXPECT_EQ(Export<RegisterA>("HookRegisterClassExA")("FxNoState"), 0);
    EXPECT_EQ(Export<CreateA>("HookCreateWindowExA")("BUTTON", image_), nullptr);
}

}  // namespace
}  // namespace tessaly
