/*
 * Runs a timer on a hidden message-only window of a class registered once per process, with the
 * TTimer pointer kept in the window's user data so the static window procedure can find it. Each
 * setter stores its value and calls Update.
 */
#include "ui/timer.h"

#include <utility>

#include "base/errors.h"
#include "ui/application.h"

namespace tessaly {
namespace {

constexpr wchar_t kTimerClass[] = L"TessalyTimer";
constexpr UINT_PTR kTimerId = 1;

}  // namespace

TTimer::TTimer(TComponent* Owner) : TComponent(Owner) {
    static bool g_registered = false;
    if (!g_registered) {
        WNDCLASSEXW Class{};
        Class.cbSize = sizeof(Class);
        Class.lpfnWndProc = &TTimer::WindowProc;
        Class.hInstance = GetModuleHandleW(nullptr);
        Class.lpszClassName = kTimerClass;
        // A class registered already, by another path, is accepted.
        if (!RegisterClassExW(&Class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) RaiseLastOSError();
        g_registered = true;
    }
    window_ = CreateWindowExW(0, kTimerClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
    if (!window_) RaiseLastOSError();
    // The user data is set before any timer can start, so every WM_TIMER finds its object.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TTimer::~TTimer() {
    KillTimer(window_, kTimerId);
    DestroyWindow(window_);
}

void TTimer::SetInterval(UINT Milliseconds) {
    interval_ = Milliseconds;
    Update();
}

void TTimer::SetEnabled(bool Enabled) {
    enabled_ = Enabled;
    Update();
}

void TTimer::SetOnTimer(TNotifyEvent Handler) {
    onTimer_ = std::move(Handler);
    Update();
}

void TTimer::Update() {
    // Killing first means that any change restarts the count; the timer runs only when enabled,
    // with a nonzero interval and a handler.
    KillTimer(window_, kTimerId);
    if (enabled_ && interval_ > 0 && onTimer_ && !SetTimer(window_, kTimerId, interval_, nullptr)) RaiseLastOSError();
}

LRESULT CALLBACK TTimer::WindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
    if (Msg != WM_TIMER || WParam != kTimerId) return DefWindowProcW(Window, Msg, WParam, LParam);
    auto* Self = reinterpret_cast<TTimer*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (!Self || !Self->onTimer_) return 0;
    try {
        Self->onTimer_(*Self);
    } catch (...) {
        // Handler exceptions never leave the window procedure; without an application they are
        // dropped.
        if (g_application) g_application->HandleException(*Self, std::current_exception());
    }
    return 0;
}

}  // namespace tessaly
