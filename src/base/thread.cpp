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
    const std::function<void()>* Call;
    std::exception_ptr Error;
    HANDLE Done;
};

// Runs a queued call and releases its waiting caller; the request lives on
// the caller's stack and must not be touched after SetEvent.
void RunRequest(CallRequest* Request) {
    try {
        (*Request->Call)();
    } catch (...) {
        Request->Error = std::current_exception();
    }
    SetEvent(Request->Done);
}

LRESULT CALLBACK CallWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message != kCallMessage) return DefWindowProcW(Window, Message, WParam, LParam);
    RunRequest(reinterpret_cast<CallRequest*>(LParam));
    return 0;
}

HWND CallWindow() {
    TLockGuard Guard(g_callLock);
    return g_callWindow;
}

// Runs every call already queued to the window, so that no caller waits on a
// message that would otherwise be lost.
void RunQueuedCalls(HWND Window) {
    MSG Message;
    while (PeekMessageW(&Message, Window, kCallMessage, kCallMessage, PM_REMOVE)) {
        RunRequest(reinterpret_cast<CallRequest*>(Message.lParam));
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
        HWND Window = CallWindow();
        if (Window != nullptr) RunQueuedCalls(Window);
        DWORD Result = MsgWaitForMultipleObjects(1, &Handle, FALSE, INFINITE, QS_POSTMESSAGE);
        if (Result != WAIT_OBJECT_0 + 1) return;
    }
}

}  // namespace

void InitializeMainThread() {
    if (g_callWindow != nullptr) return;
    WNDCLASSEXW WindowClass{};
    WindowClass.cbSize = sizeof WindowClass;
    WindowClass.lpfnWndProc = CallWindowProc;
    WindowClass.hInstance = GetModuleHandleW(nullptr);
    WindowClass.lpszClassName = kCallWindowClass;
    RegisterClassExW(&WindowClass);  // may already exist after a FinalizeMainThread
    HWND Window = CreateWindowExW(0, kCallWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  WindowClass.hInstance, nullptr);
    if (Window == nullptr) RaiseLastOSError();
    g_mainThreadId = GetCurrentThreadId();
    TLockGuard Guard(g_callLock);
    g_callWindow = Window;
}

void FinalizeMainThread() {
    HWND Window = nullptr;
    {
        TLockGuard Guard(g_callLock);
        Window = std::exchange(g_callWindow, nullptr);
    }
    if (Window == nullptr) return;
    // Nothing can be posted any more; what was posted before still runs.
    RunQueuedCalls(Window);
    DestroyWindow(Window);
}

bool IsMainThread() { return GetCurrentThreadId() == g_mainThreadId; }

void RunOnMainThread(const std::function<void()>& Call) {
    if (IsMainThread()) {
        Call();
        return;
    }
    UniqueKernelHandle Done(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!Done) RaiseLastOSError();
    CallRequest Request{&Call, nullptr, Done.Get()};
    {
        TLockGuard Guard(g_callLock);
        if (g_callWindow == nullptr) throw Exception("No main thread to run the call on");
        if (!PostMessageW(g_callWindow, kCallMessage, 0, reinterpret_cast<LPARAM>(&Request))) RaiseLastOSError();
    }
    WaitForSingleObject(Done.Get(), INFINITE);
    if (Request.Error) std::rethrow_exception(Request.Error);
}

bool PumpMessagesUntil(const std::function<bool()>& Done, DWORD TimeoutMs) {
    const ULONGLONG Deadline = GetTickCount64() + TimeoutMs;
    for (;;) {
        MSG Message;
        while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
        if (Done()) return true;
        ULONGLONG Now = GetTickCount64();
        if (Now >= Deadline) return false;
        DWORD Slice = static_cast<DWORD>(Deadline - Now < 10 ? Deadline - Now : 10);
        MsgWaitForMultipleObjectsEx(0, nullptr, Slice, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void PreciseSleep(DWORD Milliseconds) {
    UniqueKernelHandle Timer(
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
    if (Timer) {
        LARGE_INTEGER Due;
        Due.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;  // relative, 100 ns units
        if (SetWaitableTimer(Timer.Get(), &Due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(Timer.Get(), INFINITE);
            return;
        }
    }
    // No high-resolution timer: raise the timer period for the wait, on an
    // event that nobody signals.
    UniqueKernelHandle Event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    bool Raised = timeBeginPeriod(1) == TIMERR_NOERROR;
    if (Event) {
        ResetEvent(Event.Get());
        WaitForSingleObject(Event.Get(), Milliseconds);
    } else {
        Sleep(Milliseconds);
    }
    if (Raised) timeEndPeriod(1);
}

TThread::~TThread() {
    if (handle_ != nullptr) {
        if (!FreeOnTerminate) WaitServingCalls(handle_);
        CloseHandle(handle_);
    }
}

void TThread::Start() {
    if (handle_ != nullptr) throw Exception("Thread already started");
    uintptr_t Handle = _beginthreadex(nullptr, kThreadStackSize, ThreadProc, this,
                                      CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (Handle == 0) RaiseLastOSError();
    handle_ = reinterpret_cast<HANDLE>(Handle);
    ResumeThread(handle_);
}

void TThread::WaitFor() {
    if (handle_ != nullptr && !FreeOnTerminate) WaitServingCalls(handle_);
}

unsigned __stdcall TThread::ThreadProc(void* Self) {
    auto* Thread = static_cast<TThread*>(Self);
    try {
        Thread->Execute();
    } catch (...) {
        Thread->FatalException = std::current_exception();
    }
    if (Thread->FreeOnTerminate) delete Thread;
    return 0;
}

}  // namespace tessaly
