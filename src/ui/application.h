// TApplication: OLE on the main thread, the forms it owns, the message loop
// (keyboard messages offered to the focused control first), the exception
// handler of event handlers, and message boxes owned by the application.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "ui/component.h"

namespace tessaly {

class TForm;

using TExceptionEvent = std::function<void(TObject& Sender, std::exception_ptr Error)>;

// Main thread only; one at a time, reachable as Application while it lives.
class TApplication : public TComponent {
  public:
    TApplication();
    ~TApplication() override;

    // OleInitialize for this thread (in-place activation and menus need OLE);
    // raises when it fails. Undone when the application goes.
    void Initialize();

    // Makes a form owned by the application and raises its OnCreate; the first
    // form made becomes the main form.
    template <typename Form, typename... Args>
    Form* CreateForm(Args&&... Arguments) {
        auto* Made = new Form(this, std::forward<Args>(Arguments)...);
        if (!mainForm_) mainForm_ = Made;
        Made->DoCreate();
        return Made;
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and runs the loop until Terminate.
    void Run();
    // Waits for one message and handles it; false once the loop is to end.
    bool HandleMessage();
    // Handles the messages waiting, without waiting.
    void ProcessMessages();
    // Ends the loop (a quit message, so modal loops end too).
    void Terminate();
    bool Terminated() const { return terminated_; }

    // A message box owned by the main form's window (or by none without one).
    int MessageBox(const std::wstring& Text, const std::wstring& Caption, UINT Flags);

    // Every exception that escapes an event handler or a window message comes
    // here: to OnException when set, otherwise its text is shown in a box.
    TExceptionEvent OnException;
    void HandleException(TObject& Sender, std::exception_ptr Error);

    // Offers keyboard message 0x100..0x108 to the control of its window (or
    // of the nearest parent window that has one) as CN_BASE + message; true
    // when the control answered non-zero and the message is not to be dispatched.
    bool IsKeyMsg(const MSG& Message);

    // Called by a form that goes.
    void FormDestroyed(TForm* Form);

  private:
    void Process(const MSG& Message);

    bool oleInitialized_ = false;
    bool terminated_ = false;
    TForm* mainForm_ = nullptr;
};

// The application while it lives, otherwise null.
extern TApplication* g_application;

}  // namespace tessaly
