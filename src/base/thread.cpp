#include "base/thread.h"

#include <process.h>
#include <timeapi.h>

#include <atomic>
#include <utility>

#include "base/errors.h"
#include "base/handles.h"
#include "base/sync.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tessaly {

namespace {

constexpr UINT kCallMessage = WM_APP + 0x5A1;
constexpr wchar_t kCallWindowClass[] = L"TessalyMainThreadCall";
// Reserved stack of each thread: streaming threads are many and shallow.
constexpr unsigned kThreadStackSize = 128 * 1024;

std::atomic<DWORD> g_mainThreadId{0};
// Guards g_callWindow: a call is posted only while the window is known to
// live, and the window is taken away before its queue is drained.
TCriticalSection g_callLock;
HWND g_callWindow = nullptr;

struct CallRequest {
    const std::function<void()>* call;
    std::exception_ptr error;
    HANDLE done;
};

// Runs a queued call and releases its waiting caller; the request lives on
// the caller's stack and must not be touched after SetEvent.
void RunRequest(CallRequest* Request) {
    try {
        (*Request->call)();
    } catch (...) {
        Request->error = std::current_exception();
    }
    SetEvent(Request->done);
}

LRESULT CALLBACK CallWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kCallMessage) return DefWindowProcW(window, message, wParam, lParam);
    RunRequest(reinterpret_cast<CallRequest*>(lParam));
    return 0;
}

HWND CallWindow() {
    TLockGuard guard(g_callLock);
    return g_callWindow;
}

// Runs every call already queued to the window, so that no caller waits on a
// message that would otherwise be lost.
void RunQueuedCalls(HWND Window) {
    MSG message;
    while (PeekMessageW(&message, Window, kCallMessage, kCallMessage, PM_REMOVE)) {
        RunRequest(reinterpret_cast<CallRequest*>(message.lParam));
    }
}

// Waits for a handle; on the main thread, calls queued by other threads run
// meanwhile, so that a thread waited for can still finish its own calls.
void WaitServingCalls(HANDLE Handle) {
    if (!IsMainThread()) {
        WaitForSingleObject(Handle, INFINITE);
        return;
    }
    for (;;) {
        HWND window = CallWindow();
        if (window != nullptr) RunQueuedCalls(window);
        DWORD result = MsgWaitForMultipleObjects(1, &Handle, FALSE, INFINITE, QS_POSTMESSAGE);
        if (result != WAIT_OBJECT_0 + 1) return;
    }
}

}  // namespace

void InitializeMainThread() {
    if (g_callWindow != nullptr) return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = CallWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kCallWindowClass;
    RegisterClassExW(&windowClass);  // may already exist after a FinalizeMainThread
    HWND window = CreateWindowExW(0, kCallWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
    if (window == nullptr) RaiseLastOSError();
    g_mainThreadId = GetCurrentThreadId();
    TLockGuard guard(g_callLock);
    g_callWindow = window;
}

void FinalizeMainThread() {
    HWND window = nullptr;
    {
        TLockGuard guard(g_callLock);
        window = std::exchange(g_callWindow, nullptr);
    }
    if (window == nullptr) return;
    // Nothing can be posted any more; what was posted before still runs.
    RunQueuedCalls(window);
    DestroyWindow(window);
}

bool IsMainThread() { return GetCurrentThreadId() == g_mainThreadId; }

void RunOnMainThread(const std::function<void()>& Call) {
    if (IsMainThread()) {
        Call();
        return;
    }
    UniqueKernelHandle done(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!done) RaiseLastOSError();
    CallRequest request{&Call, nullptr, done.Get()};
    {
        TLockGuard guard(g_callLock);
        if (g_callWindow == nullptr) throw Exception("No main thread to run the call on");
        if (!PostMessageW(g_callWindow, kCallMessage, 0, reinterpret_cast<LPARAM>(&request))) RaiseLastOSError();
    }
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
        if (!FreeOnTerminate) WaitServingCalls(handle_);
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
    if (handle_ != nullptr && !FreeOnTerminate) WaitServingCalls(handle_);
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
