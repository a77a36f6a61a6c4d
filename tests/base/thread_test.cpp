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
    bool ran = false;
    RunOnMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(IsMainThread());
}

TEST(MainThreadCall, ManyThreadsAtOnceAllRunOnTheMainThreadInOrder) {
    constexpr int kThreads = 24;
    constexpr int kCalls = 40;
    std::atomic<int> deleted{0};
    std::atomic<int> offMain{0};
    std::vector<std::vector<int>> seen(kThreads);  // touched only on the main thread
    for (int t = 0; t < kThreads; ++t) {
        auto* thread = new FunctionThread(
            [t, &seen, &offMain] {
                for (int i = 0; i < kCalls; ++i) {
                    RunOnMainThread([&, i] {
                        if (!IsMainThread()) ++offMain;
                        seen[t].push_back(i);
                    });
                }
            },
            &deleted);
        thread->FreeOnTerminate = true;
        thread->Start();
    }
    ASSERT_TRUE(PumpMessagesUntil([&] { return deleted == kThreads; }, 30000));
    EXPECT_EQ(offMain, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i) EXPECT_EQ(seen[t][i], i);
    }
}

TEST(MainThreadCall, ExceptionReachesTheCallingThread) {
    std::string message;
    FunctionThread thread(
        [&] {
            try {
                RunOnMainThread([] { throw EReadError("read failed on main"); });
            } catch (const EReadError& error) {
                message = error.what();
            }
        },
        nullptr);
    thread.Start();
    ASSERT_TRUE(PumpMessagesUntil([&] { return !message.empty(); }, 10000));
    thread.WaitFor();
    EXPECT_EQ(message, "read failed on main");
}

BOOL CALLBACK CloseMessageBox(HWND window, LPARAM) {
    wchar_t className[16];
    if (GetClassNameW(window, className, 16) && std::wstring(className) == L"#32770") {
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
    return TRUE;
}

TEST(MainThreadCall, KeepsWorkingInsideAModalLoop) {
    constexpr int kCalls = 50;
    std::atomic<int> done{0};
    std::atomic<bool> finished{false};
    int ranOnMain = 0;
    DWORD mainId = GetCurrentThreadId();
    FunctionThread thread(
        [&] {
            for (int i = 0; i < kCalls; ++i) RunOnMainThread([&] { ranOnMain += IsMainThread() ? 1 : 0; });
            ++done;
            // Dismiss the box from the main thread, once it exists.
            while (true) {
                RunOnMainThread([&] { EnumThreadWindows(mainId, CloseMessageBox, 0); });
                if (done == 2) break;
                Sleep(20);
            }
            finished = true;
        },
        nullptr);
    thread.Start();
    MessageBoxW(nullptr, L"The main thread is in a modal loop", L"Test", MB_OK);
    done = 2;
    ASSERT_TRUE(PumpMessagesUntil([&] { return finished.load(); }, 10000));
    thread.WaitFor();
    EXPECT_EQ(ranOnMain, kCalls);
}

TEST(MainThreadCall, CallsQueuedWhenTheWindowGoesAwayStillRunAndLaterOnesFail) {
    constexpr int kThreads = 4;
    UniqueKernelHandle posting(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueKernelHandle ended(CreateSemaphoreW(nullptr, 0, kThreads, nullptr));
    std::atomic<int> ran{0}, refused{0}, laterRefused{0};
    for (int t = 0; t < kThreads; ++t) {
        auto* thread = new FunctionThread(
            [&] {
                auto call = [](std::atomic<int>& Refused, const std::function<void()>& Body) {
                    try {
                        RunOnMainThread(Body);
                    } catch (const Exception&) {
                        ++Refused;
                    }
                };
                SetEvent(posting.Get());
                call(refused, [&] { ++ran; });
                call(laterRefused, [] {});
                ReleaseSemaphore(ended.Get(), 1, nullptr);
            },
            nullptr);
        thread->FreeOnTerminate = true;
        thread->Start();
    }
    // Let calls reach the queue while the main thread serves nothing.
    WaitForSingleObject(posting.Get(), INFINITE);
    Sleep(200);
    FinalizeMainThread();
    int endedCount = 0;
    while (endedCount < kThreads && WaitForSingleObject(ended.Get(), 5000) == WAIT_OBJECT_0) ++endedCount;
    InitializeMainThread();
    ASSERT_EQ(endedCount, kThreads) << "a caller still waits on a call that was dropped";
    EXPECT_GE(ran, 1);
    EXPECT_EQ(ran + refused, kThreads);
    EXPECT_EQ(laterRefused, kThreads);
}

TEST(Thread, WaitForOnTheMainThreadServesTheThreadsCalls) {
    int calls = 0;
    FunctionThread thread(
        [&] {
            for (int i = 0; i < 3; ++i) RunOnMainThread([&] { ++calls; });
        },
        nullptr);
    thread.Start();
    thread.WaitFor();  // no message loop runs here
    EXPECT_EQ(calls, 3);
}

TEST(Thread, FreeOnTerminateDeletesItselfAndKeepsTheError) {
    std::atomic<int> deleted{0};
    auto* thread = new FunctionThread([] { throw Exception("ignored"); }, &deleted);
    thread->FreeOnTerminate = true;
    thread->Start();
    ASSERT_TRUE(PumpMessagesUntil([&] { return deleted == 1; }, 10000));

    FunctionThread owned([] { throw Exception("kept"); }, nullptr);
    owned.Start();
    owned.WaitFor();
    ASSERT_TRUE(owned.FatalException);
    EXPECT_THROW(std::rethrow_exception(owned.FatalException), Exception);
}

TEST(Thread, NeverStartedThreadIsFreedWithoutWaiting) {
    std::atomic<int> deleted{0};
    delete new FunctionThread([] {}, &deleted);
    EXPECT_EQ(deleted, 1);
}

TEST(Handles, EmptyValuesFollowTheKind) {
    UniqueFileHandle file;
    UniqueKernelHandle event;
    EXPECT_EQ(file.Get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(event.Get(), nullptr);
    EXPECT_FALSE(file);
    event.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ASSERT_TRUE(event);
    HANDLE raw = event.Release();
    EXPECT_FALSE(event);
    EXPECT_TRUE(CloseHandle(raw));
}

}  // namespace
}  // namespace tessaly
