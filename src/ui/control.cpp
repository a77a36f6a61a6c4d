#include "ui/control.h"

#include <algorithm>
#include <utility>

#include "base/errors.h"
#include "base/message_point.h"
#include "ui/application.h"
#include "ui/form.h"

namespace tessaly {
namespace {

constexpr wchar_t kControlProperty[] = L"TessalyControl";
constexpr wchar_t kWindowClass[] = L"TessalyWindow";

// The control whose window is being made or subclassed: the next message to a
// window without a control attaches that window to it.
TWinControl* g_creationControl = nullptr;

void RegisterWindowClass(WNDPROC Procedure) {
    static bool g_registered = false;
    if (g_registered) return;
    WNDCLASSEXW Class{};
    Class.cbSize = sizeof(Class);
    Class.style = CS_DBLCLKS;
    Class.lpfnWndProc = Procedure;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    Class.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&Class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) RaiseLastOSError();
    g_registered = true;
}

}  // namespace

TShiftState KeysToShiftState(WPARAM Keys) {
    TShiftState Shift = 0;
    if (Keys & MK_SHIFT) Shift |= ssShift;
    if (Keys & MK_CONTROL) Shift |= ssCtrl;
    if (Keys & MK_LBUTTON) Shift |= ssLeft;
    if (Keys & MK_RBUTTON) Shift |= ssRight;
    if (Keys & MK_MBUTTON) Shift |= ssMiddle;
    if (GetKeyState(VK_MENU) < 0) Shift |= ssAlt;
    return Shift;
}

TWinControl* FindControl(HWND Window) {
    return Window ? static_cast<TWinControl*>(GetPropW(Window, kControlProperty)) : nullptr;
}

TWinControl::TWinControl(TComponent* Owner) : TComponent(Owner) {}

TWinControl::~TWinControl() {
    if (TForm* Form = ParentForm(); Form && Form != this) Form->ControlRemoved(this);
    for (TWinControl* Child : std::exchange(controls_, {})) Child->parent_ = nullptr;
    if (parent_) std::erase(parent_->controls_, this);
    if (handle_) {
        // A derived class has let its window go already; what is left is ours.
        HWND Window = handle_;
        DetachHandle();
        DestroyWindow(Window);
    }
}

// ---- parent and window ----

void TWinControl::SetParent(TWinControl* NewParent) {
    if (NewParent == parent_) return;
    if (parent_) {
        if (TForm* Form = ParentForm()) Form->ControlRemoved(this);
        DestroyHandle();
        std::erase(parent_->controls_, this);
    }
    parent_ = NewParent;
    if (!parent_) return;
    parent_->controls_.push_back(this);
    if (parentFont_) font_ = parent_->font_;
    if (parentColor_) color_ = parent_->color_;
    parent_->Realign();
    if (parent_->handle_) HandleNeeded();
}

void TWinControl::SetParentWindow(HWND Window) {
    if (Window == parentWindow_) return;
    if (!parent_) DestroyHandle();
    parentWindow_ = Window;
    if (!parent_ && parentWindow_) HandleNeeded();
}

HWND TWinControl::ParentHandle() const { return parent_ ? parent_->handle_ : parentWindow_; }

HWND TWinControl::Handle() {
    HandleNeeded();
    return handle_;
}

void TWinControl::HandleNeeded() {
    if (handle_) return;
    if (parent_) parent_->HandleNeeded();
    if (handle_) return;  // the parent made ours with its own
    CreateWnd();
    if (!handle_) throw Exception("Control '" + Name() + "' has no window");
    Realign();
    for (TWinControl* Child : controls_) Child->HandleNeeded();
}

void TWinControl::DestroyHandle() {
    if (!handle_) return;
    for (TWinControl* Child : controls_) Child->DestroyHandle();
    DestroyWindowHandle();
}

void TWinControl::RecreateWnd() {
    if (!handle_) return;
    DestroyHandle();
    HandleNeeded();
}

void TWinControl::CreateParams(TCreateParams& Params) {
    Params.Style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | (visible_ ? WS_VISIBLE : 0);
    Params.X = left_;
    Params.Y = top_;
    Params.Width = width_;
    Params.Height = height_;
    Params.Parent = ParentHandle();
}

void TWinControl::CreateWnd() {
    TCreateParams Params;
    CreateParams(Params);
    if ((Params.Style & WS_CHILD) && !Params.Parent) throw Exception("Control '" + Name() + "' has no parent window");
    RegisterWindowClass(&TWinControl::WindowProc);
    defWndProc_ = DefWindowProcW;
    g_creationControl = this;
    HWND Window =
        CreateWindowExW(Params.ExStyle, kWindowClass, Params.Caption.c_str(), Params.Style, Params.X, Params.Y,
                        Params.Width, Params.Height, Params.Parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    g_creationControl = nullptr;
    if (!Window) RaiseLastOSError();
}

void TWinControl::DestroyWindowHandle() {
    HWND Window = handle_;
    DestroyWindow(Window);  // its WM_NCDESTROY detaches it
    if (handle_) DetachHandle();
}

void TWinControl::SubclassForeignWindow(HWND Window) {
    handle_ = Window;
    defWndProc_ = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(Window, GWLP_WNDPROC));
    g_creationControl = this;
    SetWindowLongPtrW(Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TWinControl::WindowProc));
    SendMessageW(Window, WM_NULL, 0, 0);
    g_creationControl = nullptr;
}

void TWinControl::Attach(HWND Window) {
    handle_ = Window;
    SetPropW(Window, kControlProperty, this);
}

void TWinControl::DetachHandle() {
    if (handle_) RemovePropW(handle_, kControlProperty);
    handle_ = nullptr;
}

LRESULT CALLBACK TWinControl::WindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
    TWinControl* Self = FindControl(Window);
    if (!Self) {
        if (!g_creationControl) return DefWindowProcW(Window, Msg, WParam, LParam);
        Self = std::exchange(g_creationControl, nullptr);
        Self->Attach(Window);
    }
    TMessage Message{Msg, WParam, LParam, 0};
    try {
        Self->WndProc(Message);
    } catch (...) {
        if (g_application) g_application->HandleException(*Self, std::current_exception());
    }
    return Message.Result;
}

LRESULT TWinControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
    TMessage Message{Msg, WParam, LParam, 0};
    WndProc(Message);
    return Message.Result;
}

// ---- the message path ----

void TWinControl::WndProc(TMessage& Message) {
    if (!(controlStyle_ & csDoubleClicks) &&
        (Message.Msg == WM_LBUTTONDBLCLK || Message.Msg == WM_RBUTTONDBLCLK || Message.Msg == WM_MBUTTONDBLCLK))
        Message.Msg -= WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
    Dispatch(Message);
}

void TWinControl::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case WM_NCDESTROY:
            DefaultHandler(Message);
            DetachHandle();
            return;
        case WM_SIZE:
        case WM_MOVE:
            UpdateBoundsFromWindow();
            if (Message.Msg == WM_SIZE) Realign();
            DefaultHandler(Message);
            return;
        case WM_ERASEBKGND: {
            RECT Client = ClientRect();
            HBRUSH Brush = CreateSolidBrush(ColorToRGB(color_));
            FillRect(reinterpret_cast<HDC>(Message.WParam), &Client, Brush);
            DeleteObject(Brush);
            Message.Result = 1;
            return;
        }
        case WM_SETFOCUS:
            if (TForm* Form = ParentForm()) Form->SetFocusedControl(this);
            DefaultHandler(Message);
            return;
        case WM_CONTEXTMENU:
            HandleContextMenu(Message);
            return;
        case WM_QUERYNEWPALETTE:
            Message.Result = PaletteChanged(true) ? 1 : 0;
            return;
        case WM_PALETTECHANGED:
            if (reinterpret_cast<HWND>(Message.WParam) != handle_) PaletteChanged(false);
            DefaultHandler(Message);
            return;
        case CM_CANCELMODE:
            if (MouseCapture()) SetMouseCapture(false);
            return;
        case CM_PARENTFONTCHANGED:
            if (parentFont_ && parent_) {
                font_ = parent_->font_;
                FontChanged();
            }
            return;
        case CM_PARENTCOLORCHANGED:
            if (parentColor_ && parent_) {
                color_ = parent_->color_;
                NotifyChildren(CM_PARENTCOLORCHANGED);
                if (handle_) InvalidateRect(handle_, nullptr, TRUE);
            }
            return;
        case CM_DIALOGKEY:
            for (TWinControl* Child : controls_) {
                Message.Result = Child->Perform(Message.Msg, Message.WParam, Message.LParam);
                if (Message.Result) return;
            }
            return;
        case CN_KEYDOWN:
        case CN_SYSKEYDOWN:
            HandleKeyNotification(Message);
            return;
        default:
            if (Message.Msg >= WM_MOUSEFIRST && Message.Msg <= WM_MBUTTONDBLCLK) {
                HandleMouse(Message);
                return;
            }
            DefaultHandler(Message);
    }
}

void TWinControl::DefaultHandler(TMessage& Message) {
    if (!handle_) return;
    Message.Result = CallWindowProcW(defWndProc_ ? defWndProc_ : DefWindowProcW, handle_, Message.Msg, Message.WParam,
                                     Message.LParam);
}

// A context-menu request with a result already set is done; one from a point
// outside the client area goes on; otherwise the popup menu, when it pops up
// by itself, is shown (at the top-left corner for a request from the keyboard).
void TWinControl::HandleContextMenu(TMessage& Message) {
    if (Message.Result != 0) return;
    POINT At = PointFromLParam(Message.LParam);
    bool FromKeyboard = At.x == -1 && At.y == -1;
    if (!FromKeyboard && handle_) {
        POINT Client = At;
        ScreenToClient(handle_, &Client);
        RECT Area = ClientRect();
        if (!PtInRect(&Area, Client)) {
            DefaultHandler(Message);
            return;
        }
    }
    if (popupMenu_ && popupMenu_->AutoPopup && handle_) {
        SendCancelMode();
        if (FromKeyboard) {
            At = {0, 0};
            ClientToScreen(handle_, &At);
        }
        popupMenu_->Popup(GetAncestor(handle_, GA_ROOT), At.x, At.y);
        Message.Result = 1;
    }
    if (Message.Result == 0) DefaultHandler(Message);
}

// Keys a dialog moves with go to the form as dialog keys unless the window
// wants them itself.
void TWinControl::HandleKeyNotification(TMessage& Message) {
    UINT Mask = 0;
    switch (Message.WParam) {
        case VK_TAB:
            Mask = DLGC_WANTTAB;
            break;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
            Mask = DLGC_WANTARROWS;
            break;
        case VK_RETURN:
        case VK_EXECUTE:
        case VK_ESCAPE:
        case VK_CANCEL:
            Mask = DLGC_WANTALLKEYS;
            break;
        default:
            break;
    }
    TForm* Form = ParentForm();
    if (Mask && Form && !(Perform(WM_GETDLGCODE, 0, 0) & Mask) &&
        Form->Perform(CM_DIALOGKEY, Message.WParam, Message.LParam) != 0) {
        Message.Result = 1;
        return;
    }
    Message.Result = 0;
}

void TWinControl::HandleMouse(TMessage& Message) {
    switch (Message.Msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            bool Double = Message.Msg == WM_LBUTTONDBLCLK;
            SendCancelMode();
            DefaultHandler(Message);
            if (controlStyle_ & csCaptureMouse) SetMouseCapture(true);
            if (controlStyle_ & csClickEvents) clicked_ = true;
            if (Double && (controlStyle_ & csClickEvents)) RaiseDblClick();
            if (!(controlStyle_ & csNoStdEvents)) RaiseMouseDown(TMouseButton::MbLeft, Message, Double ? ssDouble : 0);
            return;
        }
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK: {
            bool Right = Message.Msg == WM_RBUTTONDOWN || Message.Msg == WM_RBUTTONDBLCLK;
            bool Double = Message.Msg == WM_RBUTTONDBLCLK || Message.Msg == WM_MBUTTONDBLCLK;
            DefaultHandler(Message);
            if (!(controlStyle_ & csNoStdEvents))
                RaiseMouseDown(Right ? TMouseButton::MbRight : TMouseButton::MbMiddle, Message, Double ? ssDouble : 0);
            return;
        }
        case WM_LBUTTONUP: {
            DefaultHandler(Message);
            if (controlStyle_ & csCaptureMouse) SetMouseCapture(false);
            if (std::exchange(clicked_, false)) {
                RECT Area = ClientRect();
                if (PtInRect(&Area, PointFromLParam(Message.LParam))) RaiseClick();
            }
            if (!(controlStyle_ & csNoStdEvents)) RaiseMouseUp(TMouseButton::MbLeft, Message);
            return;
        }
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            DefaultHandler(Message);
            if (!(controlStyle_ & csNoStdEvents))
                RaiseMouseUp(Message.Msg == WM_RBUTTONUP ? TMouseButton::MbRight : TMouseButton::MbMiddle, Message);
            return;
        case WM_MOUSEMOVE:
            DefaultHandler(Message);
            if (!(controlStyle_ & csNoStdEvents)) RaiseMouseMove(Message);
            return;
        default:
            DefaultHandler(Message);
    }
}

void TWinControl::SendCancelMode() {
    for (TWinControl* Control = this; Control; Control = Control->parent_)
        if (auto* Form = dynamic_cast<TForm*>(Control)) Form->SendCancelMode(this);
}

void TWinControl::RaiseMouseDown(TMouseButton Button, const TMessage& Message, TShiftState Extra) {
    POINT At = PointFromLParam(Message.LParam);
    if (OnMouseDown) OnMouseDown(*this, Button, KeysToShiftState(Message.WParam) | Extra, At.x, At.y);
}

void TWinControl::RaiseMouseUp(TMouseButton Button, const TMessage& Message) {
    POINT At = PointFromLParam(Message.LParam);
    if (OnMouseUp) OnMouseUp(*this, Button, KeysToShiftState(Message.WParam), At.x, At.y);
}

void TWinControl::RaiseMouseMove(const TMessage& Message) {
    POINT At = PointFromLParam(Message.LParam);
    if (OnMouseMove) OnMouseMove(*this, KeysToShiftState(Message.WParam), At.x, At.y);
}

void TWinControl::RaiseClick() {
    if (OnClick) OnClick(*this);
}

void TWinControl::RaiseDblClick() {
    if (OnDblClick) OnDblClick(*this);
}

// The children are asked last first; once one realised its palette in the
// foreground, the others realise theirs in the background.
bool TWinControl::PaletteChanged(bool Foreground) {
    bool Realised = false;
    for (auto Child = controls_.rbegin(); Child != controls_.rend(); ++Child)
        if ((*Child)->PaletteChanged(Foreground && !Realised)) Realised = true;
    return Realised;
}

// ---- bounds ----

void TWinControl::SetBounds(int Left, int Top, int Width, int Height) {
    bool Resized = Width != width_ || Height != height_;
    left_ = Left;
    top_ = Top;
    width_ = Width;
    height_ = Height;
    if (handle_) SetWindowPos(handle_, nullptr, Left, Top, Width, Height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (Resized) Realign();
}

void TWinControl::UpdateBoundsFromWindow() {
    if (!handle_ || IsIconic(handle_)) return;
    RECT Bounds;
    GetWindowRect(handle_, &Bounds);
    if (HWND Parent = GetParent(handle_); Parent && (GetWindowLongW(handle_, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(nullptr, Parent, reinterpret_cast<POINT*>(&Bounds), 2);
    left_ = Bounds.left;
    top_ = Bounds.top;
    width_ = Bounds.right - Bounds.left;
    height_ = Bounds.bottom - Bounds.top;
}

RECT TWinControl::ClientRect() const {
    RECT Area{0, 0, width_, height_};
    if (handle_) GetClientRect(handle_, &Area);
    return Area;
}

void TWinControl::SetAlign(TAlign Align) {
    align_ = Align;
    if (parent_) parent_->Realign();
}

void TWinControl::Realign() {
    RECT Area = ClientRect();
    for (TWinControl* Child : controls_) {
        if (Child->align_ != TAlign::AlClient) continue;
        int Width = Area.right - Area.left, Height = Area.bottom - Area.top;
        if (Child->left_ != Area.left || Child->top_ != Area.top || Child->width_ != Width || Child->height_ != Height)
            Child->SetBounds(Area.left, Area.top, Width, Height);
    }
}

// ---- state ----

void TWinControl::SetVisible(bool Visible) {
    visible_ = Visible;
    if (handle_)
        SetWindowPos(
            handle_, nullptr, 0, 0, 0, 0,
            SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | (Visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

bool TWinControl::CanFocus() const {
    for (const TWinControl* Control = this; Control; Control = Control->parent_) {
        if (!Control->visible_) return false;
        if (Control->handle_ && !IsWindowEnabled(Control->handle_)) return false;
    }
    return true;
}

bool TWinControl::Focused() const { return handle_ && GetFocus() == handle_; }

void TWinControl::SetFocus() { ::SetFocus(Handle()); }

bool TWinControl::MouseCapture() const { return handle_ && GetCapture() == handle_; }

void TWinControl::SetMouseCapture(bool Capture) {
    if (Capture && handle_)
        ::SetCapture(handle_);
    else if (!Capture && MouseCapture())
        ReleaseCapture();
}

TForm* TWinControl::ParentForm() const {
    const TWinControl* Top = this;
    while (Top->parent_) Top = Top->parent_;
    return dynamic_cast<TForm*>(const_cast<TWinControl*>(Top));
}

// ---- font and colour ----

void TWinControl::SetFont(const TFont& Font) {
    font_ = Font;
    parentFont_ = false;
    FontChanged();
}

void TWinControl::SetParentFont(bool ParentFont) {
    parentFont_ = ParentFont;
    if (parentFont_ && parent_) Perform(CM_PARENTFONTCHANGED, 0, 0);
}

void TWinControl::FontChanged() { NotifyChildren(CM_PARENTFONTCHANGED); }

void TWinControl::SetColor(TColor Color) {
    color_ = Color;
    parentColor_ = false;
    NotifyChildren(CM_PARENTCOLORCHANGED);
    if (handle_) InvalidateRect(handle_, nullptr, TRUE);
}

void TWinControl::SetParentColor(bool ParentColor) {
    parentColor_ = ParentColor;
    if (parentColor_ && parent_) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TWinControl::NotifyChildren(UINT Msg) {
    for (TWinControl* Child : controls_) Child->Perform(Msg, 0, 0);
}

// ---- popup menu ----

TPopupMenu::TPopupMenu(TComponent* Owner) : TComponent(Owner), menu_(CreatePopupMenu()) {
    if (!menu_) RaiseLastOSError();
}

TPopupMenu::~TPopupMenu() { DestroyMenu(menu_); }

void TPopupMenu::Popup(HWND Owner, int X, int Y) {
    UINT Command = static_cast<UINT>(TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON, X, Y, 0, Owner, nullptr));
    if (Command && OnCommand) OnCommand(*this, Command);
}

}  // namespace tessaly
