#include "ui/application.h"

#include <ole2.h>

#include "base/errors.h"
#include "base/strings.h"
#include "ui/control.h"
#include "ui/form.h"
#include "ui/messages.h"

namespace tessaly {

TApplication* g_application = nullptr;

TApplication::TApplication() : TComponent(nullptr) { g_application = this; }

TApplication::~TApplication() {
    DestroyComponents();
    if (oleInitialized_) OleUninitialize();
    if (g_application == this) g_application = nullptr;
}

void TApplication::Initialize() {
    if (oleInitialized_) return;
    OleCheck(OleInitialize(nullptr));
    oleInitialized_ = true;
}

void TApplication::Run() {
    if (mainForm_) mainForm_->Show();
    while (!terminated_) HandleMessage();
}

bool TApplication::HandleMessage() {
    MSG Message;
    BOOL Got = GetMessageW(&Message, nullptr, 0, 0);
    if (Got == 0) terminated_ = true;
    if (Got > 0) Process(Message);
    return !terminated_;
}

void TApplication::ProcessMessages() {
    MSG Message;
    while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
        if (Message.message == WM_QUIT) {
            terminated_ = true;
            return;
        }
        Process(Message);
    }
}

void TApplication::Process(const MSG& Message) {
    if (IsKeyMsg(Message)) return;
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
}

void TApplication::Terminate() { PostQuitMessage(0); }

bool TApplication::IsKeyMsg(const MSG& Message) {
    if (Message.message < WM_KEYDOWN || Message.message > WM_KEYDOWN + 8) return false;
    HWND Window = GetCapture();
    if (!Window) {
        Window = Message.hwnd;
        while (Window && !FindControl(Window)) Window = GetParent(Window);
    }
    if (!Window) return false;
    return SendMessageW(Window, CN_BASE + Message.message, Message.wParam, Message.lParam) != 0;
}

int TApplication::MessageBox(const std::wstring& Text, const std::wstring& Caption, UINT Flags) {
    HWND Owner = mainForm_ && mainForm_->HandleAllocated() ? mainForm_->WindowHandle() : nullptr;
    return ::MessageBoxW(Owner, Text.c_str(), Caption.c_str(), Flags);
}

void TApplication::HandleException(TObject& Sender, std::exception_ptr Error) {
    if (OnException) {
        try {
            OnException(Sender, Error);
        } catch (...) {
            // A handler that fails itself has nobody left to tell.
        }
        return;
    }
    std::string Text = "Unknown error";
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& Known) {
        Text = Known.what();
    } catch (...) {
    }
    MessageBox(AnsiToWide(Text), L"Error", MB_OK | MB_ICONSTOP);
}

void TApplication::FormDestroyed(TForm* Form) {
    if (mainForm_ == Form) mainForm_ = nullptr;
}

}  // namespace tessaly
