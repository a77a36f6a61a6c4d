// The player control against a recording fake Flash object: construction and
// its failures, window creation, sizing, activation failures, the COM faces,
// the site's answers, ambient properties, routing and destruction.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/message_point.h"
#include "content/content_manager.h"
#include "control/fake_flash.h"
#include "control/kavx.h"
#include "unit/unit.h"
#include "ui/application.h"
#include "ui/form.h"

namespace tessaly::test {
namespace {

using Calls = std::vector<std::string>;

// Linear search over the recorded messages; true when Msg appears at least once, in any position.
bool Has(const std::vector<UINT>& Messages, UINT Msg) {
    return std::find(Messages.begin(), Messages.end(), Msg) != Messages.end();
}

// Each test gets a fresh fake, factory, application, player unit and a 400 by 300 form with a
// window. Controls built in the test receive fake_ through the unit's code provider unless a test
// serves another object first.
class KavxWithFake : public testing::Test {
  protected:
    // The fake is served before the unit exists, so the very first control made in the test
    // already gets fake_ from the factory.
    void SetUp() override {
        Serve(&fake_);
        // The unit of the test program; its code provider makes the fake.
        unit_ = std::make_unique<TPlayerControlUnit>(GetModuleHandleW(nullptr));
        // Routing the unit's class-object lookup to the factory is what makes every TKAVX built in
        // the test receive whatever Serve last handed over.
        unit_->CodeProvider().DllGetClassObject = &FakeFlashFactory::ClassObject;
        // Exceptions the application would otherwise swallow are counted, and TearDown fails the
        // test when any occurred, so a silent failure inside a message handler still shows.
        application_.OnException = [this](TObject&, std::exception_ptr) { ++exceptions_; };
        form_ = std::make_unique<TForm>(nullptr);
        form_->SetBounds(0, 0, 400, 300);
        // The form needs a real window before any control is parented to it; WindowHandle
        // comparisons and in-place activation depend on it.
        form_->HandleNeeded();
    }
    // The form is destroyed before the unit, so controls still parented to the form go away while
    // the unit and its content manager exist.
    void TearDown() override {
        form_.reset();
        unit_.reset();
        EXPECT_EQ(exceptions_, 0);
    }

    // A control in the form, in-place active, with the calls so far forgotten.
    std::unique_ptr<TKAVX> Placed() {
        // SetParent on a form with a window creates the control's window, which runs the whole
        // activation sequence; the recorded calls and messages are then cleared so each test sees
        // only what it causes itself.
        auto Control = std::make_unique<TKAVX>(nullptr);
        Control->SetParent(form_.get());
        fake_.Calls.clear();
        fake_.WindowMessages.clear();
        return Control;
    }
    // Expected extents and pixel sizes assume 2540 himetric units per 96 pixels; tests that
    // compare them skip on any other screen density.
    static bool NinetySixPpi() { return ScreenPixelsPerInch() == 96; }
    // The Flash object the next control gets; none makes the control blank.
    void Serve(FakeFlash* Fake) { factory_.Serve(Fake); }

    // Fields are destroyed in reverse order, so fake_ outlives unit_ and form_ even if TearDown
    // did not reset them first.
    FakeFlashFactory factory_;
    FakeFlash fake_;
    TApplication application_;
    std::unique_ptr<TPlayerControlUnit> unit_;
    std::unique_ptr<TForm> form_;
    int exceptions_ = 0;
};

// Traced at 96 ppi: the default 192 by 96 pixels is 2 by 1 inches, which the control sends as
// SetExtent(1,5080,2540) after reading the object's own extent; the event sink is advised last.
TEST_F(KavxWithFake, ConstructionGivesTheSiteTakesTheExtentAndConnectsEvents) {
    if (!NinetySixPpi()) GTEST_SKIP() << "sizes are written for 96 pixels per inch";
    TKAVX Control(nullptr);
    EXPECT_EQ(fake_.Calls, (Calls{"SetClientSite(site)", "GetExtent(1)", "SetExtent(1,5080,2540)", "Advise(events)"}));
    EXPECT_EQ(Control.FlashObject(), static_cast<IOleObject*>(&fake_));
    EXPECT_EQ(Control.Width(), 192);
    EXPECT_EQ(Control.Height(), 96);
    EXPECT_EQ(Control.ControlStyle(), csDoubleClicks | csNoStdEvents);
    EXPECT_TRUE(Control.TabStop());
    EXPECT_NE(fake_.Events.Sink, nullptr);
}

// Each case serves a fresh fake set up to refuse one step, and checks that the constructor throws
// that step's HRESULT after closing the object and clearing its site again, with no control left
// in the form.
TEST_F(KavxWithFake, ConstructionFailuresLeaveTheConstructorAndNothingBehind) {
    struct Case {
        const char* Name;
        std::function<void(FakeFlash&)> Arrange;
        HRESULT Code;
        Calls Expected;
    };
    const Case Cases[] = {
        {"site refused",
         [](FakeFlash& F) { F.SetClientSiteResult = E_ACCESSDENIED; },
         E_ACCESSDENIED,
         {"SetClientSite(site)", "Close(1)", "SetClientSite(null)"}},
        {"extent refused",
         [](FakeFlash& F) { F.GetExtentResult = E_UNEXPECTED; },
         E_UNEXPECTED,
         {"SetClientSite(site)", "GetExtent(1)", "Close(1)", "SetClientSite(null)"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A local fake per case keeps one case's recorded calls and reference count from leaking
        // into the next.
        FakeFlash Fake;
        Serve(&Fake);
        C.Arrange(Fake);
        HRESULT Raised = S_OK;
        try {
            TKAVX Control(form_.get());
        } catch (const EOleSysError& Error) {
            Raised = Error.ErrorCode();
        }
        EXPECT_EQ(Raised, C.Code);
        EXPECT_EQ(Fake.Calls, C.Expected);
        // One reference is the fake's own; anything above it would mean the failed constructor
        // kept a reference.
        EXPECT_EQ(Fake.Refs(), 1u) << "every reference the control took is given back";
        EXPECT_EQ(Fake.ClientSite(), nullptr);
        EXPECT_TRUE(form_->Controls().empty());
    }
    // The loop's fakes are about to be destroyed, so the factory is pointed back at fake_ before
    // it could hand out a dangling object.
    Serve(&fake_);
}

// With the connection-point container refused, construction still succeeds, no Advise is made and
// nothing throws, which TearDown's exception count also checks.
TEST_F(KavxWithFake, AFailingEventConnectionIsSilent) {
    fake_.Refused = {"IConnectionPointContainer"};
    TKAVX Control(nullptr);
    EXPECT_EQ(fake_.Events.Sink, nullptr);
    EXPECT_EQ(std::count(fake_.Calls.begin(), fake_.Calls.end(), "Advise(events)"), 0);
}

// With no object served, the control falls back to a 100 by 100 plain window that still parents,
// paints, aligns and is destroyed like any other.
TEST_F(KavxWithFake, WithoutAnObjectTheControlIsBlank) {
    Serve(nullptr);  // the factory makes nothing
    auto Control = std::make_unique<TKAVX>(nullptr);
    EXPECT_EQ(Control->FlashObject(), nullptr);
    EXPECT_EQ(Control->Width(), 100);
    EXPECT_EQ(Control->Height(), 100);
    Control->SetParent(form_.get());
    HWND Window = Control->WindowHandle();
    ASSERT_NE(Window, nullptr);
    EXPECT_EQ(GetParent(Window), form_->WindowHandle());

    // It paints its client area in the system's window colour.
    HDC Screen = GetDC(nullptr);
    HDC Memory = CreateCompatibleDC(Screen);
    HBITMAP Bitmap = CreateCompatibleBitmap(Screen, 100, 100);
    HGDIOBJ Old = SelectObject(Memory, Bitmap);
    RECT All{0, 0, 100, 100};
    // The bitmap is filled black first, so finding the window colour at its centre shows the
    // control painted into the DC passed in wParam.
    FillRect(Memory, &All, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SendMessageW(Window, WM_PAINT, reinterpret_cast<WPARAM>(Memory), 0);
    EXPECT_EQ(GetPixel(Memory, 50, 50), GetSysColor(COLOR_WINDOW));
    SelectObject(Memory, Old);
    DeleteObject(Bitmap);
    DeleteDC(Memory);
    ReleaseDC(nullptr, Screen);

    // Aligned to the client area it fills its parent, and follows it.
    Control->SetAlign(TAlign::AlClient);
    RECT Client;
    GetClientRect(form_->WindowHandle(), &Client);
    EXPECT_EQ(Control->Width(), Client.right);
    EXPECT_EQ(Control->Height(), Client.bottom);
    form_->SetBounds(0, 0, 500, 350);
    GetClientRect(form_->WindowHandle(), &Client);
    EXPECT_EQ(Control->Width(), Client.right);

    // Return on a blank control is not claimed as a dialog key; 0 means it stays with the form.
    EXPECT_EQ(Control->Perform(CM_DIALOGKEY, VK_RETURN, 0), 0);
    Control.reset();
    EXPECT_FALSE(IsWindow(Window));
}

// Without the unit there is no code provider to ask for an object, so the fake receives no calls
// at all while the control still gets a window.
TEST_F(KavxWithFake, WithoutARuntimeTheControlIsBlankToo) {
    unit_.reset();
    TKAVX Control(form_.get());
    EXPECT_EQ(Control.FlashObject(), nullptr);
    EXPECT_EQ(Control.Width(), 100);
    Control.SetParent(form_.get());
    EXPECT_TRUE(Control.HandleAllocated());
    EXPECT_TRUE(fake_.Calls.empty());
}

// Parenting a control that already has bounds 4,5 and 192 by 96 runs the activation: notify
// advise, ambient refresh, extent read, and DoVerb(-5) with the rectangle 4,5,196,101 (4+192 and
// 5+96), followed by a second site query and ambient refresh.
TEST_F(KavxWithFake, WindowCreationActivatesInPlaceAndAdoptsTheObjectsWindow) {
    if (!NinetySixPpi()) GTEST_SKIP();
    TKAVX Control(nullptr);
    Control.SetBounds(4, 5, 192, 96);
    fake_.Calls.clear();
    Control.SetParent(form_.get());
    EXPECT_EQ(fake_.Calls, (Calls{"GetClientSite", "Advise(notify)", "OnAmbientPropertyChange(-1)", "GetExtent(1)",
                                  "DoVerb(-5,4,5,196,101)", "GetClientSite", "OnAmbientPropertyChange(-1)"}));
    HWND Window = Control.WindowHandle();
    ASSERT_NE(Window, nullptr);
    // The control adopts the window the object creates as its own handle and registers it, so
    // FindControl resolves the object's window back to the control.
    EXPECT_EQ(Window, fake_.Window());
    EXPECT_EQ(FindControl(Window), &Control);
    EXPECT_EQ(GetParent(Window), form_->WindowHandle());
    // What the control does not consume goes on to the object's own procedure.
    SendMessageW(Window, WM_USER + 5, 0, 0);
    EXPECT_TRUE(Has(fake_.WindowMessages, WM_USER + 5));
}

// A form that never created a window gives its control no window either, so removing the parent
// has nothing to close; a placed control, by contrast, closes the object once with
// OLECLOSE_NOSAVE.
TEST_F(KavxWithFake, ReparentingToNothingMakesNoCallOnTheObjectBeyondLosingTheWindow) {
    TForm Unshown(nullptr);
    TKAVX Windowless(nullptr);
    Windowless.SetParent(&Unshown);
    fake_.Calls.clear();
    Windowless.SetParent(nullptr);
    EXPECT_EQ(fake_.Calls, Calls{});

    auto Control = Placed();
    Control->SetParent(nullptr);
    EXPECT_EQ(fake_.Calls, (Calls{"Close(1)"})) << "a control without parent has no window: the object closes";
}

TEST_F(KavxWithFake, AResizeBecomesAnExtentAndAnActivationVerbNeverWM_SIZE) {
    if (!NinetySixPpi()) GTEST_SKIP();
    auto Control = Placed();
    Control->SetBounds(10, 20, 300, 200);
    EXPECT_EQ(fake_.Calls, (Calls{"SetExtent(1,7938,5292)", "DoVerb(-5,10,20,310,220)"}));
    EXPECT_FALSE(Has(fake_.WindowMessages, WM_SIZE));
    RECT Bounds;
    GetWindowRect(Control->WindowHandle(), &Bounds);
    EXPECT_EQ(Bounds.right - Bounds.left, 300);

    // Same size at a new position: the test expects no call on the object at all, neither extent
    // nor verb.
    fake_.Calls.clear();
    Control->SetBounds(11, 21, 300, 200);
    EXPECT_EQ(fake_.Calls, Calls{}) << "a move keeps the extent";

    // After shrinking to 0 by 0, the next resize skips SetExtent and only re-activates with the
    // new rectangle 11,21,61,81.
    Control->SetBounds(11, 21, 0, 0);
    fake_.Calls.clear();
    Control->SetBounds(11, 21, 50, 60);
    EXPECT_EQ(fake_.Calls, (Calls{"DoVerb(-5,11,21,61,81)"})) << "no extent while both current dimensions are 0";
    EXPECT_EQ(Control->Width(), 50);
}

// When the object refuses the extent, the move to 30,40 is kept but the size stays at the placed
// 192 by 96, and no DoVerb follows the failed SetExtent.
TEST_F(KavxWithFake, ARefusedExtentMovesButKeepsTheSize) {
    if (!NinetySixPpi()) GTEST_SKIP();
    auto Control = Placed();
    fake_.SetExtentResult = E_FAIL;
    Control->SetBounds(30, 40, 300, 200);
    EXPECT_EQ(fake_.Calls, (Calls{"SetExtent(1,7938,5292)"}));
    EXPECT_EQ(Control->Left(), 30);
    EXPECT_EQ(Control->Top(), 40);
    EXPECT_EQ(Control->Width(), 192);
    EXPECT_EQ(Control->Height(), 96);
}

// A missing in-place object and a missing window each raise an EOleError with their own message
// during SetParent; the control is left without a handle and, once destroyed, holds no reference
// on the fake.
TEST_F(KavxWithFake, ActivationFailuresRaiseTheirMessages) {
    struct Case {
        const char* Name;
        std::function<void(FakeFlash&)> Arrange;
        std::string Message;
    };
    const Case Cases[] = {
        {"no in-place object", [](FakeFlash& F) { F.Refused = {"IOleInPlaceObject"}; },
         "OLE control activation failed"},
        {"no window", [](FakeFlash& F) { F.MakesWindow = false; }, "Could not obtain OLE control window handle"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        FakeFlash Fake;
        Serve(&Fake);
        C.Arrange(Fake);
        {
            TKAVX Control(nullptr);
            std::string Raised;
            try {
                Control.SetParent(form_.get());
            } catch (const EOleError& Error) {
                Raised = Error.what();
            }
            EXPECT_EQ(Raised, C.Message);
            EXPECT_FALSE(Control.HandleAllocated());
        }
        EXPECT_EQ(Fake.Refs(), 1u);
    }
    Serve(&fake_);
}

// All COM faces of the control share one reference count that does not decide its lifetime:
// releasing below the starting count leaves the object usable.
TEST_F(KavxWithFake, FacesShareOneCountThatNeverEndsTheControl) {
    TKAVX Control(nullptr);
    LONG Base = Control.RefCount();
    auto Query = [&](REFIID Iid) {
        // The out pointer starts non-null, so a refused query must visibly write null into it.
        void* Face = reinterpret_cast<void*>(1);
        HRESULT Result = Control.QueryInterface(Iid, &Face);
        // Each accepted face is released at once, so the queries as a whole leave the count where
        // it began.
        if (Result == S_OK) static_cast<IUnknown*>(Face)->Release();
        return std::make_pair(Result, Face);
    };
    for (const IID* Refused : {&IID_IOleInPlaceSiteEx, &IID_IOleInPlaceSiteWindowless, &IID_IServiceProvider,
                               &IID_IOleInPlaceUIWindow, &IID_IOleContainer, &IID_IAdviseSink}) {
        auto [Result, Face] = Query(*Refused);
        EXPECT_EQ(Result, E_NOINTERFACE);
        EXPECT_EQ(Face, nullptr);
    }
    auto Unknown = Query(IID_IUnknown).second;
    // IUnknown, IDispatch and the Flash events interface all return the same pointer, the
    // control's dispatch face.
    EXPECT_EQ(Query(IID_IDispatch).second, Unknown);
    EXPECT_EQ(Query(kDiidIShockwaveFlashEvents).second, Unknown) << "one dispatch face for IUnknown, IDispatch, events";
    for (const IID* Accepted : {&IID_IOleClientSite, &IID_IOleControlSite, &IID_IOleInPlaceSite, &IID_IOleInPlaceFrame,
                                &IID_IPropertyNotifySink, &IID_ISimpleFrameSite, &kIidIkavxBase, &IID_IOleWindow})
        EXPECT_EQ(Query(*Accepted).first, S_OK);
    // IOleWindow is answered by a different face than IOleInPlaceSite even though both are
    // accepted.
    EXPECT_NE(Query(IID_IOleWindow).second, Query(IID_IOleInPlaceSite).second);
    EXPECT_EQ(Query(kIidIkavxBase).second, static_cast<IKAVXBase*>(&Control));
    EXPECT_EQ(Control.RefCount(), Base);

    IUnknown* Face = static_cast<IDispatch*>(&Control);
    EXPECT_EQ(Face->AddRef(), static_cast<ULONG>(Base + 1));
    EXPECT_EQ(Face->Release(), static_cast<ULONG>(Base));
    EXPECT_EQ(Face->Release(), static_cast<ULONG>(Base - 1))
        << "the count goes below its start and the control lives on";
    EXPECT_EQ(Face->AddRef(), static_cast<ULONG>(Base));
}

// At 96 ppi the expectations trace: 1.5 pixels is 1.5*2540/96 = 39.7, rounded to 40 himetric, and
// 100 pixels is 2645.8, rounded to 2646; back the other way, 2540 gives 96, 2646 gives 100, -1270
// gives -48 and 1 gives 0, so container values come out as whole pixels. The size flag keeps the
// sign.
TEST_F(KavxWithFake, TransformCoordsConvertsAtThePixelsPerInch) {
    if (!NinetySixPpi()) GTEST_SKIP();
    TKAVX Control(nullptr);
    struct Case {
        DWORD Flags;
        POINTF Container;
        POINTL Himetric;
        POINTF ExpectedContainer;
        POINTL ExpectedHimetric;
    };
    const Case Cases[] = {
        {XFORMCOORDS_CONTAINERTOHIMETRIC, {1.5f, 100.0f}, {0, 0}, {1.5f, 100.0f}, {40, 2646}},
        {XFORMCOORDS_CONTAINERTOHIMETRIC | XFORMCOORDS_SIZE, {-1.5f, 0.0f}, {9, 9}, {-1.5f, 0.0f}, {-40, 0}},
        {XFORMCOORDS_HIMETRICTOCONTAINER, {0, 0}, {2540, 2646}, {96.0f, 100.0f}, {2540, 2646}},
        {XFORMCOORDS_HIMETRICTOCONTAINER | XFORMCOORDS_POSITION, {0, 0}, {-1270, 1}, {-48.0f, 0.0f}, {-1270, 1}},
    };
    for (const Case& C : Cases) {
        POINTF Container = C.Container;
        POINTL Himetric = C.Himetric;
        EXPECT_EQ(Control.TransformCoords(&Himetric, &Container, C.Flags), S_OK);
        EXPECT_EQ(Himetric.x, C.ExpectedHimetric.x);
        EXPECT_EQ(Himetric.y, C.ExpectedHimetric.y);
        EXPECT_FLOAT_EQ(Container.x, C.ExpectedContainer.x);
        EXPECT_FLOAT_EQ(Container.y, C.ExpectedContainer.y);
    }
}

// Runs every site, frame and dispatch method against a placed control and checks its fixed HRESULT
// and, where one is given, what it left behind. The cases share state and run in array order, so
// OnPosRectChange is tried before OnInPlaceDeactivate and again after it.
TEST_F(KavxWithFake, SiteFunctionsAnswerTheirFixedResults) {
    auto Control = Placed();
    TKAVX& K = *Control;
    IOleInPlaceFrame* Frame = nullptr;
    ASSERT_EQ(K.QueryInterface(IID_IOleInPlaceFrame, reinterpret_cast<void**>(&Frame)), S_OK);
    IOleWindow* Window = nullptr;
    ASSERT_EQ(K.QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&Window)), S_OK);
    HMENU Shared = CreateMenu();
    AppendMenuW(Shared, MF_STRING, 1, L"one");
    AppendMenuW(Shared, MF_STRING, 2, L"two");
    OLEMENUGROUPWIDTHS Widths{{9, 9, 9, 9, 9, 9}};
    RECT Rect{1, 2, 3, 4};
    LRESULT Result = 0;
    DWORD Cookie = 0;
    // Out is preset to a non-null value, and some cases point it at the control first, so a method
    // that clears its out parameter is detectable.
    void* Out = reinterpret_cast<void*>(1);
    auto OutIsNull = [&] { return Out == nullptr; };

    struct Case {
        const char* Name;
        std::function<HRESULT()> Call;
        HRESULT Expected;
        std::function<bool()> After;
    };
    const Case Cases[] = {
        {"SaveObject", [&] { return K.SaveObject(); }, S_OK, {}},
        {"GetMoniker", [&] { return K.GetMoniker(0, 0, reinterpret_cast<IMoniker**>(&Out)); }, E_NOTIMPL, OutIsNull},
        {"GetContainer", [&] { return K.GetContainer(reinterpret_cast<IOleContainer**>(&(Out = &K))); }, E_NOINTERFACE,
         OutIsNull},
        {"ShowObject", [&] { return K.ShowObject(); }, S_OK, {}},
        {"OnShowWindow", [&] { return K.OnShowWindow(TRUE); }, S_OK, {}},
        {"site GetWindow", [&] { return K.GetWindow(reinterpret_cast<HWND*>(&Out)); }, S_OK,
         [&] { return Out == form_->WindowHandle(); }},
        {"window face GetWindow", [&] { return Window->GetWindow(reinterpret_cast<HWND*>(&Out)); }, S_OK,
         [&] { return Out == form_->WindowHandle(); }},
        {"ContextSensitiveHelp", [&] { return K.ContextSensitiveHelp(TRUE); }, S_OK, {}},
        {"CanInPlaceActivate", [&] { return K.CanInPlaceActivate(); }, S_OK, {}},
        {"Scroll",
         [&] {
             return K.Scroll({1, 1});
         },
         E_NOTIMPL,
         {}},
        {"DiscardUndoState", [&] { return K.DiscardUndoState(); }, E_NOTIMPL, {}},
        {"DeactivateAndUndo", [&] { return K.DeactivateAndUndo(); }, S_OK,
         [&] { return fake_.Calls.back() == "UIDeactivate"; }},
        {"OnPosRectChange", [&] { return K.OnPosRectChange(&Rect); }, S_OK,
         [&] { return fake_.Calls.back() == "SetObjectRects(1,2,3,4,0,0,32767,32767)" && K.Left() == 0; }},
        {"frame GetWindow", [&] { return Frame->GetWindow(reinterpret_cast<HWND*>(&Out)); }, S_OK,
         [&] { return Out == form_->WindowHandle(); }},
        {"frame ContextSensitiveHelp", [&] { return Frame->ContextSensitiveHelp(FALSE); }, S_OK, {}},
        {"GetBorder", [&] { return Frame->GetBorder(&Rect); }, INPLACE_E_NOTOOLSPACE, {}},
        {"RequestBorderSpace", [&] { return Frame->RequestBorderSpace(&Rect); }, INPLACE_E_NOTOOLSPACE, {}},
        {"SetBorderSpace", [&] { return Frame->SetBorderSpace(&Rect); }, E_NOTIMPL, {}},
        {"SetActiveObject", [&] { return Frame->SetActiveObject(&fake_, L"x"); }, S_OK,
         [&, Before = fake_.Refs()] { return fake_.Refs() == Before; }},
        {"InsertMenus", [&] { return Frame->InsertMenus(Shared, &Widths); }, S_OK,
         [&] { return Widths.width[0] == 9 && GetMenuItemCount(Shared) == 2; }},
        {"SetMenu", [&] { return Frame->SetMenu(Shared, nullptr, nullptr); }, S_OK, {}},
        {"SetStatusText", [&] { return Frame->SetStatusText(L"status"); }, S_OK, {}},
        {"EnableModeless", [&] { return Frame->EnableModeless(TRUE); }, S_OK, {}},
        {"frame TranslateAccelerator", [&] { return Frame->TranslateAccelerator(nullptr, 0); }, S_FALSE, {}},
        {"RemoveMenus", [&] { return Frame->RemoveMenus(Shared); }, S_OK,
         [&] { return GetMenuItemCount(Shared) == 0; }},
        {"OnControlInfoChanged", [&] { return K.OnControlInfoChanged(); }, E_NOTIMPL, {}},
        {"LockInPlaceActive", [&] { return K.LockInPlaceActive(TRUE); }, E_NOTIMPL, {}},
        {"GetExtendedControl", [&] { return K.GetExtendedControl(reinterpret_cast<IDispatch**>(&(Out = &K))); },
         E_NOTIMPL, OutIsNull},
        {"control site TranslateAccelerator", [&] { return K.TranslateAccelerator(nullptr, 0); }, E_NOTIMPL, {}},
        {"OnFocus", [&] { return K.OnFocus(TRUE); }, E_NOTIMPL, {}},
        {"ShowPropertyFrame", [&] { return K.ShowPropertyFrame(); }, E_NOTIMPL, {}},
        {"OnChanged", [&] { return K.OnChanged(5); }, S_OK, {}},
        {"OnRequestEdit", [&] { return K.OnRequestEdit(5); }, S_OK, {}},
        {"PreMessageFilter", [&] { return K.PreMessageFilter(nullptr, WM_PAINT, 0, 0, &Result, &Cookie); }, S_OK,
         [&] { return Result == 0 && Cookie == 0; }},
        {"PostMessageFilter", [&] { return K.PostMessageFilter(nullptr, WM_PAINT, 0, 0, &Result, 0); }, S_OK, {}},
        {"GetTypeInfoCount", [&] { return K.GetTypeInfoCount(reinterpret_cast<UINT*>(&Out)); }, S_OK, OutIsNull},
        {"GetTypeInfo", [&] { return K.GetTypeInfo(0, 0, reinterpret_cast<ITypeInfo**>(&(Out = &K))); }, E_NOTIMPL,
         OutIsNull},
        {"GetIDsOfNames", [&] { return K.GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr); }, E_NOTIMPL, {}},
        {"OnInPlaceDeactivate", [&] { return K.OnInPlaceDeactivate(); }, S_OK,
         [&] {
             // After OnInPlaceDeactivate the same rectangle is still accepted but no longer passed
             // on as SetObjectRects.
             return K.OnPosRectChange(&Rect) == S_OK && fake_.Calls.back() != "SetObjectRects(1,2,3,4,0,0,32767,32767)";
         }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A marker is pushed before each case, so Calls.back() can only name a call made by that
        // case; if the case made none, back() is the marker.
        fake_.Calls.push_back("-");
        EXPECT_EQ(C.Call(), C.Expected);
        if (C.After) {
            EXPECT_TRUE(C.After());
        }
    }
    Frame->Release();
    Window->Release();
    DestroyMenu(Shared);

    // Without parent control or parent window there is no window to report.
    Serve(nullptr);
    TKAVX Loose(nullptr);
    HWND None = reinterpret_cast<HWND>(1);
    EXPECT_EQ(Loose.GetWindow(&None), E_FAIL);
    EXPECT_EQ(None, nullptr);
    Serve(&fake_);
}

// The window context returns a frame whose window is the form, no document window, the control's
// bounds as position, a fixed large clip rectangle, and frame info with no accelerators and no
// MDI, while the caller's cb is left as it was.
TEST_F(KavxWithFake, WindowContextReportsTheFrameBoundsAndNoClipping) {
    auto Control = Placed();
    Control->SetBounds(3, 4, 192, 96);
    IOleInPlaceFrame* Frame = nullptr;
    IOleInPlaceUIWindow* Document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
    RECT Position{}, Clip{};
    OLEINPLACEFRAMEINFO Info{};
    Info.cb = 1234;
    Info.haccel = reinterpret_cast<HACCEL>(1);
    Info.cAccelEntries = 5;
    Info.fMDIApp = TRUE;
    ASSERT_EQ(Control->GetWindowContext(&Frame, &Document, &Position, &Clip, &Info), S_OK);
    ASSERT_NE(Frame, nullptr);
    HWND FrameWindow = nullptr;
    Frame->GetWindow(&FrameWindow);
    EXPECT_EQ(FrameWindow, form_->WindowHandle());
    Frame->Release();
    EXPECT_EQ(Document, nullptr);
    // Bounds 3,4 with 192 by 96 give the position 3,4,195,100.
    EXPECT_EQ(RectText(Position), "3,4,195,100");
    EXPECT_EQ(RectText(Clip), "0,0,32767,32767");
    EXPECT_EQ(Info.cb, 1234u);
    EXPECT_FALSE(Info.fMDIApp);
    EXPECT_EQ(Info.hwndFrame, form_->WindowHandle());
    EXPECT_EQ(Info.haccel, nullptr);
    EXPECT_EQ(Info.cAccelEntries, 0u);
}

TEST_F(KavxWithFake, AmbientPropertiesAndTheirMisses) {
    auto Control = Placed();
    Control->SetName("KAVX1");
    // Ambient properties are read through the control's own Invoke with empty parameters, as an
    // embedded object would read them.
    auto Get = [&](DISPID Id, WORD Flags, VARIANT* Result) {
        DISPPARAMS None{};
        return Control->Invoke(Id, IID_NULL, 0, Flags, &None, Result, nullptr, nullptr);
    };
    struct Case {
        DISPID Id;
        VARTYPE Type;
        LONG Value;  // for VT_I4 and VT_BOOL
    };
    const Case Cases[] = {
        {DISPID_AMBIENT_BACKCOLOR, VT_I4, static_cast<LONG>(0xFF00000F)},
        {DISPID_AMBIENT_FORECOLOR, VT_I4, static_cast<LONG>(0xFF000008)},
        {DISPID_AMBIENT_LOCALEID, VT_I4, static_cast<LONG>(GetUserDefaultLCID())},
        {DISPID_AMBIENT_MESSAGEREFLECT, VT_BOOL, VARIANT_TRUE},
        {DISPID_AMBIENT_USERMODE, VT_BOOL, VARIANT_TRUE},
        {DISPID_AMBIENT_UIDEAD, VT_BOOL, VARIANT_FALSE},
        {DISPID_AMBIENT_SHOWGRABHANDLES, VT_BOOL, VARIANT_FALSE},
        {DISPID_AMBIENT_SHOWHATCHING, VT_BOOL, VARIANT_FALSE},
        {DISPID_AMBIENT_SUPPORTSMNEMONICS, VT_BOOL, VARIANT_TRUE},
        {DISPID_AMBIENT_AUTOCLIP, VT_BOOL, VARIANT_TRUE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Id);
        VARIANT Value;
        VariantInit(&Value);
        ASSERT_EQ(Get(C.Id, DISPATCH_PROPERTYGET, &Value), S_OK);
        EXPECT_EQ(Value.vt, C.Type);
        // Booleans are compared through boolVal and everything else through lVal, both against the
        // same LONG column.
        EXPECT_EQ(C.Type == VT_BOOL ? Value.boolVal : Value.lVal, C.Value);
    }
    VARIANT Name;
    VariantInit(&Name);
    // The display name is the control's Name, returned as a BSTR that the caller must free.
    ASSERT_EQ(Get(DISPID_AMBIENT_DISPLAYNAME, DISPATCH_PROPERTYGET, &Name), S_OK);
    ASSERT_EQ(Name.vt, VT_BSTR);
    EXPECT_STREQ(Name.bstrVal, L"KAVX1");
    VariantClear(&Name);

    VARIANT Value;
    VariantInit(&Value);
    // Unknown DISPIDs, a method call on a property, and a property get without a result variant
    // all give DISP_E_MEMBERNOTFOUND, and the result variant stays VT_EMPTY.
    for (DISPID Missing : {-707, -708, -713, 12345})
        EXPECT_EQ(Get(Missing, DISPATCH_PROPERTYGET, &Value), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Get(DISPID_AMBIENT_BACKCOLOR, DISPATCH_METHOD, &Value), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Get(DISPID_AMBIENT_BACKCOLOR, DISPATCH_PROPERTYGET, nullptr), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Value.vt, VT_EMPTY);

    // An event DISPID is an event, whatever the flags.
    int Percent = -1;
    // The event DISPID is dispatched as a Flash event even with DISPATCH_PROPERTYGET, so its first
    // argument, 42, reaches OnProgress.
    Control->OnProgress = [&](TObject&, int32_t Done) { Percent = Done; };
    VARIANT Argument;
    VariantInit(&Argument);
    Argument.vt = VT_I4;
    Argument.lVal = 42;
    DISPPARAMS One{&Argument, nullptr, 1, 0};
    EXPECT_EQ(Control->Invoke(1958, IID_NULL, 0, DISPATCH_PROPERTYGET, &One, &Value, nullptr, nullptr), S_OK);
    EXPECT_EQ(Percent, 42);
}

// The font's boldness and size in points, as the OLE font object reports them.
std::string FontText(IDispatch* Font) {
    IFont* Face = nullptr;
    BOOL Bold = FALSE;
    CY Size{};
    std::string Result = "?";
    if (SUCCEEDED(Font->QueryInterface(IID_IFont, reinterpret_cast<void**>(&Face))) &&
        SUCCEEDED(Face->get_Bold(&Bold)) && SUCCEEDED(Face->get_Size(&Size)))
        Result = std::string(Bold ? "bold " : "normal ") + std::to_string(Size.int64 / 100);
    // Face is released even when a later read failed, because it is only non-null after a
    // successful query.
    if (Face) Face->Release();
    return Result;
}

// The object reads the font ambient inside its change notification, so the check runs there; it
// must already see the form's new bold 12 point font while the control itself has not yet taken
// the style.
TEST_F(KavxWithFake, TheFontAmbientFollowsTheParentsFontBeforeTheControlTakesIt) {
    auto Control = Placed();
    std::vector<std::string> SeenFonts;
    std::vector<uint8_t> OwnStyles;
    fake_.OnAmbientChange = [&](DISPID Id) {
        if (Id != DISPID_AMBIENT_FONT) return;
        VARIANT Value;
        VariantInit(&Value);
        DISPPARAMS None{};
        ASSERT_EQ(
            Control->Invoke(DISPID_AMBIENT_FONT, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, &Value, nullptr, nullptr),
            S_OK);
        ASSERT_EQ(Value.vt, VT_DISPATCH);
        SeenFonts.push_back(FontText(Value.pdispVal));
        OwnStyles.push_back(Control->Font().Style);
        VariantClear(&Value);
    };
    TFont Font = form_->Font();
    Font.Name = L"Arial";
    Font.Style = fsBold;
    Font.SetSize(12);
    fake_.Calls.clear();
    form_->SetFont(Font);
    // Changing the form's font notifies the font ambient and then the foreground colour ambient,
    // in that order.
    EXPECT_EQ(fake_.Calls, (Calls{"OnAmbientPropertyChange(-703)", "OnAmbientPropertyChange(-704)"}));
    EXPECT_EQ(SeenFonts, std::vector<std::string>{"bold 1200"});
    EXPECT_EQ(OwnStyles, std::vector<uint8_t>{0}) << "the control had not taken the font yet";
    EXPECT_EQ(Control->Font().Name, L"Arial");
    EXPECT_EQ(Control->Font().Style, fsBold);

    fake_.Calls.clear();
    // A colour change on the form notifies the background colour ambient and the control's Color
    // follows the form's.
    form_->SetColor(0x00123456);
    EXPECT_EQ(fake_.Calls, (Calls{"OnAmbientPropertyChange(-701)"}));
    EXPECT_EQ(Control->Color(), 0x00123456);
}

// Destruction is checked as a whole: it unadvises events, closes the object, unadvises property
// notifications and clears the site, in that order, and also drops the content registration, the
// form's active-control mark, the window and every reference.
TEST_F(KavxWithFake, DestructionUnregistersUnadvisesClosesAndLeavesTheFormClean) {
    auto Control = Placed();
    unit_->Content().RegisterControl(77, Control.get());
    // UI activation goes to the object as DoVerb(-4) with the placed rectangle 0,0,192,96.
    Control->Perform(CM_UIACTIVATE, 0, 0);
    EXPECT_EQ(fake_.Calls, (Calls{"DoVerb(-4,0,0,192,96)"}));
    EXPECT_EQ(form_->ActiveOleControl(), Control.get()) << "OnUIActivate marked it";
    fake_.Calls.clear();
    HWND Window = Control->WindowHandle();
    Control.reset();
    EXPECT_EQ(fake_.Calls, (Calls{"Unadvise(events,7)", "Close(1)", "Unadvise(notify,7)", "SetClientSite(null)"}));
    EXPECT_EQ(unit_->Content().FindControl(77), nullptr);
    EXPECT_EQ(form_->ActiveOleControl(), nullptr);
    EXPECT_TRUE(form_->Controls().empty());
    EXPECT_FALSE(IsWindow(Window));
    EXPECT_EQ(fake_.Refs(), 1u);
    EXPECT_EQ(fake_.Events.Sink, nullptr);
    EXPECT_EQ(fake_.PropertyNotify.Sink, nullptr);
}

// Recreating the window closes the object and activates it again with the same rectangle, but
// neither the site nor the sinks are set up again; the new handle is the object's new window.
TEST_F(KavxWithFake, RecreatingTheWindowClosesAndActivatesAgainWithoutReconnecting) {
    if (!NinetySixPpi()) GTEST_SKIP();
    auto Control = Placed();
    HWND First = Control->WindowHandle();
    Control->RecreateWnd();
    EXPECT_EQ(fake_.Calls, (Calls{"Close(1)", "DoVerb(-5,0,0,192,96)"}));
    EXPECT_FALSE(IsWindow(First));
    EXPECT_EQ(Control->WindowHandle(), fake_.Window());
}

// The visibility set before the window exists must carry into the object's window style, and later
// changes must reach it too.
TEST_F(KavxWithFake, AControlCreatedInvisibleHasItsWindowHidden) {
    TKAVX Control(nullptr);
    Control.SetVisible(false);
    Control.SetParent(form_.get());
    ASSERT_NE(Control.WindowHandle(), nullptr);
    EXPECT_FALSE(GetWindowLongW(Control.WindowHandle(), GWL_STYLE) & WS_VISIBLE);
    Control.SetVisible(true);
    EXPECT_TRUE(GetWindowLongW(Control.WindowHandle(), GWL_STYLE) & WS_VISIBLE);
}

// Key notifications are passed to the object as accelerators, recorded as WM_KEYDOWN (256) with
// the key code (VK_F5 is 116, 'A' is 65); the result reflects whether the object handled the key.
TEST_F(KavxWithFake, KeyNotificationsGoToTheObjectAsAccelerators) {
    auto Control = Placed();
    EXPECT_EQ(Control->Perform(CN_KEYDOWN, VK_F5, 0), 1);
    EXPECT_EQ(Control->Perform(CN_KEYDOWN, 'A', 0), 0);
    EXPECT_EQ(fake_.Calls, (Calls{"TranslateAccelerator(256,116)", "TranslateAccelerator(256,65)"}));
    // A reflected notification the control does not consume reaches the
    // object renumbered into the OLE controls' range.
    Control->Perform(CN_BASE + WM_CHAR, 'a', 0);
    EXPECT_TRUE(Has(fake_.WindowMessages, 0x2000 + WM_CHAR));
    EXPECT_FALSE(Has(fake_.WindowMessages, CN_BASE + WM_CHAR));
}

// StandartMenu decides how much of the right button and the Apps key reaches the object: when off,
// only the context-menu request and the release get through; when on, press, release and key pass
// too. In both modes exactly one context-menu request is made, carrying MK_RBUTTON and the press
// point in screen coordinates, and the control's own mouse events fire.
TEST_F(KavxWithFake, RightButtonAndAppsKeyFollowStandartMenu) {
    auto Control = Placed();
    HWND Window = Control->WindowHandle();
    std::vector<std::string> Events;
    Control->OnMouseDown = [&](TObject&, TMouseButton Button, TShiftState Shift, int X, int Y) {
        Events.push_back("down " + std::to_string(int(Button)) + " " + std::to_string(Shift) + " " + std::to_string(X) +
                         "," + std::to_string(Y));
    };
    Control->OnMouseUp = [&](TObject&, TMouseButton Button, TShiftState, int, int) {
        Events.push_back("up " + std::to_string(int(Button)));
    };
    // The client point 5,6 in screen coordinates is what the context-menu request must carry.
    POINT Screen{5, 6};
    ClientToScreen(Window, &Screen);

    struct Case {
        WordBool StandartMenu;
        std::vector<UINT> Reaching;
    };
    const Case Cases[] = {
        {kWordFalse, {WM_CONTEXTMENU, WM_RBUTTONUP}},
        {kWordTrue, {WM_CONTEXTMENU, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_KEYDOWN}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.StandartMenu);
        Control->SetStandartMenu(C.StandartMenu);
        fake_.WindowMessages.clear();
        Events.clear();
        SendMessageW(Window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 6));
        SendMessageW(Window, WM_RBUTTONUP, 0, MAKELPARAM(5, 6));
        SendMessageW(Window, WM_KEYDOWN, VK_APPS, 0);
        std::vector<UINT> Reaching;
        for (UINT Msg : fake_.WindowMessages)
            if (Msg == WM_CONTEXTMENU || Msg == WM_RBUTTONDOWN || Msg == WM_RBUTTONUP || Msg == WM_KEYDOWN)
                Reaching.push_back(Msg);
        EXPECT_EQ(Reaching, C.Reaching) << "one context-menu request: the release's own is not passed on";
        EXPECT_EQ(fake_.ContextWParam, static_cast<WPARAM>(MK_RBUTTON));
        EXPECT_EQ(fake_.ContextLParam, MAKELPARAM(Screen.x, Screen.y));
        EXPECT_EQ(Events, (std::vector<std::string>{"down 1 " + std::to_string(ssRight) + " 5,6", "up 1"}));
    }
}

// A form on a screen left of the primary one: the press's client point is
// positive, the screen point of the menu request negative.
TEST_F(KavxWithFake, ARightPressLeftOfThePrimaryScreenAsksForTheMenuThere) {
    form_->SetBounds(-600, 40, 400, 300);
    auto Control = Placed();
    HWND Window = Control->WindowHandle();
    std::string Down;
    Control->OnMouseDown = [&](TObject&, TMouseButton, TShiftState, int X, int Y) {
        Down = std::to_string(X) + "," + std::to_string(Y);
    };
    POINT Screen{5, 6};
    ClientToScreen(Window, &Screen);
    // The window manager may move the form back on screen; the rest of the test only holds when it
    // did not.
    ASSERT_LT(Screen.x, 0) << "the window manager kept the form off the left of the screen";

    SendMessageW(Window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 6));
    POINT Requested = PointFromLParam(fake_.ContextLParam);
    EXPECT_EQ(Requested.x, Screen.x);
    EXPECT_EQ(Requested.y, Screen.y);
    EXPECT_EQ(Down, "5,6");

    // While the mouse is captured, a press left of the window has a negative client point.
    fake_.ContextLParam = 0;
    // MAKELPARAM stores -5 as a 16-bit value, so the client x must be read sign-extended; the
    // request then lands 10 pixels left of the 5,6 point.
    SendMessageW(Window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(-5, 6));
    Requested = PointFromLParam(fake_.ContextLParam);
    EXPECT_EQ(Requested.x, Screen.x - 10);
    EXPECT_EQ(Requested.y, Screen.y);
    EXPECT_EQ(Down, "-5,6");
}

// Counts the popup menus opened on this thread and closes each at once.
int g_menusOpened = 0;
// A WH_CALLWNDPROCRET hook sees WM_INITMENUPOPUP after the menu is set up; ending the menu at once
// lets the modal menu loop return so the test does not block. The count is a global because the
// hook procedure has no context of its own.
LRESULT CALLBACK CloseMenus(int Code, WPARAM WParam, LPARAM LParam) {
    if (Code == HC_ACTION && reinterpret_cast<CWPRETSTRUCT*>(LParam)->message == WM_INITMENUPOPUP) {
        ++g_menusOpened;
        EndMenu();
    }
    return CallNextHookEx(nullptr, Code, WParam, LParam);
}

// With a popup menu assigned, the Apps key and the right press show that menu once and no
// context-menu request reaches the object; the press itself is still passed on, the Apps key press
// is not.
TEST_F(KavxWithFake, AnAssignedPopupMenuIsShownInsteadOfTheObjectsMenu) {
    auto Control = Placed();
    Control->SetStandartMenu(kWordTrue);
    HWND Window = Control->WindowHandle();
    TPopupMenu Menu(nullptr);
    AppendMenuW(Menu.Handle(), MF_STRING, 1, L"one");
    Control->SetPopupMenu(&Menu);
    // The hook is limited to this thread, where the menu loop runs inside SendMessageW.
    HHOOK Hook = SetWindowsHookExW(WH_CALLWNDPROCRET, &CloseMenus, nullptr, GetCurrentThreadId());

    g_menusOpened = 0;
    SendMessageW(Window, WM_KEYDOWN, VK_APPS, 0);
    EXPECT_EQ(g_menusOpened, 1);
    EXPECT_FALSE(Has(fake_.WindowMessages, WM_KEYDOWN));
    EXPECT_FALSE(Has(fake_.WindowMessages, WM_CONTEXTMENU));

    g_menusOpened = 0;
    SendMessageW(Window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 6));
    SendMessageW(Window, WM_RBUTTONUP, 0, MAKELPARAM(5, 6));
    EXPECT_EQ(g_menusOpened, 1) << "shown for the press, not again for the release";
    EXPECT_TRUE(Has(fake_.WindowMessages, WM_RBUTTONDOWN));
    EXPECT_FALSE(Has(fake_.WindowMessages, WM_CONTEXTMENU));
    UnhookWindowsHookEx(Hook);
}

// Left and middle button messages become control events with their shift state, and every message
// also reaches the object. The expected order has click before the release's up event, and a
// double-click fires dblclick and then a down with ssDouble.
TEST_F(KavxWithFake, MouseEventsOfTheLeftButton) {
    auto Control = Placed();
    HWND Window = Control->WindowHandle();
    std::vector<std::string> Events;
    Control->OnMouseDown = [&](TObject&, TMouseButton B, TShiftState S, int, int) {
        Events.push_back("down " + std::to_string(int(B)) + " " + std::to_string(S));
    };
    Control->OnMouseUp = [&](TObject&, TMouseButton B, TShiftState, int, int) {
        Events.push_back("up " + std::to_string(int(B)));
    };
    Control->OnMouseMove = [&](TObject&, TShiftState S, int X, int Y) {
        Events.push_back("move " + std::to_string(S) + " " + std::to_string(X) + "," + std::to_string(Y));
    };
    Control->OnClick = [&](TObject&) { Events.push_back("click"); };
    Control->OnDblClick = [&](TObject&) { Events.push_back("dblclick"); };

    // A plain press must not capture the mouse; only the double-click does, and the following
    // release frees it again.
    SendMessageW(Window, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(3, 3));
    EXPECT_NE(GetCapture(), Window) << "a press does not capture";
    SendMessageW(Window, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    SendMessageW(Window, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
    EXPECT_EQ(GetCapture(), Window) << "a double-click captures";
    // The release at x -4 is outside the window, sent as a 16-bit value.
    SendMessageW(Window, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(-4), 3));
    EXPECT_NE(GetCapture(), Window);
    // The move at -2 must come out as -2 in the event, so the coordinate is read sign-extended.
    SendMessageW(Window, WM_MOUSEMOVE, MK_CONTROL, MAKELPARAM(static_cast<WORD>(-2), 7));
    SendMessageW(Window, WM_MBUTTONDBLCLK, MK_MBUTTON, 0);
    EXPECT_EQ(Events, (std::vector<std::string>{"down 0 " + std::to_string(ssLeft | ssShift), "click", "up 0",
                                                "dblclick", "down 0 " + std::to_string(ssLeft | ssDouble), "up 0",
                                                "move " + std::to_string(ssCtrl) + " -2,7",
                                                "down 2 " + std::to_string(ssMiddle | ssDouble)}));
    for (UINT Msg : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_MOUSEMOVE, WM_MBUTTONDBLCLK})
        EXPECT_TRUE(Has(fake_.WindowMessages, Msg)) << Msg;
}

// The form passes its palette query on to the object's window.
TEST_F(KavxWithFake, ThePaletteQueryOfTheFormReachesTheObject) {
    auto Control = Placed();
    SendMessageW(form_->WindowHandle(), WM_QUERYNEWPALETTE, 0, 0);
    EXPECT_TRUE(Has(fake_.WindowMessages, WM_QUERYNEWPALETTE));
}

// The control removes the last four items from popup menus the object opens: 6 items leave 2, 4
// leave 0, and fewer than four also leave 0. The first remaining ID is 100, so the tail is what
// goes; the message is consumed and never reaches the object.
TEST_F(KavxWithFake, PopupMenusOfTheObjectLoseTheirLastFourItems) {
    auto Control = Placed();
    for (auto [Items, Left] : {std::pair{6, 2}, {4, 0}, {3, 0}, {0, 0}}) {
        HMENU Menu = CreatePopupMenu();
        for (int I = 0; I < Items; ++I) AppendMenuW(Menu, MF_STRING, 100 + I, L"item");
        EXPECT_EQ(SendMessageW(Control->WindowHandle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(Menu), 0), 0);
        EXPECT_EQ(GetMenuItemCount(Menu), Left) << Items;
        if (Left) {
            EXPECT_EQ(GetMenuItemID(Menu, 0), 100u);
        }
        DestroyMenu(Menu);
    }
    EXPECT_FALSE(Has(fake_.WindowMessages, WM_INITMENUPOPUP)) << "consumed";
}

}  // namespace
}  // namespace tessaly::test
