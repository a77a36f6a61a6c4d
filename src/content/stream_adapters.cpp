/*
 * Bridges a producer's TStream calls to a COM stream such as a provider stream.
 * TStreamBasedOnIStream maps each TStream call onto Source, and hands shared bytes to an
 * IChunkSink as a read-only TSharedBytesStream instead of copying them. TSynchronizedStreamWrapper
 * runs every call, and the release of its inner stream, on the main thread. MakeProducerStream
 * stacks the two, so a producer on any thread reaches Source from the main thread.
 */
#include "content/stream_adapters.h"

#include <algorithm>
#include <cstring>

#include "base/thread.h"
#include "content/content_provider.h"

using Microsoft::WRL::ComPtr;

namespace tessaly {

int32_t TStreamBasedOnIStream::Read(void* Buffer, int32_t Count) {
    ULONG Done = 0;
    // A Count of zero or below returns 0 without reaching Source.
    if (Count <= 0) return 0;
    source_->Read(Buffer, static_cast<ULONG>(Count), &Done);
    return static_cast<int32_t>(Done);
}

int32_t TStreamBasedOnIStream::Write(const void* Buffer, int32_t Count) {
    ULONG Done = 0;
    // A negative Count is refused without calling Source.
    if (Count < 0) return 0;
    // A write of nothing still reaches Source: for a provider it marks that
    // the (empty) content exists.
    source_->Write(Buffer, static_cast<ULONG>(Count), &Done);
    return static_cast<int32_t>(Done);
}

int32_t TStreamBasedOnIStream::WriteShared(const TSharedBytes& Bytes) {
    ComPtr<IChunkSink> Sink;
    // A Source without IChunkSink gets an ordinary, copying Write of the same bytes.
    if (FAILED(source_.As(&Sink))) return Write(Bytes->data(), static_cast<int32_t>(Bytes->size()));
    const ComPtr<IStream> Chunk(new TSharedBytesStream(Bytes));
    ULONG Done = 0;
    // A provider with an attached callback hands Chunk on without copying it.
    Sink->WriteStream(Chunk.Get(), static_cast<ULONG>(Bytes->size()), &Done);
    // Done is whatever the sink reports: Count, 0 on refusal, or the number of bytes copied into a
    // buffer.
    return static_cast<int32_t>(Done);
}

int64_t TStreamBasedOnIStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    LARGE_INTEGER Move;
    Move.QuadPart = Offset;
    ULARGE_INTEGER Position;
    Position.QuadPart = 0;
    // A Source that refuses the seek, as the provider stream does, leaves Position at 0, so 0 is
    // returned.
    source_->Seek(Move, static_cast<DWORD>(Origin), &Position);
    return static_cast<int64_t>(Position.QuadPart);
}

void TStreamBasedOnIStream::SetSize(int64_t NewSize) {
    ULARGE_INTEGER Size;
    Size.QuadPart = static_cast<uint64_t>(NewSize);
    // For a provider stream this sets the announced content length.
    source_->SetSize(Size);
}

// For a provider stream, Revert fails the request.
void TStreamBasedOnIStream::MarkIncomplete() { source_->Revert(); }

TSynchronizedStreamWrapper::~TSynchronizedStreamWrapper() {
    try {
        // The inner stream's last release may finish a provider and so call the request's
        // callback, so it is released on the main thread like every other call.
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
    // Result is read after RunOnMainThread returns, which relies on the lambda, whose captures are
    // by reference, having run by then.
    int32_t Result = 0;
    RunOnMainThread([&] { Result = inner_->Read(Buffer, Count); });
    return Result;
}

int32_t TSynchronizedStreamWrapper::Write(const void* Buffer, int32_t Count) {
    int32_t Result = 0;
    RunOnMainThread([&] { Result = inner_->Write(Buffer, Count); });
    return Result;
}

int32_t TSynchronizedStreamWrapper::WriteShared(const TSharedBytes& Bytes) {
    int32_t Result = 0;
    RunOnMainThread([&] { Result = inner_->WriteShared(Bytes); });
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

// --- TSharedBytesStream ---

HRESULT STDMETHODCALLTYPE TSharedBytesStream::QueryInterface(REFIID Iid, void** Object) {
    if (Object == nullptr) return E_POINTER;
    *Object = nullptr;
    if (!IsEqualIID(Iid, IID_IUnknown) && !IsEqualIID(Iid, IID_ISequentialStream) && !IsEqualIID(Iid, IID_IStream)) {
        return E_NOINTERFACE;
    }
    *Object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE TSharedBytesStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

ULONG STDMETHODCALLTYPE TSharedBytesStream::Release() {
    const LONG Count = InterlockedDecrement(&refCount_);
    if (Count == 0) delete this;
    return static_cast<ULONG>(Count);
}

ULONG TSharedBytesStream::Available(ULONG Count) const {
    const uint64_t Size = bytes_->size();
    // Gives the bytes readable from position_, at most Count: size 10, position 8 and Count 5 give
    // 2, and a position at or past the end gives 0.
    return position_ >= Size ? 0 : static_cast<ULONG>(std::min<uint64_t>(Count, Size - position_));
}

HRESULT STDMETHODCALLTYPE TSharedBytesStream::Read(void* Buffer, ULONG Count, ULONG* Done) {
    if (Done != nullptr) *Done = 0;
    // A null buffer is allowed only for a read of zero bytes.
    if (Buffer == nullptr && Count > 0) return STG_E_INVALIDPOINTER;
    const ULONG N = Available(Count);
    if (N > 0) std::memcpy(Buffer, bytes_->data() + position_, N);
    position_ += N;
    if (Done != nullptr) *Done = N;
    // A short read, including any read at the end, returns S_FALSE.
    return N < Count ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE TSharedBytesStream::Write(const void*, ULONG, ULONG* Written) {
    if (Written != nullptr) *Written = 0;
    // The stream is read-only: Write and SetSize are refused.
    return STG_E_ACCESSDENIED;
}

HRESULT STDMETHODCALLTYPE TSharedBytesStream::Seek(LARGE_INTEGER Move, DWORD Origin, ULARGE_INTEGER* Position) {
    int64_t Base = 0;
    switch (Origin) {
        case STREAM_SEEK_SET:
            Base = 0;
            break;
        case STREAM_SEEK_CUR:
            Base = static_cast<int64_t>(position_);
            break;
        case STREAM_SEEK_END:
            Base = static_cast<int64_t>(bytes_->size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    // Sizes stay far below 2^62: neither sum overflows.
    const int64_t Target = Base + Move.QuadPart;
    // Only positions before the start are refused. Seeking past the end is allowed, and later
    // reads then return nothing.
    if (Target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(Target);
    if (Position != nullptr) Position->QuadPart = position_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TSharedBytesStream::SetSize(ULARGE_INTEGER) { return STG_E_ACCESSDENIED; }

HRESULT STDMETHODCALLTYPE TSharedBytesStream::CopyTo(IStream* Target, ULARGE_INTEGER Count, ULARGE_INTEGER* Read,
                                                     ULARGE_INTEGER* Written) {
    if (Read != nullptr) Read->QuadPart = 0;
    if (Written != nullptr) Written->QuadPart = 0;
    if (Target == nullptr) return STG_E_INVALIDPOINTER;
    // Count is first clamped to ULONG_MAX and then to what remains.
    const ULONG N = Available(static_cast<ULONG>(std::min<uint64_t>(Count.QuadPart, ULONG_MAX)));
    ULONG Done = 0;
    const HRESULT Result = Target->Write(bytes_->data() + position_, N, &Done);
    // position_ advances by all N bytes offered, whatever Target accepted; Read reports N and
    // Written reports Target's count.
    position_ += N;
    if (Read != nullptr) Read->QuadPart = N;
    if (Written != nullptr) Written->QuadPart = Done;
    // A failure from Target passes through, and any success becomes S_OK.
    return FAILED(Result) ? Result : S_OK;
}

HRESULT STDMETHODCALLTYPE TSharedBytesStream::Commit(DWORD) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE TSharedBytesStream::Revert() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TSharedBytesStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TSharedBytesStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TSharedBytesStream::Stat(STATSTG* Info, DWORD) {
    if (Info == nullptr) return STG_E_INVALIDPOINTER;
    *Info = STATSTG{};
    Info->type = STGTY_STREAM;
    // Only the type, the size and the read mode are filled in; the name and times stay zero.
    Info->cbSize.QuadPart = bytes_->size();
    Info->grfMode = STGM_READ;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TSharedBytesStream::Clone(IStream** Copy) {
    if (Copy != nullptr) *Copy = nullptr;
    return E_NOTIMPL;
}

std::unique_ptr<TSynchronizedStreamWrapper> MakeProducerStream(IStream* Source) {
    // The wrapper owns the TStreamBasedOnIStream built on Source and reaches it only through
    // RunOnMainThread.
    return std::make_unique<TSynchronizedStreamWrapper>(std::make_unique<TStreamBasedOnIStream>(Source));
}

}  // namespace tessaly
