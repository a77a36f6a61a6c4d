#include "isolation/moniker_hooks.h"

#include "base/barrier.h"
#include "content/content_manager.h"
#include "isolation/unit_state.h"

using Microsoft::WRL::ComPtr;

namespace tessaly {

namespace {

template <typename T>
void ClearOut(T** Out) {
    if (Out != nullptr) *Out = nullptr;
}

}  // namespace

HRESULT WINAPI MyCreateURLMoniker(IMoniker* Context, LPCWSTR URL, IMoniker** Moniker) {
    ClearOut(Moniker);
    if (Moniker == nullptr) return E_INVALIDARG;
    TUnitState* State = InstalledUnitState();
    if (State == nullptr || State->ContentManager == nullptr) return E_FAIL;
    return ComBarrier(
        [&] {
            // A missing URL is an empty one, wrapped like any other.
            ComPtr<IMoniker> Created(new TMyMoniker(Context, URL != nullptr ? URL : L""));
            *Moniker = Created.Detach();
            return S_OK;
        },
        E_OUTOFMEMORY);
}

// --- TMyMoniker ---

TMyMoniker::TMyMoniker(IMoniker* Context, std::wstring URL) : url_(std::move(URL)), context_(Context) {
    TUnitState* State = InstalledUnitState();
    const TSystemURLMonikers System = State != nullptr && State->ContentManager != nullptr
                                          ? State->ContentManager->SystemURLMonikers()
                                          : TSystemURLMonikers{};
    if (System.CreateURLMoniker != nullptr) System.CreateURLMoniker(Context, this->url_.c_str(), &inner_);
}

HRESULT STDMETHODCALLTYPE TMyMoniker::QueryInterface(REFIID Iid, void** Object) {
    if (Object == nullptr) return E_POINTER;
    *Object = nullptr;
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IMoniker)) {
        *Object = static_cast<IMoniker*>(this);
    } else if (IsEqualIID(Iid, IID_IBinding)) {
        *Object = static_cast<IBinding*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE TMyMoniker::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

ULONG STDMETHODCALLTYPE TMyMoniker::Release() {
    const LONG Count = InterlockedDecrement(&refCount_);
    if (Count <= 0) delete this;
    return static_cast<ULONG>(Count);
}

HRESULT STDMETHODCALLTYPE TMyMoniker::Abort() { return E_FAIL; }
HRESULT STDMETHODCALLTYPE TMyMoniker::Suspend() { return E_FAIL; }
HRESULT STDMETHODCALLTYPE TMyMoniker::Resume() { return E_FAIL; }
HRESULT STDMETHODCALLTYPE TMyMoniker::SetPriority(LONG) { return E_FAIL; }
HRESULT STDMETHODCALLTYPE TMyMoniker::GetPriority(LONG*) { return E_FAIL; }
HRESULT STDMETHODCALLTYPE TMyMoniker::GetBindResult(CLSID*, DWORD*, LPOLESTR*, DWORD*) { return E_FAIL; }

HRESULT STDMETHODCALLTYPE TMyMoniker::GetClassID(CLSID* ClassId) {
    return inner_ ? inner_->GetClassID(ClassId) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::IsDirty() { return inner_ ? inner_->IsDirty() : E_FAIL; }

HRESULT STDMETHODCALLTYPE TMyMoniker::Load(IStream* Stream) { return inner_ ? inner_->Load(Stream) : E_FAIL; }

HRESULT STDMETHODCALLTYPE TMyMoniker::Save(IStream* Stream, BOOL ClearDirty) {
    return inner_ ? inner_->Save(Stream, ClearDirty) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::GetSizeMax(ULARGE_INTEGER* Size) {
    return inner_ ? inner_->GetSizeMax(Size) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::BindToObject(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, void** Object) {
    return inner_ ? inner_->BindToObject(BindCtx, ToLeft, Iid, Object) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::BindToStorage(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, void** Object) {
    ClearOut(Object);
    return ComBarrier([&] {
        TUnitState* State = InstalledUnitState();
        TContentManager* Content = State != nullptr ? State->ContentManager.get() : nullptr;
        ComPtr<TMyBindStatusCallback> Callback(new TMyBindStatusCallback());
        ComPtr<IBindStatusCallback> Previous;
        if (Content != nullptr && Content->SystemURLMonikers().RegisterBindStatusCallback != nullptr) {
            Content->SystemURLMonikers().RegisterBindStatusCallback(BindCtx, Callback.Get(), &Previous, 0);
        }
        Callback->Previous = Previous;
        if (Content == nullptr) return E_FAIL;
        return Content->BindToStorage(BindCtx, ToLeft, Iid, context_.Get(), Callback.Get(), url_, Object);
    });
}

HRESULT STDMETHODCALLTYPE TMyMoniker::Reduce(IBindCtx* BindCtx, DWORD HowFar, IMoniker** ToLeft, IMoniker** Reduced) {
    ClearOut(Reduced);
    return inner_ ? inner_->Reduce(BindCtx, HowFar, ToLeft, Reduced) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::ComposeWith(IMoniker* Right, BOOL OnlyIfNotGeneric, IMoniker** Composite) {
    ClearOut(Composite);
    return inner_ ? inner_->ComposeWith(Right, OnlyIfNotGeneric, Composite) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::Enum(BOOL Forward, IEnumMoniker** Enumerator) {
    ClearOut(Enumerator);
    return inner_ ? inner_->Enum(Forward, Enumerator) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::IsEqual(IMoniker* Other) { return inner_ ? inner_->IsEqual(Other) : E_FAIL; }

HRESULT STDMETHODCALLTYPE TMyMoniker::Hash(DWORD* Value) { return inner_ ? inner_->Hash(Value) : E_FAIL; }

HRESULT STDMETHODCALLTYPE TMyMoniker::IsRunning(IBindCtx* BindCtx, IMoniker* ToLeft, IMoniker* NewlyRunning) {
    return inner_ ? inner_->IsRunning(BindCtx, ToLeft, NewlyRunning) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::GetTimeOfLastChange(IBindCtx* BindCtx, IMoniker* ToLeft, FILETIME* Time) {
    return inner_ ? inner_->GetTimeOfLastChange(BindCtx, ToLeft, Time) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::Inverse(IMoniker** Result) {
    ClearOut(Result);
    return inner_ ? inner_->Inverse(Result) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::CommonPrefixWith(IMoniker* Other, IMoniker** Prefix) {
    ClearOut(Prefix);
    return inner_ ? inner_->CommonPrefixWith(Other, Prefix) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::RelativePathTo(IMoniker* Other, IMoniker** RelativePath) {
    ClearOut(RelativePath);
    return inner_ ? inner_->RelativePathTo(Other, RelativePath) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::GetDisplayName(IBindCtx* BindCtx, IMoniker* ToLeft, LPOLESTR* Name) {
    ClearOut(Name);  // a caller may free what it finds there, also after a failure
    return inner_ ? inner_->GetDisplayName(BindCtx, ToLeft, Name) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::ParseDisplayName(IBindCtx* BindCtx, IMoniker* ToLeft, LPOLESTR Name, ULONG* Eaten,
                                                       IMoniker** Result) {
    ClearOut(Result);
    return inner_ ? inner_->ParseDisplayName(BindCtx, ToLeft, Name, Eaten, Result) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::IsSystemMoniker(DWORD* MonikerKind) {
    return inner_ ? inner_->IsSystemMoniker(MonikerKind) : E_FAIL;
}

// --- TMyBindStatusCallback ---

HRESULT STDMETHODCALLTYPE TMyBindStatusCallback::QueryInterface(REFIID Iid, void** Object) {
    if (Object == nullptr) return E_POINTER;
    *Object = nullptr;
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IBindStatusCallback)) {
        *Object = static_cast<IBindStatusCallback*>(this);
        AddRef();
        return S_OK;
    }
    return Previous ? Previous->QueryInterface(Iid, Object) : E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TMyBindStatusCallback::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

ULONG STDMETHODCALLTYPE TMyBindStatusCallback::Release() {
    const LONG Count = InterlockedDecrement(&refCount_);
    if (Count <= 0) delete this;
    return static_cast<ULONG>(Count);
}

HRESULT STDMETHODCALLTYPE TMyBindStatusCallback::OnStartBinding(DWORD Reserved, IBinding* Binding) {
    return Previous ? Previous->OnStartBinding(Reserved, Binding) : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TMyBindStatusCallback::GetPriority(LONG* Priority) {
    return Previous ? Previous->GetPriority(Priority) : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TMyBindStatusCallback::OnLowResource(DWORD Reserved) {
    return Previous ? Previous->OnLowResource(Reserved) : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TMyBindStatusCallback::OnProgress(ULONG Progress, ULONG ProgressMax, ULONG StatusCode,
                                                            LPCWSTR StatusText) {
    return Previous ? Previous->OnProgress(Progress, ProgressMax, StatusCode, StatusText) : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TMyBindStatusCallback::OnStopBinding(HRESULT Result, LPCWSTR Error) {
    return Previous ? Previous->OnStopBinding(Result, Error) : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TMyBindStatusCallback::GetBindInfo(DWORD* Flags, BINDINFO* Info) {
    return Previous ? Previous->GetBindInfo(Flags, Info) : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TMyBindStatusCallback::OnDataAvailable(DWORD Flags, DWORD Size, FORMATETC* Format,
                                                                 STGMEDIUM* Medium) {
    return Previous ? Previous->OnDataAvailable(Flags, Size, Format, Medium) : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TMyBindStatusCallback::OnObjectAvailable(REFIID Iid, IUnknown* Object) {
    return Previous ? Previous->OnObjectAvailable(Iid, Object) : E_NOTIMPL;
}

}  // namespace tessaly
