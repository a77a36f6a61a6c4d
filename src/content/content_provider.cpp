/*
 * Turns a producer's writes into the notifications of a URL request's bind-status callback. Create
 * pairs a provider with a provider stream: the producer writes through the stream, the stream
 * forwards to the provider, and the stream's last release finishes the provider. Until a callback
 * is attached, bytes collect in an in-memory buffer. SetBindStatusCallback then replays that
 * buffer and any recorded end, and after that each write becomes one notification. Every call that
 * touches the callback runs under lock_, and StartBinding sends the headers and OnStartBinding
 * once, before any data or stop notification.
 */
#include "content/content_provider.h"

#include "base/com_ptr.h"
#include "base/errors.h"
#include "base/strings.h"

using Microsoft::WRL::ComPtr;

namespace tessaly {

namespace {

// Each notification is both first and last: every write is delivered as one complete chunk whose
// Size is its byte count.
constexpr DWORD kDataFlags = BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION;  // 5

// Moves Stream to its start so the callback reads a chunk or the buffer from byte 0; the result of
// the seek is not looked at.
void RewindStream(IStream* Stream) {
    LARGE_INTEGER Start;
    Start.QuadPart = 0;
    Stream->Seek(Start, STREAM_SEEK_SET, nullptr);
}

}  // namespace

// --- TContentProvider ---

void TContentProvider::Create(ComPtr<IContentProvider>& Provider, ComPtr<IStream>& Stream) {
    // The buffer is made first, so a failure raises through OleCheck before any object exists, and
    // the outputs are assigned only after both objects exist.
    ComPtr<IStream> Buffer;
    OleCheck(CreateStreamOnHGlobal(nullptr, TRUE, &Buffer));
    auto* Created = new TContentProvider();
    Created->buffer_ = std::move(Buffer);
    // The provider starts with no references. ProviderRef takes the caller's reference and the
    // stream's provider_ adds a second, so the provider lives until both the caller and the stream
    // let go. Should the stream's allocation throw, ProviderRef deletes the provider.
    ComPtr<IContentProvider> ProviderRef(Created);
    ComPtr<IStream> StreamRef(new TContentProviderStream(Created));
    Provider = std::move(ProviderRef);
    Stream = std::move(StreamRef);
}

HRESULT STDMETHODCALLTYPE TContentProvider::QueryInterface(REFIID Iid, void** Object) {
    if (Object == nullptr) return E_POINTER;
    *Object = nullptr;
    // Only kIidIContentProvider is answered, and the returned pointer carries its own reference.
    if (IsEqualIID(Iid, kIidIContentProvider)) {
        *Object = static_cast<IContentProvider*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TContentProvider::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

ULONG STDMETHODCALLTYPE TContentProvider::Release() {
    LONG Count = InterlockedDecrement(&refCount_);
    // The returned count comes from the local, never from the object just deleted.
    if (Count == 0) delete this;
    return static_cast<ULONG>(Count);
}

// Sends the status line and Content-Length through the callback's IHttpNegotiate, if it has one,
// and does nothing without a callback. Called only under lock_.
void TContentProvider::SendResponseHeaders() {
    if (!sink_) return;
    const ComPtr<IHttpNegotiate> Negotiate = QueryOptional<IHttpNegotiate>(sink_.Get(), IID_IHttpNegotiate);
    if (!Negotiate) return;
    std::wstring Headers;
    try {
        // The length passes through int32_t to match %d; before any SetContentLength it is the
        // initial -1.
        Headers = AnsiToWide(Format("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n",
                                    static_cast<int>(static_cast<int32_t>(contentLength_))));
    } catch (...) {
        return;  // out of memory: no headers rather than an error thrown into the caller's COM call
    }
    LPWSTR Additional = nullptr;
    Negotiate->OnResponse(200, Headers.c_str(), nullptr, &Additional);
    // Extra headers returned by the callee are its allocation and are freed here; the result of
    // OnResponse is not looked at.
    if (Additional != nullptr) CoTaskMemFree(Additional);
}

void TContentProvider::StartBinding() {
    // The body runs once per provider: headers first, then OnStartBinding. Without a callback it
    // leaves started_ false, so the first callback attached later still gets the start.
    if (started_ || !sink_) return;
    SendResponseHeaders();
    sink_->OnStartBinding(0, nullptr);
    started_ = true;
}

HRESULT TContentProvider::NotifyData(IStream* Data, ULONG Size) {
    FORMATETC Format{};
    Format.cfFormat = 0;
    Format.ptd = nullptr;
    Format.dwAspect = DVASPECT_CONTENT;
    Format.lindex = -1;
    Format.tymed = TYMED_ISTREAM;
    STGMEDIUM Medium{};
    Medium.tymed = TYMED_ISTREAM;
    Medium.pstm = Data;
    // With no pUnkForRelease, the callback must add its own reference to keep Data past the call;
    // Data stays the caller's.
    Medium.pUnkForRelease = nullptr;
    // Returns the callback's answer; Deliver treats anything but S_OK as a refusal.
    return sink_->OnDataAvailable(kDataFlags, Size, &Format, &Medium);
}

HRESULT STDMETHODCALLTYPE TContentProvider::SetBindStatusCallback(IBindStatusCallback* NewSink) {
    TLockGuard Guard(lock_);
    sink_ = NewSink;
    // Replays the past only when an end would be reported, that is after written data or a
    // failure. A provider with neither waits for the next Write or Fail.
    if (EndIsReported() && sink_) {
        StartBinding();
        if (buffer_ && dataWritten_) {
            RewindStream(buffer_.Get());
            NotifyData(buffer_.Get(), bufferedSize_);
            // Buffered bytes go out only once. With the buffer gone, a later write made while no
            // callback is attached reports 0 bytes written.
            buffer_.Reset();
        }
        // A Finish or Fail recorded earlier now reaches the callback with endResult_, which is
        // still S_OK when only Finish was called.
        if (finished_) sink_->OnStopBinding(endResult_, nullptr);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TContentProvider::HasData() {
    TLockGuard Guard(lock_);
    // A write of zero bytes counts as data.
    return dataWritten_ ? S_OK : S_FALSE;
}

void TContentProvider::Deliver(IStream* Data, ULONG Count, ULONG* Written) {
    // The start comes before the first data, and Data is rewound because it was just written to or
    // was handed in at an unknown position.
    StartBinding();
    RewindStream(Data);
    // On refusal *Written drops to 0; on success it keeps what the caller already set (the chunk's
    // write count, or Count).
    if (NotifyData(Data, Count) != S_OK && Written != nullptr) *Written = 0;
}

HRESULT STDMETHODCALLTYPE TContentProvider::Write(const void* Data, ULONG Count, ULONG* Written) {
    TLockGuard Guard(lock_);
    // Set before anything else, even for Count 0 or when the bytes cannot be kept, so that HasData
    // and Finish see the content as existing.
    dataWritten_ = true;
    if (sink_) {
        // The caller's buffer is its own again after this call: the callback gets a copy.
        ComPtr<IStream> Chunk;
        // Without a chunk stream the bytes are dropped: *Written is 0 and the call still succeeds,
        // as the interface promises.
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &Chunk))) {
            if (Written != nullptr) *Written = 0;
            return S_OK;
        }
        Chunk->Write(Data, Count, Written);
        Deliver(Chunk.Get(), Count, Written);
    } else if (buffer_) {
        buffer_->Write(Data, Count, Written);
        // bufferedSize_ becomes the Size of the single notification that SetBindStatusCallback
        // replays.
        bufferedSize_ += Count;
    } else if (Written != nullptr) {
        *Written = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TContentProvider::WriteStream(IStream* Data, ULONG Count, ULONG* Written) {
    // Null Data is rejected before the lock is taken or any state changes.
    if (Data == nullptr) return E_POINTER;
    TLockGuard Guard(lock_);
    dataWritten_ = true;
    // Preset to Count; Deliver lowers it to 0 only on refusal.
    if (Written != nullptr) *Written = Count;
    if (sink_) {
        // Data itself goes to the callback, with no copy.
        Deliver(Data, Count, Written);
    } else if (buffer_) {
        ULARGE_INTEGER Wanted;
        Wanted.QuadPart = Count;
        ULARGE_INTEGER Copied;
        Copied.QuadPart = 0;
        RewindStream(Data);
        // Copies up to Count bytes from Data's start, and bufferedSize_ and *Written follow what
        // was actually copied: asking for 100 bytes from a 60-byte stream gives 60.
        Data->CopyTo(buffer_.Get(), Wanted, nullptr, &Copied);
        bufferedSize_ += static_cast<ULONG>(Copied.QuadPart);
        if (Written != nullptr) *Written = static_cast<ULONG>(Copied.QuadPart);
    } else if (Written != nullptr) {
        *Written = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TContentProvider::Finish() {
    TLockGuard Guard(lock_);
    if (finished_) return S_OK;  // one end per request, however often it is asked
    finished_ = true;
    // Without written data or a callback, nothing is sent now; SetBindStatusCallback sends the
    // stop later if data exists by then.
    if (dataWritten_ && sink_) {
        StartBinding();
        sink_->OnStopBinding(S_OK, nullptr);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TContentProvider::Fail(HRESULT Result) {
    TLockGuard Guard(lock_);
    // After Finish or an earlier Fail, a failure changes nothing.
    if (finished_) return S_OK;
    finished_ = true;
    // Forced to a failure code, so Fail(S_OK) records E_FAIL. EndIsReported then holds, and a
    // callback attached later hears the stop even when no data was written.
    endResult_ = FAILED(Result) ? Result : E_FAIL;
    if (sink_) {
        // Unlike in Finish, the stop is sent here even without data, and StartBinding still comes
        // first.
        StartBinding();
        sink_->OnStopBinding(endResult_, nullptr);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TContentProvider::SetContentLength(LONGLONG Length) {
    // Under the lock like every other call that reaches Sink, so that the
    // callback still hears one thread at a time.
    TLockGuard Guard(lock_);
    // Stored even with no callback; the headers then go out with this length at StartBinding.
    contentLength_ = Length;
    SendResponseHeaders();
    return S_OK;
}

// --- TContentProviderStream ---

HRESULT STDMETHODCALLTYPE TContentProviderStream::QueryInterface(REFIID Iid, void** Object) {
    if (Object == nullptr) return E_POINTER;
    *Object = nullptr;
    // IUnknown resolves to the IStream base; the IChunkSink face is a separate pointer into the
    // same object.
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IStream)) {
        *Object = static_cast<IStream*>(this);
    } else if (IsEqualIID(Iid, kIidIChunkSink)) {
        *Object = static_cast<IChunkSink*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE TContentProviderStream::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
}

ULONG STDMETHODCALLTYPE TContentProviderStream::Release() {
    LONG Count = InterlockedDecrement(&refCount_);
    if (Count == 0) {
        // Finish runs before the delete, while provider_ still holds the provider, so dropping the
        // last stream reference ends any request that Revert has not already failed.
        provider_->Finish();
        delete this;
    }
    return static_cast<ULONG>(Count);
}

HRESULT STDMETHODCALLTYPE TContentProviderStream::Read(void*, ULONG, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TContentProviderStream::Write(const void* Buffer, ULONG Count, ULONG* Written) {
    return provider_->Write(Buffer, Count, Written);
}

HRESULT STDMETHODCALLTYPE TContentProviderStream::WriteStream(IStream* Data, ULONG Count, ULONG* Written) {
    return provider_->WriteStream(Data, Count, Written);
}

HRESULT STDMETHODCALLTYPE TContentProviderStream::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TContentProviderStream::SetSize(ULARGE_INTEGER NewSize) {
    // The new stream size becomes the Content-Length that the provider announces.
    return provider_->SetContentLength(static_cast<LONGLONG>(NewSize.QuadPart));
}

HRESULT STDMETHODCALLTYPE TContentProviderStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TContentProviderStream::Commit(DWORD) { return E_NOTIMPL; }
// Revert marks the output as incomplete, and the request ends with INET_E_DOWNLOAD_FAILURE.
HRESULT STDMETHODCALLTYPE TContentProviderStream::Revert() { return provider_->Fail(INET_E_DOWNLOAD_FAILURE); }

HRESULT STDMETHODCALLTYPE TContentProviderStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TContentProviderStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TContentProviderStream::Stat(STATSTG*, DWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TContentProviderStream::Clone(IStream** Copy) {
    if (Copy != nullptr) *Copy = nullptr;
    return E_NOTIMPL;
}

// --- registry records ---

TFakeHandleStreamPair::~TFakeHandleStreamPair() {
    // The control hears of the unload while Stream still exists; a detached pair has a null
    // Control and skips this step.
    if (Control) Control->UnloadExternalResourceAsync(Stream.get());
    CloseHandle(Handle);
    // Only this pair's share is let go; a read still holding the shared_ptr keeps the stream alive
    // until that read finishes.
    Stream.reset();
}

}  // namespace tessaly
