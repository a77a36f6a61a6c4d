// Recording fakes for the content tests: a bind-status callback (optionally
// answering IHttpNegotiate) and a player control seen through IKAVXBase. Both
// log every call with its arguments and thread, and count their references.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "base/sync.h"
#include "content/kavx_base.h"

namespace tessaly::test {

// Base for the fakes: a reference count that a test can check for leaks.
class TCountedFake {
  public:
    virtual ~TCountedFake() = default;
    LONG References() const { return refs_; }

  protected:
    ULONG AddRefFake() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG ReleaseFake() { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }

  private:
    LONG refs_ = 1;  // the test's own reference; the test deletes the fake
};

// One recorded call: what was called, with its arguments, and on which thread.
struct TRecordedCall {
    std::string Text;
    DWORD Thread;
};

class TRecordingCallback final : public IBindStatusCallback, public IHttpNegotiate, public TCountedFake {
  public:
    explicit TRecordingCallback(bool AnswerNegotiate = false) : answerNegotiate_(AnswerNegotiate) {}

    // What OnDataAvailable returns; anything but S_OK refuses the data.
    HRESULT DataResult = S_OK;
    // The flags GetBindInfo reports to a system binding.
    DWORD BindFlags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_PULLDATA;
    // Runs inside OnStopBinding.
    std::function<void()> OnStop;
    // Runs inside OnDataAvailable, before it returns.
    std::function<void()> OnData;

    // The calls so far, as text ("OnStartBinding", "OnDataAvailable 5 60", ...).
    std::vector<std::string> Calls() const;
    // True when every call so far ran on Thread.
    bool AllCallsOn(DWORD Thread) const;
    std::vector<uint8_t> Data() const;
    // Sizes of the data notifications, in order.
    std::vector<ULONG> Sizes() const;
    int Stops() const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefFake(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseFake(); }

    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD Reserved, IBinding* Binding) override;
    HRESULT STDMETHODCALLTYPE GetPriority(LONG* Priority) override;
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD Reserved) override;
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG Progress, ULONG ProgressMax, ULONG StatusCode,
                                         LPCWSTR StatusText) override;
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT Result, LPCWSTR Error) override;
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* Flags, BINDINFO* Info) override;
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD Flags, DWORD Size, FORMATETC* Format, STGMEDIUM* Medium) override;
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID Iid, IUnknown* Object) override;

    HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR URL, LPCWSTR Headers, DWORD Reserved,
                                                   LPWSTR* AdditionalHeaders) override;
    HRESULT STDMETHODCALLTYPE OnResponse(DWORD Code, LPCWSTR ResponseHeaders, LPCWSTR RequestHeaders,
                                         LPWSTR* AdditionalHeaders) override;

  private:
    void Record(std::string Text);

    bool answerNegotiate_;
    mutable TCriticalSection lock_;
    std::vector<TRecordedCall> calls_;
    std::vector<uint8_t> data_;
    std::vector<ULONG> sizes_;
    int stops_ = 0;
};

class TFakeControl final : public IKAVXBase, public TCountedFake {
  public:
    // Returned by GetBase.
    std::wstring Base;
    // When set, OnLoadExternalResourceEx takes the stream, writes these bytes and deletes it.
    std::unique_ptr<std::vector<uint8_t>> ExBytes;
    // When set, OnLoadExternalResource writes these bytes.
    std::unique_ptr<std::vector<uint8_t>> PlainBytes;
    // When set, OnLoadExternalResourceAsync supplies a memory stream with these
    // bytes, its position at the end.
    std::unique_ptr<std::vector<uint8_t>> AsyncBytes;
    // When set, OnLoadExternalResourceAsync supplies the stream this makes
    // (instead of one with AsyncBytes).
    std::function<std::unique_ptr<TStream>()> AsyncStream;
    // Runs inside OnLoadExternalResourceAsync, before it supplies its stream.
    std::function<void()> DuringAsyncLoad;
    // The streams supplied and later unloaded.
    std::vector<TStream*> Supplied;
    std::vector<TStream*> Unloaded;

    std::vector<std::string> Calls() const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefFake(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseFake(); }

    HRESULT STDMETHODCALLTYPE PutMovie(LPCWSTR Url) override;
    HRESULT STDMETHODCALLTYPE LoadMovie(int Layer, LPCWSTR Url) override;
    HRESULT STDMETHODCALLTYPE GetBase(BSTR* Base) override;
    HRESULT STDMETHODCALLTYPE LoadExternalResource(LPCWSTR Url, TStream* Stream) override;
    HRESULT STDMETHODCALLTYPE LoadExternalResourceEx(LPCWSTR Url, TStream* Stream, bool* Handled) override;
    HRESULT STDMETHODCALLTYPE LoadExternalResourceAsync(LPCWSTR Path, TStream** Stream) override;
    HRESULT STDMETHODCALLTYPE UnloadExternalResourceAsync(TStream* Stream) override;

  private:
    void Record(std::string Text);

    mutable TCriticalSection lock_;
    std::vector<std::string> calls_;
};

std::string Narrow(LPCWSTR Text);
std::vector<uint8_t> Bytes(const std::string& Text);

}  // namespace tessaly::test
