// URL moniker interception: the CreateURLMoniker replacement and the player's
// moniker, whose BindToStorage the content manager answers.
#pragma once

#include <windows.h>
#include <urlmon.h>
#include <wrl/client.h>

#include <string>

namespace tessaly {

// Replaces the module's CreateURLMoniker: every URL, whatever its scheme, gets
// a player moniker (a missing URL counts as empty). E_INVALIDARG without an out
// pointer.
HRESULT WINAPI MyCreateURLMoniker(IMoniker* Context, LPCWSTR URL, IMoniker** Moniker);

// Holds the system's URL moniker for the same URL and forwards every moniker
// function to it, except BindToStorage, which the content manager answers.
// Refuses IPersist and IPersistStream; its IBinding functions all fail.
class TMyMoniker final : public IMoniker, public IBinding {
  public:
    TMyMoniker(IMoniker* Context, std::wstring URL);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IBinding
    HRESULT STDMETHODCALLTYPE Abort() override;
    HRESULT STDMETHODCALLTYPE Suspend() override;
    HRESULT STDMETHODCALLTYPE Resume() override;
    HRESULT STDMETHODCALLTYPE SetPriority(LONG Priority) override;
    HRESULT STDMETHODCALLTYPE GetPriority(LONG* Priority) override;
    HRESULT STDMETHODCALLTYPE GetBindResult(CLSID* Protocol, DWORD* Result, LPOLESTR* Text, DWORD* Reserved) override;

    // IPersist, IPersistStream
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* ClassId) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(IStream* Stream) override;
    HRESULT STDMETHODCALLTYPE Save(IStream* Stream, BOOL ClearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* Size) override;

    // IMoniker
    HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, void** Object) override;
    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, void** Object) override;
    HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* BindCtx, DWORD HowFar, IMoniker** ToLeft, IMoniker** Reduced) override;
    HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* Right, BOOL OnlyIfNotGeneric, IMoniker** Composite) override;
    HRESULT STDMETHODCALLTYPE Enum(BOOL Forward, IEnumMoniker** Enumerator) override;
    HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* Other) override;
    HRESULT STDMETHODCALLTYPE Hash(DWORD* Value) override;
    HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* BindCtx, IMoniker* ToLeft, IMoniker* NewlyRunning) override;
    HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* BindCtx, IMoniker* ToLeft, FILETIME* Time) override;
    HRESULT STDMETHODCALLTYPE Inverse(IMoniker** Result) override;
    HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* Other, IMoniker** Prefix) override;
    HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* Other, IMoniker** RelativePath) override;
    HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* BindCtx, IMoniker* ToLeft, LPOLESTR* Name) override;
    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* BindCtx, IMoniker* ToLeft, LPOLESTR Name, ULONG* Eaten,
                                               IMoniker** Result) override;
    HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* MonikerKind) override;

  private:
    ~TMyMoniker() = default;

    LONG refCount_ = 0;
    std::wstring url_;
    Microsoft::WRL::ComPtr<IMoniker> context_;
    Microsoft::WRL::ComPtr<IMoniker> inner_;
};

// Registered in the request's bind context in front of the callback that was
// there (the Flash control's own): forwards every notification to it and
// answers its further interfaces through it.
class TMyBindStatusCallback final : public IBindStatusCallback {
  public:
    TMyBindStatusCallback() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD Reserved, IBinding* Binding) override;
    HRESULT STDMETHODCALLTYPE GetPriority(LONG* Priority) override;
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD Reserved) override;
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG Progress, ULONG ProgressMax, ULONG StatusCode,
                                         LPCWSTR StatusText) override;
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT Result, LPCWSTR Error) override;
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* Flags, BINDINFO* Info) override;
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD Flags, DWORD Size, FORMATETC* Format, STGMEDIUM* Medium) override;
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID Iid, IUnknown* Object) override;

    Microsoft::WRL::ComPtr<IBindStatusCallback> Previous;

  private:
    ~TMyBindStatusCallback() = default;

    LONG refCount_ = 0;
};

}  // namespace tessaly
