/*
 * Implements the recording fakes. Each COM entry point appends a text line (the callback also
 * stores its thread id) under a lock, because stream threads and the test thread both touch the
 * logs; the accessors return copies under the same lock. The bind callback drains each stream
 * medium into data_, notes the reported size, counts stops and returns the test-chosen DataResult.
 * Its OnData and OnStop hooks run after recording, so a test can switch DataResult partway through
 * a stream. The control fake answers resource requests from optional byte vectors or a stream
 * factory, and keeps the streams it hands out and takes back.
 */
#include "content/fakes.h"

#include "base/strings.h"

namespace tessaly::test {

// A null pointer renders as "(null)", which expected call strings depend on, as in OnResponse's
// missing request headers.
std::string Narrow(LPCWSTR Text) { return Text != nullptr ? WideToUtf8(Text) : std::string("(null)"); }

// Each char is copied as one byte, with no encoding conversion.
std::vector<uint8_t> Bytes(const std::string& Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// --- TRecordingCallback ---

void TRecordingCallback::Record(std::string Text) {
    TLockGuard Guard(lock_);
    calls_.push_back({std::move(Text), GetCurrentThreadId()});
}

// Only the texts are returned; the thread ids stay behind for AllCallsOn.
std::vector<std::string> TRecordingCallback::Calls() const {
    TLockGuard Guard(lock_);
    std::vector<std::string> Texts;
    for (const auto& Call : calls_) Texts.push_back(Call.Text);
    return Texts;
}

// An empty log counts as all on Thread.
bool TRecordingCallback::AllCallsOn(DWORD Thread) const {
    TLockGuard Guard(lock_);
    for (const auto& Call : calls_) {
        if (Call.Thread != Thread) return false;
    }
    return true;
}

std::vector<uint8_t> TRecordingCallback::Data() const {
    TLockGuard Guard(lock_);
    return data_;
}

std::vector<ULONG> TRecordingCallback::Sizes() const {
    TLockGuard Guard(lock_);
    return sizes_;
}

int TRecordingCallback::Stops() const {
    TLockGuard Guard(lock_);
    return stops_;
}

HRESULT STDMETHODCALLTYPE TRecordingCallback::QueryInterface(REFIID Iid, void** Object) {
    *Object = nullptr;
    // IHttpNegotiate is offered only when the callback was constructed with AnswerNegotiate true.
    // Each success adds a reference that the caller must release, which References() later checks.
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IBindStatusCallback)) {
        *Object = static_cast<IBindStatusCallback*>(this);
    } else if (answerNegotiate_ && IsEqualIID(Iid, IID_IHttpNegotiate)) {
        *Object = static_cast<IHttpNegotiate*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TRecordingCallback::OnStartBinding(DWORD Reserved, IBinding* Binding) {
    Record("OnStartBinding " + std::to_string(Reserved) + (Binding != nullptr ? " binding" : " no-binding"));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TRecordingCallback::GetPriority(LONG* Priority) {
    *Priority = THREAD_PRIORITY_NORMAL;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TRecordingCallback::OnLowResource(DWORD) { return S_OK; }

HRESULT STDMETHODCALLTYPE TRecordingCallback::OnProgress(ULONG, ULONG, ULONG, LPCWSTR) { return S_OK; }

HRESULT STDMETHODCALLTYPE TRecordingCallback::OnStopBinding(HRESULT Result, LPCWSTR Error) {
    // For example, S_OK prints as "OnStopBinding 0x00000000 no-text", and any failing HRESULT
    // starts with 0x8.
    Record(Format("OnStopBinding 0x%08lX %s", static_cast<unsigned long>(Result), Error ? "text" : "no-text"));
    {
        TLockGuard Guard(lock_);
        // Counted after Record, so a waiter that sees Stops() > 0 also finds the stop in Calls().
        ++stops_;
    }
    if (OnStop) OnStop();
    return S_OK;
}

// Zeroes only the caller's cbSize bytes and then restores cbSize, so a caller with a smaller
// BINDINFO is not overrun.
HRESULT STDMETHODCALLTYPE TRecordingCallback::GetBindInfo(DWORD* Flags, BINDINFO* Info) {
    Record("GetBindInfo");
    *Flags = BindFlags;
    const ULONG Size = Info->cbSize;
    ZeroMemory(Info, Size);
    Info->cbSize = Size;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TRecordingCallback::OnDataAvailable(DWORD Flags, DWORD Size, FORMATETC* Format,
                                                              STGMEDIUM* Medium) {
    // The system's own bindings report running totals in several steps; the
    // player's providers one notification per write. Both are recorded as they come.
    std::string Text = "OnDataAvailable " + std::to_string(Flags) + " " + std::to_string(Size);
    if (Format != nullptr) {
        // Only the exact plain content form counts as content-stream: format 0, no target device,
        // content aspect, lindex -1 and an IStream medium.
        Text += Format->cfFormat == 0 && Format->ptd == nullptr && Format->dwAspect == DVASPECT_CONTENT &&
                        Format->lindex == -1 && Format->tymed == TYMED_ISTREAM
                    ? " content-stream"
                    : " other-format";
    }
    Record(Text);
    // Without a stream, nothing is read and no size is recorded, but DataResult is still returned.
    if (Medium == nullptr || Medium->tymed != TYMED_ISTREAM || Medium->pstm == nullptr) return DataResult;
    uint8_t Buffer[65536];
    // Reads 64 KiB at a time until a read returns anything but S_OK or zero bytes. Bytes from that
    // last read are kept because the append comes before the check.
    for (;;) {
        ULONG Read = 0;
        HRESULT Result = Medium->pstm->Read(Buffer, sizeof Buffer, &Read);
        {
            TLockGuard Guard(lock_);
            data_.insert(data_.end(), Buffer, Buffer + Read);
        }
        if (Result != S_OK || Read == 0) break;
    }
    {
        TLockGuard Guard(lock_);
        // Records the Size the caller reported, not the byte count read.
        sizes_.push_back(Size);
    }
    if (OnData) OnData();
    return DataResult;
}

HRESULT STDMETHODCALLTYPE TRecordingCallback::OnObjectAvailable(REFIID, IUnknown*) { return S_OK; }

HRESULT STDMETHODCALLTYPE TRecordingCallback::BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* AdditionalHeaders) {
    *AdditionalHeaders = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TRecordingCallback::OnResponse(DWORD Code, LPCWSTR ResponseHeaders, LPCWSTR RequestHeaders,
                                                         LPWSTR* AdditionalHeaders) {
    Record("OnResponse " + std::to_string(Code) + " " + Narrow(ResponseHeaders) + " " + Narrow(RequestHeaders) +
           (AdditionalHeaders != nullptr && *AdditionalHeaders == nullptr ? " empty-slot" : " no-slot"));
    return S_OK;
}

// --- TFakeControl ---

void TFakeControl::Record(std::string Text) {
    TLockGuard Guard(lock_);
    calls_.push_back(std::move(Text));
}

std::vector<std::string> TFakeControl::Calls() const {
    TLockGuard Guard(lock_);
    return calls_;
}

HRESULT STDMETHODCALLTYPE TFakeControl::QueryInterface(REFIID Iid, void** Object) {
    *Object = nullptr;
    // Answers only IUnknown and the IKAVXBase id.
    if (!IsEqualIID(Iid, IID_IUnknown) && !IsEqualIID(Iid, kIidIkavxBase)) return E_NOINTERFACE;
    *Object = static_cast<IKAVXBase*>(this);
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TFakeControl::PutMovie(LPCWSTR Url) {
    Record("PutMovie " + Narrow(Url));
    return 0;
}

HRESULT STDMETHODCALLTYPE TFakeControl::LoadMovie(int Layer, LPCWSTR Url) {
    Record("LoadMovie " + std::to_string(Layer) + " " + Narrow(Url));
    return 0;
}

HRESULT STDMETHODCALLTYPE TFakeControl::GetBase(BSTR* Value) {
    Record("GetBase");
    *Value = Base.empty() ? nullptr : SysAllocStringLen(Base.data(), static_cast<UINT>(Base.size()));
    return 0;
}

HRESULT STDMETHODCALLTYPE TFakeControl::LoadExternalResource(LPCWSTR Url, TStream* Stream) {
    Record("LoadExternalResource " + Narrow(Url));
    // Without PlainBytes the stream is left untouched and 1 is returned.
    if (!PlainBytes) return 1;
    Stream->WriteBuffer(PlainBytes->data(), static_cast<int32_t>(PlainBytes->size()));
    return 0;
}

HRESULT STDMETHODCALLTYPE TFakeControl::LoadExternalResourceEx(LPCWSTR Url, TStream* Stream, bool* Handled) {
    Record("LoadExternalResourceEx " + Narrow(Url));
    if (!ExBytes) return 1;
    // Ownership is taken only when ExBytes is set, and the stream is deleted on return. Otherwise
    // the stream stays with the caller.
    std::unique_ptr<TStream> Owned(Stream);
    *Handled = true;
    Owned->Write(ExBytes->data(), static_cast<int32_t>(ExBytes->size()));
    return 0;
}

HRESULT STDMETHODCALLTYPE TFakeControl::LoadExternalResourceAsync(LPCWSTR Path, TStream** Stream) {
    Record("LoadExternalResourceAsync " + Narrow(Path));
    if (DuringAsyncLoad) DuringAsyncLoad();
    std::unique_ptr<TStream> Created;
    // AsyncStream takes precedence over AsyncBytes, and with neither set nothing is supplied and 1
    // is returned.
    if (AsyncStream) {
        Created = AsyncStream();
    } else if (AsyncBytes) {
        Created = std::make_unique<TMemoryStream>();
        Created->WriteBuffer(AsyncBytes->data(), static_cast<int32_t>(AsyncBytes->size()));
    } else {
        return 1;
    }
    Supplied.push_back(Created.get());
    *Stream = Created.release();
    return 0;
}

HRESULT STDMETHODCALLTYPE TFakeControl::UnloadExternalResourceAsync(TStream* Stream) {
    Record("UnloadExternalResourceAsync");
    // Records the pointer only; the stream is not deleted here.
    Unloaded.push_back(Stream);
    return 0;
}

}  // namespace tessaly::test
