#include "base/thread.h"

#include <process.h>
#include <timeapi.h>

#include "base/errors.h"
#include "base/handles.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tessaly {

namespace {

constexpr UINT kCallMessage = WM_APP + 0x5A1;
constexpr wchar_t kCallWindowClass[] = L"TessalyMainThreadCall";
// Reserved stack of each thread: streaming threads are many and shallow.
constexpr unsigned kThreadStackSize = 128 * 1024;

DWORD g_mainThreadId = 0;
HWND g_callWindow = nullptr;

struct CallRequest {
    const std::function<void()>* call;
    std::exception_ptr error;
    HANDLE done;
};

LRESULT CALLBACK CallWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kCallMessage) return DefWindowProcW(window, message, wParam, lParam);
    auto* request = reinterpret_cast<CallRequest*>(lParam);
    try {
        (*request->call)();
    } catch (...) {
        request->error = std::current_exception();
    }
    SetEvent(request->done);
    return 0;
}

}  // namespace

void InitializeMainThread() {
    if (g_callWindow != nullptr) return;
    g_mainThreadId = GetCurrentThreadId();
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = CallWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kCallWindowClass;
    RegisterClassExW(&windowClass);  // may already exist after a FinalizeMainThread
    g_callWindow = CreateWindowExW(0, kCallWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, nullptr);
    if (g_callWindow == nullptr) RaiseLastOSError();
}

void FinalizeMainThread() {
    if (g_callWindow != nullptr) DestroyWindow(g_callWindow);
    g_callWindow = nullptr;
}

bool IsMainThread() { return GetCurrentThreadId() == g_mainThreadId; }

void RunOnMainThread(const std::function<void()>& Call) {
    if (IsMainThread()) {
        Call();
        return;
    }
    if (g_callWindow == nullptr) throw Exception("No main thread to run the call on");
    UniqueKernelHandle done(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!done) RaiseLastOSError();
    CallRequest request{&Call, nullptr, done.Get()};
    if (!PostMessageW(g_callWindow, kCallMessage, 0, reinterpret_cast<LPARAM>(&request))) RaiseLastOSError();
    WaitForSingleObject(done.Get(), INFINITE);
    if (request.error) std::rethrow_exception(request.error);
}

bool PumpMessagesUntil(const std::function<bool()>& Done, DWORD TimeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + TimeoutMs;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (Done()) return true;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        DWORD slice = static_cast<DWORD>(deadline - now < 10 ? deadline - now : 10);
        MsgWaitForMultipleObjectsEx(0, nullptr, slice, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void PreciseSleep(DWORD Milliseconds) {
    UniqueKernelHandle timer(
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
    if (timer) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;  // relative, 100 ns units
        if (SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(timer.Get(), INFINITE);
            return;
        }
    }
    // No high-resolution timer: raise the timer period for the wait, on an
    // event that nobody signals.
    UniqueKernelHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
    if (event) {
        ResetEvent(event.Get());
        WaitForSingleObject(event.Get(), Milliseconds);
    } else {
        Sleep(Milliseconds);
    }
    if (raised) timeEndPeriod(1);
}

TThread::~TThread() {
    if (handle_ != nullptr) {
        if (!FreeOnTerminate) WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
    }
}

void TThread::Start() {
    if (handle_ != nullptr) throw Exception("Thread already started");
    uintptr_t handle = _beginthreadex(nullptr, kThreadStackSize, ThreadProc, this,
                                      CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) RaiseLastOSError();
    handle_ = reinterpret_cast<HANDLE>(handle);
    ResumeThread(handle_);
}

void TThread::WaitFor() {
    if (handle_ != nullptr && !FreeOnTerminate) WaitForSingleObject(handle_, INFINITE);
}

unsigned __stdcall TThread::ThreadProc(void* Self) {
    auto* thread = static_cast<TThread*>(Self);
    try {
        thread->Execute();
    } catch (...) {
        thread->FatalException = std::current_exception();
    }
    if (thread->FreeOnTerminate) delete thread;
    return 0;
}

}  // namespace tessaly
