// TWinControl: a control with a window of its own (made on demand) or adopted
// from someone else, its message path and what forms and the loop ask of it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/component.h"
#include "ui/graphics.h"
#include "ui/messages.h"

namespace tessaly {

class TForm;
class TPopupMenu;

enum class TAlign { AlNone, AlClient };
enum class TMouseButton { MbLeft, MbRight, MbMiddle };

// Shift state of a mouse event: from the message's key flags, the Alt key's
// state at that moment, and whether the message is a double-click.
using TShiftState = uint8_t;
inline constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64;
TShiftState KeysToShiftState(WPARAM Keys);

// Control style flags.
inline constexpr uint32_t csCaptureMouse = 1;  // a left-button press captures the mouse
inline constexpr uint32_t csClickEvents = 2;   // a release inside raises OnClick
inline constexpr uint32_t csDoubleClicks = 4;  // double-clicks arrive as such, not as presses
inline constexpr uint32_t csNoStdEvents = 8;   // the base raises no mouse events of its own

using TNotifyEvent = std::function<void(TObject& Sender)>;
using TMouseEvent = std::function<void(TObject& Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject& Sender, TShiftState Shift, int X, int Y)>;

// What CreateWnd hands to CreateWindowEx.
struct TCreateParams {
    std::wstring Caption;
    DWORD Style = 0;
    DWORD ExStyle = 0;
    int X = 0, Y = 0, Width = 0, Height = 0;
    HWND Parent = nullptr;
};

// Main thread only. Messages take the path WndProc -> Dispatch (a handler by
// message) -> DefaultHandler, which hands them to DefWndProc.
class TWinControl : public TComponent {
  public:
    explicit TWinControl(TComponent* Owner);
    ~TWinControl() override;

    // ---- parent and window ----
    TWinControl* Parent() const { return parent_; }
    // Moves the control under Parent (or none). A control whose new parent
    // has a window gets its own at once; one without parent loses its window.
    virtual void SetParent(TWinControl* Parent);
    // The window to create in when there is no parent control.
    HWND ParentWindow() const { return parentWindow_; }
    void SetParentWindow(HWND Window);
    // The parent control's window, or ParentWindow without parent control (may be 0).
    HWND ParentHandle() const;
    const std::vector<TWinControl*>& Controls() const { return controls_; }

    // The window, created on demand (raises when that fails).
    HWND Handle();
    HWND WindowHandle() const { return handle_; }
    bool HandleAllocated() const { return handle_ != nullptr; }
    void HandleNeeded();
    // The children's windows go first, then this one's (DestroyWindowHandle).
    void DestroyHandle();
    void RecreateWnd();

    // Sends a message straight into WndProc and returns its result.
    LRESULT Perform(UINT Msg, WPARAM WParam, LPARAM LParam);

    // ---- bounds (in the parent's client coordinates) ----
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    RECT BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
    virtual void SetBounds(int Left, int Top, int Width, int Height);
    void SetWidth(int Width) { SetBounds(left_, top_, Width, height_); }
    void SetHeight(int Height) { SetBounds(left_, top_, width_, Height); }
    RECT ClientRect() const;
    TAlign Align() const { return align_; }
    void SetAlign(TAlign Align);

    // ---- state ----
    bool Visible() const { return visible_; }
    virtual void SetVisible(bool Visible);
    uint32_t ControlStyle() const { return controlStyle_; }
    void SetControlStyle(uint32_t Style) { controlStyle_ = Style; }
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool TabStop) { tabStop_ = TabStop; }
    // Visible and enabled, up to the top.
    bool CanFocus() const;
    bool Focused() const;
    void SetFocus();
    bool MouseCapture() const;
    void SetMouseCapture(bool Capture);
    // The outermost parent control when that is a form.
    TForm* ParentForm() const;

    // ---- font and colour (taken from the parent while ParentFont / ParentColor) ----
    const TFont& Font() const { return font_; }
    void SetFont(const TFont& Font);  // clears ParentFont
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool ParentFont);
    TColor Color() const { return color_; }
    void SetColor(TColor Color);  // clears ParentColor
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool ParentColor);

    TPopupMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(TPopupMenu* Menu) { popupMenu_ = Menu; }

    TMouseEvent OnMouseDown, OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TNotifyEvent OnClick, OnDblClick;

  protected:
    // Makes the window (from CreateParams, with the framework's window
    // procedure) and sets Handle; a derived class may adopt one instead.
    virtual void CreateWnd();
    virtual void CreateParams(TCreateParams& Params);
    // Lets the window go; the base destroys it.
    virtual void DestroyWindowHandle();

    virtual void WndProc(TMessage& Message);
    // The handler by message; what has none goes to DefaultHandler.
    virtual void Dispatch(TMessage& Message);
    // Hands the message to DefWndProc.
    virtual void DefaultHandler(TMessage& Message);

    // The window procedure the framework's windows run and adopted windows are
    // subclassed with. The first message after SubclassForeignWindow attaches.
    void SubclassForeignWindow(HWND Window);
    // Forgets the window without destroying it; its procedure stays as it is.
    void DetachHandle();

    // Pieces of the base's handling that derived handlers reuse.
    void SendCancelMode();
    void RaiseMouseDown(TMouseButton Button, const TMessage& Message, TShiftState Extra = 0);
    void RaiseMouseUp(TMouseButton Button, const TMessage& Message);
    void RaiseMouseMove(const TMessage& Message);
    void RaiseClick();
    void RaiseDblClick();
    // The palette notification (WM_QUERYNEWPALETTE in the foreground,
    // WM_PALETTECHANGED in the background), passed to the children: true when
    // a palette was realised.
    virtual bool PaletteChanged(bool Foreground);
    virtual void FontChanged();
    void Realign();
    void StoreVisible(bool Visible) { visible_ = Visible; }

    WNDPROC defWndProc_ = nullptr;

  private:
    static LRESULT CALLBACK WindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);
    void Attach(HWND Window);
    void UpdateBoundsFromWindow();
    void NotifyChildren(UINT Msg);
    void HandleContextMenu(TMessage& Message);
    void HandleKeyNotification(TMessage& Message);
    void HandleMouse(TMessage& Message);

    TWinControl* parent_ = nullptr;
    HWND parentWindow_ = nullptr;
    std::vector<TWinControl*> controls_;
    HWND handle_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    TAlign align_ = TAlign::AlNone;
    bool visible_ = true;
    uint32_t controlStyle_ = csCaptureMouse | csClickEvents | csDoubleClicks;
    bool tabStop_ = false;
    bool clicked_ = false;
    TFont font_;
    bool parentFont_ = true;
    TColor color_ = clWindow;
    bool parentColor_ = true;
    TPopupMenu* popupMenu_ = nullptr;
};

// The control a window belongs to (made by it or adopted), or null.
TWinControl* FindControl(HWND Window);

// A popup menu that a control shows on a context-menu request. Handle is the
// menu the caller builds; the chosen command goes to OnCommand.
class TPopupMenu : public TComponent {
  public:
    explicit TPopupMenu(TComponent* Owner);
    ~TPopupMenu() override;

    HMENU Handle() const { return menu_; }
    bool AutoPopup = true;
    std::function<void(TObject& Sender, UINT Command)> OnCommand;
    // Shows the menu at a screen point, owned by Owner's window.
    void Popup(HWND Owner, int X, int Y);

  private:
    HMENU menu_;
};

}  // namespace tessaly
