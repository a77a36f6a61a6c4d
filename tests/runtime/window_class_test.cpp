/*
 * Tests the window-class replacements through the fx_hooks fixture module, which TFlashOCXLoader
 * loads for each WindowClasses test. Each registration export should register the class under the
 * host instance, with a name built from the requested one and the unit state's address. It should
 * also record the pair requested→registered in the unit state's ClassNameMap. The creation exports
 * should then map a requested name or atom back to that class. Windows kept through Keep are
 * destroyed in TearDown.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"
#include "isolation/interception.h"
#include "isolation/unit_state.h"
#include "isolation/window_class_hooks.h"
#include "runtime/module_fixtures.h"
#include "unit/code_provider.h"

namespace tessaly {
namespace {

using RegisterA = ATOM(WINAPI*)(const char*);
using RegisterW = ATOM(WINAPI*)(const wchar_t*);
using CreateA = HWND(WINAPI*)(const char*, HINSTANCE);
using CreateW = HWND(WINAPI*)(const wchar_t*, HINSTANCE);

// fx_hooks mapped with the player's table; its windows are destroyed at the end.
class WindowClasses : public test::IsolationTest {
  protected:
    void SetUp() override {
        IsolationTest::SetUp();
        test::LoadFromBytes(loader_, test::FixtureBytes(L"fx_hooks.dll"));
        image_ = static_cast<HINSTANCE>(loader_.ImageBase());
    }
    void TearDown() override {
        // Windows go before the base teardown, so no class from the test still has a live window;
        // a class with a live window cannot be unregistered, as the live-window test shows.
        for (HWND window : windows_) DestroyWindow(window);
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
    // This builds the name the replacements are expected to register: "KAVX_", the requested name,
    // "_", and the unit state's address cut to a signed 32-bit number. An address of 0x80001000,
    // for example, would give -2147479552.
    static std::wstring Registered(const std::string& Requested) {
        return AnsiToWide("KAVX_" + Requested + "_" +
                          std::to_string(static_cast<int32_t>(reinterpret_cast<intptr_t>(InstalledUnitState()))));
    }
    static std::wstring ClassOf(HWND Window) {
        wchar_t name[256] = {};
        GetClassNameW(Window, name, 256);
        return name;
    }
    static bool ClassExists(HINSTANCE Instance, const std::wstring& Name) {
        WNDCLASSEXW info{};
        info.cbSize = sizeof info;
        // GetClassInfoExW needs cbSize set, and it fails for a name not registered under that
        // instance.
        return GetClassInfoExW(Instance, Name.c_str(), &info) != FALSE;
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
    } cases[] = {{"HookRegisterClassExA", "FxClassExA", false},
                 {"HookRegisterClassA", "FxClassA", false},
                 {"HookRegisterClassExW", "FxClassExW", true},
                 {"HookRegisterClassW", "FxClassW", true}};
    for (const auto& c : cases) {
        std::wstring requested = AnsiToWide(c.Requested);
        ATOM atom =
            c.Wide ? Export<RegisterW>(c.Export)(requested.c_str()) : Export<RegisterA>(c.Export)(c.Requested.c_str());
        EXPECT_NE(atom, 0) << c.Export;
        std::wstring value;
        // The map key is the requested name as a wide string, whichever record kind was used.
        ASSERT_TRUE(State.ClassNameMap->TryGetValue(requested, value)) << c.Export;
        EXPECT_EQ(value, Registered(c.Requested)) << c.Export;
        EXPECT_TRUE(ClassExists(HostInstance(), value)) << c.Export;
        EXPECT_FALSE(ClassExists(HostInstance(), requested)) << c.Export << ": nothing under the requested name";
        EXPECT_FALSE(ClassExists(image_, requested)) << c.Export;
    }
    // The four names are distinct, so there are four pairs.
    EXPECT_EQ(State.ClassNameMap->Pairs().size(), 4u);
}

TEST_F(WindowClasses, RegisteringAgainInOtherLetterCaseKeepsOnePairWithTheLatestName) {
    auto registerClass = Export<RegisterA>("HookRegisterClassExA");
    ASSERT_NE(registerClass("FxTwice"), 0);
    EXPECT_NE(registerClass("FXTWICE"), 0) << "the first class is unregistered when no window of it lives";
    ASSERT_EQ(State.ClassNameMap->Pairs().size(), 1u);
    EXPECT_EQ(State.ClassNameMap->Pairs()[0].Value, Registered("FXTWICE"));
    std::wstring value;
    // The key compares without regard to case: the second registration replaced the pair's value,
    // and a lower-case lookup still finds it.
    EXPECT_TRUE(State.ClassNameMap->TryGetValue(L"fxtwice", value));
}

TEST_F(WindowClasses, AClassWithALiveWindowStaysAndTheNewNameIsStillRecorded) {
    auto registerClass = Export<RegisterA>("HookRegisterClassExA");
    ASSERT_NE(registerClass("FxLive"), 0);
    HWND window = Keep(Export<CreateA>("HookCreateWindowExA")("FxLive", image_));
    ASSERT_NE(window, nullptr);
    // The map is updated even though the registration failed, while the existing window keeps the
    // class registered under the first spelling.
    EXPECT_EQ(registerClass("FXLIVE"), 0) << "the old class could not be unregistered";
    ASSERT_EQ(State.ClassNameMap->Pairs().size(), 1u);
    EXPECT_EQ(State.ClassNameMap->Pairs()[0].Value, Registered("FXLIVE"));
    EXPECT_EQ(ClassOf(window), Registered("FxLive"));
}

TEST_F(WindowClasses, WindowsAreCreatedFromTheRegisteredClassesAndSystemClassesPassUnchanged) {
    ATOM atom = Export<RegisterA>("HookRegisterClassExA")("FxWindow");
    ASSERT_NE(atom, 0);
    auto createA = Export<CreateA>("HookCreateWindowExA");
    auto createW = Export<CreateW>("HookCreateWindowExW");
    const std::wstring registered = Registered("FxWindow");
    // This passes an atom where a class name is expected, as MAKEINTATOM does: the pointer's value
    // is the atom.
    const auto* byAtom = reinterpret_cast<const char*>(static_cast<uintptr_t>(atom));
    struct Case {
        const char* What;
        HWND Window;
        std::wstring Class;  // empty: creation fails
        HINSTANCE Instance;
    } cases[] = {
        {"requested name", Keep(createA("FxWindow", image_)), registered, HostInstance()},
        {"requested name, other case, wide", Keep(createW(L"FXWINDOW", image_)), registered, HostInstance()},
        {"instance 0 stays 0", Keep(createA("FxWindow", nullptr)), registered, nullptr},
        {"atom", Keep(createA(byAtom, image_)), registered, HostInstance()},
        {"system class", Keep(createA("BUTTON", image_)), L"Button", HostInstance()},
        {"system class, wide", Keep(createW(L"Edit", nullptr)), L"Edit", nullptr},
        {"unknown class", Keep(createA("FxNeverRegistered", image_)), L"", nullptr},
    };
    // The windows were created in order while the array was built. A mapped class shows its
    // registered name, and a system class shows the system's spelling (Button for BUTTON). The
    // instance becomes the host's unless 0 was passed.
    for (const auto& c : cases) {
        if (c.Class.empty()) {
            EXPECT_EQ(c.Window, nullptr) << c.What;
            continue;
        }
        ASSERT_NE(c.Window, nullptr) << c.What;
        EXPECT_EQ(ClassOf(c.Window), c.Class) << c.What;
        EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(c.Window, GWLP_HINSTANCE)), c.Instance) << c.What;
    }
}

TEST_F(WindowClasses, ARecordNamedByAnAtomGoesToTheSystemAsItIs) {
    // The name is never read as a string, and nothing is recorded for it.
    LPCSTR byAtom = MAKEINTRESOURCEA(0xC123);
    ATOM atom = Export<RegisterA>("HookRegisterClassExA")(byAtom);
    EXPECT_TRUE(State.ClassNameMap->Pairs().empty());
    // This removes the class if the system accepted it, so it does not outlive the test.
    if (atom != 0) UnregisterClassA(byAtom, image_);
}

TEST_F(WindowClasses, WithoutTheUnitStateRegistrationFailsQuietly) {
    State.ClassNameMap.reset();
    // With no map, both calls return 0 or null, even for a system class that needs no mapping.
    EXPECT_EQ(Export<RegisterA>("HookRegisterClassExA")("FxNoState"), 0);
    EXPECT_EQ(Export<CreateA>("HookCreateWindowExA")("BUTTON", image_), nullptr);
}

}  // namespace
}  // namespace tessaly
