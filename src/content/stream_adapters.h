// Stream adapters: a COM IStream seen as a TStream, and a TStream whose every
// operation, its release included, runs on the main thread.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <wrl/client.h>

#include <memory>

#include "base/stream.h"

namespace tessaly {

// Presents an IStream as a TStream. Reports no errors of its own: a failing
// interface call shows only as 0 bytes read or written, or position 0.
class TStreamBasedOnIStream : public TStream {
  public:
    explicit TStreamBasedOnIStream(IStream* Source) : source_(Source) {}

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    // To a Source that answers IChunkSink (a provider stream) the bytes go as
    // a read-only stream over them, without a copy; to any other, as Write.
    int32_t WriteShared(const TSharedBytes& Bytes) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    // Reverts Source: a provider stream takes that as the producer's failure.
    void MarkIncomplete() override;

  private:
    Microsoft::WRL::ComPtr<IStream> source_;
};

// Carries every operation on Inner to the main thread and waits for it; an
// error raised there reaches the caller. Deleting the wrapper deletes Inner on
// the main thread; once the main thread no longer takes calls, Inner is left
// behind, never deleted elsewhere. Usable from any thread, one thread at a
// time; off the main thread it needs the main thread to dispatch its messages.
class TSynchronizedStreamWrapper : public TStream {
  public:
    explicit TSynchronizedStreamWrapper(std::unique_ptr<TStream> Inner) : inner_(std::move(Inner)) {}
    ~TSynchronizedStreamWrapper() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int32_t WriteShared(const TSharedBytes& Bytes) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t NewSize) override;
    void MarkIncomplete() override;

  private:
    std::unique_ptr<TStream> inner_;
};

// A read-only IStream over shared bytes, which it keeps alive while it lives:
// Read, Seek, Stat and CopyTo; writing answers STG_E_ACCESSDENIED, the rest
// E_NOTIMPL. One thread at a time.
class TSharedBytesStream final : public IStream {
  public:
    explicit TSharedBytesStream(TSharedBytes Bytes) : bytes_(std::move(Bytes)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Read(void* Buffer, ULONG Count, ULONG* Done) override;
    HRESULT STDMETHODCALLTYPE Write(const void* Buffer, ULONG Count, ULONG* Written) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER Move, DWORD Origin, ULARGE_INTEGER* Position) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER NewSize) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* Target, ULARGE_INTEGER Count, ULARGE_INTEGER* Read,
                                     ULARGE_INTEGER* Written) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER Offset, ULARGE_INTEGER Count, DWORD Type) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER Offset, ULARGE_INTEGER Count, DWORD Type) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* Info, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** Copy) override;

  private:
    ~TSharedBytesStream() = default;
    // The bytes from the position on, at most Count of them.
    ULONG Available(ULONG Count) const;

    LONG refCount_ = 0;
    TSharedBytes bytes_;
    uint64_t position_ = 0;
};

// The stream the content manager hands to a producer: a synchronized wrapper
// around a TStreamBasedOnIStream around Source.
std::unique_ptr<TSynchronizedStreamWrapper> MakeProducerStream(IStream* Source);

}  // namespace tessaly
