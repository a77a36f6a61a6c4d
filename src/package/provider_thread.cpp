#include <algorithm>

#include "base/errors.h"
#include "package/package.h"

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
        while (!Stopped) {
            if (Membership.Stopping()) throw EReadError("Streaming stopped");
            ReadChunk();
            if (Chunk->GetSize() > 0) {
                Synchronize([this] { DeliverChunk(); });
                // A breath for the main thread between chunks.
                Pause(1);
            }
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
