#include "content/content_provider.h"

#include "base/errors.h"
#include "base/strings.h"

using Microsoft::WRL::ComPtr;

namespace tessaly {

namespace {

constexpr DWORD kDataFlags = BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION;  // 5

void RewindStream(IStream* Stream) {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    Stream->Seek(start, STREAM_SEEK_SET, nullptr);
}

}  // namespace

// --- TContentProvider ---

void TContentProvider::Create(ComPtr<IContentProvider>& Provider, ComPtr<IStream>& Stream) {
    ComPtr<IStream> buffer;
    OleCheck(CreateStreamOnHGlobal(nullptr, TRUE, &buffer));
    auto* provider = new TContentProvider();
    provider->Buffer = std::move(buffer);
    ComPtr<IContentProvider> providerRef(provider);
    ComPtr<IStream> streamRef(new TContentProviderStream(provider));
    Provider = std::move(providerRef);
    Stream = std::move(streamRef);
}

HRESULT STDMETHODCALLTYPE TContentProvider::QueryInterface(REFIID Iid, void** Object) {
    if (Object == nullptr) return E_POINTER;
    *Object = nullptr;
    if (IsEqualIID(Iid, IID_IContentProvider)) {
        *Object = static_cast<IContentProvider*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TContentProvider::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&RefCount)); }

ULONG STDMETHODCALLTYPE TContentProvider::Release() {
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

void TContentProvider::SendResponseHeaders() {
    if (!Sink) return;
    ComPtr<IHttpNegotiate> negotiate;
    if (FAILED(Sink->QueryInterface(IID_IHttpNegotiate, reinterpret_cast<void**>(negotiate.GetAddressOf()))) ||
        !negotiate) {
        return;
    }
    std::wstring headers;
    try {
        headers = AnsiToWide(
            Format("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n", static_cast<int>(static_cast<int32_t>(ContentLength))));
    } catch (...) {
        return;  // out of memory: no headers rather than an error thrown into the caller's COM call
    }
    LPWSTR additional = nullptr;
    negotiate->OnResponse(200, headers.c_str(), nullptr, &additional);
    if (additional != nullptr) CoTaskMemFree(additional);
}

void TContentProvider::StartBinding() {
    if (Started || !Sink) return;
    SendResponseHeaders();
    Sink->OnStartBinding(0, nullptr);
    Started = true;
}

HRESULT TContentProvider::NotifyData(IStream* Data, ULONG Size) {
    FORMATETC format{};
    format.cfFormat = 0;
    format.ptd = nullptr;
    format.dwAspect = DVASPECT_CONTENT;
    format.lindex = -1;
    format.tymed = TYMED_ISTREAM;
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = Data;
    medium.pUnkForRelease = nullptr;
    return Sink->OnDataAvailable(kDataFlags, Size, &format, &medium);
}

HRESULT STDMETHODCALLTYPE TContentProvider::SetBindStatusCallback(IBindStatusCallback* NewSink) {
    TLockGuard guard(Lock);
    Sink = NewSink;
    if (EndIsReported() && Sink) {
        StartBinding();
        if (Buffer && DataWritten) {
            RewindStream(Buffer.Get());
            NotifyData(Buffer.Get(), BufferedSize);
            Buffer.Reset();
        }
        if (Finished) Sink->OnStopBinding(EndResult, nullptr);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TContentProvider::HasData() {
    TLockGuard guard(Lock);
    return DataWritten ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE TContentProvider::Write(const void* Data, ULONG Count, ULONG* Written) {
    TLockGuard guard(Lock);
    DataWritten = true;
    if (Sink) {
        StartBinding();
        ComPtr<IStream> chunk;
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &chunk))) {
            if (Written != nullptr) *Written = 0;
            return S_OK;
        }
        chunk->Write(Data, Count, Written);
        RewindStream(chunk.Get());
        if (NotifyData(chunk.Get(), Count) != S_OK && Written != nullptr) *Written = 0;
    } else if (Buffer) {
        Buffer->Write(Data, Count, Written);
        BufferedSize += Count;
    } else if (Written != nullptr) {
        *Written = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TContentProvider::Finish() {
    TLockGuard guard(Lock);
    if (Finished) return S_OK;  // one end per request, however often it is asked
    Finished = true;
    if (DataWritten && Sink) {
        StartBinding();
        Sink->OnStopBinding(S_OK, nullptr);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TContentProvider::Fail(HRESULT Result) {
    TLockGuard guard(Lock);
    if (Finished) return S_OK;
    Finished = true;
    EndResult = FAILED(Result) ? Result : E_FAIL;
    if (Sink) {
        StartBinding();
        Sink->OnStopBinding(EndResult, nullptr);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TContentProvider::SetContentLength(LONGLONG Length) {
    // Under the lock like every other call that reaches Sink, so that the
    // callback still hears one thread at a time.
    TLockGuard guard(Lock);
    ContentLength = Length;
    SendResponseHeaders();
    return S_OK;
}

// --- TContentProviderStream ---

HRESULT STDMETHODCALLTYPE TContentProviderStream::QueryInterface(REFIID Iid, void** Object) {
    if (Object == nullptr) return E_POINTER;
    *Object = nullptr;
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IStream)) {
        *Object = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TContentProviderStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&RefCount)); }

ULONG STDMETHODCALLTYPE TContentProviderStream::Release() {
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0) {
        Provider->Finish();
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE TContentProviderStream::Read(void*, ULONG, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TContentProviderStream::Write(const void* Buffer, ULONG Count, ULONG* Written) {
    return Provider->Write(Buffer, Count, Written);
}

HRESULT STDMETHODCALLTYPE TContentProviderStream::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TContentProviderStream::SetSize(ULARGE_INTEGER NewSize) {
    return Provider->SetContentLength(static_cast<LONGLONG>(NewSize.QuadPart));
}

HRESULT STDMETHODCALLTYPE TContentProviderStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TContentProviderStream::Commit(DWORD) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE TContentProviderStream::Revert() { return Provider->Fail(INET_E_DOWNLOAD_FAILURE); }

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
    if (Control) Control->UnloadExternalResourceAsync(Stream.get());
    CloseHandle(Handle);
    Stream.reset();
}

}  // namespace tessaly
