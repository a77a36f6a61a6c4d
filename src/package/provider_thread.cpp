#include <algorithm>

#include "base/errors.h"
#include "package/package.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tessaly {

TContentProviderThread::TContentProviderThread(const std::wstring& FileName, uint32_t Offset, uint32_t Size,
                                               std::unique_ptr<TStream>& Target, std::shared_ptr<TStreamingGroup> Group)
    : Membership(std::move(Group)),
      Source(std::make_unique<TFileStream>(FileName, TFileMode::OpenReadShareAll)),
      EndPosition(uint64_t{Offset} + Size) {
    FreeOnTerminate = true;
    // A stored file that runs past the end of the file could only be cut off.
    if (EndPosition > static_cast<uint64_t>(Source->GetSize())) throw EReadError();
    Source->SetPosition(Offset);
    this->Target = std::move(Target);
}

TContentProviderThread::~TContentProviderThread() {
    Source.reset();
    Target.reset();
    Chunk.reset();
}

namespace {
constexpr LONGLONG kPauseHundredNs = 10000;  // 1 ms
}

void TContentProviderThread::StartPause() {
    LARGE_INTEGER due;
    due.QuadPart = -kPauseHundredNs;  // relative
    PauseArmed = PauseTimer && SetWaitableTimer(PauseTimer.Get(), &due, 0, nullptr, nullptr, FALSE);
    if (!PauseArmed) QueryPerformanceCounter(&PauseStart);
}

void TContentProviderThread::WaitPause() {
    if (PauseArmed) {
        WaitForSingleObject(PauseTimer.Get(), INFINITE);
        PauseArmed = false;
        return;
    }
    // Without the timer: the whole pause again unless the read already took a millisecond.
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    if ((now.QuadPart - PauseStart.QuadPart) * 1000 < frequency.QuadPart) Pause(1);
}

TContentProviderThread::TMembership::TMembership(std::shared_ptr<TStreamingGroup> Group) : Group(std::move(Group)) {
    if (this->Group) ++this->Group->Running;
}

TContentProviderThread::TMembership::~TMembership() {
    if (Group) --Group->Running;
}

void TContentProviderThread::Pause(DWORD Milliseconds) { PreciseSleep(Milliseconds); }

void TContentProviderThread::Execute() {
    try {
        Chunk = std::make_unique<TMemoryStream>();
        PauseTimer.Reset(
            CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
        if (Membership.Stopping()) throw EReadError("Streaming stopped");
        ReadChunk();
        while (!Stopped) {
            // A breath for the main thread between chunks, from the moment the
            // chunk is delivered (this thread's own waking up is part of it);
            // the next chunk is read while it runs, and delivered once it is over.
            Synchronize([this] {
                DeliverChunk();
                StartPause();
            });
            if (!Stopped) {
                if (Membership.Stopping()) throw EReadError("Streaming stopped");
                ReadChunk();
            }
            WaitPause();
        }
    } catch (...) {
        // A body cut short by a read error or by the consumer's own error must
        // not look complete when Target is freed.
        // Like every call into Target, on the main thread.
        try {
            Synchronize([this] { Target->MarkIncomplete(); });
        } catch (...) {
        }
        throw;
    }
}

void TContentProviderThread::ReadChunk() {
    Chunk->Clear();
    int64_t remaining = static_cast<int64_t>(EndPosition) - Source->Position();
    int64_t n = std::min<int64_t>(ChunkSize, remaining);
    if (n <= 0) {
        Stopped = true;
        return;
    }
    Chunk->SetSize(n);
    Source->ReadBuffer(Chunk->Memory(), static_cast<int32_t>(n));
    Chunk->SetPosition(0);
}

void TContentProviderThread::DeliverChunk() {
    int32_t written = Target->Write(Chunk->Memory(), static_cast<int32_t>(Chunk->GetSize()));
    if (written == 0) Stopped = true;
}

}  // namespace tessaly
