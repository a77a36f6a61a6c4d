// The Flash object's outgoing calls: its connection points, the events it
// fires through them and the property changes it reports.
#include "enumerators.h"
#include "flash_object.h"
#include "trace.h"

namespace miniflash {

// ---- Connection points ----

ConnectionPoint::~ConnectionPoint() { Clear(); }

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID Riid, void** Ppv) {
    if (!Ppv) return E_POINTER;
    *Ppv = nullptr;
    if (Riid != IID_IUnknown && Riid != IID_IConnectionPoint) return E_NOINTERFACE;
    *Ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}
STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() { return owner_.AddRef(); }
STDMETHODIMP_(ULONG) ConnectionPoint::Release() { return owner_.Release(); }

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* PIid) {
    if (!PIid) return E_POINTER;
    *PIid = iid_;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** PpCpc) {
    if (!PpCpc) return E_POINTER;
    *PpCpc = static_cast<IConnectionPointContainer*>(&owner_);
    (*PpCpc)->AddRef();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* PUnkSink, DWORD* PdwCookie) {
    if (!PdwCookie) return E_POINTER;
    *PdwCookie = 0;
    if (!PUnkSink) return E_POINTER;
    Microsoft::WRL::ComPtr<IUnknown> Sink;
    // An events sink may offer only IDispatch for the dispinterface.
    if (FAILED(PUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(Sink.GetAddressOf()))) &&
        (iid_ != kDiidIShockwaveFlashEvents ||
         FAILED(PUnkSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(Sink.GetAddressOf())))))
        return CONNECT_E_CANNOTCONNECT;
    DWORD Cookie = nextCookie_++;
    sinks_[Cookie] = std::move(Sink);
    *PdwCookie = Cookie;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD DwCookie) {
    auto It = sinks_.find(DwCookie);
    if (It == sinks_.end()) return CONNECT_E_NOCONNECTION;
    const Microsoft::WRL::ComPtr<IUnknown> Sink = std::move(It->second);
    sinks_.erase(It);
    return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** PpEnum) {
    if (!PpEnum) return E_POINTER;
    *PpEnum = nullptr;
    return tessaly::ComBarrier([&] {
        std::vector<CONNECTDATA> Connections;
        for (const auto& [Cookie, Sink] : sinks_) Connections.push_back({Sink.Get(), Cookie});
        return CreateConnectionEnumerator(Connections, PpEnum);
    });
}

std::vector<Microsoft::WRL::ComPtr<IUnknown>> ConnectionPoint::Sinks() const {
    std::vector<Microsoft::WRL::ComPtr<IUnknown>> Result;
    for (const auto& [Cookie, Sink] : sinks_) Result.emplace_back(Sink);
    return Result;
}

void ConnectionPoint::Clear() {
    // The sinks go after the map is empty: a sink's release may call back.
    auto Sinks = std::exchange(sinks_, {});
}

// ---- IConnectionPointContainer ----

STDMETHODIMP FlashObject::EnumConnectionPoints(IEnumConnectionPoints** PpEnum) {
    if (PpEnum) *PpEnum = nullptr;
    return tessaly::ComBarrier([&] { return CreateConnectionPointEnumerator({&events_, &propertyNotify_}, PpEnum); });
}

STDMETHODIMP FlashObject::FindConnectionPoint(REFIID Riid, IConnectionPoint** PpCp) {
    if (!PpCp) return E_POINTER;
    *PpCp = nullptr;
    if (Riid == kDiidIShockwaveFlashEvents)
        *PpCp = &events_;
    else if (Riid == IID_IPropertyNotifySink)
        *PpCp = &propertyNotify_;
    else
        return CONNECT_E_NOCONNECTION;
    (*PpCp)->AddRef();
    return S_OK;
}

// ---- Events ----

// A closed object fires nothing: each event asks before it is traced, and
// once a sink has closed the object the sinks after it are not called.
void FlashObject::FireEvent(DISPID Id, std::vector<VARIANT>& ArgumentsLastFirst) {
    if (freezeCount_ > 0) return;
    DISPPARAMS Params{ArgumentsLastFirst.data(), nullptr, static_cast<UINT>(ArgumentsLastFirst.size()), 0};
    const Microsoft::WRL::ComPtr<FlashObject> KeepAlive(this);
    for (const auto& Sink : events_.Sinks()) {
        if (closed_) return;
        Microsoft::WRL::ComPtr<IDispatch> Dispatch;
        if (SUCCEEDED(Sink.As(&Dispatch)) && Dispatch) {
            VARIANT Result;
            VariantInit(&Result);
            Dispatch->Invoke(Id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &Params, &Result, nullptr, nullptr);
            VariantClear(&Result);
        }
    }
}

// An event whose one argument is a number; the trace names the event and the argument.
void FlashObject::FireNumberEvent(DISPID Id, std::string_view Event, std::string_view Argument, long Value) {
    if (closed_) return;
    TraceLine("event", Event)(Argument, Value);
    std::vector<VARIANT> Args(1);
    Args[0].vt = VT_I4;
    Args[0].lVal = Value;
    FireEvent(Id, Args);
}

void FlashObject::FireReadyStateChange(long State) {
    FireNumberEvent(kDispidReadyStateChange, "ReadyStateChange", "state", State);
}

void FlashObject::FireProgress(long Percent) { FireNumberEvent(kDispidProgress, "Progress", "percent", Percent); }

void FlashObject::FireFSCommand(const std::wstring& Command, const std::wstring& Arguments) {
    if (closed_) return;
    TraceLine("event", "FSCommand")("command", std::wstring_view(Command))("args", std::wstring_view(Arguments));
    std::vector<VARIANT> Args(2);
    Args[0].vt = VT_BSTR;
    Args[0].bstrVal = SysAllocStringLen(Arguments.data(), static_cast<UINT>(Arguments.size()));
    Args[1].vt = VT_BSTR;
    Args[1].bstrVal = SysAllocStringLen(Command.data(), static_cast<UINT>(Command.size()));
    FireEvent(kDispidFSCommand, Args);
    for (VARIANT& V : Args) VariantClear(&V);
}

void FlashObject::FireFlashCall(const std::wstring& Request) {
    if (closed_) return;
    TraceLine("event", "FlashCall")("request", std::wstring_view(Request));
    std::vector<VARIANT> Args(1);
    Args[0].vt = VT_BSTR;
    Args[0].bstrVal = SysAllocStringLen(Request.data(), static_cast<UINT>(Request.size()));
    FireEvent(kDispidFlashCall, Args);
    VariantClear(&Args[0]);
}

void FlashObject::NotifyChanged(DISPID Id) {
    if (closed_) return;
    const Microsoft::WRL::ComPtr<FlashObject> KeepAlive(this);
    for (const auto& Sink : propertyNotify_.Sinks()) {
        Microsoft::WRL::ComPtr<IPropertyNotifySink> Notify;
        if (SUCCEEDED(Sink.As(&Notify)) && Notify) Notify->OnChanged(Id);
    }
}

}  // namespace miniflash
