// The player control hosting miniflash, mapped by the player's own code
// provider, in a shown form: adoption of its window, what of the routed
// messages reaches it, its context menu, accelerators, mnemonics, ambient
// properties, hidden creation, re-creation and UI activation.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/stream.h"
#include "content/content_manager.h"
#include "control/kavx.h"
#include "unit/unit.h"
#include "support/fixtures.h"
#include "ui/application.h"
#include "ui/form.h"

namespace tessaly::test {
namespace {

// The control with a recorder between it and miniflash's window procedure:
// every message it hands on is noted before miniflash sees it.
class RecordingKavx : public TKAVX {
  public:
    using TKAVX::TKAVX;
    struct Passed {
        UINT Msg;
        WPARAM WParam;
        LPARAM LParam;
    };
    std::vector<Passed> Reached;

    // Call once per Restore. The procedure it replaces is kept in original_ so that Recorder can
    // forward to it. current_ is a single static, so only the control interposed most recently is
    // recorded.
    void Interpose() {
        original_ = defWndProc_;
        defWndProc_ = &Recorder;
        current_ = this;
    }
    // Does nothing unless Interpose ran. Clearing original_ makes a second call, such as the one
    // in TearDown after a test's own, harmless.
    void Restore() {
        if (original_) defWndProc_ = original_;
        original_ = nullptr;
    }
    // Matches on the message code alone, ignoring parameters and position, so it answers whether
    // the message was handed on at any time since Interpose.
    bool ReachedMessage(UINT Msg) const {
        return std::any_of(Reached.begin(), Reached.end(), [&](const Passed& P) { return P.Msg == Msg; });
    }

  private:
    // A window procedure cannot carry `this`, so the control is found through current_ rather than
    // through Window. The message is noted before it is forwarded, so it is recorded even if
    // miniflash re-enters or fails on it.
    static LRESULT CALLBACK Recorder(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
        current_->Reached.push_back({Msg, WParam, LParam});
        return CallWindowProcW(current_->original_, Window, Msg, WParam, LParam);
    }
    WNDPROC original_ = nullptr;
    static inline RecordingKavx* current_ = nullptr;
};

// miniflash's IOleObject with a note of every verb the control asks for; its
// other interfaces are miniflash's own.
class VerbNotingObject final : public IOleObject {
  public:
    // Takes over the reference Inner arrives with; Release gives it back when the wrapper's own
    // count reaches zero.
    explicit VerbNotingObject(IOleObject* Inner) : inner_(Inner) {}
    // One entry per DoVerb, as "verb left,top,right,bottom". For example, OLEIVERB_INPLACEACTIVATE
    // (-5) over a 500 by 340 area gives "-5 0,0,500,340".
    static inline std::vector<std::string> verbs_;
    // The provider's own entry, which a test must store here before it installs ClassObject in its
    // place.
    static inline TDllGetClassObject realClassObject_ = nullptr;

    // A class-object entry that wraps what the real one makes.
    static HRESULT STDAPICALLTYPE ClassObject(REFCLSID Class, REFIID Iid, void** Object) {
        // A function-local static that lives for the whole program and is never deleted, so AddRef
        // and Release return fixed counts. The requested Class is ignored; every creation goes to
        // kClsidShockwaveFlash.
        static struct Factory final : IClassFactory {
            STDMETHODIMP QueryInterface(REFIID Id, void** Out) override {
                *Out = (Id == IID_IUnknown || Id == IID_IClassFactory) ? this : nullptr;
                return *Out ? S_OK : E_NOINTERFACE;
            }
            STDMETHODIMP_(ULONG) AddRef() override { return 2; }
            STDMETHODIMP_(ULONG) Release() override { return 1; }
            // The outer unknown is dropped, so the object is never aggregated. The real factory is
            // released as soon as the inner object exists.
            STDMETHODIMP CreateInstance(IUnknown*, REFIID Id, void** Out) override {
                *Out = nullptr;
                IClassFactory* Real = nullptr;
                // Any failure to get the real factory becomes E_FAIL, not the real entry's
                // HRESULT.
                if (FAILED(realClassObject_(kClsidShockwaveFlash, IID_IClassFactory, reinterpret_cast<void**>(&Real))))
                    return E_FAIL;
                IOleObject* Inner = nullptr;
                HRESULT Made = Real->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(&Inner));
                Real->Release();
                if (FAILED(Made)) return Made;
                auto* Wrapper = new VerbNotingObject(Inner);
                // The wrapper starts at a count of one. A successful QueryInterface adds a second
                // reference, and the Release below drops the creation reference, so the caller
                // holds the only one. For interfaces other than IUnknown and IOleObject the caller
                // gets miniflash's own pointer, the wrapper deletes itself here, and no verbs are
                // noted.
                HRESULT Result = Wrapper->QueryInterface(Id, Out);
                Wrapper->Release();
                return Result;
            }
            STDMETHODIMP LockServer(BOOL) override { return S_OK; }
        } g_made;
        (void)Class;
        return g_made.QueryInterface(Iid, Object);
    }

    // Only IUnknown and IOleObject come back as the wrapper, so verbs pass through DoVerb. Every
    // other interface is miniflash's own, and asking that interface for IOleObject again reaches
    // miniflash directly.
    STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override {
        if (Iid == IID_IUnknown || Iid == IID_IOleObject) {
            *Object = static_cast<IOleObject*>(this);
            AddRef();
            return S_OK;
        }
        return inner_->QueryInterface(Iid, Object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    // At zero the wrapper drops its one reference on the inner object before deleting itself.
    STDMETHODIMP_(ULONG) Release() override {
        ULONG Left = --refs_;
        if (Left == 0) {
            inner_->Release();
            delete this;
        }
        return Left;
    }
    // The verb is noted before it is forwarded, so a verb miniflash refuses still appears in
    // verbs_.
    STDMETHODIMP DoVerb(LONG Verb, LPMSG Message, IOleClientSite* Site, LONG Index, HWND Parent,
                        LPCRECT Position) override {
        verbs_.push_back(std::to_string(Verb) + " " + std::to_string(Position->left) + "," +
                         std::to_string(Position->top) + "," + std::to_string(Position->right) + "," +
                         std::to_string(Position->bottom));
        return inner_->DoVerb(Verb, Message, Site, Index, Parent, Position);
    }
    STDMETHODIMP SetClientSite(IOleClientSite* Site) override { return inner_->SetClientSite(Site); }
    STDMETHODIMP GetClientSite(IOleClientSite** Site) override { return inner_->GetClientSite(Site); }
    STDMETHODIMP SetHostNames(LPCOLESTR A, LPCOLESTR O) override { return inner_->SetHostNames(A, O); }
    STDMETHODIMP Close(DWORD Option) override { return inner_->Close(Option); }
    STDMETHODIMP SetMoniker(DWORD W, IMoniker* M) override { return inner_->SetMoniker(W, M); }
    STDMETHODIMP GetMoniker(DWORD A, DWORD W, IMoniker** M) override { return inner_->GetMoniker(A, W, M); }
    STDMETHODIMP InitFromData(IDataObject* D, BOOL C, DWORD R) override { return inner_->InitFromData(D, C, R); }
    STDMETHODIMP GetClipboardData(DWORD R, IDataObject** D) override { return inner_->GetClipboardData(R, D); }
    STDMETHODIMP EnumVerbs(IEnumOLEVERB** E) override { return inner_->EnumVerbs(E); }
    STDMETHODIMP Update() override { return inner_->Update(); }
    STDMETHODIMP IsUpToDate() override { return inner_->IsUpToDate(); }
    STDMETHODIMP GetUserClassID(CLSID* C) override { return inner_->GetUserClassID(C); }
    STDMETHODIMP GetUserType(DWORD F, LPOLESTR* T) override { return inner_->GetUserType(F, T); }
    STDMETHODIMP SetExtent(DWORD A, SIZEL* S) override { return inner_->SetExtent(A, S); }
    STDMETHODIMP GetExtent(DWORD A, SIZEL* S) override { return inner_->GetExtent(A, S); }
    STDMETHODIMP Advise(IAdviseSink* S, DWORD* C) override { return inner_->Advise(S, C); }
    STDMETHODIMP Unadvise(DWORD C) override { return inner_->Unadvise(C); }
    STDMETHODIMP EnumAdvise(IEnumSTATDATA** E) override { return inner_->EnumAdvise(E); }
    STDMETHODIMP GetMiscStatus(DWORD A, DWORD* S) override { return inner_->GetMiscStatus(A, S); }
    STDMETHODIMP SetColorScheme(LOGPALETTE* P) override { return inner_->SetColorScheme(P); }

  private:
    IOleObject* inner_;
    ULONG refs_ = 1;
};

// Popup menus opened on this thread: their item count before and after the
// owner window's WM_INITMENUPOPUP, each closed at once.
struct MenuSpy {
    // Static because hook procedures are plain functions. The constructor clears both lists, so
    // index i of each refers to the i-th popup seen while this spy lives.
    static inline std::vector<int> before_, after_;
    // Member initialisers run before the constructor body. Both hooks cover only this thread,
    // which is the thread the tests' SendMessageW calls run on.
    HHOOK Call = SetWindowsHookExW(WH_CALLWNDPROC, &OnCall, nullptr, GetCurrentThreadId());
    HHOOK Return = SetWindowsHookExW(WH_CALLWNDPROCRET, &OnReturn, nullptr, GetCurrentThreadId());
    MenuSpy() {
        before_.clear();
        after_.clear();
    }
    ~MenuSpy() {
        UnhookWindowsHookEx(Call);
        UnhookWindowsHookEx(Return);
    }
    // WH_CALLWNDPROC runs before the owner's window procedure, so this is the item count before
    // the owner changes the menu.
    static LRESULT CALLBACK OnCall(int Code, WPARAM WParam, LPARAM LParam) {
        auto* Message = reinterpret_cast<CWPSTRUCT*>(LParam);
        if (Code == HC_ACTION && Message->message == WM_INITMENUPOPUP)
            before_.push_back(GetMenuItemCount(reinterpret_cast<HMENU>(Message->wParam)));
        return CallNextHookEx(nullptr, Code, WParam, LParam);
    }
    // WH_CALLWNDPROCRET runs after the owner has handled the message. EndMenu then closes the
    // menu, so TrackPopupMenu returns instead of holding the test in its modal loop.
    static LRESULT CALLBACK OnReturn(int Code, WPARAM WParam, LPARAM LParam) {
        auto* Message = reinterpret_cast<CWPRETSTRUCT*>(LParam);
        if (Code == HC_ACTION && Message->message == WM_INITMENUPOPUP) {
            after_.push_back(GetMenuItemCount(reinterpret_cast<HMENU>(Message->wParam)));
            EndMenu();
        }
        return CallNextHookEx(nullptr, Code, WParam, LParam);
    }
};

// Holds Ctrl down in this thread's keyboard state while it lives.
struct ControlKeyDown {
    // The whole 256-key state, restored by the destructor.
    BYTE Saved[256];
    ControlKeyDown() {
        GetKeyboardState(Saved);
        BYTE State[256];
        std::copy(std::begin(Saved), std::end(Saved), State);
        // The high bit (0x80) marks a key as down. Both the generic and the left Ctrl key are set,
        // and only this thread's state changes; no input is synthesised.
        State[VK_CONTROL] = State[VK_LCONTROL] = 0x80;
        SetKeyboardState(State);
    }
    ~ControlKeyDown() { SetKeyboardState(Saved); }
};

class KavxWithMiniflash : public testing::Test {
  protected:
    void SetUp() override {
        // The variable is set before the unit is created, so miniflash writes its trace to this
        // file. TraceLines reads it back.
        tracePath_ = dir_.File(L"trace.txt");
        SetEnvironmentVariableW(L"MINIFLASH_TRACE", tracePath_.c_str());
        // The test program carries miniflash as its resource BDATA, as the player does.
        unit_ = std::make_unique<TPlayerControlUnit>(GetModuleHandleW(nullptr));
        // Stops the test when the provider offers no class-object entry; the swap in the resize
        // test depends on it.
        ASSERT_NE(unit_->CodeProvider().DllGetClassObject, nullptr);
        // Counts exceptions that reach the application instead of failing at once; TearDown
        // expects none.
        application_.OnException = [this](TObject&, std::exception_ptr) { ++exceptions_; };
        form_ = std::make_unique<TForm>(nullptr);
        form_->SetBounds(40, 40, 420, 320);
    }
    // Undoes SetUp in reverse. The recorder is removed before the control is destroyed, and the
    // control goes before the form and the unit that made it.
    void TearDown() override {
        if (control_) control_->Restore();
        control_.reset();
        form_.reset();
        unit_.reset();
        SetEnvironmentVariableW(L"MINIFLASH_TRACE", nullptr);
        EXPECT_EQ(exceptions_, 0);
    }

    // KAVX1 as the main form has it: aligned to the client area, the Flash
    // object's own menu let through. Only the tests that need the form on
    // screen show it (under Wine without a window manager, hiding a shown
    // top-level window waits two seconds for a manager that never answers).
    void Place(bool Shown, bool Visible = true) {
        // Replaces any control placed earlier in the same test.
        control_ = std::make_unique<RecordingKavx>(nullptr);
        ASSERT_NE(control_->FlashObject(), nullptr);
        control_->SetName("KAVX1");
        control_->SetAlign(TAlign::AlClient);
        control_->SetStandartMenu(kWordTrue);
        control_->SetVisible(Visible);
        control_->SetParent(form_.get());
        // HandleNeeded creates the form's window without showing it.
        if (Shown)
            form_->Show();
        else
            form_->HandleNeeded();
        // Done last, so messages from creation and showing are not recorded; Reached holds only
        // what the test itself causes.
        control_->Interpose();
    }

    // Rereads the whole file on each call, so counts are cumulative since SetUp. rfind with
    // position 0 is a prefix test, so "command " matches every line starting with that word.
    std::vector<std::string> TraceLines(const std::string& Start) {
        auto Bytes = ReadFileBytes(tracePath_);
        std::istringstream Text(std::string(Bytes.begin(), Bytes.end()));
        std::vector<std::string> Found;
        for (std::string Line; std::getline(Text, Line);)
            if (Line.rfind(Start, 0) == 0) Found.push_back(Line);
        return Found;
    }

    TempDir dir_;
    std::wstring tracePath_;
    TApplication application_;
    std::unique_ptr<TPlayerControlUnit> unit_;
    std::unique_ptr<TForm> form_;
    std::unique_ptr<RecordingKavx> control_;
    int exceptions_ = 0;
};

// Besides the window's class, parent and alignment, checks that miniflash asked for three ambients
// and got the expected answers: back colour (-701), user mode (-709) and locale (-705).
TEST_F(KavxWithMiniflash, AdoptsTheWindowAndAnswersAmbientProperties) {
    Place(true);
    HWND Window = control_->WindowHandle();
    ASSERT_NE(Window, nullptr);
    wchar_t Class[128] = {};
    GetClassNameW(Window, Class, 128);
    EXPECT_EQ(std::wstring(Class).rfind(L"KAVX_MiniflashStage_", 0), 0u) << Class;
    EXPECT_EQ(GetParent(Window), form_->WindowHandle());
    EXPECT_EQ(FindControl(Window), control_.get());
    EXPECT_TRUE(IsWindowVisible(Window));
    RECT Client;
    GetClientRect(form_->WindowHandle(), &Client);
    RECT Stage;
    GetClientRect(Window, &Stage);
    EXPECT_EQ(Stage.right, Client.right) << "aligned to the form's client area";
    EXPECT_EQ(Stage.bottom, Client.bottom);

    char Locale[32];
    // Lower-case hex without padding, the form the trace uses; an LCID of 0x409 gives "0x409".
    wsprintfA(Locale, "%lx", static_cast<unsigned long>(GetUserDefaultLCID()));
    for (const std::string& Line :
         std::vector<std::string>{"ambient dispid=-701 value=0xff00000f", "ambient dispid=-709 value=0xffffffff",
                                  "ambient dispid=-705 value=0x" + std::string(Locale)})
        EXPECT_FALSE(TraceLines(Line).empty()) << Line;
}

// The entry is swapped before Place, so the object the control makes is the wrapper. verbs_ is
// cleared after placement, so only the resize counts.
TEST_F(KavxWithMiniflash, AResizeReachesMiniflashAsAnActivationVerbNeverAsWM_SIZE) {
    VerbNotingObject::realClassObject_ = unit_->CodeProvider().DllGetClassObject;
    unit_->CodeProvider().DllGetClassObject = &VerbNotingObject::ClassObject;
    Place(false);
    VerbNotingObject::verbs_.clear();
    form_->SetBounds(40, 40, 520, 380);
    RECT Client;
    GetClientRect(form_->WindowHandle(), &Client);
    EXPECT_EQ(control_->Width(), Client.right);
    // Exactly one verb, the in-place activation with the new rectangle at the client origin. A
    // form with a 504 by 341 client area would give "-5 0,0,504,341".
    EXPECT_EQ(VerbNotingObject::verbs_,
              std::vector<std::string>{"-5 0,0," + std::to_string(Client.right) + "," + std::to_string(Client.bottom)});
    RECT Stage;
    GetClientRect(control_->WindowHandle(), &Stage);
    EXPECT_EQ(Stage.right, Client.right);
    EXPECT_EQ(Stage.bottom, Client.bottom);
    EXPECT_FALSE(control_->ReachedMessage(WM_SIZE));
    // Proves the recorder was live, so the missing WM_SIZE means the control held it back.
    EXPECT_TRUE(control_->ReachedMessage(WM_WINDOWPOSCHANGED)) << "the recorder sees what is handed on";
}

TEST_F(KavxWithMiniflash, ARightButtonPressOpensExactlyOneContextMenu) {
    Place(false);
    HWND Window = control_->WindowHandle();
    std::vector<TMouseButton> Downs;
    control_->OnMouseDown = [&](TObject&, TMouseButton Button, TShiftState, int, int) { Downs.push_back(Button); };
    // WM_CONTEXTMENU carries screen coordinates, so the client point is converted for comparison
    // with its lParam.
    POINT Screen{12, 34};
    ClientToScreen(Window, &Screen);
    MenuSpy Spy;
    SendMessageW(Window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(12, 34));
    SendMessageW(Window, WM_RBUTTONUP, 0, MAKELPARAM(12, 34));
    std::vector<UINT> Order;
    for (const auto& P : control_->Reached)
        if (P.Msg == WM_CONTEXTMENU || P.Msg == WM_RBUTTONDOWN || P.Msg == WM_RBUTTONUP) Order.push_back(P.Msg);
    // The control hands on its own context-menu request before the press that caused it, then the
    // release.
    EXPECT_EQ(Order, (std::vector<UINT>{WM_CONTEXTMENU, WM_RBUTTONDOWN, WM_RBUTTONUP}));
    auto Request = std::find_if(control_->Reached.begin(), control_->Reached.end(),
                                [](const auto& P) { return P.Msg == WM_CONTEXTMENU; });
    ASSERT_NE(Request, control_->Reached.end());
    EXPECT_EQ(Request->WParam, static_cast<WPARAM>(MK_RBUTTON));
    EXPECT_EQ(Request->LParam, MAKELPARAM(Screen.x, Screen.y));
    EXPECT_EQ(TraceLines("api TrackPopupMenu ").size(), 1u) << "the release does not open a second menu";
    EXPECT_EQ(Downs, std::vector<TMouseButton>{TMouseButton::MbRight});
    // The popup miniflash opens loses its last four items in the control.
    ASSERT_EQ(Spy.before_.size(), 1u);
    ASSERT_EQ(Spy.after_.size(), 1u);
    EXPECT_GE(Spy.before_[0], 4);
    // The control removes exactly four items from miniflash's popup while handling
    // WM_INITMENUPOPUP.
    EXPECT_EQ(Spy.after_[0], Spy.before_[0] - 4);
}

// With the menu switched off, the press and the Apps key stop at the control. The context request
// and the release still pass, and OnMouseDown still fires once.
TEST_F(KavxWithMiniflash, WithoutStandartMenuThePressAndTheAppsKeyNeverReachMiniflash) {
    Place(false);
    control_->SetStandartMenu(kWordFalse);
    HWND Window = control_->WindowHandle();
    int Downs = 0;
    control_->OnMouseDown = [&](TObject&, TMouseButton, TShiftState, int, int) { ++Downs; };
    MenuSpy Spy;
    SendMessageW(Window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
    SendMessageW(Window, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
    SendMessageW(Window, WM_KEYDOWN, VK_APPS, 0);
    EXPECT_TRUE(control_->ReachedMessage(WM_CONTEXTMENU)) << "the request the press makes still goes";
    EXPECT_FALSE(control_->ReachedMessage(WM_RBUTTONDOWN));
    EXPECT_TRUE(control_->ReachedMessage(WM_RBUTTONUP));
    EXPECT_FALSE(control_->ReachedMessage(WM_KEYDOWN));
    EXPECT_EQ(Downs, 1);
    EXPECT_EQ(TraceLines("api TrackPopupMenu ").size(), 1u);
}

TEST_F(KavxWithMiniflash, KeysMiniflashTranslatesAreConsumed) {
    Place(true);
    HWND Window = control_->WindowHandle();
    ControlKeyDown Ctrl;
    // Offered by the message loop: Ctrl+Right is an accelerator of miniflash.
    PostMessageW(Window, WM_KEYDOWN, VK_RIGHT, 1);
    application_.ProcessMessages();
    EXPECT_EQ(TraceLines("command ").size(), 1u);
    EXPECT_FALSE(control_->ReachedMessage(WM_KEYDOWN)) << "an accelerator is not dispatched any further";
    // The control's own key notification also offers keys to miniflash; a return of 1 means the
    // key was consumed and one more command was traced.
    EXPECT_EQ(control_->Perform(CN_KEYDOWN, VK_LEFT, 1), 1);
    EXPECT_EQ(TraceLines("command ").size(), 2u);
    // A mnemonic offered by the form runs through the object's control info.
    EXPECT_EQ(control_->Perform(CM_DIALOGKEY, VK_RETURN, 1), 1);
    EXPECT_EQ(TraceLines("command ").size(), 3u);
    // Ctrl+Q is neither an accelerator nor a mnemonic, so both paths return 0 and the command
    // count stays at 3.
    EXPECT_EQ(control_->Perform(CM_DIALOGKEY, 'Q', 1), 0);
    EXPECT_EQ(control_->Perform(CN_KEYDOWN, 'Q', 1), 0);
    EXPECT_EQ(TraceLines("command ").size(), 3u);
}

TEST_F(KavxWithMiniflash, AControlCreatedInvisibleHasItsWindowHiddenAfterActivation) {
    Place(false, false);
    ASSERT_NE(control_->WindowHandle(), nullptr);
    EXPECT_FALSE(GetWindowLongW(control_->WindowHandle(), GWL_STYLE) & WS_VISIBLE);
}

TEST_F(KavxWithMiniflash, RecreatingTheWindowClosesAndActivatesWithoutReconnecting) {
    Place(false);
    // Recording is removed before the window is recreated.
    control_->Restore();
    HWND First = control_->WindowHandle();
    // Counts taken before re-creation. Afterwards exactly one more stage window is expected and no
    // more ambient queries.
    size_t Ambients = TraceLines("ambient ").size();
    size_t Windows = TraceLines("api CreateWindowExW class=MiniflashStage").size();
    control_->RecreateWnd();
    HWND Second = control_->WindowHandle();
    ASSERT_NE(Second, nullptr);
    EXPECT_FALSE(IsWindow(First)) << "closed: miniflash let its window go";
    EXPECT_EQ(TraceLines("api CreateWindowExW class=MiniflashStage").size(), Windows + 1);
    EXPECT_EQ(TraceLines("ambient ").size(), Ambients) << "no second connection asks for the ambients again";
    EXPECT_EQ(FindControl(Second), control_.get());
}

TEST_F(KavxWithMiniflash, UIActivationMarksTheFormAndDestructionClearsIt) {
    Place(true);
    HWND Window = control_->WindowHandle();
    // A click makes the control UI-active, which the form records as its active OLE control.
    SendMessageW(Window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageW(Window, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    EXPECT_EQ(form_->ActiveOleControl(), control_.get());
    // The recorder is removed first, so the control is destroyed with its own procedure in place.
    control_->Restore();
    control_.reset();
    EXPECT_EQ(form_->ActiveOleControl(), nullptr);
    EXPECT_TRUE(form_->Controls().empty());
    EXPECT_FALSE(IsWindow(Window));
}

}  // namespace
}  // namespace tessaly::test
