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

// The running unit's content manager, or null.
TContentManager* Manager() {
    TUnitState* state = InstalledUnitState();
    return state != nullptr ? state->ContentManager.get() : nullptr;
}

}  // namespace

HRESULT WINAPI MyCreateURLMoniker(IMoniker* Context, LPCWSTR URL, IMoniker** Moniker) {
    ClearOut(Moniker);
    if (Moniker == nullptr) return E_INVALIDARG;
    if (Manager() == nullptr) return E_FAIL;
    return ComBarrier(
        [&] {
            // A missing URL is an empty one, wrapped like any other.
            ComPtr<IMoniker> moniker(new TMyMoniker(Context, URL != nullptr ? URL : L""));
            *Moniker = moniker.Detach();
            return S_OK;
        },
        E_OUTOFMEMORY);
}

// --- TMyMoniker ---

TMyMoniker::TMyMoniker(IMoniker* Context, std::wstring URL) : URL(std::move(URL)), Context(Context) {
    TContentManager* manager = Manager();
    const TSystemURLMonikers system = manager != nullptr ? manager->SystemURLMonikers() : TSystemURLMonikers{};
    if (system.CreateURLMoniker != nullptr) system.CreateURLMoniker(Context, this->URL.c_str(), &Inner);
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

ULONG STDMETHODCALLTYPE TMyMoniker::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&RefCount)); }

ULONG STDMETHODCALLTYPE TMyMoniker::Release() {
    const LONG count = InterlockedDecrement(&RefCount);
    if (count <= 0) delete this;
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE TMyMoniker::Abort() { return E_FAIL; }
HRESULT STDMETHODCALLTYPE TMyMoniker::Suspend() { return E_FAIL; }
HRESULT STDMETHODCALLTYPE TMyMoniker::Resume() { return E_FAIL; }
HRESULT STDMETHODCALLTYPE TMyMoniker::SetPriority(LONG) { return E_FAIL; }
HRESULT STDMETHODCALLTYPE TMyMoniker::GetPriority(LONG*) { return E_FAIL; }
HRESULT STDMETHODCALLTYPE TMyMoniker::GetBindResult(CLSID*, DWORD*, LPOLESTR*, DWORD*) { return E_FAIL; }

HRESULT STDMETHODCALLTYPE TMyMoniker::GetClassID(CLSID* ClassId) { return Inner ? Inner->GetClassID(ClassId) : E_FAIL; }

HRESULT STDMETHODCALLTYPE TMyMoniker::IsDirty() { return Inner ? Inner->IsDirty() : E_FAIL; }

HRESULT STDMETHODCALLTYPE TMyMoniker::Load(IStream* Stream) { return Inner ? Inner->Load(Stream) : E_FAIL; }

HRESULT STDMETHODCALLTYPE TMyMoniker::Save(IStream* Stream, BOOL ClearDirty) {
    return Inner ? Inner->Save(Stream, ClearDirty) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::GetSizeMax(ULARGE_INTEGER* Size) {
    return Inner ? Inner->GetSizeMax(Size) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::BindToObject(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, void** Object) {
    return Inner ? Inner->BindToObject(BindCtx, ToLeft, Iid, Object) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::BindToStorage(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, void** Object) {
    ClearOut(Object);
    return ComBarrier([&] {
        TContentManager* manager = Manager();
        ComPtr<TMyBindStatusCallback> callback(new TMyBindStatusCallback());
        ComPtr<IBindStatusCallback> previous;
        if (manager != nullptr && manager->SystemURLMonikers().RegisterBindStatusCallback != nullptr) {
            manager->SystemURLMonikers().RegisterBindStatusCallback(BindCtx, callback.Get(), &previous, 0);
        }
        callback->Previous = previous;
        if (manager == nullptr) return E_FAIL;
        return manager->BindToStorage(BindCtx, ToLeft, Iid, Context.Get(), callback.Get(), URL, Object);
    });
}

HRESULT STDMETHODCALLTYPE TMyMoniker::Reduce(IBindCtx* BindCtx, DWORD HowFar, IMoniker** ToLeft, IMoniker** Reduced) {
    ClearOut(Reduced);
    return Inner ? Inner->Reduce(BindCtx, HowFar, ToLeft, Reduced) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::ComposeWith(IMoniker* Right, BOOL OnlyIfNotGeneric, IMoniker** Composite) {
    ClearOut(Composite);
    return Inner ? Inner->ComposeWith(Right, OnlyIfNotGeneric, Composite) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::Enum(BOOL Forward, IEnumMoniker** Enumerator) {
    ClearOut(Enumerator);
    return Inner ? Inner->Enum(Forward, Enumerator) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::IsEqual(IMoniker* Other) { return Inner ? Inner->IsEqual(Other) : E_FAIL; }

HRESULT STDMETHODCALLTYPE TMyMoniker::Hash(DWORD* Value) { return Inner ? Inner->Hash(Value) : E_FAIL; }

HRESULT STDMETHODCALLTYPE TMyMoniker::IsRunning(IBindCtx* BindCtx, IMoniker* ToLeft, IMoniker* NewlyRunning) {
    return Inner ? Inner->IsRunning(BindCtx, ToLeft, NewlyRunning) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::GetTimeOfLastChange(IBindCtx* BindCtx, IMoniker* ToLeft, FILETIME* Time) {
    return Inner ? Inner->GetTimeOfLastChange(BindCtx, ToLeft, Time) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::Inverse(IMoniker** Result) {
    ClearOut(Result);
    return Inner ? Inner->Inverse(Result) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::CommonPrefixWith(IMoniker* Other, IMoniker** Prefix) {
    ClearOut(Prefix);
    return Inner ? Inner->CommonPrefixWith(Other, Prefix) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::RelativePathTo(IMoniker* Other, IMoniker** RelativePath) {
    ClearOut(RelativePath);
    return Inner ? Inner->RelativePathTo(Other, RelativePath) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::GetDisplayName(IBindCtx* BindCtx, IMoniker* ToLeft, LPOLESTR* Name) {
    ClearOut(Name);  // a caller may free what it finds there, also after a failure
    return Inner ? Inner->GetDisplayName(BindCtx, ToLeft, Name) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::ParseDisplayName(IBindCtx* BindCtx, IMoniker* ToLeft, LPOLESTR Name, ULONG* Eaten,
                                                       IMoniker** Result) {
    ClearOut(Result);
    return Inner ? Inner->ParseDisplayName(BindCtx, ToLeft, Name, Eaten, Result) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE TMyMoniker::IsSystemMoniker(DWORD* MonikerKind) {
    return Inner ? Inner->IsSystemMoniker(MonikerKind) : E_FAIL;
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

ULONG STDMETHODCALLTYPE TMyBindStatusCallback::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&RefCount)); }

ULONG STDMETHODCALLTYPE TMyBindStatusCallback::Release() {
    const LONG count = InterlockedDecrement(&RefCount);
    if (count <= 0) delete this;
    return static_cast<ULONG>(count);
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
