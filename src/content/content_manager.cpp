#include "content/content_manager.h"

#include <algorithm>

#include "base/errors.h"

using Microsoft::WRL::ComPtr;

namespace tessaly {

namespace {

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
    for (auto& pair : Controls) pair.Control.Detach();
    for (auto& pair : FakeHandles) pair->Control.Detach();
}

bool TContentManager::SameResourceURL(std::wstring_view A, std::wstring_view B) {
    int32_t idA = 0;
    int32_t idB = 0;
    std::wstring nameA;
    std::wstring nameB;
    const bool internalA = ParseInternalPath(A, idA, nameA);
    const bool internalB = ParseInternalPath(B, idB, nameB);
    if (internalA != internalB) return false;
    if (internalA) return idA == idB && lstrcmpW(nameA.c_str(), nameB.c_str()) == 0;
    return lstrcmpW(std::wstring(A).c_str(), std::wstring(B).c_str()) == 0;
}

std::wstring TContentManager::NewInternalPath() { return MakeInternalPath(NextControlId++); }

void TContentManager::RegisterControl(int32_t ControlId, IKAVXBase* Control) {
    TLockGuard guard(ControlsLock);
    Controls.push_back({ControlId, Control});
}

ComPtr<IKAVXBase> TContentManager::FindControl(int32_t ControlId) {
    TLockGuard guard(ControlsLock);
    for (const auto& pair : Controls) {
        if (pair.ControlId == ControlId) return pair.Control;
    }
    return nullptr;
}

void TContentManager::UnregisterControl(IKAVXBase* Control) {
    {
        TLockGuard guard(ControlsLock);
        for (size_t i = Controls.size(); i-- > 0;) {
            if (Controls[i].Control.Get() == Control) Controls.erase(Controls.begin() + static_cast<ptrdiff_t>(i));
        }
    }
    DetachFakeHandles(Control);
}

bool TContentManager::IsRegisteredControl(IKAVXBase* Control) {
    TLockGuard guard(ControlsLock);
    return std::any_of(Controls.begin(), Controls.end(),
                       [Control](const TKAVXIdPair& pair) { return pair.Control.Get() == Control; });
}

ComPtr<IContentProvider> TContentManager::TakeProvider(std::wstring_view URL) {
    for (auto it = Providers.begin(); it != Providers.end(); ++it) {
        if (SameResourceURL(it->URL, URL)) {
            ComPtr<IContentProvider> provider = std::move(it->Provider);
            Providers.erase(it);
            return provider;
        }
    }
    return nullptr;
}

std::unique_ptr<TSynchronizedStreamWrapper> TContentManager::RegisterMovieStream(IKAVXBase* Control, bool UseLayer,
                                                                                 int32_t Layer) {
    ComPtr<IContentProvider> provider;
    ComPtr<IStream> producer;
    TContentProvider::Create(provider, producer);
    auto writer = MakeProducerStream(producer.Get());
    const std::wstring path = NewInternalPath();
    int32_t id = 0;
    std::wstring name;
    ParseInternalPath(path, id, name);
    Providers.push_back({path, provider});
    RegisterControl(id, Control);
    if (UseLayer) {
        Control->LoadMovie(Layer, kPlaceholderMovieURL);
        Control->LoadMovie(Layer, path.c_str());
    } else {
        Control->PutMovie(kPlaceholderMovieURL);
        Control->PutMovie(path.c_str());
    }
    return writer;
}

void TContentManager::RegisterMovieData(IKAVXBase* Control, bool UseLayer, TStream& Data, int32_t Layer) {
    auto writer = RegisterMovieStream(Control, UseLayer, Layer);
    TMemoryStream copy;
    Data.SetPosition(0);
    copy.CopyFrom(Data, Data.GetSize());
    writer->Write(copy.Memory(), static_cast<int32_t>(copy.GetSize()));
}

bool TContentManager::RequestFromControl(IKAVXBase* Control, std::wstring Name, IStream* ProducerStream) {
    if (!Name.empty() && Name.front() == L'/') Name.erase(0, 1);
    auto writer = MakeProducerStream(ProducerStream);
    bool handled = false;
    Control->LoadExternalResourceEx(Name.c_str(), writer.get(), &handled);
    if (handled) {
        writer.release();  // the event's handler owns it now
        return true;
    }
    TMemoryStream resource;
    Control->LoadExternalResource(Name.c_str(), &resource);
    handled = resource.GetSize() > 0;
    if (handled) writer->Write(resource.Memory(), static_cast<int32_t>(resource.GetSize()));
    return handled;
}

std::wstring TContentManager::GetControlBase(IKAVXBase* Control) {
    BSTR base = nullptr;
    Control->GetBase(&base);
    std::wstring result(base != nullptr ? base : L"", base != nullptr ? SysStringLen(base) : 0);
    SysFreeString(base);
    if (result.empty()) result = CurrentDirectoryW();
    return result;
}

HRESULT TContentManager::BindSystemMoniker(const std::wstring& URL, IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid,
                                           void** Obj) {
    if (SystemMonikers.CreateURLMoniker == nullptr) return MK_E_NOSTORAGE;
    ComPtr<IMoniker> moniker;
    if (FAILED(SystemMonikers.CreateURLMoniker(nullptr, URL.c_str(), &moniker)) || !moniker) return MK_E_NOSTORAGE;
    return moniker->BindToStorage(BindCtx, ToLeft, Iid, Obj);
}

HRESULT TContentManager::BindInternalPath(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, int32_t ControlId,
                                          const std::wstring& Name, IContentProvider* Provider, IStream* Producer,
                                          void** Obj) {
    ComPtr<IKAVXBase> control = FindControl(ControlId);
    if (!control) return E_FAIL;
    bool handled = RequestFromControl(control.Get(), Name, Producer);
    if (!handled && Provider->HasData() == S_OK) handled = true;
    // The base folder serves only names that stay inside it.
    if (!handled && StaysInsideFolder(Name)) {
        const HRESULT result =
            BindSystemMoniker(GetControlBase(control.Get()) + L"/" + Name, BindCtx, ToLeft, Iid, Obj);
        handled = result == S_OK || result == MK_S_ASYNCHRONOUS;
    }
    return handled ? MK_S_ASYNCHRONOUS : MK_E_NOSTORAGE;
}

bool TContentManager::BindPlainURL(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, const std::wstring& URL,
                                   IStream* Producer, void** Obj) {
    bool handled = false;
    if (GlobalResourceHandler) {
        std::unique_ptr<TStream> writer = MakeProducerStream(Producer);
        GlobalResourceHandler(URL, writer, handled);
        if (!handled) writer.reset();
    }
    // A pending bind of the system moniker does not count as an answer here.
    if (!handled) handled = BindSystemMoniker(URL, BindCtx, ToLeft, Iid, Obj) == S_OK;
    return handled;
}

HRESULT TContentManager::BindToStorage(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, IMoniker* /*Context*/,
                                       IBindStatusCallback* Callback, const std::wstring& URL, void** Obj) {
    if (Obj != nullptr) *Obj = nullptr;
    try {
        if (ComPtr<IContentProvider> registered = TakeProvider(URL)) {
            registered->SetBindStatusCallback(Callback);
            return MK_S_ASYNCHRONOUS;
        }
        ComPtr<IContentProvider> provider;
        ComPtr<IStream> producer;
        TContentProvider::Create(provider, producer);
        provider->SetBindStatusCallback(Callback);
        int32_t id = 0;
        std::wstring name;
        if (ParseInternalPath(URL, id, name)) {
            return BindInternalPath(BindCtx, ToLeft, Iid, id, name, provider.Get(), producer.Get(), Obj);
        }
        return BindPlainURL(BindCtx, ToLeft, Iid, URL, producer.Get(), Obj) ? MK_S_ASYNCHRONOUS : MK_E_NOSTORAGE;
    } catch (...) {
        return E_FAIL;
    }
}

void TContentManager::SetGlobalResourceHandler(TGlobalResourceHandler Handler) {
    GlobalResourceHandler = std::move(Handler);
}

TSystemURLMonikers LookUpSystemURLMonikers(HMODULE Urlmon) {
    TSystemURLMonikers functions;
    functions.CreateURLMoniker = LookUp<TCreateURLMonikerFunction>(Urlmon, "CreateURLMoniker");
    if (functions.CreateURLMoniker == nullptr) throw Exception("GetProcAddress(CreateURLMoniker) failed");
    functions.RegisterBindStatusCallback =
        LookUp<TRegisterBindStatusCallbackFunction>(Urlmon, "RegisterBindStatusCallback");
    if (functions.RegisterBindStatusCallback == nullptr) {
        throw Exception("GetProcAddress(RegisterBindStatusCallback) failed");
    }
    return functions;
}

}  // namespace tessaly
