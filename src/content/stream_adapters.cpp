#include "content/stream_adapters.h"

#include "base/thread.h"

namespace tessaly {

int32_t TStreamBasedOnIStream::Read(void* Buffer, int32_t Count) {
    ULONG Done = 0;
    if (Count <= 0) return 0;
    source_->Read(Buffer, static_cast<ULONG>(Count), &Done);
    return static_cast<int32_t>(Done);
}

int32_t TStreamBasedOnIStream::Write(const void* Buffer, int32_t Count) {
    ULONG Done = 0;
    if (Count < 0) return 0;
    // A write of nothing still reaches Source: for a provider it marks that
    // the (empty) content exists.
    source_->Write(Buffer, static_cast<ULONG>(Count), &Done);
    return static_cast<int32_t>(Done);
}

int64_t TStreamBasedOnIStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    LARGE_INTEGER Move;
    Move.QuadPart = Offset;
    ULARGE_INTEGER Position;
    Position.QuadPart = 0;
    source_->Seek(Move, static_cast<DWORD>(Origin), &Position);
    return static_cast<int64_t>(Position.QuadPart);
}

void TStreamBasedOnIStream::SetSize(int64_t NewSize) {
    ULARGE_INTEGER Size;
    Size.QuadPart = static_cast<uint64_t>(NewSize);
    source_->SetSize(Size);
}

void TStreamBasedOnIStream::MarkIncomplete() { source_->Revert(); }

TSynchronizedStreamWrapper::~TSynchronizedStreamWrapper() {
    try {
        RunOnMainThread([this] { inner_.reset(); });
    } catch (...) {
        // The main thread is gone: the player is ending, and what Inner leads
        // to (a request of the Flash control, the control's module) may be
        // gone as well or go at any moment. Left behind on purpose: releasing
        // it on this thread would call into that module. The process ends
        // after this.
        static_cast<void>(inner_.release());
    }
}

int32_t TSynchronizedStreamWrapper::Read(void* Buffer, int32_t Count) {
    int32_t Result = 0;
    RunOnMainThread([&] { Result = inner_->Read(Buffer, Count); });
    return Result;
}

int32_t TSynchronizedStreamWrapper::Write(const void* Buffer, int32_t Count) {
    int32_t Result = 0;
    RunOnMainThread([&] { Result = inner_->Write(Buffer, Count); });
    return Result;
}

int64_t TSynchronizedStreamWrapper::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t Result = 0;
    RunOnMainThread([&] { Result = inner_->Seek(Offset, Origin); });
    return Result;
}

int64_t TSynchronizedStreamWrapper::GetSize() {
    int64_t Result = 0;
    RunOnMainThread([&] { Result = inner_->GetSize(); });
    return Result;
}

void TSynchronizedStreamWrapper::SetSize(int64_t NewSize) {
    RunOnMainThread([&] { inner_->SetSize(NewSize); });
}

void TSynchronizedStreamWrapper::MarkIncomplete() {
    RunOnMainThread([&] { inner_->MarkIncomplete(); });
}

std::unique_ptr<TSynchronizedStreamWrapper> MakeProducerStream(IStream* Source) {
    return std::make_unique<TSynchronizedStreamWrapper>(std::make_unique<TStreamBasedOnIStream>(Source));
}

}  // namespace tessaly
