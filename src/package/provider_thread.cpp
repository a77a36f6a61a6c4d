#include <algorithm>

#include "base/errors.h"
#include "package/package.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tessaly {

namespace {
// How often a stopping group cancels its threads' reads again: a thread may
// start a read just after a cancellation.
constexpr DWORD kCancelEveryMs = 20;
}  // namespace

// --- TStreamingGroup ---

bool TStreamingGroup::Stop(DWORD TimeoutMs) {
    Stopping = true;
    const ULONGLONG Deadline = GetTickCount64() + TimeoutMs;
    for (;;) {
        CancelReads();
        const ULONGLONG Now = GetTickCount64();
        if (Running == 0) return true;
        if (Now >= Deadline) return false;
        const DWORD Slice = static_cast<DWORD>(std::min<ULONGLONG>(kCancelEveryMs, Deadline - Now));
        if (PumpMessagesUntil([this] { return Running == 0; }, Slice)) return true;
    }
}

void TStreamingGroup::CancelReads() {
    TLockGuard Guard(lock_);
    for (HANDLE Thread : readers_) CancelSynchronousIo(Thread);
}

TStreamingGroup::TCancellableReads::TCancellableReads(TStreamingGroup* Group) : group_(Group) {
    if (group_ == nullptr) return;
    HANDLE Thread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &Thread, THREAD_TERMINATE, FALSE,
                         0)) {
        return;  // reads that cannot be cancelled: the group waits for them as before
    }
    thread_.Reset(Thread);
    TLockGuard Guard(group_->lock_);
    group_->readers_.push_back(thread_.Get());
}

TStreamingGroup::TCancellableReads::~TCancellableReads() {
    if (!thread_) return;
    TLockGuard Guard(group_->lock_);
    auto& Readers = group_->readers_;
    Readers.erase(std::remove(Readers.begin(), Readers.end(), thread_.Get()), Readers.end());
}

// --- TContentProviderThread ---

TContentProviderThread::TContentProviderThread(std::unique_ptr<TStream> Source, uint32_t Size,
                                               std::unique_ptr<TStream>& Target, std::shared_ptr<TStreamingGroup> Group)
    : membership_(std::move(Group)), source_(std::move(Source)), remaining_(Size), target_(std::move(Target)) {
    FreeOnTerminate = true;
}

TContentProviderThread::~TContentProviderThread() {
    source_.reset();
    target_.reset();
    chunk_.reset();
    spare_.reset();
}

namespace {
constexpr LONGLONG kPauseHundredNs = 10000;  // 1 ms
}

void TContentProviderThread::StartPause() {
    LARGE_INTEGER Due;
    Due.QuadPart = -kPauseHundredNs;  // relative
    pauseArmed_ = pauseTimer_ && SetWaitableTimer(pauseTimer_.Get(), &Due, 0, nullptr, nullptr, FALSE);
    if (!pauseArmed_) QueryPerformanceCounter(&pauseStart_);
}

void TContentProviderThread::WaitPause() {
    if (pauseArmed_) {
        WaitForSingleObject(pauseTimer_.Get(), INFINITE);
        pauseArmed_ = false;
        return;
    }
    // Without the timer: the whole pause again unless the read already took a millisecond.
    LARGE_INTEGER Now, Frequency;
    QueryPerformanceCounter(&Now);
    QueryPerformanceFrequency(&Frequency);
    if ((Now.QuadPart - pauseStart_.QuadPart) * 1000 < Frequency.QuadPart) Pause(1);
}

TContentProviderThread::TMembership::TMembership(std::shared_ptr<TStreamingGroup> Group) : group_(std::move(Group)) {
    if (this->group_) ++this->group_->Running;
}

TContentProviderThread::TMembership::~TMembership() {
    if (group_) --group_->Running;
}

void TContentProviderThread::Pause(DWORD Milliseconds) { PreciseSleep(Milliseconds); }

void TContentProviderThread::Execute() {
    const TStreamingGroup::TCancellableReads CancellableReads(membership_.Group());
    try {
        chunk_ = std::make_shared<std::vector<uint8_t>>();
        pauseTimer_.Reset(
            CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
        if (membership_.Stopping()) throw EReadError("Streaming stopped");
        ReadChunk();
        while (!stopped_) {
            // A breath for the main thread between chunks, from the moment the
            // chunk is delivered (this thread's own waking up is part of it);
            // the next chunk is read while it runs, and delivered once it is over.
            Synchronize([this] {
                DeliverChunk();
                StartPause();
            });
            if (!stopped_) {
                if (membership_.Stopping()) throw EReadError("Streaming stopped");
                ReadChunk();
            }
            WaitPause();
        }
    } catch (...) {
        // A body cut short by a read error or by the consumer's own error must
        // not look complete when Target is freed.
        // Like every call into Target, on the main thread.
        try {
            Synchronize([this] { target_->MarkIncomplete(); });
        } catch (...) {
        }
        throw;
    }
}

void TContentProviderThread::ReadChunk() {
    const int32_t N = static_cast<int32_t>(std::min<uint32_t>(kChunkSize, remaining_));
    if (N == 0) {
        stopped_ = true;
        return;
    }
    // A chunk that Target still holds stays as it is: the spare, or a new one,
    // takes the bytes. Only this thread hands chunks out, so a count of one
    // cannot grow behind its back.
    if (chunk_.use_count() > 1) {
        std::swap(chunk_, spare_);
        if (!chunk_ || chunk_.use_count() > 1) chunk_ = std::make_shared<std::vector<uint8_t>>();
    }
    chunk_->resize(static_cast<size_t>(N));
    source_->ReadBuffer(chunk_->data(), N);
    remaining_ -= static_cast<uint32_t>(N);
}

void TContentProviderThread::DeliverChunk() {
    const int32_t Written = target_->WriteShared(chunk_);
    if (Written == 0) stopped_ = true;
}

}  // namespace tessaly
