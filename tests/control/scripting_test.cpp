// The control's scripting surface against a recording fake Flash object of
// each generation: properties, methods, events, IKAVXBase and movies from streams.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/errors.h"
#include "content/content_manager.h"
#include "content/fakes.h"
#include "content/internal_path.h"
#include "control/generation_flash.h"
#include "control/kavx_scripting.h"
#include "unit/unit.h"

namespace tessaly::test {
namespace {

using Microsoft::WRL::ComPtr;
using Calls = std::vector<std::wstring>;

// The surface with the control's part played by the test: the Flash object,
// the module version, design mode, and a record of the handled exceptions.
class TestControl final : public TObject, public TKAVXScripting {
  public:
    // The control passes itself as the TObject used as sender for every event. The ComPtr takes
    // its own reference on the fake, so the fake outlives the temporary that MakeFakeFlash
    // returns.
    explicit TestControl(IOleObject* Object = nullptr)
        : TKAVXScripting(static_cast<TObject&>(*this)), object_(Object) {}

    // Answers only IUnknown and IKAVXBase, both with the same IKAVXBase pointer, and counts the
    // reference as COM requires.
    STDMETHODIMP QueryInterface(REFIID Riid, void** Ppv) override {
        if (Ppv == nullptr) return E_POINTER;
        *Ppv = nullptr;
        if (Riid != IID_IUnknown && Riid != kIidIkavxBase) return E_NOINTERFACE;
        *Ppv = static_cast<IKAVXBase*>(this);
        AddRef();
        return S_OK;
    }
    // The count starts at 1 and Release never deletes anything, because each TestControl lives on
    // the stack or in a unique_ptr. References lets a test read the count.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs_); }
    LONG References() const { return refs_; }

    // Module is what ModuleVersion reports, Design is what DesignMode reports, and Handled
    // collects the message of each exception passed to HandleEventException.
    int32_t Module = 0;
    bool Design = false;
    std::vector<std::string> Handled;

  protected:
    IOleObject* ScriptedObject() const override { return object_.Get(); }
    int32_t ModuleVersion() const override { return Module; }
    bool DesignMode() const override { return Design; }
    // The exception is rethrown only to read its message. Anything that is not a std::exception is
    // recorded as "unknown".
    void HandleEventException(std::exception_ptr Error) override {
        try {
            std::rethrow_exception(Error);
        } catch (const std::exception& E) {
            Handled.push_back(E.what());
        } catch (...) {
            Handled.push_back("unknown");
        }
    }

  private:
    ComPtr<IOleObject> object_;
    LONG refs_ = 1;
};

// Formats results for comparison. A WordBool true prints as "-1", and a double prints with six
// decimals, so 1.5 becomes "1.500000".
std::wstring R(int32_t V) { return std::to_wstring(V); }
std::wstring R(WordBool V) { return std::to_wstring(V); }
std::wstring R(double V) { return std::to_wstring(V); }

// Both ends are included: Range(3, 8) holds 3, 4, 5, 6, 7 and 8.
std::set<int> Range(int From, int To) {
    std::set<int> Levels;
    for (int L = From; L <= To; ++L) Levels.insert(L);
    return Levels;
}

// Every major version above 8 counts as level 8, so 10 behaves like 8. Major 2 is below every
// level in the property tables, so nothing written at major 2 is forwarded.
const std::vector<int> kGenerations = {2, 3, 4, 5, 6, 7, 8, 10};
int LevelOf(int Major) { return Major < 8 ? Major : 8; }

// The member name of a recorded call ("put_Quality(7)" -> "put_Quality").
std::wstring MemberOf(const std::wstring& Call) { return Call.substr(0, Call.find(L'(')); }

// ---- properties ----

struct PropertyCase {
    // Levels holds the levels at which the control forwards the member to the Flash object. At any
    // other level the value stays with the control.
    const char* Name;
    // For a read-only case Write is empty and PutCall is the empty string.
    std::function<void(TestControl&)> Write;  // none for the read-only ones
    std::function<std::wstring(TestControl&)> Read;
    // These are the exact calls the fake must record: PutCall for the write, GetCall for the read.
    std::wstring PutCall;
    std::wstring GetCall;
    std::wstring Stored;        // read back where the Flash control is not asked
    std::wstring Answer;        // read back from the fake
    std::wstring AfterRefusal;  // read back when the fake refuses the get
    std::set<int> Levels;
};

// The table is built through three helpers, one per value kind. Each helper fixes the written
// value, the expected calls and the three expected reads for that kind.
std::vector<PropertyCase> PropertyCases() {
    const auto L38 = Range(3, 8);
    const auto L78 = Range(7, 8);
    std::vector<PropertyCase> Cases;
    // A string property writes "written" and, when forwarded, reads the fake's "answer". After a
    // refused get it reads the empty string, not the stored value.
    auto Text = [&](const char* Name, void (TKAVXScripting::*Set)(const std::wstring&),
                    std::wstring (TKAVXScripting::*Get)() const, const wchar_t* Member, std::set<int> Levels) {
        Cases.push_back({Name, [Set](TestControl& C) { (C.*Set)(L"written"); },
                         [Get](TestControl& C) { return (C.*Get)(); }, std::wstring(L"put_") + Member + L"(written)",
                         std::wstring(L"get_") + Member, L"written", L"answer", L"", Levels});
    };
    // A number property writes 7, gets 42 back from the fake, and keeps 7 when the get is refused.
    // It is forwarded at levels 3 to 8.
    auto Number = [&](const char* Name, void (TKAVXScripting::*Set)(int32_t), int32_t (TKAVXScripting::*Get)() const,
                      const wchar_t* Member) {
        Cases.push_back({Name, [Set](TestControl& C) { (C.*Set)(7); }, [Get](TestControl& C) { return R((C.*Get)()); },
                         std::wstring(L"put_") + Member + L"(7)", std::wstring(L"get_") + Member, L"7", L"42", L"7",
                         L38});
    };
    // A boolean written as 1 is stored and passed on as -1; the fake answers 0.
    auto Flag = [&](const char* Name, void (TKAVXScripting::*Set)(WordBool), WordBool (TKAVXScripting::*Get)() const,
                    const wchar_t* Member) {
        // As for numbers, a refused get leaves the stored -1.
        Cases.push_back({Name, [Set](TestControl& C) { (C.*Set)(1); }, [Get](TestControl& C) { return R((C.*Get)()); },
                         std::wstring(L"put_") + Member + L"(-1)", std::wstring(L"get_") + Member, L"-1", L"0", L"-1",
                         L38});
    };
    Text("Movie", &TKAVXScripting::SetMovie, &TKAVXScripting::GetMovie, L"Movie", L38);
    Number("FrameNum", &TKAVXScripting::SetFrameNum, &TKAVXScripting::GetFrameNum, L"FrameNum");
    Flag("Playing", &TKAVXScripting::SetPlaying, &TKAVXScripting::GetPlaying, L"Playing");
    Number("Quality", &TKAVXScripting::SetQuality, &TKAVXScripting::GetQuality, L"Quality");
    Number("ScaleMode", &TKAVXScripting::SetScaleMode, &TKAVXScripting::GetScaleMode, L"ScaleMode");
    Number("AlignMode", &TKAVXScripting::SetAlignMode, &TKAVXScripting::GetAlignMode, L"AlignMode");
    Number("BackgroundColor", &TKAVXScripting::SetBackgroundColor, &TKAVXScripting::GetBackgroundColor,
           L"BackgroundColor");
    Flag("Loop", &TKAVXScripting::SetLoop, &TKAVXScripting::GetLoop, L"Loop");
    Text("WMode", &TKAVXScripting::SetWMode, &TKAVXScripting::GetWMode, L"WMode", L38);
    Text("SAlign", &TKAVXScripting::SetSAlign, &TKAVXScripting::GetSAlign, L"SAlign", L38);
    Flag("Menu", &TKAVXScripting::SetMenu, &TKAVXScripting::GetMenu, L"Menu");
    Text("Base", &TKAVXScripting::SetBase, &TKAVXScripting::GetBase, L"Base", L38);
    Text("Scale", &TKAVXScripting::SetScale, &TKAVXScripting::GetScale, L"Scale", L38);
    Flag("DeviceFont", &TKAVXScripting::SetDeviceFont, &TKAVXScripting::GetDeviceFont, L"DeviceFont");
    Flag("EmbedMovie", &TKAVXScripting::SetEmbedMovie, &TKAVXScripting::GetEmbedMovie, L"EmbedMovie");
    Text("BGColor", &TKAVXScripting::SetBGColor, &TKAVXScripting::GetBGColor, L"BGColor", L38);
    Text("Quality2", &TKAVXScripting::SetQuality2, &TKAVXScripting::GetQuality2, L"Quality2", L38);
    // SWRemote skips level 6, so at major 6 it stays stored, and Stacking is forwarded only at
    // level 5. These gaps make the level checks compare against exact sets, not ranges.
    Text("SWRemote", &TKAVXScripting::SetSWRemote, &TKAVXScripting::GetSWRemote, L"SWRemote", {4, 5, 7, 8});
    Text("Stacking", &TKAVXScripting::SetStacking, &TKAVXScripting::GetStacking, L"Stacking", {5});
    Text("FlashVars", &TKAVXScripting::SetFlashVars, &TKAVXScripting::GetFlashVars, L"FlashVars", L78);
    Text("AllowScriptAccess", &TKAVXScripting::SetAllowScriptAccess, &TKAVXScripting::GetAllowScriptAccess,
         L"AllowScriptAccess", L78);
    Text("MovieData", &TKAVXScripting::SetMovieData, &TKAVXScripting::GetMovieData, L"MovieData", L78);
    // ReadyState and TotalFrames have no writer. Unforwarded or refused, they read 0; forwarded,
    // they read the fake's 42.
    Cases.push_back({"ReadyState", nullptr, [](TestControl& C) { return R(C.ReadyState()); }, L"", L"get_ReadyState",
                     L"0", L"42", L"0", L38});
    Cases.push_back({"TotalFrames", nullptr, [](TestControl& C) { return R(C.TotalFrames()); }, L"", L"get_TotalFrames",
                     L"0", L"42", L"0", L38});
    return Cases;
}

// For each case and generation, exactly one put and one get are recorded when the level is listed,
// and nothing otherwise. For example, Stacking at major 6 reads back "written" with no calls.
TEST(ScriptingProperties, EachGenerationReachesTheMembersOfItsLevels) {
    for (const auto& Case : PropertyCases()) {
        for (int Major : kGenerations) {
            SCOPED_TRACE(std::string(Case.Name) + " at major version " + std::to_string(Major));
            FlashScript Script(Major);
            {
                // The inner scope destroys the control before Live is checked, so the check proves
                // that the control released every reference it took on the fake.
                TestControl Control(MakeFakeFlash(Script).Get());
                const bool Passed = Case.Levels.count(LevelOf(Major)) != 0;
                if (Case.Write) {
                    Case.Write(Control);
                    EXPECT_EQ(Script.Members(), Passed ? Calls{Case.PutCall} : Calls{});
                    // Clearing the record here lets the read check see only the get call.
                    Script.Clear();
                }
                EXPECT_EQ(Case.Read(Control), Passed ? Case.Answer : Case.Stored);
                EXPECT_EQ(Script.Members(), Passed ? Calls{Case.GetCall} : Calls{});
            }
            EXPECT_EQ(Script.Live, 0);
        }
    }
}

// Both the put and the get are refused at majors 5 and 10, that is at levels 5 and 8, so the
// stored or empty result of AfterRefusal is what comes back.
TEST(ScriptingProperties, ARefusedMemberLeavesTheStoredValueAndAStringEmpty) {
    for (const auto& Case : PropertyCases()) {
        SCOPED_TRACE(Case.Name);
        for (int Major : {5, 10}) {
            if (Case.Levels.count(LevelOf(Major)) == 0) continue;
            FlashScript Script(Major);
            // MemberOf strips the argument list, so the refusal names "put_X" itself. For
            // read-only cases the empty PutCall yields an empty name that matches nothing.
            Script.Refused = {MemberOf(Case.PutCall), Case.GetCall};
            TestControl Control(MakeFakeFlash(Script).Get());
            if (Case.Write) Case.Write(Control);
            EXPECT_EQ(Case.Read(Control), Case.AfterRefusal);
        }
    }
}

// With no Flash object, every value is kept by the control, and the version queries answer -1.
TEST(ScriptingProperties, WithoutAFlashObjectEveryValueIsOnlyStored) {
    for (const auto& Case : PropertyCases()) {
        SCOPED_TRACE(Case.Name);
        TestControl Control;
        if (Case.Write) Case.Write(Control);
        EXPECT_EQ(Case.Read(Control), Case.Stored);
    }
    TestControl Control;
    EXPECT_EQ(Control.FlashMajorVersion(), -1);
    EXPECT_EQ(Control.FlashLevel(), -1);
    // Loop comes back as kWordTrue although 1 was written, while AllowFullscreen returns the 1
    // exactly as written.
    Control.SetLoop(1);
    EXPECT_EQ(Control.GetLoop(), kWordTrue);
    Control.SetAllowFullscreen(1);
    EXPECT_EQ(Control.GetAllowFullscreen(), 1);
}

// The version is queried again for every level the control compares. GetQuality at major 10 is
// compared with 3 to 8 and matches only at 8, giving 6 queries, while major 3 matches at once,
// giving 1.
TEST(ScriptingProperties, TheLevelIsAskedAnewForEveryComparison) {
    struct Case {
        int Major;
        std::function<void(TestControl&)> Use;
        int Queries;
    } Cases[] = {
        {10, [](TestControl& C) { C.GetQuality(); }, 6},  // 3, 4, ... 8 matches
        {3, [](TestControl& C) { C.GetQuality(); }, 1},
        {2, [](TestControl& C) { C.SetQuality(1); }, 6},  // no level matches
        {10, [](TestControl& C) { C.SetFlashVars(L"a=1"); }, 2},
        {6, [](TestControl& C) { C.GetSWRemote(); }, 4},  // 4, 5, 7, 8
        {10, [](TestControl& C) { C.GetQuality(), C.GetQuality(); }, 12},
        {10, [](TestControl& C) { C.CallFunction(L"<invoke/>"); }, 1},  // a method asks once
        {10, [](TestControl& C) { C.Play(); }, 1},
        {2, [](TestControl& C) { C.Play(); }, 1},
    };
    for (const auto& C : Cases) {
        FlashScript Script(C.Major);
        TestControl Control(MakeFakeFlash(Script).Get());
        C.Use(Control);
        EXPECT_EQ(Script.VersionQueries(), C.Queries) << "major " << C.Major;
    }
}

// When the version query itself is refused, the control forwards nothing, records no member calls,
// and keeps the written values.
TEST(ScriptingProperties, ARefusedVersionQueryKeepsTheStoredValue) {
    FlashScript Script(10);
    Script.Refused = {L"FlashVersion"};
    TestControl Control(MakeFakeFlash(Script).Get());
    Control.SetMovie(L"kept");
    Control.SetFrameNum(9);
    EXPECT_EQ(Control.GetMovie(), L"kept");
    EXPECT_EQ(Control.GetFrameNum(), 9);
    EXPECT_EQ(Script.Members(), Calls{});
}

// In design mode Playing is not forwarded, and the read answers kWordTrue without asking the fake.
// Loop is still passed on, so only Playing is held back.
TEST(ScriptingProperties, PlayingIsNeitherReadNorWrittenInDesignMode) {
    FlashScript Script(10);
    TestControl Control(MakeFakeFlash(Script).Get());
    Control.Design = true;
    Control.SetPlaying(5);
    EXPECT_EQ(Control.GetPlaying(), kWordTrue);
    Control.SetLoop(1);
    EXPECT_EQ(Script.Members(), Calls{L"put_Loop(-1)"});
}

// AllowFullscreen is gated by the module version and by the generation, not by the level table.
// 0x09001C00 is the lowest module value here that forwards, and 0x09001BFF stores instead.
TEST(ScriptingProperties, AllowFullscreenFollowsTheModuleVersion) {
    // Any nonzero write is passed as "true" and zero as "false". Only an answer of exactly "true"
    // reads as kWordTrue, so "TRUE" or "true " read as kWordFalse.
    struct Case {
        const char* Name;
        int32_t Module;
        int Major;
        WordBool Written;
        std::wstring Answer;
        Calls Expected;
        WordBool Read;
    } Cases[] = {
        {"9.0.28.0 passes true",
         0x09001C00,
         10,
         1,
         L"true",
         {L"put_AllowFullScreen(true)", L"get_AllowFullScreen"},
         kWordTrue},
        {"zero passes false",
         0x09001C00,
         10,
         0,
         L"true",
         {L"put_AllowFullScreen(false)", L"get_AllowFullScreen"},
         kWordTrue},
        {"capitals read as false",
         0x0A000000,
         10,
         1,
         L"TRUE",
         {L"put_AllowFullScreen(true)", L"get_AllowFullScreen"},
         kWordFalse},
        {"a longer text reads as false",
         0x0A000000,
         10,
         1,
         L"true ",
         {L"put_AllowFullScreen(true)", L"get_AllowFullScreen"},
         kWordFalse},
        {"any level", 0x0A000000, 2, 1, L"true", {L"put_AllowFullScreen(true)", L"get_AllowFullScreen"}, kWordTrue},
        {"older module: stored as written", 0x09001BFF, 10, 1, L"true", {}, 1},
        {"generation 4 has no such member", 0x0A000000, 4, 1, L"true", {}, 1},
        {"generation 5 has no such member", 0x0A000000, 5, 2, L"true", {}, 2},
    };
    // At majors 4 and 5 nothing is forwarded even with a new module, and the written value stays
    // unnormalized: 2 reads back as 2.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        FlashScript Script(C.Major);
        Script.FullScreen = C.Answer;
        TestControl Control(MakeFakeFlash(Script).Get());
        Control.Module = C.Module;
        Control.SetAllowFullscreen(C.Written);
        EXPECT_EQ(Control.GetAllowFullscreen(), C.Read);
        EXPECT_EQ(Script.Members(), C.Expected);
    }

    // The put of 3 still reaches the fake, but its get is refused. The read then falls back to the
    // stored 3, which is not normalized to kWordTrue.
    FlashScript Script(10);
    Script.Refused = {L"get_AllowFullScreen"};
    TestControl Control(MakeFakeFlash(Script).Get());
    Control.Module = 0x0A000000;
    Control.SetAllowFullscreen(3);
    EXPECT_EQ(Control.GetAllowFullscreen(), 3);
}

// ---- methods ----

struct MethodCase {
    // Otherwise is what the method returns when it is not forwarded, and Answer is what it returns
    // when the fake answers. Void methods return the empty string through a comma expression.
    const char* Name;
    std::function<std::wstring(TestControl&)> Call;
    std::wstring FlashCall;
    std::wstring Otherwise;
    std::wstring Answer;
    std::set<int> Levels;
};

// Variable and property access starts at level 4, TGetPropertyAsNumber at level 7, and
// CallFunction and SetReturnValue exist only at level 8.
std::vector<MethodCase> MethodCases() {
    const auto L38 = Range(3, 8);
    const auto L48 = Range(4, 8);
    const std::wstring None;
    return {
        {"SetZoomRect", [](TestControl& C) { return C.SetZoomRect(1, 2, 3, 4), L""; }, L"SetZoomRect(1,2,3,4)", None,
         None, L38},
        {"Zoom", [](TestControl& C) { return C.Zoom(50), L""; }, L"Zoom(50)", None, None, L38},
        {"Pan", [](TestControl& C) { return C.Pan(10, 20, 1), L""; }, L"Pan(10,20,1)", None, None, L38},
        {"Play", [](TestControl& C) { return C.Play(), L""; }, L"Play", None, None, L38},
        {"Stop", [](TestControl& C) { return C.Stop(), L""; }, L"Stop", None, None, L38},
        {"Back", [](TestControl& C) { return C.Back(), L""; }, L"Back", None, None, L38},
        {"Forward", [](TestControl& C) { return C.Forward(), L""; }, L"Forward", None, None, L38},
        {"Rewind", [](TestControl& C) { return C.Rewind(), L""; }, L"Rewind", None, None, L38},
        {"StopPlay", [](TestControl& C) { return C.StopPlay(), L""; }, L"StopPlay", None, None, L38},
        {"GotoFrame", [](TestControl& C) { return C.GotoFrame(3), L""; }, L"GotoFrame(3)", None, None, L38},
        {"CurrentFrame", [](TestControl& C) { return R(C.CurrentFrame()); }, L"CurrentFrame", L"0", L"42", L38},
        {"IsPlaying", [](TestControl& C) { return R(C.IsPlaying()); }, L"IsPlaying", L"-1", L"0", L38},
        {"PercentLoaded", [](TestControl& C) { return R(C.PercentLoaded()); }, L"PercentLoaded", L"0", L"42", L38},
        {"FrameLoaded", [](TestControl& C) { return R(C.FrameLoaded(5)); }, L"FrameLoaded(5)", L"-1", L"0", L38},
        {"LoadMovie", [](TestControl& C) { return C.LoadMovie(1, std::wstring(L"page.swf")), L""; },
         L"LoadMovie(1,page.swf)", None, None, L38},
        {"TGotoFrame", [](TestControl& C) { return C.TGotoFrame(L"_root", 4), L""; }, L"TGotoFrame(_root,4)", None,
         None, L38},
        {"TGotoLabel", [](TestControl& C) { return C.TGotoLabel(L"_root", L"intro"), L""; }, L"TGotoLabel(_root,intro)",
         None, None, L38},
        {"TCurrentFrame", [](TestControl& C) { return R(C.TCurrentFrame(L"_root")); }, L"TCurrentFrame(_root)", L"0",
         L"42", L38},
        {"TCurrentLabel", [](TestControl& C) { return C.TCurrentLabel(L"_root"); }, L"TCurrentLabel(_root)", None,
         L"answer", L38},
        {"TPlay", [](TestControl& C) { return C.TPlay(L"_level1"), L""; }, L"TPlay(_level1)", None, None, L38},
        {"TStopPlay", [](TestControl& C) { return C.TStopPlay(L"_level1"), L""; }, L"TStopPlay(_level1)", None, None,
         L38},
        {"SetVariable", [](TestControl& C) { return C.SetVariable(L"name", L"value"), L""; },
         L"SetVariable(name,value)", None, None, L48},
        {"GetVariable", [](TestControl& C) { return C.GetVariable(L"name"); }, L"GetVariable(name)", None, L"answer",
         L48},
        {"TSetProperty", [](TestControl& C) { return C.TSetProperty(L"_root", 6, L"50"), L""; },
         L"TSetProperty(_root,6,50)", None, None, L48},
        {"TGetProperty", [](TestControl& C) { return C.TGetProperty(L"_root", 5); }, L"TGetProperty(_root,5)", None,
         L"answer", L48},
        {"TCallFrame", [](TestControl& C) { return C.TCallFrame(L"_root", 2), L""; }, L"TCallFrame(_root,2)", None,
         None, L48},
        {"TCallLabel", [](TestControl& C) { return C.TCallLabel(L"_root", L"intro"), L""; }, L"TCallLabel(_root,intro)",
         None, None, L48},
        {"TSetPropertyNum", [](TestControl& C) { return C.TSetPropertyNum(L"_root", 2, 1.5), L""; },
         L"TSetPropertyNum(_root,2,1.500000)", None, None, L48},
        {"TGetPropertyNum", [](TestControl& C) { return R(C.TGetPropertyNum(L"_root", 2)); },
         L"TGetPropertyNum(_root,2)", L"0.000000", L"2.500000", L48},
        {"TGetPropertyAsNumber", [](TestControl& C) { return R(C.TGetPropertyAsNumber(L"_root", 4)); },
         L"TGetPropertyAsNumber(_root,4)", L"0.000000", L"2.500000", Range(7, 8)},
        {"CallFunction",
         [](TestControl& C) { return C.CallFunction(L"<invoke/>"); },
         L"CallFunction(<invoke/>)",
         None,
         L"answer",
         {8}},
        {"SetReturnValue",
         [](TestControl& C) { return C.SetReturnValue(L"<null/>"), L""; },
         L"SetReturnValue(<null/>)",
         None,
         None,
         {8}},
    };
}

// Calls each method at each generation, expecting exactly one recorded call with the fake's answer
// when the level is listed. Otherwise it expects no call and the Otherwise value, and no reference
// may be left on the fake afterwards.
TEST(ScriptingMethods, EachGenerationCallsTheMembersOfItsLevels) {
    for (const auto& Case : MethodCases()) {
        for (int Major : kGenerations) {
            SCOPED_TRACE(std::string(Case.Name) + " at major version " + std::to_string(Major));
            FlashScript Script(Major);
            {
                TestControl Control(MakeFakeFlash(Script).Get());
                const bool Called = Case.Levels.count(LevelOf(Major)) != 0;
                EXPECT_EQ(Case.Call(Control), Called ? Case.Answer : Case.Otherwise);
                EXPECT_EQ(Script.Members(), Called ? Calls{Case.FlashCall} : Calls{});
            }
            EXPECT_EQ(Script.Live, 0);
        }
    }
}

// With no Flash object, every method returns its Otherwise value without raising, while
// FlashVersion raises EOleSysError with OLE_E_BLANK.
TEST(ScriptingMethods, WithoutAFlashObjectNothingIsCalled) {
    for (const auto& Case : MethodCases()) {
        SCOPED_TRACE(Case.Name);
        TestControl Control;
        EXPECT_EQ(Case.Call(Control), Case.Otherwise);
    }
    TestControl Control;
    try {
        Control.FlashVersion();
        ADD_FAILURE() << "FlashVersion without a Flash object returned";
    } catch (const EOleSysError& E) {
        EXPECT_EQ(E.ErrorCode(), OLE_E_BLANK);
    }
}

// Turns an EOleSysError into its code and returns S_OK when nothing was thrown. Any other
// exception escapes and fails the test.
HRESULT RaisedCode(const std::function<void()>& Run) {
    try {
        Run();
    } catch (const EOleSysError& E) {
        return E.ErrorCode();
    }
    return S_OK;
}

// Three kinds of failure are tried at major 10. A refused member and a refused version query raise
// E_FAIL, and an object without scripting raises E_NOINTERFACE. LoadMovie alone swallows all
// three.
TEST(ScriptingMethods, AFailureRaisesExceptInLoadMovie) {
    for (const auto& Case : MethodCases()) {
        SCOPED_TRACE(Case.Name);
        const bool Swallows = std::string(Case.Name) == "LoadMovie";
        FlashScript Refusing(10);
        Refusing.Refused = {MemberOf(Case.FlashCall)};
        TestControl Refused(MakeFakeFlash(Refusing).Get());
        EXPECT_EQ(RaisedCode([&] { Case.Call(Refused); }), Swallows ? S_OK : E_FAIL);

        FlashScript NoVersion(10);
        NoVersion.Refused = {L"FlashVersion"};
        TestControl Unversioned(MakeFakeFlash(NoVersion).Get());
        EXPECT_EQ(RaisedCode([&] { Case.Call(Unversioned); }), Swallows ? S_OK : E_FAIL);

        FlashScript Unscriptable(10);
        Unscriptable.Scriptable = false;
        TestControl Plain(MakeFakeFlash(Unscriptable).Get());
        EXPECT_EQ(RaisedCode([&] { Case.Call(Plain); }), Swallows ? S_OK : E_NOINTERFACE);
    }
}

// FlashVersion is asked at every generation, even at major 2. Major 10 gives (10 << 16) | 0x0134 =
// 655668, from which FlashMajorVersion must recover 10 and FlashLevel must cap it at 8.
TEST(ScriptingMethods, FlashVersionIsAlwaysCalled) {
    for (int Major : kGenerations) {
        FlashScript Script(Major);
        TestControl Control(MakeFakeFlash(Script).Get());
        EXPECT_EQ(Control.FlashVersion(), (Major << 16) | 0x0134);
        EXPECT_EQ(Control.FlashMajorVersion(), Major);
        EXPECT_EQ(Control.FlashLevel(), LevelOf(Major));
    }
}

// ---- events ----

// A control whose every event handler records what it received.
struct EventRecorder {
    // Installs all four handlers. Each checks the sender and appends one formatted line. The
    // handlers capture this, so the recorder must stay in place while the control can raise
    // events.
    explicit EventRecorder(TestControl& Control) {
        Control.OnReadyStateChange = [this, &Control](TObject& Sender, int32_t State) {
            Check(Sender, Control);
            Events.push_back(L"ReadyStateChange(" + std::to_wstring(State) + L")");
        };
        Control.OnProgress = [this, &Control](TObject& Sender, int32_t Percent) {
            Check(Sender, Control);
            Events.push_back(L"Progress(" + std::to_wstring(Percent) + L")");
        };
        Control.OnFSCommand = [this, &Control](TObject& Sender, const std::wstring& Command, const std::wstring& Args) {
            Check(Sender, Control);
            Events.push_back(L"FSCommand(" + Command + L"|" + Args + L")");
        };
        Control.OnFlashCall = [this, &Control](TObject& Sender, const std::wstring& Request) {
            Check(Sender, Control);
            Events.push_back(L"FlashCall(" + Request + L")");
        };
    }
    static void Check(TObject& Sender, TestControl& Control) { EXPECT_EQ(&Sender, static_cast<TObject*>(&Control)); }
    Calls Events;
};

// Event arguments as the Flash control passes them, last first.
class Arguments {
  public:
    // Holds VARIANTs in the reversed order that IDispatch::Invoke uses, so tests can write
    // arguments in call order.
    Arguments() = default;
    // VariantClear frees the BSTRs that Text allocated. By-reference entries are only reset, so
    // the values they point to stay with the test.
    ~Arguments() {
        for (auto& V : values_) VariantClear(&V);
    }
    // Copying is forbidden because two copies would clear the same BSTRs twice.
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    // Appends the next argument, written first-to-last like a call.
    Arguments& Long(LONG V) {
        return Add(VT_I4, [V](VARIANT& A) { V_I4(&A) = V; });
    }
    Arguments& Short(SHORT V) {
        return Add(VT_I2, [V](VARIANT& A) { V_I2(&A) = V; });
    }
    Arguments& Text(const std::wstring& V) {
        return Add(VT_BSTR, [V](VARIANT& A) { V_BSTR(&A) = SysAllocStringLen(V.data(), static_cast<UINT>(V.size())); });
    }
    Arguments& NullText() {
        return Add(VT_BSTR, [](VARIANT& A) { V_BSTR(&A) = nullptr; });
    }
    Arguments& Null() {
        return Add(VT_NULL, [](VARIANT&) {});
    }
    Arguments& Empty() {
        return Add(VT_EMPTY, [](VARIANT&) {});
    }
    Arguments& LongRef(LONG* V) {
        return Add(VT_BYREF | VT_I4, [V](VARIANT& A) { V_I4REF(&A) = V; });
    }
    Arguments& TextRef(BSTR* V) {
        return Add(VT_BYREF | VT_BSTR, [V](VARIANT& A) { V_BSTRREF(&A) = V; });
    }
    Arguments& VariantRef(VARIANT* V) {
        return Add(VT_BYREF | VT_VARIANT, [V](VARIANT& A) { V_VARIANTREF(&A) = V; });
    }

    // params_ is refreshed on every call because inserts may move the vector. An empty list passes
    // a null array with a count of 0.
    DISPPARAMS* Params() {
        params_.cArgs = static_cast<UINT>(values_.size());
        params_.rgvarg = values_.empty() ? nullptr : values_.data();
        return &params_;
    }

  private:
    template <typename Fill>
    Arguments& Add(VARTYPE Type, Fill Set) {
        VARIANT V;
        VariantInit(&V);
        V_VT(&V) = Type;
        Set(V);
        // Each new argument goes to the front, so Text("quit").Text("") leaves rgvarg[0] = "" and
        // rgvarg[1] = "quit". The control must read the command from the last slot.
        values_.insert(values_.begin(), V);  // the array holds the last argument first
        return *this;
    }

    std::vector<VARIANT> values_;
    DISPPARAMS params_{};
};

// Numbers are accepted as 32- or 16-bit values, as numeric text, by reference or as a referenced
// variant, and an empty variant counts as 0. Strings accept numbers, read a null BSTR as empty,
// and stop at an embedded NUL.
TEST(ScriptingEvents, EventsAreReadSafelyFromTheirArguments) {
    // State, NullBstr, Quit and Inner are the targets of the by-reference cases, so they must
    // outlive the loop. Quit is freed after it.
    LONG State = 3;
    BSTR NullBstr = nullptr;
    BSTR Quit = SysAllocString(L"quit");
    VARIANT Inner;
    VariantInit(&Inner);
    V_VT(&Inner) = VT_I4;
    V_I4(&Inner) = 55;
    struct Case {
        const char* Name;
        DISPID Id;
        std::function<void(Arguments&)> Build;
        HRESULT Result;
        Calls Events;
    } Cases[] = {
        {"ready state", kDispidReadyStateChange, [](Arguments& A) { A.Long(4); }, S_OK, {L"ReadyStateChange(4)"}},
        {"progress", kDispidProgress, [](Arguments& A) { A.Long(100); }, S_OK, {L"Progress(100)"}},
        {"command first, then args",
         kDispidFSCommand,
         [](Arguments& A) { A.Text(L"quit").Text(L""); },
         S_OK,
         {L"FSCommand(quit|)"}},
        {"flash call",
         kDispidFlashCall,
         [](Arguments& A) { A.Text(L"<invoke name=\"a\"/>"); },
         S_OK,
         {L"FlashCall(<invoke name=\"a\"/>)"}},
        {"a 16-bit number", kDispidProgress, [](Arguments& A) { A.Short(7); }, S_OK, {L"Progress(7)"}},
        {"a number as text", kDispidProgress, [](Arguments& A) { A.Text(L"12"); }, S_OK, {L"Progress(12)"}},
        {"a number for a string", kDispidFlashCall, [](Arguments& A) { A.Long(5); }, S_OK, {L"FlashCall(5)"}},
        {"null strings read as empty",
         kDispidFSCommand,
         [](Arguments& A) { A.NullText().NullText(); },
         S_OK,
         {L"FSCommand(|)"}},
        {"a string up to its NUL",
         kDispidFlashCall,
         [](Arguments& A) { A.Text(std::wstring(L"ab\0cd", 5)); },
         S_OK,
         {L"FlashCall(ab)"}},
        {"by reference",
         kDispidReadyStateChange,
         [&](Arguments& A) { A.LongRef(&State); },
         S_OK,
         {L"ReadyStateChange(3)"}},
        {"a string by reference",
         kDispidFSCommand,
         [&](Arguments& A) { A.TextRef(&Quit).TextRef(&NullBstr); },
         S_OK,
         {L"FSCommand(quit|)"}},
        {"a variant by reference",
         kDispidProgress,
         [&](Arguments& A) { A.VariantRef(&Inner); },
         S_OK,
         {L"Progress(55)"}},
        {"no arguments", kDispidReadyStateChange, [](Arguments&) {}, DISP_E_BADPARAMCOUNT, {}},
        {"one too many", kDispidProgress, [](Arguments& A) { A.Long(1).Long(2); }, DISP_E_BADPARAMCOUNT, {}},
        {"one too few", kDispidFSCommand, [](Arguments& A) { A.Text(L"quit"); }, DISP_E_BADPARAMCOUNT, {}},
        {"text that is no number",
         kDispidReadyStateChange,
         [](Arguments& A) { A.Text(L"four"); },
         DISP_E_TYPEMISMATCH,
         {}},
        {"null for a number", kDispidProgress, [](Arguments& A) { A.Null(); }, DISP_E_TYPEMISMATCH, {}},
        {"null for a string", kDispidFSCommand, [](Arguments& A) { A.Text(L"quit").Null(); }, DISP_E_TYPEMISMATCH, {}},
        {"a null reference",
         kDispidReadyStateChange,
         [](Arguments& A) { A.LongRef(nullptr); },
         DISP_E_TYPEMISMATCH,
         {}},
        {"an empty variant for a number", kDispidProgress, [](Arguments& A) { A.Empty(); }, S_OK, {L"Progress(0)"}},
        {"not an event", 1, [](Arguments& A) { A.Long(1); }, DISP_E_MEMBERNOTFOUND, {}},
        {"an ambient property", -701, [](Arguments&) {}, DISP_E_MEMBERNOTFOUND, {}},
    };
    // Each case gets a fresh control and recorder, so no event from one case can leak into the
    // next.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestControl Control;
        EventRecorder Recorder(Control);
        Arguments Args;
        C.Build(Args);
        EXPECT_EQ(Control.InvokeEvent(C.Id, Args.Params()), C.Result);
        EXPECT_EQ(Recorder.Events, C.Events);
    }
    SysFreeString(Quit);
}

// A null DISPPARAMS and an array pointer of null with cArgs 1 are both refused as a bad count
// before any handler runs.
TEST(ScriptingEvents, MissingArgumentArraysAreRefused) {
    TestControl Control;
    EventRecorder Recorder(Control);
    DISPPARAMS NoArray{nullptr, nullptr, 1, 0};
    for (DISPID Id : {kDispidReadyStateChange, kDispidProgress, kDispidFSCommand, kDispidFlashCall}) {
        EXPECT_EQ(Control.InvokeEvent(Id, nullptr), DISP_E_BADPARAMCOUNT);
        EXPECT_EQ(Control.InvokeEvent(Id, &NoArray), DISP_E_BADPARAMCOUNT);
    }
    EXPECT_TRUE(Recorder.Events.empty());
}

// With no handler assigned, even a null argument block succeeds, so the argument checks apply only
// to assigned events.
TEST(ScriptingEvents, AnUnassignedEventAnswersSuccessWhateverItsArguments) {
    TestControl Control;
    for (DISPID Id : {kDispidReadyStateChange, kDispidProgress, kDispidFSCommand, kDispidFlashCall})
        EXPECT_EQ(Control.InvokeEvent(Id, nullptr), S_OK);
}

// An exception from a handler does not reach the caller of InvokeEvent, which still answers S_OK.
// The message shows that "open", added first, was passed as the command.
TEST(ScriptingEvents, AHandlersExceptionGoesToTheExceptionHandler) {
    TestControl Control;
    Control.OnFSCommand = [](TObject&, const std::wstring& Command, const std::wstring&) {
        throw Exception("handler failed on " + std::string(Command.begin(), Command.end()));
    };
    Arguments Args;
    Args.Text(L"open").Text(L"x");
    EXPECT_EQ(Control.InvokeEvent(kDispidFSCommand, Args.Params()), S_OK);
    EXPECT_EQ(Control.Handled, std::vector<std::string>{"handler failed on open"});
}

// ---- the FlashCall marker ----

const std::wstring kMarker = kFlashCallMarker;
// The exact call that the fake must record when the control answers the marker itself.
const std::wstring kReplyCall = std::wstring(L"SetReturnValue(") + kFlashCallReply + L")";

// The marker is found anywhere in the request and compared case sensitively. The control answers
// it through SetReturnValue only at level 8 and only when OnFlashCall is assigned, and the handler
// is skipped. The first 37 characters alone do not match.
TEST(ScriptingFlashCall, TheMarkerIsAnsweredByTheControl) {
    struct Case {
        const char* Name;
        int Major;
        bool Assigned;
        std::wstring Request;
        Calls Members;
        Calls Events;
    } Cases[] = {
        {"marker inside other text", 10, true, L"<invoke>" + kMarker + L"</invoke>", {kReplyCall}, {}},
        {"the marker alone", 8, true, kMarker, {kReplyCall}, {}},
        {"one letter in capitals",
         10,
         true,
         L"{8533542B-B75B-417A-A972-3AD945F14852}",
         {},
         {L"FlashCall({8533542B-B75B-417A-A972-3AD945F14852})"}},
        {"the marker cut short", 10, true, kMarker.substr(0, 37), {}, {L"FlashCall(" + kMarker.substr(0, 37) + L")"}},
        {"no handler, no reply", 10, false, kMarker, {}, {}},
        {"below level 8 the reply goes nowhere", 7, true, kMarker, {}, {}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        FlashScript Script(C.Major);
        TestControl Control(MakeFakeFlash(Script).Get());
        EventRecorder Recorder(Control);
        // Removing the handler after the recorder installed it shows that an unassigned
        // OnFlashCall also suppresses the reply.
        if (!C.Assigned) Control.OnFlashCall = nullptr;
        Arguments Args;
        Args.Text(C.Request);
        EXPECT_EQ(Control.InvokeEvent(kDispidFlashCall, Args.Params()), S_OK);
        EXPECT_EQ(Script.Members(), C.Members);
        EXPECT_EQ(Recorder.Events, C.Events);
    }
}

// A refused SetReturnValue becomes one exception passed to HandleEventException. The event still
// answers S_OK, and the handler is not called.
TEST(ScriptingFlashCall, AFailingReplyGoesToTheExceptionHandler) {
    FlashScript Script(10);
    Script.Refused = {L"SetReturnValue"};
    TestControl Control(MakeFakeFlash(Script).Get());
    EventRecorder Recorder(Control);
    Arguments Args;
    Args.Text(kMarker);
    EXPECT_EQ(Control.InvokeEvent(kDispidFlashCall, Args.Params()), S_OK);
    EXPECT_EQ(Control.Handled.size(), 1u);
    EXPECT_TRUE(Recorder.Events.empty());
}

// ---- IKAVXBase ----

TEST(ScriptingBase, TheResourceEventsAnswerOneWhenUnassigned) {
    // Unassigned resource events answer 1, not S_OK, and leave their outputs alone: Handled stays
    // false and Supplied keeps its stream.
    TestControl Control;
    TMemoryStream Stream;
    bool Handled = false;
    TStream* Supplied = &Stream;
    EXPECT_EQ(Control.LoadExternalResource(L"a.png", &Stream), 1);
    EXPECT_EQ(Control.LoadExternalResourceEx(L"a.png", &Stream, &Handled), 1);
    EXPECT_FALSE(Handled);
    EXPECT_EQ(Control.LoadExternalResourceAsync(L"a.png", &Supplied), 1);
    EXPECT_EQ(Supplied, &Stream);
    EXPECT_EQ(Control.UnloadExternalResourceAsync(&Stream), 1);
}

// Each assigned handler receives the control, the path and the stream, and can write to the stream
// or set its out values. Every call answers S_OK, and the three bytes written land in Stream.
TEST(ScriptingBase, TheResourceEventsPassTheirArgumentsInOrder) {
    TestControl Control;
    TMemoryStream Stream, Other;
    std::vector<std::string> Seen;
    auto Sender = [&](TObject& S) { EXPECT_EQ(&S, static_cast<TObject*>(&Control)); };
    Control.OnLoadExternalResource = [&](TObject& S, const std::wstring& URL, TStream* Into) {
        Sender(S);
        EXPECT_EQ(URL, L"img/a.png");
        EXPECT_EQ(Into, &Stream);
        Into->WriteBuffer("png", 3);
        Seen.push_back("plain");
    };
    Control.OnLoadExternalResourceEx = [&](TObject& S, const std::wstring& URL, TStream* Into, bool& Handled) {
        Sender(S);
        EXPECT_EQ(URL, L"img/b.png");
        EXPECT_EQ(Into, &Stream);
        Handled = true;
        Seen.push_back("ex");
    };
    Control.OnLoadExternalResourceAsync = [&](TObject& S, const std::wstring& Path, TStream*& Supplied) {
        Sender(S);
        EXPECT_EQ(Path, L"c.txt");
        Supplied = &Other;
        Seen.push_back("async");
    };
    Control.OnUnloadExternalResourceAsync = [&](TObject& S, TStream* Unloaded) {
        Sender(S);
        EXPECT_EQ(Unloaded, &Other);
        Seen.push_back("unload");
    };
    bool Handled = false;
    TStream* Supplied = nullptr;
    EXPECT_EQ(Control.LoadExternalResource(L"img/a.png", &Stream), S_OK);
    EXPECT_EQ(Control.LoadExternalResourceEx(L"img/b.png", &Stream, &Handled), S_OK);
    EXPECT_TRUE(Handled);
    EXPECT_EQ(Control.LoadExternalResourceAsync(L"c.txt", &Supplied), S_OK);
    EXPECT_EQ(Supplied, &Other);
    EXPECT_EQ(Control.UnloadExternalResourceAsync(&Other), S_OK);
    EXPECT_EQ(Seen, (std::vector<std::string>{"plain", "ex", "async", "unload"}));
    EXPECT_EQ(Stream.GetSize(), 3);
}

// An exception from a resource handler stays in the control. The call answers S_OK, leaves
// Supplied null, and passes the message on to HandleEventException.
TEST(ScriptingBase, AResourceHandlersExceptionStaysInTheControl) {
    TestControl Control;
    Control.OnLoadExternalResourceAsync = [](TObject&, const std::wstring&, TStream*&) {
        throw Exception("no such file");
    };
    TStream* Supplied = nullptr;
    EXPECT_EQ(Control.LoadExternalResourceAsync(L"c.txt", &Supplied), S_OK);
    EXPECT_EQ(Supplied, nullptr);
    EXPECT_EQ(Control.Handled, std::vector<std::string>{"no such file"});
}

// PutMovie and LoadMovie reach the fake with their arguments unchanged. GetBase returns a new BSTR
// that the caller frees, and refusals of LoadMovie and put_Movie still answer S_OK.
TEST(ScriptingBase, MovieLayersAndBaseReachTheFlashControl) {
    FlashScript Script(10);
    TestControl Control(MakeFakeFlash(Script).Get());
    IKAVXBase& Base = Control;
    EXPECT_EQ(Base.PutMovie(L"http://localhost/a.swf"), S_OK);
    EXPECT_EQ(Base.LoadMovie(2, L"b.swf"), S_OK);
    EXPECT_EQ(Script.Members(), (Calls{L"put_Movie(http://localhost/a.swf)", L"LoadMovie(2,b.swf)"}));

    Script.Clear();
    BSTR Text = nullptr;
    EXPECT_EQ(Base.GetBase(&Text), S_OK);
    EXPECT_STREQ(Text, L"answer");
    SysFreeString(Text);
    EXPECT_EQ(Script.Members(), Calls{L"get_Base"});

    Script.Refused = {L"LoadMovie", L"put_Movie"};
    EXPECT_EQ(Base.LoadMovie(0, L"refused.swf"), S_OK);
    EXPECT_EQ(Base.PutMovie(L"refused.swf"), S_OK);
}

// An empty Base is returned as a null BSTR that overwrites the out pointer without freeing it, so
// the test frees the stale string itself.
TEST(ScriptingBase, AnEmptyBaseIsANullString) {
    TestControl Control;
    BSTR Text = SysAllocString(L"stale");
    BSTR Stale = Text;
    EXPECT_EQ(Control.GetBase(&Text), S_OK);
    EXPECT_EQ(Text, nullptr);
    SysFreeString(Stale);
    Control.SetBase(L"C:\\pages");
    EXPECT_EQ(Control.GetBase(&Text), S_OK);
    EXPECT_STREQ(Text, L"C:\\pages");
    SysFreeString(Text);
}

// ---- movies from streams ----

class ScriptingStreams : public testing::Test {
  protected:
    // The unit is created in SetUp, after the member initialisers have already built the control
    // and its fake.
    void SetUp() override { unit_ = std::make_unique<TPlayerControlUnit>(GetModuleHandleW(nullptr)); }
    // The control is unregistered from the content manager before the unit is destroyed, then the
    // control goes. Live must then be zero, so neither the unit nor the control kept the fake.
    void TearDown() override {
        unit_->Content().UnregisterControl(&control_);
        unit_.reset();
        ownedControl_.reset();
        EXPECT_EQ(script_.Live, 0);
    }

    // The internal addresses the Flash control was told to play, with their control numbers.
    std::vector<int32_t> PlayedNumbers() const {
        std::vector<int32_t> Numbers;
        for (const auto& Call : script_.Members()) {
            int32_t Id = 0;
            std::wstring Name;
            if (ParseInternalPath(Call, Id, Name)) Numbers.push_back(Id);
        }
        return Numbers;
    }
    // The movie registered under the last internal address played, as delivered to a request.
    std::vector<uint8_t> Delivered() {
        const std::wstring Last = script_.Members().back();
        const auto Start = Last.find(L"Z:\\");
        ComPtr<IContentProvider> Provider = unit_->Content().TakeProvider(Last.substr(Start, Last.size() - Start - 1));
        if (!Provider) return {};
        TRecordingCallback Callback;
        Provider->SetBindStatusCallback(&Callback);
        Provider.Reset();
        return Callback.Data();
    }

    std::unique_ptr<TPlayerControlUnit> unit_;
    // script_ is declared before ownedControl_, so it is built first and the control's fake is
    // made from a live script. control_ is bound last to the object the unique_ptr owns.
    FlashScript script_{10};
    std::unique_ptr<TestControl> ownedControl_ = std::make_unique<TestControl>(MakeFakeFlash(script_).Get());
    TestControl& control_ = *ownedControl_;
};

// Each OpenMovieStream records two calls: a put_Movie of the same fixed file address, then one of
// an internal address. The two internal addresses carry consecutive control numbers.
TEST_F(ScriptingStreams, TwoOpenedMoviesUseConsecutiveNumbers) {
    auto First = control_.OpenMovieStream();
    auto Second = control_.OpenMovieStream();
    ASSERT_TRUE(First && Second);
    const auto Calls = script_.Members();
    ASSERT_EQ(Calls.size(), 4u);
    EXPECT_EQ(Calls[0], L"put_Movie(file://46A10F369771449587DE913EFC0A258)");
    EXPECT_EQ(Calls[2], Calls[0]);
    const auto Numbers = PlayedNumbers();
    ASSERT_EQ(Numbers.size(), 2u);
    EXPECT_EQ(Numbers[1], Numbers[0] + 1);
}

// The stream is read from byte 0 although its position is at the end, and the position is left
// where it was.
TEST_F(ScriptingStreams, AMovieFromAStreamIsCopiedFromItsFirstByte) {
    TMemoryStream Movie;
    Movie.WriteBuffer("FWS whole movie", 15);  // the position is at the end
    control_.SetMovieFromStream(Movie);
    EXPECT_EQ(Movie.Position(), 15);
    EXPECT_EQ(Delivered(), Bytes("FWS whole movie"));
}

TEST_F(ScriptingStreams, ALayerFromAStreamIsLoadedIntoThatLayerOnly) {
    TMemoryStream Movie;
    Movie.WriteBuffer("layer", 5);
    control_.LoadLayerFromStream(2, Movie);
    const auto Calls = script_.Members();
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0], L"LoadMovie(2,file://46A10F369771449587DE913EFC0A258)");
    EXPECT_EQ(Calls[1].rfind(L"LoadMovie(2,Z:\\FromMemory\\", 0), 0u) << std::string(Calls[1].begin(), Calls[1].end());
    EXPECT_EQ(Delivered(), Bytes("layer"));
}

// OpenLayerStream(3) issues its two LoadMovie calls before any data is written. The three bytes
// written afterwards are delivered once the writer is released.
TEST_F(ScriptingStreams, AnOpenedLayerIsFedThroughItsWriter) {
    auto Writer = control_.OpenLayerStream(3);
    ASSERT_TRUE(Writer);
    EXPECT_EQ(script_.Members().size(), 2u);
    EXPECT_EQ(script_.Members()[1].rfind(L"LoadMovie(3,", 0), 0u);
    Writer->WriteBuffer("abc", 3);
    Writer.reset();
    EXPECT_EQ(Delivered(), Bytes("abc"));
}

}  // namespace
}  // namespace tessaly::test
