// Threads: TThread (starts only when asked, may free itself when it ends) and
// the main-thread call that carries work from any thread to the main thread.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>

namespace tessaly {

// Makes the calling thread the main thread and creates the hidden message-only
// window that receives calls from other threads. Call once, early, on the main thread.
void InitializeMainThread();
// Destroys the hidden window; calls queued afterwards fail.
void FinalizeMainThread();
bool IsMainThread();

// Runs Call on the main thread: at once when called there, otherwise queued to
// the hidden window while the caller waits. It keeps working inside modal loops
// (message boxes, menus), which dispatch window messages. An exception thrown
// by Call is rethrown in the caller.
void RunOnMainThread(const std::function<void()>& Call);

// Dispatches messages on the calling thread until Done() holds or TimeoutMs
// passes; returns whether Done() held. For tests and for waiting on the main thread.
bool PumpMessagesUntil(const std::function<bool()>& Done, DWORD TimeoutMs);

// Waits about Milliseconds even when the timer tick is 15.6 ms: on a
// high-resolution waitable timer where there is one, otherwise with the
// system timer period raised for the wait.
void PreciseSleep(DWORD Milliseconds);

// A thread whose body is Execute. Nothing runs until Start. With
// FreeOnTerminate set, the object deletes itself on its own thread when Execute
// ends; otherwise its owner deletes it, which waits for the thread.
class TThread {
  public:
    TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    // Starts the thread; raises when the system cannot create it (the object
    // is then still the caller's).
    void Start();
    // Waits until Execute has ended; only for threads that do not free themselves.
    void WaitFor();

    bool FreeOnTerminate = false;
    // The error that ended Execute, if any; kept and never shown.
    std::exception_ptr FatalException;

  protected:
    virtual void Execute() = 0;
    // Runs Call on the main thread and waits for it (see RunOnMainThread).
    static void Synchronize(const std::function<void()>& Call) { RunOnMainThread(Call); }

  private:
    static unsigned __stdcall ThreadProc(void* Self);

    HANDLE handle_ = nullptr;
};

}  // namespace tessaly
