#include "content/stream_adapters.h"

#include "base/thread.h"

namespace tessaly {

int32_t TStreamBasedOnIStream::Read(void* Buffer, int32_t Count) {
    ULONG done = 0;
    if (Count <= 0) return 0;
    Source->Read(Buffer, static_cast<ULONG>(Count), &done);
    return static_cast<int32_t>(done);
}

int32_t TStreamBasedOnIStream::Write(const void* Buffer, int32_t Count) {
    ULONG done = 0;
    if (Count < 0) return 0;
    // A write of nothing still reaches Source: for a provider it marks that
    // the (empty) content exists.
    Source->Write(Buffer, static_cast<ULONG>(Count), &done);
    return static_cast<int32_t>(done);
}

int64_t TStreamBasedOnIStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    LARGE_INTEGER move;
    move.QuadPart = Offset;
    ULARGE_INTEGER position;
    position.QuadPart = 0;
    Source->Seek(move, static_cast<DWORD>(Origin), &position);
    return static_cast<int64_t>(position.QuadPart);
}

void TStreamBasedOnIStream::SetSize(int64_t NewSize) {
    ULARGE_INTEGER size;
    size.QuadPart = static_cast<uint64_t>(NewSize);
    Source->SetSize(size);
}

void TStreamBasedOnIStream::MarkIncomplete() { Source->Revert(); }

TSynchronizedStreamWrapper::~TSynchronizedStreamWrapper() {
    try {
        RunOnMainThread([this] { Inner.reset(); });
    } catch (...) {
        // The call never reached the main thread (it is gone): release here
        // rather than leave the consumer waiting for an end that never comes.
        Inner.reset();
    }
}

int32_t TSynchronizedStreamWrapper::Read(void* Buffer, int32_t Count) {
    int32_t result = 0;
    RunOnMainThread([&] { result = Inner->Read(Buffer, Count); });
    return result;
}

int32_t TSynchronizedStreamWrapper::Write(const void* Buffer, int32_t Count) {
    int32_t result = 0;
    RunOnMainThread([&] { result = Inner->Write(Buffer, Count); });
    return result;
}

int64_t TSynchronizedStreamWrapper::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t result = 0;
    RunOnMainThread([&] { result = Inner->Seek(Offset, Origin); });
    return result;
}

int64_t TSynchronizedStreamWrapper::GetSize() {
    int64_t result = 0;
    RunOnMainThread([&] { result = Inner->GetSize(); });
    return result;
}

void TSynchronizedStreamWrapper::SetSize(int64_t NewSize) {
    RunOnMainThread([&] { Inner->SetSize(NewSize); });
}

void TSynchronizedStreamWrapper::MarkIncomplete() {
    RunOnMainThread([&] { Inner->MarkIncomplete(); });
}

std::unique_ptr<TSynchronizedStreamWrapper> MakeProducerStream(IStream* Source) {
    return std::make_unique<TSynchronizedStreamWrapper>(std::make_unique<TStreamBasedOnIStream>(Source));
}

}  // namespace tessaly
