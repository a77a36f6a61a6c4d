// Content providers: bytes that a producer writes into a provider stream become
// the headers, start, data and stop notifications of a URL request's
// bind-status callback. Also the content manager's three registry records.
#pragma once

#include <windows.h>
#include <urlmon.h>
#include <wrl/client.h>

#include <memory>
#include <string>

#include "base/stream.h"
#include "base/sync.h"
#include "content/kavx_base.h"

namespace tessaly {

// {58245B0F-C1F8-4D38-B411-F4EBE2A76590}
inline constexpr IID kIidIContentProvider = {
    0x58245b0f, 0xc1f8, 0x4d38, {0xb4, 0x11, 0xf4, 0xeb, 0xe2, 0xa7, 0x65, 0x90}};

// The formatter misreads the interface macro.
// clang-format off
MIDL_INTERFACE("58245B0F-C1F8-4D38-B411-F4EBE2A76590")
IContentProvider : public IUnknown {
    // Attaches the request's callback; data written before is delivered now.
    virtual HRESULT STDMETHODCALLTYPE SetBindStatusCallback(IBindStatusCallback* Sink) = 0;
    // S_OK once anything was written, S_FALSE before.
    virtual HRESULT STDMETHODCALLTYPE HasData() = 0;
    // The producer is done; an attached callback hears OnStopBinding(S_OK) if
    // anything was written.
    virtual HRESULT STDMETHODCALLTYPE Finish() = 0;
    // Buffers the bytes, or hands a copy of them to the callback in one
    // notification. Always S_OK; *Written (if given) is 0 when the callback
    // refused them.
    virtual HRESULT STDMETHODCALLTYPE Write(const void* Buffer, ULONG Count, ULONG* Written) = 0;
    // Write for bytes that are already in a stream of their own (Data, read
    // from its start, Count bytes): the callback is handed Data itself, no
    // copy; Data must not change while anyone holds it. Buffered (a copy)
    // while no callback is attached.
    virtual HRESULT STDMETHODCALLTYPE WriteStream(IStream* Data, ULONG Count, ULONG* Written) = 0;
    // Stores the length announced in the response headers and sends them again.
    virtual HRESULT STDMETHODCALLTYPE SetContentLength(LONGLONG Length) = 0;
    // The producer failed: the request ends now, and the callback (now or once
    // attached) hears OnStopBinding(Result), Result a failure code, after the
    // data written so far. A later Finish adds nothing.
    virtual HRESULT STDMETHODCALLTYPE Fail(HRESULT Result) = 0;
};
// clang-format on

// {F13A811F-1E5A-49C6-A0A9-653FA1D3554C}
inline constexpr IID kIidIChunkSink = {0xf13a811f, 0x1e5a, 0x49c6, {0xa0, 0xa9, 0x65, 0x3f, 0xa1, 0xd3, 0x55, 0x4c}};

// clang-format off
// The provider stream's second face: a producer whose bytes are already in a
// stream of their own hands that stream on (IContentProvider::WriteStream).
MIDL_INTERFACE("F13A811F-1E5A-49C6-A0A9-653FA1D3554C")
IChunkSink : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE WriteStream(IStream* Data, ULONG Count, ULONG* Written) = 0;
};
// clang-format on

// The provider. Created only through Create, together with its provider stream.
class TContentProvider final : public IContentProvider {
  public:
    // A new provider and its provider stream, each holding one reference for
    // the caller. Raises when the system cannot make the buffer.
    static void Create(Microsoft::WRL::ComPtr<IContentProvider>& Provider, Microsoft::WRL::ComPtr<IStream>& Stream);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE SetBindStatusCallback(IBindStatusCallback* Sink) override;
    HRESULT STDMETHODCALLTYPE HasData() override;
    HRESULT STDMETHODCALLTYPE Finish() override;
    HRESULT STDMETHODCALLTYPE Write(const void* Buffer, ULONG Count, ULONG* Written) override;
    HRESULT STDMETHODCALLTYPE WriteStream(IStream* Data, ULONG Count, ULONG* Written) override;
    HRESULT STDMETHODCALLTYPE SetContentLength(LONGLONG Length) override;
    HRESULT STDMETHODCALLTYPE Fail(HRESULT Result) override;

  private:
    TContentProvider() = default;
    ~TContentProvider() = default;

    void SendResponseHeaders();
    void StartBinding();
    HRESULT NotifyData(IStream* Data, ULONG Size);
    // Hands Data to the attached callback; *Written (if given) becomes 0 when
    // the callback refuses it. Under lock_, with a callback attached.
    void Deliver(IStream* Data, ULONG Count, ULONG* Written);
    // Whether an attached callback hears the end: after data, or after a failure.
    bool EndIsReported() const { return dataWritten_ || FAILED(endResult_); }

    LONG refCount_ = 0;
    TCriticalSection lock_;
    Microsoft::WRL::ComPtr<IStream> buffer_;
    ULONG bufferedSize_ = 0;
    bool started_ = false;
    Microsoft::WRL::ComPtr<IBindStatusCallback> sink_;
    bool dataWritten_ = false;
    bool finished_ = false;
    HRESULT endResult_ = S_OK;
    LONGLONG contentLength_ = -1;
};

// The producer's end of a provider: Write, IChunkSink's WriteStream and
// SetSize reach the provider, Revert fails it (the producer could not deliver
// everything), every other stream function answers E_NOTIMPL. Its last
// release finishes the provider.
class TContentProviderStream final : public IStream, public IChunkSink {
  public:
    explicit TContentProviderStream(IContentProvider* Provider) : provider_(Provider) {}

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

    HRESULT STDMETHODCALLTYPE WriteStream(IStream* Data, ULONG Count, ULONG* Written) override;

  private:
    ~TContentProviderStream() = default;

    LONG refCount_ = 0;
    Microsoft::WRL::ComPtr<IContentProvider> provider_;
};

// A provider registered for one URL, handed to the first request for it.
struct TURLContentProviderPair {
    std::wstring URL;
    Microsoft::WRL::ComPtr<IContentProvider> Provider;
};

// A control id of an internal path and the control it names.
struct TKAVXIdPair {
    int32_t ControlId = 0;
    Microsoft::WRL::ComPtr<IKAVXBase> Control;
};

// A fake file handle, the stream that serves it and the control that supplied
// the stream. Its destruction tells the control (unless the control has been
// detached), closes the handle and lets the stream go: the stream is deleted
// then, or when a read still in progress on another thread lets it go.
class TFakeHandleStreamPair {
  public:
    TFakeHandleStreamPair(HANDLE Handle, std::unique_ptr<TStream> Stream, IKAVXBase* Control)
        : Handle(Handle), Stream(std::move(Stream)), Control(Control) {}
    ~TFakeHandleStreamPair();
    TFakeHandleStreamPair(const TFakeHandleStreamPair&) = delete;
    TFakeHandleStreamPair& operator=(const TFakeHandleStreamPair&) = delete;

    HANDLE Handle;
    std::shared_ptr<TStream> Stream;
    Microsoft::WRL::ComPtr<IKAVXBase> Control;
};

}  // namespace tessaly

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(tessaly::IContentProvider, 0x58245b0f, 0xc1f8, 0x4d38, 0xb4, 0x11, 0xf4, 0xeb, 0xe2, 0xa7, 0x65, 0x90)
__CRT_UUID_DECL(tessaly::IChunkSink, 0xf13a811f, 0x1e5a, 0x49c6, 0xa0, 0xa9, 0x65, 0x3f, 0xa1, 0xd3, 0x55, 0x4c)
#endif
