/*
 * Tests calls made with RunOnMainThread and the TThread class that runs Execute on its own thread.
 * Workers built from FunctionThread post lambdas to the main thread while the test thread pumps
 * messages, sits in a modal message box, waits on a thread, or tears the machinery down with
 * FinalizeMainThread and restores it with InitializeMainThread. Self-freeing threads report
 * deletion through a shared atomic counter, which the test waits on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "base/handles.h"
#include "base/thread.h"

namespace tessaly {
namespace {

// A thread that runs a function; tells the test when it has been deleted.
class FunctionThread : public TThread {
  public:
    // Deleted may be null when the test does not care about deletion; the destructor checks for
    // that.
    FunctionThread(std::function<void()> Body, std::atomic<int>* Deleted) : body_(std::move(Body)), deleted_(Deleted) {}
    ~FunctionThread() override {
        if (deleted_) ++*deleted_;
    }

  protected:
    void Execute() override { body_(); }

  private:
    std::function<void()> body_;
    std::atomic<int>* deleted_;
};

TEST(MainThreadCall, RunsAtOnceOnTheMainThread) {
    bool Ran = false;
    // From the main thread the call runs inline, so Ran is already true on return without any
    // message pumping.
    RunOnMainThread([&] { Ran = true; });
    EXPECT_TRUE(Ran);
    EXPECT_TRUE(IsMainThread());
}

TEST(MainThreadCall, ManyThreadsAtOnceAllRunOnTheMainThreadInOrder) {
    constexpr int kThreads = 24;
    constexpr int kCalls = 40;
    std::atomic<int> Deleted{0};
    std::atomic<int> OffMain{0};
    std::vector<std::vector<int>> Seen(kThreads);  // touched only on the main thread
    for (int T = 0; T < kThreads; ++T) {
        auto* Thread = new FunctionThread(
            [T, &Seen, &OffMain] {
                for (int I = 0; I < kCalls; ++I) {
                    RunOnMainThread([&, I] {
                        if (!IsMainThread()) ++OffMain;
                        Seen[T].push_back(I);
                    });
                }
            },
            &Deleted);
        // These threads delete themselves, so the test waits on the Deleted count rather than on
        // the objects.
        Thread->FreeOnTerminate = true;
        Thread->Start();
    }
    // Only the pumping here lets the main thread run the queued calls; each worker is blocked
    // until its call has run.
    ASSERT_TRUE(PumpMessagesUntil([&] { return Deleted == kThreads; }, 30000));
    EXPECT_EQ(OffMain, 0);
    for (int T = 0; T < kThreads; ++T) {
        ASSERT_EQ(Seen[T].size(), static_cast<size_t>(kCalls));
        for (int I = 0; I < kCalls; ++I) EXPECT_EQ(Seen[T][I], I);
    }
}

TEST(MainThreadCall, ExceptionReachesTheCallingThread) {
    std::string Message;
    FunctionThread Thread(
        [&] {
            try {
                RunOnMainThread([] { throw EReadError("read failed on main"); });
            } catch (const EReadError& Error) {
                Message = Error.what();
            }
        },
        nullptr);
    Thread.Start();
    // The worker stays blocked until the main thread runs its call, so messages must be pumped
    // before WaitFor.
    ASSERT_TRUE(PumpMessagesUntil([&] { return !Message.empty(); }, 10000));
    Thread.WaitFor();
    EXPECT_EQ(Message, "read failed on main");
}

BOOL CALLBACK CloseMessageBox(HWND Window, LPARAM) {
    wchar_t ClassName[16];
    // MessageBoxW creates a window of the standard dialog class "#32770"; any other window of the
    // main thread is left alone.
    if (GetClassNameW(Window, ClassName, 16) && std::wstring(ClassName) == L"#32770") {
        PostMessageW(Window, WM_COMMAND, IDOK, 0);
    }
    return TRUE;
}

TEST(MainThreadCall, KeepsWorkingInsideAModalLoop) {
    constexpr int kCalls = 50;
    std::atomic<int> Done{0};
    std::atomic<bool> Finished{false};
    int RanOnMain = 0;
    DWORD MainId = GetCurrentThreadId();
    FunctionThread Thread(
        [&] {
            // These calls arrive while the main thread is inside MessageBoxW, so they run only if
            // its modal loop dispatches them.
            for (int I = 0; I < kCalls; ++I) RunOnMainThread([&] { RanOnMain += IsMainThread() ? 1 : 0; });
            ++Done;
            // Dismiss the box from the main thread, once it exists.
            while (true) {
                RunOnMainThread([&] { EnumThreadWindows(MainId, CloseMessageBox, 0); });
                // Done reaches 2 only after MessageBoxW returns, so the close request is repeated
                // until the box has existed and been dismissed.
                if (Done == 2) break;
                Sleep(20);
            }
            Finished = true;
        },
        nullptr);
    Thread.Start();
    MessageBoxW(nullptr, L"The main thread is in a modal loop", L"Test", MB_OK);
    Done = 2;
    ASSERT_TRUE(PumpMessagesUntil([&] { return Finished.load(); }, 10000));
    Thread.WaitFor();
    EXPECT_EQ(RanOnMain, kCalls);
}

TEST(MainThreadCall, CallsQueuedWhenTheWindowGoesAwayStillRunAndLaterOnesFail) {
    constexpr int kThreads = 4;
    // Manual-reset, so the event stays signalled once any worker has set it.
    UniqueKernelHandle Posting(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueKernelHandle Ended(CreateSemaphoreW(nullptr, 0, kThreads, nullptr));
    std::atomic<int> Ran{0}, Refused{0}, LaterRefused{0};
    for (int T = 0; T < kThreads; ++T) {
        auto* Thread = new FunctionThread(
            [&] {
                auto Call = [](std::atomic<int>& Failures, const std::function<void()>& Body) {
                    try {
                        RunOnMainThread(Body);
                    } catch (const Exception&) {
                        ++Failures;
                    }
                };
                SetEvent(Posting.Get());
                // The first call either ran because it was queued before finalization or was
                // refused; the two counts together must equal kThreads.
                Call(Refused, [&] { ++Ran; });
                // This call is made after finalization, so every thread must see it refused.
                Call(LaterRefused, [] {});
                ReleaseSemaphore(Ended.Get(), 1, nullptr);
            },
            nullptr);
        Thread->FreeOnTerminate = true;
        Thread->Start();
    }
    // Let calls reach the queue while the main thread serves nothing.
    WaitForSingleObject(Posting.Get(), INFINITE);
    Sleep(200);
    // Nothing has been pumped since the workers started, so each queued call must either run here
    // or be refused, never left waiting.
    FinalizeMainThread();
    int EndedCount = 0;
    while (EndedCount < kThreads && WaitForSingleObject(Ended.Get(), 5000) == WAIT_OBJECT_0) ++EndedCount;
    // Restores the main-thread machinery so later tests can use it.
    InitializeMainThread();
    ASSERT_EQ(EndedCount, kThreads) << "a caller still waits on a call that was dropped";
    EXPECT_GE(Ran, 1);
    EXPECT_EQ(Ran + Refused, kThreads);
    EXPECT_EQ(LaterRefused, kThreads);
}

TEST(Thread, WaitForOnTheMainThreadServesTheThreadsCalls) {
    int Calls = 0;
    FunctionThread Thread(
        [&] {
            for (int I = 0; I < 3; ++I) RunOnMainThread([&] { ++Calls; });
        },
        nullptr);
    Thread.Start();
    // WaitFor on the main thread serves queued calls itself; otherwise the worker would block on
    // its first call and WaitFor would never return.
    Thread.WaitFor();  // no message loop runs here
    EXPECT_EQ(Calls, 3);
}

TEST(Thread, FreeOnTerminateDeletesItselfAndKeepsTheError) {
    std::atomic<int> Deleted{0};
    auto* Thread = new FunctionThread([] { throw Exception("ignored"); }, &Deleted);
    Thread->FreeOnTerminate = true;
    Thread->Start();
    ASSERT_TRUE(PumpMessagesUntil([&] { return Deleted == 1; }, 10000));

    FunctionThread Owned([] { throw Exception("kept"); }, nullptr);
    Owned.Start();
    Owned.WaitFor();
    // A thread that does not free itself keeps the exception that escaped Execute, so it can be
    // rethrown afterwards.
    ASSERT_TRUE(Owned.FatalException);
    EXPECT_THROW(std::rethrow_exception(Owned.FatalException), Exception);
}

TEST(Thread, NeverStartedThreadIsFreedWithoutWaiting) {
    std::atomic<int> Deleted{0};
    // Deleting a thread that was never started must not wait on it; the destructor runs once.
    delete new FunctionThread([] {}, &Deleted);
    EXPECT_EQ(Deleted, 1);
}

}  // namespace
}  // namespace tessaly
