// TForm: a top-level window that holds controls: its active and UI-active
// controls, Unicode caption, position, opacity, state, icon and events.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ui/control.h"

namespace tessaly {

enum class TWindowState { WsNormal, WsMaximized };
enum class TPosition { PoDesigned, PoScreenCenter };

// Forms here are never MDI forms nor MDI children and have no main menu.
class TForm : public TWinControl {
  public:
    explicit TForm(TComponent* Owner);
    ~TForm() override;

    const std::wstring& Caption() const { return caption_; }
    void SetCaption(const std::wstring& Caption);

    // The control that has (or last had) the focus in this form.
    TWinControl* ActiveControl() const { return activeControl_; }
    void SetActiveControl(TWinControl* Control);
    // The control whose OLE object is UI-active; kept by that control.
    TWinControl* ActiveOleControl() const { return activeOleControl_; }
    void SetActiveOleControl(TWinControl* Control) { activeOleControl_ = Control; }

    bool AlphaBlend() const { return alphaBlend_; }
    void SetAlphaBlend(bool AlphaBlend);
    uint8_t AlphaBlendValue() const { return alphaBlendValue_; }
    void SetAlphaBlendValue(uint8_t Value);
    TWindowState WindowState() const { return windowState_; }
    void SetWindowState(TWindowState State);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition Position) { position_ = Position; }

    void SetVisible(bool Visible) override;
    // Makes the window, raises OnShow, places it (centred on the first show
    // when asked) and shows it in its window state.
    void Show();
    // The main form ends the application's loop; any other form hides.
    void Close();

    TNotifyEvent OnCreate, OnShow;
    // Raises OnCreate; an exception goes to the application's handler.
    void DoCreate();

    // Bookkeeping of the focus: a control of this form received it. A
    // UI-active OLE control other than Control is told to deactivate.
    void SetFocusedControl(TWinControl* Control);
    // A control leaves the form (deleted or moved): no slot keeps it.
    void ControlRemoved(TWinControl* Control);
    // Tells the active control (unless it is Sender) to leave modes such as capture.
    void SendCancelMode(TWinControl* Sender);

  protected:
    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;
    void Dispatch(TMessage& Message) override;

  private:
    void ApplyAlphaBlend();
    void FocusActiveControl();

    std::wstring caption_;
    TWinControl* activeControl_ = nullptr;
    TWinControl* activeOleControl_ = nullptr;
    bool alphaBlend_ = false;
    uint8_t alphaBlendValue_ = 255;
    TWindowState windowState_ = TWindowState::WsNormal;
    TPosition position_ = TPosition::PoDesigned;
    bool shown_ = false;
};

}  // namespace tessaly
