/*
 * Routes each URL the control binds. A provider registered for a movie answers first. Internal
 * paths go to the owning control's resource events, then to provider data, then to the control's
 * base folder through the system moniker. Plain URLs go to the global handler, then to the system
 * moniker. RegisterMovieStream fills the provider list and the control registry before the control
 * loads the path, so the later bind can find both. The control registry has its own lock, separate
 * from the fake-handle lock.
 */
#include "content/content_manager.h"

#include <algorithm>

#include "base/errors.h"

using Microsoft::WRL::ComPtr;

namespace tessaly {

namespace {

// Goes through a plain function-pointer type to turn GetProcAddress's FARPROC into the wanted
// signature. The result is null when the export is missing.
template <typename Function>
Function LookUp(HMODULE Module, const char* Name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(Module, Name)));
}

// The first address a stream movie is played at: 31 digits of the marker, so
// that it is no internal path and names nothing.
constexpr wchar_t kPlaceholderMovieURL[] = L"file://46A10F369771449587DE913EFC0A258";

}  // namespace

TContentManager::~TContentManager() {
    // Controls still registered may already be gone: detach them instead of
    // releasing or telling them anything.
    for (auto& Pair : controls_) Pair.Control.Detach();
    // Fake-handle records also hold controls, so they are detached the same way.
    for (auto& Pair : fakeHandles_) Pair->Control.Detach();
}

// An internal path never equals a plain URL. For example, two internal paths with id 3 and name
// "a.swf" match, whatever else their text holds. Plain URLs are copied into std::wstring so
// lstrcmpW gets null-terminated text.
bool TContentManager::SameResourceURL(std::wstring_view A, std::wstring_view B) {
    int32_t IdA = 0;
    int32_t IdB = 0;
    std::wstring NameA;
    std::wstring NameB;
    const bool InternalA = ParseInternalPath(A, IdA, NameA);
    const bool InternalB = ParseInternalPath(B, IdB, NameB);
    if (InternalA != InternalB) return false;
    if (InternalA) return IdA == IdB && lstrcmpW(NameA.c_str(), NameB.c_str()) == 0;
    return lstrcmpW(std::wstring(A).c_str(), std::wstring(B).c_str()) == 0;
}

// The first call yields id 1, the next id 2, and so on.
std::wstring TContentManager::NewInternalPath() { return MakeInternalPath(nextControlId_++); }

// Duplicates are not checked, and FindControl returns the first registration of an id.
void TContentManager::RegisterControl(int32_t ControlId, IKAVXBase* Control) {
    TLockGuard Guard(controlsLock_);
    controls_.push_back({ControlId, Control});
}

// The ComPtr returned is copied under the lock, so the caller's reference outlives any later
// UnregisterControl.
ComPtr<IKAVXBase> TContentManager::FindControl(int32_t ControlId) {
    TLockGuard Guard(controlsLock_);
    for (const auto& Pair : controls_) {
        if (Pair.ControlId == ControlId) return Pair.Control;
    }
    return nullptr;
}

void TContentManager::UnregisterControl(IKAVXBase* Control) {
    {
        TLockGuard Guard(controlsLock_);
        // Walking backwards lets erase shift only entries already visited, so every registration
        // of Control is removed.
        for (size_t I = controls_.size(); I-- > 0;) {
            if (controls_[I].Control.Get() == Control) controls_.erase(controls_.begin() + static_cast<ptrdiff_t>(I));
        }
    }
    // Runs after controlsLock_ is left, so this method never holds both locks.
    DetachFakeHandles(Control);
}

bool TContentManager::IsRegisteredControl(IKAVXBase* Control) {
    TLockGuard Guard(controlsLock_);
    return std::any_of(controls_.begin(), controls_.end(),
                       [Control](const TKAVXIdPair& Pair) { return Pair.Control.Get() == Control; });
}

// Only the first match is taken and erased. A second request for the same URL finds nothing and
// gets a fresh provider in BindToStorage.
ComPtr<IContentProvider> TContentManager::TakeProvider(std::wstring_view URL) {
    for (auto It = providers_.begin(); It != providers_.end(); ++It) {
        if (SameResourceURL(It->URL, URL)) {
            ComPtr<IContentProvider> Provider = std::move(It->Provider);
            providers_.erase(It);
            return Provider;
        }
    }
    return nullptr;
}

std::unique_ptr<TSynchronizedStreamWrapper> TContentManager::RegisterMovieStream(IKAVXBase* Control, bool UseLayer,
                                                                                 int32_t Layer) {
    ComPtr<IContentProvider> Provider;
    ComPtr<IStream> Producer;
    TContentProvider::Create(Provider, Producer);
    auto Writer = MakeProducerStream(Producer.Get());
    const std::wstring Path = NewInternalPath();
    int32_t Id = 0;
    std::wstring Name;
    // Reads back the id that NewInternalPath put into Path, so the control is registered under it.
    ParseInternalPath(Path, Id, Name);
    providers_.push_back({Path, Provider});
    RegisterControl(Id, Control);
    if (UseLayer) {
        Control->LoadMovie(Layer, kPlaceholderMovieURL);
        Control->LoadMovie(Layer, Path.c_str());
    } else {
        Control->PutMovie(kPlaceholderMovieURL);
        Control->PutMovie(Path.c_str());
    }
    return Writer;
}

// Data is copied from its start into memory for one contiguous Write. Writer is destroyed on
// return, which completes the movie.
void TContentManager::RegisterMovieData(IKAVXBase* Control, bool UseLayer, TStream& Data, int32_t Layer) {
    auto Writer = RegisterMovieStream(Control, UseLayer, Layer);
    TMemoryStream Copy;
    Data.SetPosition(0);
    Copy.CopyFrom(Data, Data.GetSize());
    Writer->Write(Copy.Memory(), static_cast<int32_t>(Copy.GetSize()));
}

// For example, "/img/a.png" is asked for as "img/a.png". The streaming event is tried first. Only
// when it declines is the whole resource requested into memory, where a non-empty result counts as
// an answer. In every case except a handled streaming event, Writer is destroyed on return.
bool TContentManager::RequestFromControl(IKAVXBase* Control, std::wstring Name, IStream* ProducerStream) {
    if (!Name.empty() && Name.front() == L'/') Name.erase(0, 1);
    auto Writer = MakeProducerStream(ProducerStream);
    bool Handled = false;
    Control->LoadExternalResourceEx(Name.c_str(), Writer.get(), &Handled);
    if (Handled) {
        Writer.release();  // the event's handler owns it now
        return true;
    }
    TMemoryStream Resource;
    Control->LoadExternalResource(Name.c_str(), &Resource);
    Handled = Resource.GetSize() > 0;
    if (Handled) Writer->Write(Resource.Memory(), static_cast<int32_t>(Resource.GetSize()));
    return Handled;
}

// A null BSTR counts as an empty Base, and SysFreeString accepts null.
std::wstring TContentManager::GetControlBase(IKAVXBase* Control) {
    BSTR Base = nullptr;
    Control->GetBase(&Base);
    std::wstring Result(Base != nullptr ? Base : L"", Base != nullptr ? SysStringLen(Base) : 0);
    SysFreeString(Base);
    if (Result.empty()) Result = CurrentDirectoryW();
    return Result;
}

HRESULT TContentManager::BindSystemMoniker(const std::wstring& URL, IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid,
                                           void** Obj) {
    // Stays MK_E_NOSTORAGE until SetSystemURLMonikers has stored the functions.
    if (systemMonikers_.CreateURLMoniker == nullptr) return MK_E_NOSTORAGE;
    ComPtr<IMoniker> Moniker;
    if (FAILED(systemMonikers_.CreateURLMoniker(nullptr, URL.c_str(), &Moniker)) || !Moniker) return MK_E_NOSTORAGE;
    return Moniker->BindToStorage(BindCtx, ToLeft, Iid, Obj);
}

// An unknown control id gives E_FAIL before any source is tried. When a source answers, the result
// is always reported as MK_S_ASYNCHRONOUS, even when the system moniker returned S_OK. For
// example, Base "C:\movies" and Name "a.swf" bind "C:\movies/a.swf".
HRESULT TContentManager::BindInternalPath(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, int32_t ControlId,
                                          const std::wstring& Name, IContentProvider* Provider, IStream* Producer,
                                          void** Obj) {
    ComPtr<IKAVXBase> Control = FindControl(ControlId);
    if (!Control) return E_FAIL;
    bool Handled = RequestFromControl(Control.Get(), Name, Producer);
    if (!Handled && Provider->HasData() == S_OK) Handled = true;
    // The base folder serves only names that stay inside it.
    if (!Handled && StaysInsideFolder(Name)) {
        const HRESULT Result =
            BindSystemMoniker(GetControlBase(Control.Get()) + L"/" + Name, BindCtx, ToLeft, Iid, Obj);
        Handled = Result == S_OK || Result == MK_S_ASYNCHRONOUS;
    }
    return Handled ? MK_S_ASYNCHRONOUS : MK_E_NOSTORAGE;
}

// A handler that keeps Writer leaves it null here. One that takes the request without moving it
// out completes it when Writer leaves scope. A declined Writer is deleted before the system is
// asked.
bool TContentManager::BindPlainURL(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, const std::wstring& URL,
                                   IStream* Producer, void** Obj) {
    bool Handled = false;
    if (globalResourceHandler_) {
        std::unique_ptr<TStream> Writer = MakeProducerStream(Producer);
        globalResourceHandler_(URL, Writer, Handled);
        if (!Handled) Writer.reset();
    }
    // A pending bind of the system moniker does not count as an answer here.
    if (!Handled) Handled = BindSystemMoniker(URL, BindCtx, ToLeft, Iid, Obj) == S_OK;
    return Handled;
}

HRESULT TContentManager::BindToStorage(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, IMoniker* /*Context*/,
                                       IBindStatusCallback* Callback, const std::wstring& URL, void** Obj) {
    // Cleared first so every path that does not bind leaves *Obj null.
    if (Obj != nullptr) *Obj = nullptr;
    try {
        if (ComPtr<IContentProvider> Registered = TakeProvider(URL)) {
            Registered->SetBindStatusCallback(Callback);
            return MK_S_ASYNCHRONOUS;
        }
        // Each unregistered request gets its own provider and producer pair, with Callback
        // attached before any source can write data.
        ComPtr<IContentProvider> Provider;
        ComPtr<IStream> Producer;
        TContentProvider::Create(Provider, Producer);
        Provider->SetBindStatusCallback(Callback);
        int32_t Id = 0;
        std::wstring Name;
        if (ParseInternalPath(URL, Id, Name)) {
            return BindInternalPath(BindCtx, ToLeft, Iid, Id, Name, Provider.Get(), Producer.Get(), Obj);
        }
        return BindPlainURL(BindCtx, ToLeft, Iid, URL, Producer.Get(), Obj) ? MK_S_ASYNCHRONOUS : MK_E_NOSTORAGE;
    } catch (...) {
        return E_FAIL;
    }
}

void TContentManager::SetGlobalResourceHandler(TGlobalResourceHandler Handler) {
    globalResourceHandler_ = std::move(Handler);
}

// Both exports are required: CreateURLMoniker is checked first, and a missing one raises before
// RegisterBindStatusCallback is looked up.
TSystemURLMonikers LookUpSystemURLMonikers(HMODULE Urlmon) {
    TSystemURLMonikers Functions;
    Functions.CreateURLMoniker = LookUp<TCreateURLMonikerFunction>(Urlmon, "CreateURLMoniker");
    if (Functions.CreateURLMoniker == nullptr) throw Exception("GetProcAddress(CreateURLMoniker) failed");
    Functions.RegisterBindStatusCallback =
        LookUp<TRegisterBindStatusCallbackFunction>(Urlmon, "RegisterBindStatusCallback");
    if (Functions.RegisterBindStatusCallback == nullptr) {
        throw Exception("GetProcAddress(RegisterBindStatusCallback) failed");
    }
    return Functions;
}

}  // namespace tessaly
