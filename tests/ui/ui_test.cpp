// The window framework: the message path and subclassing, windows made on
// demand, alignment, parent font and colour, shift states, the context-menu
// handling, the application's loop and exception handler, forms and timers.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/thread.h"
#include "ui/ui.h"

namespace tessaly::test {
namespace {

// A control that notes what its handlers and its default handling saw.
class Probe : public TWinControl {
  public:
    using TWinControl::TWinControl;
    // These hold every message that reached Dispatch and every one that reached the default
    // handling, in arrival order; tests clear them before each step they check.
    std::vector<UINT> Dispatched, Defaulted;
    // When set, CN_KEYDOWN is answered with 1 and goes no further, so the loop treats the key as
    // taken by the control.
    bool ConsumeKeys = false;
    int UIActivations = 0, UIDeactivations = 0;
    // These expose the protected subclassing and the procedure it saved, which the foreign-window
    // test compares with ForeignProc.
    void Subclass(HWND Window) { SubclassForeignWindow(Window); }
    WNDPROC Previous() const { return defWndProc_; }

  protected:
    void Dispatch(TMessage& Message) override {
        Dispatched.push_back(Message.Msg);
        if (Message.Msg == CN_KEYDOWN && ConsumeKeys) {
            Message.Result = 1;
            return;
        }
        if (Message.Msg == CM_UIACTIVATE) ++UIActivations;
        if (Message.Msg == CM_UIDEACTIVATE) ++UIDeactivations;
        // This throws out of a handler so the tests can see where the framework sends the
        // exception.
        if (Message.Msg == WM_USER + 9) throw std::runtime_error("handler failed");
        TWinControl::Dispatch(Message);
    }
    void DefaultHandler(TMessage& Message) override {
        Defaulted.push_back(Message.Msg);
        TWinControl::DefaultHandler(Message);
    }
};

bool Has(const std::vector<UINT>& Messages, UINT Msg) {
    return std::find(Messages.begin(), Messages.end(), Msg) != Messages.end();
}

// A window made by someone else, with a procedure that answers WM_USER + 1 with 42.
std::vector<UINT> g_foreignSeen;
// It records every message so the test can check what reached the window's own procedure.
LRESULT CALLBACK ForeignProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
    g_foreignSeen.push_back(Msg);
    if (Msg == WM_USER + 1) return 42;
    return DefWindowProcW(Window, Msg, WParam, LParam);
}

// Counts the popup menus opened on this thread and closes each at once.
int g_opened = 0;
LRESULT CALLBACK CloseMenus(int Code, WPARAM WParam, LPARAM LParam) {
    // A WH_CALLWNDPROCRET hook sees a message after it was handled. Ending the menu at that point
    // lets the popup call return without input, so the test does not block.
    if (Code == HC_ACTION && reinterpret_cast<CWPRETSTRUCT*>(LParam)->message == WM_INITMENUPOPUP) {
        ++g_opened;
        EndMenu();
    }
    return CallNextHookEx(nullptr, Code, WParam, LParam);
}

class Framework : public testing::Test {
  protected:
    void SetUp() override {
        // This records the message of each std::exception the application catches, so a test can
        // check both that the exception arrived and that the call still returned.
        application_.OnException = [this](TObject&, std::exception_ptr Error) {
            try {
                std::rethrow_exception(Error);
            } catch (const std::exception& E) {
                errors_.push_back(E.what());
            }
        };
    }
    TApplication application_;
    std::vector<std::string> errors_;
};

TEST_F(Framework, ASubclassedForeignWindowAttachesOnItsFirstMessageAndKeepsItsProcedure) {
    WNDCLASSW Class{};
    Class.lpfnWndProc = &ForeignProc;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.lpszClassName = L"TessalyForeignTest";
    RegisterClassW(&Class);
    HWND Window = CreateWindowExW(0, L"TessalyForeignTest", L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(Window, nullptr);
    {
        Probe Control(nullptr);
        g_foreignSeen.clear();
        Control.Subclass(Window);
        EXPECT_EQ(Control.WindowHandle(), Window);
        EXPECT_EQ(FindControl(Window), &Control);
        EXPECT_EQ(Control.Previous(), &ForeignProc);
        EXPECT_EQ(Control.Dispatched, std::vector<UINT>{WM_NULL}) << "the first message attached the window";
        EXPECT_EQ(g_foreignSeen, std::vector<UINT>{WM_NULL}) << "and went on to the window's own procedure";
        // The message goes through Probe::Dispatch, then DefaultHandler, then the saved procedure.
        // Its 42 comes back both through the system and through Perform.
        EXPECT_EQ(SendMessageW(Window, WM_USER + 1, 0, 0), 42);
        EXPECT_EQ(Control.Perform(WM_USER + 1, 0, 0), 42);
        EXPECT_TRUE(Has(Control.Defaulted, WM_USER + 1));

        // An exception out of a handler goes to the application, not to the system.
        EXPECT_EQ(SendMessageW(Window, WM_USER + 9, 0, 0), 0);
        EXPECT_EQ(errors_, std::vector<std::string>{"handler failed"});
    }
    EXPECT_FALSE(IsWindow(Window)) << "a control deletes the window it still holds";
}

TEST_F(Framework, WindowsAreMadeOnDemandParentFirstAndGoChildrenFirst) {
    TForm Form(nullptr);
    Form.SetBounds(0, 0, 300, 200);
    auto* Child = new Probe(&Form);
    Child->SetBounds(10, 10, 50, 40);
    // Parenting alone creates no window. The first request for the child's handle makes the form's
    // window first, then the child's inside it.
    Child->SetParent(&Form);
    EXPECT_FALSE(Form.HandleAllocated());
    EXPECT_FALSE(Child->HandleAllocated());
    HWND ChildWindow = Child->Handle();
    ASSERT_TRUE(Form.HandleAllocated());
    EXPECT_EQ(GetParent(ChildWindow), Form.WindowHandle());
    EXPECT_EQ(FindControl(ChildWindow), Child);

    HWND FormWindow = Form.WindowHandle();
    // Recreating the form destroys both old windows and remakes the child under the new form
    // window.
    Form.RecreateWnd();
    EXPECT_FALSE(IsWindow(FormWindow));
    EXPECT_FALSE(IsWindow(ChildWindow));
    ASSERT_TRUE(Child->HandleAllocated()) << "the children come back with their parent";
    EXPECT_EQ(GetParent(Child->WindowHandle()), Form.WindowHandle());

    ChildWindow = Child->WindowHandle();
    Child->SetParent(nullptr);
    EXPECT_FALSE(IsWindow(ChildWindow)) << "a control without parent has no window";
    EXPECT_TRUE(Form.Controls().empty());
    Child->SetParent(&Form);
    EXPECT_TRUE(Child->HandleAllocated());
}

TEST_F(Framework, AClientAlignedControlFollowsItsParentsSize) {
    TForm Form(nullptr);
    Form.SetBounds(0, 0, 300, 200);
    Probe Child(nullptr);
    Child.SetAlign(TAlign::AlClient);
    Child.SetParent(&Form);
    Form.HandleNeeded();
    // The form grows and then shrinks. Each time, the child's right and bottom edges, and its real
    // window width, must match the form's new client area.
    for (auto [Width, Height] : {std::pair{300, 200}, {420, 333}, {120, 90}}) {
        Form.SetBounds(5, 5, Width, Height);
        RECT Client;
        GetClientRect(Form.WindowHandle(), &Client);
        EXPECT_EQ(Child.BoundsRect().right, Client.right);
        EXPECT_EQ(Child.BoundsRect().bottom, Client.bottom);
        RECT Window;
        GetWindowRect(Child.WindowHandle(), &Window);
        EXPECT_EQ(Window.right - Window.left, Client.right);
    }
}

TEST_F(Framework, ParentFontAndColourReachTheChildrenThatUseThem) {
    TForm Form(nullptr);
    Probe Following(nullptr), Own(nullptr);
    Following.SetParent(&Form);
    Own.SetParent(&Form);
    TFont Mine;
    Mine.Name = L"Courier New";
    Own.SetFont(Mine);
    // Setting its own font and colour makes the control stop taking the parent's, as the later
    // checks show.
    Own.SetColor(0x00010203);
    EXPECT_EQ(Following.Color(), clBtnFace) << "taken from the form when parented";

    TFont Bigger = Form.Font();
    Bigger.Height = -20;
    Form.SetFont(Bigger);
    Form.SetColor(0x00445566);
    // The form notifies each child with CM_PARENTFONTCHANGED and CM_PARENTCOLORCHANGED; only the
    // child that follows the parent takes the new values.
    EXPECT_EQ(Following.Font().Height, -20);
    EXPECT_EQ(Following.Color(), 0x00445566);
    EXPECT_TRUE(Has(Following.Dispatched, CM_PARENTFONTCHANGED));
    EXPECT_TRUE(Has(Following.Dispatched, CM_PARENTCOLORCHANGED));
    EXPECT_EQ(Own.Font().Name, L"Courier New");
    EXPECT_EQ(Own.Color(), 0x00010203);
    EXPECT_TRUE(Has(Own.Dispatched, CM_PARENTFONTCHANGED)) << "told, and keeps its own";

    // Turning parent font use back on takes the form's current font at once.
    Own.SetParentFont(true);
    EXPECT_EQ(Own.Font().Height, -20);
}

TEST_F(Framework, ShiftStatesComeFromTheKeyFlags) {
    const std::pair<WPARAM, TShiftState> Cases[] = {
        {0, 0},
        {MK_SHIFT, ssShift},
        {MK_CONTROL | MK_LBUTTON, ssCtrl | ssLeft},
        {MK_RBUTTON | MK_MBUTTON, ssRight | ssMiddle},
    };
    // The mouse, Shift and Ctrl states come from WPARAM alone.
    for (auto [Keys, Shift] : Cases) EXPECT_EQ(KeysToShiftState(Keys), Shift) << Keys;
    BYTE State[256];
    GetKeyboardState(State);
    BYTE Saved = State[VK_MENU];
    // Alt is not in the key flags, so it is read from the keyboard state, where a set high bit
    // (0x80) marks a pressed key. The previous state is put back afterwards.
    State[VK_MENU] = 0x80;
    SetKeyboardState(State);
    EXPECT_EQ(KeysToShiftState(MK_SHIFT), ssShift | ssAlt);
    State[VK_MENU] = Saved;
    SetKeyboardState(State);
}

TEST_F(Framework, ContextMenuRequestsShowTheAutomaticPopupMenu) {
    TForm Form(nullptr);
    Form.SetBounds(0, 0, 300, 200);
    Probe Child(nullptr);
    Child.SetBounds(10, 10, 100, 80);
    Child.SetParent(&Form);
    Form.HandleNeeded();
    TPopupMenu Menu(nullptr);
    AppendMenuW(Menu.Handle(), MF_STRING, 7, L"seven");
    Child.SetPopupMenu(&Menu);

    // The menu closes itself as soon as it opens; count its openings.
    g_opened = 0;
    // The hook covers only this thread, which is where the menus open.
    HHOOK Hook = SetWindowsHookExW(WH_CALLWNDPROCRET, &CloseMenus, nullptr, GetCurrentThreadId());
    POINT Inside{20, 20};
    ClientToScreen(Child.WindowHandle(), &Inside);
    struct Case {
        const char* Name;
        LPARAM Point;
        LRESULT Result;
        int Opened;
        bool PassedOn;
    };
    // An lParam of -1 is how WM_CONTEXTMENU marks a keyboard request. A point is in screen
    // coordinates, and one 500 pixels to the right lies outside the 100-pixel-wide child, so that
    // request is answered with 0 and goes to the default handling instead.
    const Case Cases[] = {
        {"from the keyboard", -1, 1, 1, false},
        {"at a point inside", MAKELPARAM(Inside.x, Inside.y), 1, 1, false},
        {"at a point outside", MAKELPARAM(Inside.x + 500, Inside.y), 0, 0, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        g_opened = 0;
        Child.Defaulted.clear();
        EXPECT_EQ(Child.Perform(WM_CONTEXTMENU, 0, C.Point), C.Result);
        EXPECT_EQ(g_opened, C.Opened);
        EXPECT_EQ(Has(Child.Defaulted, WM_CONTEXTMENU), C.PassedOn);
    }
    // With AutoPopup off, the menu stays attached but is never shown.
    Menu.AutoPopup = false;
    g_opened = 0;
    Child.Defaulted.clear();
    EXPECT_EQ(Child.Perform(WM_CONTEXTMENU, 0, -1), 0);
    EXPECT_EQ(g_opened, 0);
    EXPECT_TRUE(Has(Child.Defaulted, WM_CONTEXTMENU)) << "without an automatic menu the request goes on";
    UnhookWindowsHookEx(Hook);
}

TEST_F(Framework, TheLoopOffersKeysToTheFocusedControlFirst) {
    TForm Form(nullptr);
    Probe Child(nullptr);
    Child.SetBounds(0, 0, 50, 50);
    Child.SetParent(&Form);
    Form.HandleNeeded();
    HWND Window = Child.WindowHandle();
    for (bool Consume : {true, false}) {
        SCOPED_TRACE(Consume);
        Child.ConsumeKeys = Consume;
        Child.Dispatched.clear();
        // The key is posted, not sent, so it passes through the application's loop, which offers
        // it to the control as CN_KEYDOWN before dispatching it.
        PostMessageW(Window, WM_KEYDOWN, 'K', 1);
        application_.ProcessMessages();
        EXPECT_TRUE(Has(Child.Dispatched, CN_KEYDOWN));
        EXPECT_EQ(Has(Child.Dispatched, WM_KEYDOWN), !Consume) << "dispatched only when the control declined";
    }
    // Every keyboard message, 0x100 to 0x108, is offered.
    Child.Dispatched.clear();
    // WM_SYSDEADCHAR is 0x107, so the control is offered CN_BASE + 0x107.
    PostMessageW(Window, WM_SYSDEADCHAR, 'x', 1);
    application_.ProcessMessages();
    EXPECT_TRUE(Has(Child.Dispatched, CN_BASE + WM_SYSDEADCHAR));
}

TEST_F(Framework, TheMainFormRunsTheLoopUntilItCloses) {
    struct MainForm : TForm {
        explicit MainForm(TComponent* Owner) : TForm(Owner) {
            SetBounds(0, 0, 320, 240);
            SetPosition(TPosition::PoScreenCenter);
            SetCaption(L"\u041a\u0430\u0442\u0430\u043b\u043e\u0433 \u2713");
            OnCreate = [this](TObject&) {
                Steps.push_back("create");
                // The exception goes to OnException, and CreateForm still returns the form and
                // makes it the main form.
                throw std::runtime_error("create failed");
            };
            OnShow = [this](TObject&) {
                Steps.push_back(IsWindowVisible(WindowHandle()) ? "show, visible" : "show, not yet visible");
                // OnShow runs before the window is visible; posting WM_CLOSE from here ends Run
                // once its loop starts.
                PostMessageW(WindowHandle(), WM_CLOSE, 0, 0);
            };
        }
        std::vector<std::string> Steps;
    };
    auto* Form = application_.CreateForm<MainForm>();
    EXPECT_EQ(application_.MainForm(), Form);
    EXPECT_EQ(errors_, std::vector<std::string>{"create failed"}) << "OnCreate's exception went to the handler";
    Form->SetAlphaBlendValue(200);
    Form->SetAlphaBlend(true);
    // Run returns when the posted WM_CLOSE closes the main form, and Terminated then reports the
    // end of the loop.
    application_.Run();
    EXPECT_TRUE(application_.Terminated());
    EXPECT_EQ(Form->Steps, (std::vector<std::string>{"create", "show, not yet visible"}));

    HWND Window = Form->WindowHandle();
    wchar_t Caption[64] = {};
    GetWindowTextW(Window, Caption, 64);
    // The caption is set and read back as wide characters, so characters beyond ASCII survive the
    // round trip.
    EXPECT_STREQ(Caption, L"\u041a\u0430\u0442\u0430\u043b\u043e\u0433 \u2713");
    RECT Bounds;
    GetWindowRect(Window, &Bounds);
    // The form is centred: on a 1920-pixel screen, the left edge is (1920 - 320) / 2 = 800.
    EXPECT_EQ(Bounds.left, (GetSystemMetrics(SM_CXSCREEN) - 320) / 2);
    EXPECT_EQ(Bounds.top, (GetSystemMetrics(SM_CYSCREEN) - 240) / 2);
    // Alpha blending shows up as the layered style and a layered alpha value of 200.
    EXPECT_TRUE(GetWindowLongW(Window, GWL_EXSTYLE) & WS_EX_LAYERED);
    BYTE Alpha = 0;
    DWORD Flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(Window, nullptr, &Alpha, &Flags));
    EXPECT_EQ(Alpha, 200);
    EXPECT_TRUE(Flags & LWA_ALPHA);
    EXPECT_TRUE(IsWindowVisible(Window)) << "closing the main form ends the loop; it does not hide it";

    HICON Big = reinterpret_cast<HICON>(SendMessageW(Window, WM_GETICON, ICON_BIG, 0));
    EXPECT_NE(Big, nullptr) << "the executable's main icon";
    // LR_SHARED returns the shared copy, so an equal handle means the form uses the executable's
    // MAINICON at the standard large-icon size.
    EXPECT_EQ(Big, LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                              GetSystemMetrics(SM_CYICON), LR_SHARED));

    Form->SetWindowState(TWindowState::WsMaximized);
    EXPECT_TRUE(IsZoomed(Window));
}

TEST_F(Framework, FocusDrivesTheOleActivationNotices) {
    TForm Form(nullptr);
    Form.SetBounds(0, 0, 300, 200);
    Probe First(nullptr), Second(nullptr);
    First.SetTabStop(true);
    Second.SetTabStop(true);
    First.SetBounds(0, 0, 50, 50);
    Second.SetBounds(60, 0, 50, 50);
    First.SetParent(&Form);
    Second.SetParent(&Form);
    Form.Show();
    // Showing and activating happen through messages, so messages are pumped for up to 3000 ms.
    ASSERT_TRUE(PumpMessagesUntil([&] { return Form.ActiveControl() == &First; }, 3000))
        << "becoming active, the form focused its first control";
    EXPECT_EQ(First.UIActivations, 1);

    // Once First is the active OLE control, moving the focus away sends it one CM_UIDEACTIVATE;
    // moving the focus back sends no second one.
    Form.SetActiveOleControl(&First);
    Second.SetFocus();
    EXPECT_EQ(Form.ActiveControl(), &Second);
    EXPECT_EQ(First.UIDeactivations, 1) << "the UI-active control hears that the focus went elsewhere";
    First.SetFocus();
    EXPECT_EQ(First.UIDeactivations, 1);
    Form.SetVisible(false);
}

TEST_F(Framework, ATimerTicksThroughTheLoopWhileEnabled) {
    TTimer Timer(nullptr);
    int Ticks = 0;
    // The timer ticks without being enabled explicitly; its events arrive through the pumped
    // message loop about every 10 ms.
    Timer.SetInterval(10);
    Timer.SetOnTimer([&](TObject& Sender) {
        EXPECT_EQ(&Sender, &Timer);
        // The second tick throws; the handler records the exception and ticking goes on to a third
        // tick.
        if (++Ticks == 2) throw std::runtime_error("tick failed");
    });
    EXPECT_TRUE(PumpMessagesUntil([&] { return Ticks >= 3; }, 3000));
    EXPECT_EQ(errors_, std::vector<std::string>{"tick failed"});
    Timer.SetEnabled(false);
    int Stopped = Ticks;
    // This pumps messages for 100 ms with a condition that never holds, long enough for several 10
    // ms ticks if the timer were still running.
    PumpMessagesUntil([] { return false; }, 100);
    EXPECT_EQ(Ticks, Stopped);
}

TEST_F(Framework, TheOleFontReflectsTheFont) {
    TFont Font;
    Font.Name = L"Tahoma";
    Font.SetSize(10);
    Font.Style = fsItalic | fsUnderline | fsStrikeOut;
    Font.Charset = RUSSIAN_CHARSET;
    IFontDisp* Disp = CreateOleFont(Font);
    ASSERT_NE(Disp, nullptr);
    IFont* Face = nullptr;
    ASSERT_EQ(Disp->QueryInterface(IID_IFont, reinterpret_cast<void**>(&Face)), S_OK);
    // Bold starts as TRUE so that a getter that wrote nothing would fail the check.
    BOOL Italic = FALSE, Underline = FALSE, Strike = FALSE, Bold = TRUE;
    SHORT Charset = 0;
    CY Size{};
    Face->get_Italic(&Italic);
    Face->get_Underline(&Underline);
    Face->get_Strikethrough(&Strike);
    Face->get_Bold(&Bold);
    Face->get_Charset(&Charset);
    Face->get_Size(&Size);
    EXPECT_TRUE(Italic && Underline && Strike);
    EXPECT_FALSE(Bold);
    EXPECT_EQ(Charset, RUSSIAN_CHARSET);
    // A CY value holds points times 10000, so the expected size is -Height * 72 * 10000 / pixels
    // per inch. A Height of -13 at 96 ppi gives 97500, which is 9.75 points.
    EXPECT_EQ(Size.int64, -MulDiv(Font.Height, 720000, ScreenPixelsPerInch()));
    Face->Release();
    Disp->Release();
}

}  // namespace
}  // namespace tessaly::test
