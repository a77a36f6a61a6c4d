#include <algorithm>

#include "package/package.h"

namespace tessaly {

TContentProviderThread::TContentProviderThread(const std::wstring& FileName, uint32_t Offset, uint32_t Size,
                                               std::unique_ptr<TStream>& Target)
    : Source(std::make_unique<TFileStream>(FileName, TFileMode::OpenReadShareAll)),
      EndPosition(uint64_t{Offset} + Size) {
    FreeOnTerminate = true;
    Source->SetPosition(Offset);
    this->Target = std::move(Target);
}

TContentProviderThread::~TContentProviderThread() {
    Source.reset();
    Target.reset();
    Chunk.reset();
}

void TContentProviderThread::Pause(DWORD Milliseconds) { PreciseSleep(Milliseconds); }

void TContentProviderThread::Execute() {
    Chunk = std::make_unique<TMemoryStream>();
    while (!Stopped) {
        ReadChunk();
        if (Chunk->GetSize() > 0) {
            Synchronize([this] { DeliverChunk(); });
            Pause(1);
        }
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
