// TKAVX's message routing: what the adopted window's messages do before and
// after the Flash object's own window procedure sees them.
#include "control/kavx.h"

#include <initializer_list>

#include "base/errors.h"
#include "base/handles.h"
#include "base/message_point.h"
#include "ui/form.h"

namespace tessaly {
namespace {

// Both coordinates of the point of an accelerator message built for the object.
constexpr LONG kAcceleratorPoint = 0x115DE1F1;
// The control information the object fills is the 16-byte record of 32-bit Windows.
static_assert(sizeof(CONTROLINFO) == 16);
// Reflected notifications (CN_BASE + message) become the OLE controls' 0x2000 + message.
constexpr UINT kReflectedShift = CN_BASE - 0x2000;

}  // namespace

// ---- before the usual routing ----

void TKAVX::WndProc(TMessage& Message) {
    if (flashObject_ && Intercepted(Message)) return;
    TWinControl::WndProc(Message);
}

// What the control does with a message before the usual routing; true when
// the message ends there.
bool TKAVX::Intercepted(TMessage& Message) {
    switch (Message.Msg) {
        case WM_KEYDOWN:
            return Message.WParam == VK_APPS && AppsKeyEnds(Message);
        case WM_RBUTTONDOWN:
            if (!DesignMode()) RequestContextMenu(Message);
            return false;
        case CM_PARENTFONTCHANGED:
            if (ParentFont()) AmbientChanged({DISPID_AMBIENT_FONT, DISPID_AMBIENT_FORECOLOR});
            return false;
        case CM_PARENTCOLORCHANGED:
            if (ParentColor()) AmbientChanged({DISPID_AMBIENT_BACKCOLOR});
            return false;
        default:
            return Message.Msg >= CN_BASE + WM_KEYDOWN && Message.Msg <= CN_BASE + WM_KEYDOWN + 8 &&
                   TranslatedByObject(Message);
    }
}

// The Apps key opens the control's own popup menu when it has one; without
// one it reaches the object only when the object's own menu is let through.
bool TKAVX::AppsKeyEnds(TMessage& Message) {
    if (PopupMenu()) {
        Message.Result = Perform(WM_CONTEXTMENU, Message.WParam, static_cast<LPARAM>(0xFFFFFFFF));
        return true;
    }
    return !standartMenu_;
}

// A right-button press asks for the context menu at once, at the screen point
// under the mouse.
void TKAVX::RequestContextMenu(TMessage& Message) {
    POINT At = PointFromLParam(Message.LParam);
    ClientToScreen(WindowHandle(), &At);
    Message.Result = Perform(WM_CONTEXTMENU, Message.WParam, LParamFromPoint(At));
}

// A reflected key message is offered to the in-place object as an accelerator.
bool TKAVX::TranslatedByObject(TMessage& Message) {
    if (!inPlaceActiveObject_) return false;
    MSG Key{};
    Key.hwnd = WindowHandle();
    Key.message = Message.Msg - CN_BASE;
    Key.wParam = Message.WParam;
    Key.lParam = Message.LParam;
    Key.time = static_cast<DWORD>(GetMessageTime());
    Key.pt = {kAcceleratorPoint, kAcceleratorPoint};
    if (inPlaceActiveObject_->TranslateAccelerator(&Key) != S_OK) return false;
    Message.Result = 1;
    return true;
}

void TKAVX::AmbientChanged(std::initializer_list<DISPID> Ids) {
    if (!flashControl_) return;
    for (DISPID Id : Ids) flashControl_->OnAmbientPropertyChange(Id);
}

// ---- the control's own handlers ----

void TKAVX::Dispatch(TMessage& Message) {
    if (Message.Msg == WM_INITMENUPOPUP) {
        TrimPopup(reinterpret_cast<HMENU>(Message.WParam));
        return;
    }
    if (!flashObject_) {
        DispatchBlank(Message);
        return;
    }
    switch (Message.Msg) {
        case WM_ERASEBKGND:
            DefaultHandler(Message);
            return;
        case WM_LBUTTONDOWN:
            LeftButtonDown(Message);
            return;
        case WM_RBUTTONDOWN:
            RightButtonDown(Message);
            return;
        case WM_MBUTTONDOWN:
            MiddleButtonDown(Message);
            return;
        case WM_LBUTTONDBLCLK:
            LeftDoubleClick(Message);
            return;
        case WM_RBUTTONDBLCLK:
            OtherDoubleClick(Message, TMouseButton::MbRight);
            return;
        case WM_MBUTTONDBLCLK:
            OtherDoubleClick(Message, TMouseButton::MbMiddle);
            return;
        case WM_MOUSEMOVE:
            DefaultHandler(Message);
            RaiseMouseMove(Message);
            return;
        case WM_LBUTTONUP:
            LeftButtonUp(Message);
            return;
        case WM_RBUTTONUP:
            RightButtonUp(Message);
            return;
        case WM_MBUTTONUP:
            DefaultHandler(Message);
            RaiseMouseUp(TMouseButton::MbMiddle, Message);
            return;
        case WM_CONTEXTMENU:
            ContextMenu(Message);
            return;
        case CM_DIALOGKEY:
            Mnemonic(Message);
            return;
        case CM_UIACTIVATE:
            UIActivate();
            return;
        case CM_UIDEACTIVATE:
            UIDeactivate();
            return;
        case CM_DOCWINDOWACTIVATE:
            // Only an MDI child form's control acts on it; forms here are never MDI children.
            return;
        default:
            TWinControl::Dispatch(Message);
    }
}

// Without an object the control paints itself blank and has no mnemonics.
void TKAVX::DispatchBlank(TMessage& Message) {
    if (Message.Msg == WM_PAINT)
        PaintBlank(Message);
    else if (Message.Msg != CM_DIALOGKEY)
        TWinControl::Dispatch(Message);
}

void TKAVX::LeftButtonDown(TMessage& Message) {
    SendCancelMode();
    DefaultHandler(Message);
    RaiseMouseDown(TMouseButton::MbLeft, Message);
}

void TKAVX::RightButtonDown(TMessage& Message) {
    if (standartMenu_) DefaultHandler(Message);
    RaiseMouseDown(TMouseButton::MbRight, Message);
}

void TKAVX::MiddleButtonDown(TMessage& Message) {
    RaiseMouseDown(TMouseButton::MbMiddle, Message);
    DefaultHandler(Message);
}

void TKAVX::LeftDoubleClick(TMessage& Message) {
    SendCancelMode();
    DefaultHandler(Message);
    SetMouseCapture(true);
    RaiseDblClick();
    RaiseMouseDown(TMouseButton::MbLeft, Message, ssDouble);
}

void TKAVX::OtherDoubleClick(TMessage& Message, TMouseButton Button) {
    DefaultHandler(Message);
    RaiseMouseDown(Button, Message, ssDouble);
}

void TKAVX::LeftButtonUp(TMessage& Message) {
    DefaultHandler(Message);
    SetMouseCapture(false);
    RECT Client = ClientRect();
    if (PtInRect(&Client, PointFromLParam(Message.LParam))) RaiseClick();
    RaiseMouseUp(TMouseButton::MbLeft, Message);
}

void TKAVX::RightButtonUp(TMessage& Message) {
    releasingRightButton_ = true;
    {
        ScopeExit Released([this] { releasingRightButton_ = false; });
        DefaultHandler(Message);
    }
    RaiseMouseUp(TMouseButton::MbRight, Message);
}

void TKAVX::ContextMenu(TMessage& Message) {
    // The press made its request already (RequestContextMenu); the one the
    // release makes would open the menu a second time.
    if (releasingRightButton_ && !DesignMode()) return;
    TWinControl::Dispatch(Message);
}

void TKAVX::Mnemonic(TMessage& Message) {
    if (CanFocus() && flashControl_) {
        CONTROLINFO Info{};
        Info.cb = sizeof(Info);
        if (flashControl_->GetControlInfo(&Info) == S_OK && Info.cAccel != 0) {
            MSG Key{};
            Key.hwnd = WindowHandle();
            Key.message = WM_KEYDOWN;
            Key.wParam = Message.WParam;
            Key.lParam = Message.LParam;
            WORD Command = 0;
            if (IsAccelerator(Info.hAccel, Info.cAccel, &Key, &Command)) {
                flashControl_->OnMnemonic(&Key);
                Message.Result = 1;
                return;
            }
        }
    }
    TWinControl::Dispatch(Message);
}

void TKAVX::UIActivate() {
    TForm* Form = ParentForm();
    if (!Form || Form->ActiveOleControl() != this) DoVerb(OLEIVERB_UIACTIVATE);
}

void TKAVX::UIDeactivate() {
    TForm* Form = ParentForm();
    if (Form && Form->ActiveOleControl() != this) return;
    if (inPlaceObject_) inPlaceObject_->UIDeactivate();
    if (Form && Form->ActiveControl() == this) {
        frameFace_.SetMenu(nullptr, nullptr, nullptr);
        MarkActiveInForm(false);
    }
}

void TKAVX::PaintBlank(TMessage& Message) {
    PAINTSTRUCT Paint{};
    HDC Dc = reinterpret_cast<HDC>(Message.WParam);
    bool Began = Dc == nullptr;
    if (Began) Dc = BeginPaint(WindowHandle(), &Paint);
    RECT Client = ClientRect();
    FillRect(Dc, &Client, GetSysColorBrush(COLOR_WINDOW));
    if (Began) EndPaint(WindowHandle(), &Paint);
}

// The Flash object's own popup menus lose their last four items.
void TKAVX::TrimPopup(HMENU Menu) {
    int Count = GetMenuItemCount(Menu);
    for (int Position = Count - 1; Position >= Count - 4 && Position >= 0; --Position)
        DeleteMenu(Menu, static_cast<UINT>(Position), MF_BYPOSITION);
}

bool TKAVX::PaletteChanged(bool Foreground) {
    if (HandleAllocated() && Foreground && defWndProc_ &&
        CallWindowProcW(defWndProc_, WindowHandle(), WM_QUERYNEWPALETTE, 0, 0) != 0)
        return true;
    return TWinControl::PaletteChanged(Foreground);
}

void TKAVX::DefaultHandler(TMessage& Message) {
    if (!flashObject_ || !HandleAllocated()) {
        TWinControl::DefaultHandler(Message);
        return;
    }
    try {
        if (Message.Msg == WM_SIZE) {
            DoVerb(OLEIVERB_INPLACEACTIVATE);
            return;
        }
        UINT Msg = Message.Msg;
        if (Msg >= CN_BASE && Msg < 0xC000) Msg -= kReflectedShift;
        Message.Result = CallWindowProcW(defWndProc_, WindowHandle(), Msg, Message.WParam, Message.LParam);
    } catch (...) {
        // The message keeps the result it had.
    }
}

}  // namespace tessaly
