/*
 * Implements the top-level form, an overlapped window without a parent that carries the
 * executable's first icon group in the large and small system sizes. Setters store their value
 * first and touch the window only when a handle is allocated, so they work before the window is
 * made, and CreateWnd applies what was stored. Show makes the handle, raises OnShow, centres the
 * form on its first show and then shows it in the stored state. Close either ends the application
 * loop or hides the form. Controls keep the active and UI-active OLE slots current through
 * SetFocusedControl and ControlRemoved, and Dispatch sends activation and focus on to the active
 * control.
 */
#include "ui/form.h"

#include <string>

#include "ui/application.h"

namespace tessaly {
namespace {

// A name is an integer identifier or a string that lives only during the enumeration.
BOOL CALLBACK TakeFirstName(HMODULE, LPCWSTR, LPWSTR Name, LONG_PTR Found) {
    *reinterpret_cast<std::wstring*>(Found) =
        IS_INTRESOURCE(Name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(Name)) : std::wstring(Name);
    // Returning FALSE stops the enumeration after the first name, so Found holds only that one; an
    // integer identifier becomes '#' plus its decimal value, a string form that resource loading
    // accepts as a name.
    return FALSE;
}

// The executable's main icon: its first icon group.
HICON MainIcon(int Size) {
    HMODULE Module = GetModuleHandleW(nullptr);
    std::wstring First;
    EnumResourceNamesW(Module, MAKEINTRESOURCEW(14), &TakeFirstName,  // RT_GROUP_ICON
                       reinterpret_cast<LONG_PTR>(&First));
    // A module without an icon group leaves First empty, and the form gets no icon.
    if (First.empty()) return nullptr;
    // LR_SHARED loads a system-shared icon at Size by Size, which is not destroyed here.
    return static_cast<HICON>(LoadImageW(Module, First.c_str(), IMAGE_ICON, Size, Size, LR_SHARED));
}

}  // namespace

TForm::TForm(TComponent* Owner) : TWinControl(Owner) {
    // A form starts hidden, with the button face colour instead of the base's window colour, and
    // keeps its own font instead of following a parent.
    StoreVisible(false);
    SetColor(clBtnFace);
    SetParentFont(false);
}

TForm::~TForm() {
    // The controls go while the form is still whole: they look it up on the way.
    DestroyComponents();
    // Once the controls are gone, the window goes, and the application is told last.
    DestroyHandle();
    if (g_application) g_application->FormDestroyed(this);
}

void TForm::SetCaption(const std::wstring& Caption) {
    caption_ = Caption;
    if (HandleAllocated()) SetWindowTextW(WindowHandle(), caption_.c_str());
}

void TForm::SetActiveControl(TWinControl* Control) {
    activeControl_ = Control;
    // The focus moves at once only while this form's window is the active one; otherwise
    // WM_ACTIVATE focuses the control later.
    if (Control && HandleAllocated() && GetActiveWindow() == WindowHandle()) FocusActiveControl();
}

void TForm::SetAlphaBlend(bool AlphaBlend) {
    alphaBlend_ = AlphaBlend;
    ApplyAlphaBlend();
}

void TForm::SetAlphaBlendValue(uint8_t Value) {
    alphaBlendValue_ = Value;
    ApplyAlphaBlend();
}

void TForm::ApplyAlphaBlend() {
    if (!HandleAllocated()) return;
    HWND Window = WindowHandle();
    // Turning blending on adds WS_EX_LAYERED and sets one constant alpha (255 is opaque); turning
    // it off removes the style only when it is present.
    LONG ExStyle = GetWindowLongW(Window, GWL_EXSTYLE);
    if (alphaBlend_) {
        SetWindowLongW(Window, GWL_EXSTYLE, ExStyle | WS_EX_LAYERED);
        SetLayeredWindowAttributes(Window, 0, alphaBlendValue_, LWA_ALPHA);
    } else if (ExStyle & WS_EX_LAYERED) {
        SetWindowLongW(Window, GWL_EXSTYLE, ExStyle & ~WS_EX_LAYERED);
    }
}

void TForm::SetWindowState(TWindowState State) {
    windowState_ = State;
    // A hidden or not yet created form takes the stored state on its next Show.
    if (HandleAllocated() && Visible())
        ShowWindow(WindowHandle(), State == TWindowState::WsMaximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
}

void TForm::CreateParams(TCreateParams& Params) {
    TWinControl::CreateParams(Params);
    Params.Caption = caption_;
    // Parent is cleared even when the form has a parent control, so the window is always
    // top-level; WS_CLIPCHILDREN keeps the form's painting off its children.
    Params.Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    Params.Parent = nullptr;
}

void TForm::CreateWnd() {
    TWinControl::CreateWnd();
    HWND Window = WindowHandle();
    // Both sizes come from the same icon group, each at the system metric for that size.
    if (HICON Big = MainIcon(GetSystemMetrics(SM_CXICON)))
        SendMessageW(Window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Big));
    if (HICON Small = MainIcon(GetSystemMetrics(SM_CXSMICON)))
        SendMessageW(Window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(Small));
    // Runs after the base has set the handle, since the layered style needs an existing window.
    ApplyAlphaBlend();
}

void TForm::SetVisible(bool Visible) {
    if (Visible) {
        Show();
        return;
    }
    // Hiding stores the state first, so a form without a window stays hidden when one is made.
    StoreVisible(false);
    if (HandleAllocated()) ShowWindow(WindowHandle(), SW_HIDE);
}

void TForm::Show() {
    HandleNeeded();
    StoreVisible(true);
    if (OnShow) OnShow(*this);
    if (!HandleAllocated()) return;  // OnShow may have closed the form for good
    // Centring happens on the first show only, so a form shown again keeps its place; a form 400
    // wide on a 1920-wide screen gets Left (1920 - 400) / 2 = 760.
    if (!shown_ && position_ == TPosition::PoScreenCenter)
        SetBounds((GetSystemMetrics(SM_CXSCREEN) - Width()) / 2, (GetSystemMetrics(SM_CYSCREEN) - Height()) / 2,
                  Width(), Height());
    shown_ = true;
    if (!Visible()) return;  // OnShow closed it
    ShowWindow(WindowHandle(), windowState_ == TWindowState::WsMaximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
}

void TForm::Close() {
    // The main form does not hide: Terminate ends the loop instead.
    if (g_application && g_application->MainForm() == this)
        g_application->Terminate();
    else
        SetVisible(false);
}

void TForm::DoCreate() {
    if (!OnCreate) return;
    try {
        OnCreate(*this);
    } catch (...) {
        // Without an application the exception goes on to the caller; otherwise it is reported and
        // swallowed.
        if (!g_application) throw;
        g_application->HandleException(*this, std::current_exception());
    }
}

void TForm::SetFocusedControl(TWinControl* Control) {
    if (activeOleControl_ && Control != activeOleControl_) activeOleControl_->Perform(CM_UIDEACTIVATE, 0, 0);
    // The form itself is never stored as its own active control.
    if (Control != this) activeControl_ = Control;
}

void TForm::ControlRemoved(TWinControl* Control) {
    if (activeControl_ == Control) activeControl_ = nullptr;
    if (activeOleControl_ == Control) activeOleControl_ = nullptr;
}

void TForm::SendCancelMode(TWinControl* Sender) {
    if (activeControl_ && activeControl_ != Sender)
        activeControl_->Perform(CM_CANCELMODE, 0, reinterpret_cast<LPARAM>(Sender));
}

// The focus goes to the active control (the first one that takes it when
// none is set yet), which is then told that its form became active.
void TForm::FocusActiveControl() {
    // Only direct children are searched, in the order of Controls; the first tab stop that can
    // take the focus stays the active control.
    if (!activeControl_)
        for (TWinControl* Control : Controls())
            if (Control->TabStop() && Control->CanFocus()) {
                activeControl_ = Control;
                break;
            }
    // A control without a window is skipped, so no window is created here.
    if (!activeControl_ || !activeControl_->HandleAllocated()) return;
    TWinControl* Control = activeControl_;
    ::SetFocus(Control->WindowHandle());
    // CM_UIACTIVATE is sent only when SetFocus actually gave the control the focus.
    if (GetFocus() == Control->WindowHandle()) Control->Perform(CM_UIACTIVATE, 0, 0);
}

void TForm::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case WM_ACTIVATE:
            // HIWORD of WParam is nonzero for a minimised form, which takes the default path. When
            // an active control exists it now has the focus, and the default handling, which would
            // focus the form, is skipped.
            if (LOWORD(Message.WParam) != WA_INACTIVE && !HIWORD(Message.WParam)) {
                FocusActiveControl();
                if (activeControl_) return;
            }
            TWinControl::Dispatch(Message);
            return;
        case WM_SETFOCUS:
            // Never makes a window: focus comes back here while a control's window goes.
            if (activeControl_ && activeControl_->HandleAllocated() && activeControl_->CanFocus()) {
                ::SetFocus(activeControl_->WindowHandle());
                return;
            }
            TWinControl::Dispatch(Message);
            return;
        case WM_CLOSE:
            // WM_CLOSE never reaches DefaultHandler, so the system does not destroy the window
            // here.
            Close();
            return;
        default:
            TWinControl::Dispatch(Message);
    }
}

}  // namespace tessaly
