#include "flash_object.h"

#include <algorithm>
#include <new>
#include <utility>

#include "download.h"
#include "enumerators.h"
#include "module.h"
#include "resource.h"
#include "trace.h"

namespace miniflash {
namespace {

constexpr UINT kDeferredWork = WM_APP + 1;
constexpr int kNoticeLineHeight = 32;
const wchar_t kUnscriptedNotice[] = L"This movie is written for ActionScript 3, which this player does not run.";
constexpr UINT_PTR kFrameTimerBase = 100;

int PixelsPerInch(bool Horizontal) {
    HDC Screen = GetDC(nullptr);
    int Value = GetDeviceCaps(Screen, Horizontal ? LOGPIXELSX : LOGPIXELSY);
    ReleaseDC(nullptr, Screen);
    return Value > 0 ? Value : 96;
}

// Accelerators of the control: Ctrl+Enter plays or stops, Ctrl+Left and
// Ctrl+Right step a frame.
ACCEL kAccelerators[] = {
    {FVIRTKEY | FCONTROL, VK_RETURN, ID_MENU_PLAY},
    {FVIRTKEY | FCONTROL, VK_LEFT, ID_MENU_BACK},
    {FVIRTKEY | FCONTROL, VK_RIGHT, ID_MENU_FORWARD},
};

// The window procedures let no exception reach the system's message dispatch.
template <typename Body>
LRESULT Guarded(Body&& Run) {
    return tessaly::Barrier<LRESULT>(0, std::forward<Body>(Run));
}

UINT MatchAccelerator(const MSG& Message) {
    if (Message.message != WM_KEYDOWN && Message.message != WM_SYSKEYDOWN) return 0;
    bool Control = GetKeyState(VK_CONTROL) < 0;
    for (const ACCEL& A : kAccelerators)
        if (A.key == Message.wParam && Control == ((A.fVirt & FCONTROL) != 0)) return A.cmd;
    return 0;
}

}  // namespace

// ---- Connection points ----

ConnectionPoint::~ConnectionPoint() { Clear(); }

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}
STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() { return owner_.AddRef(); }
STDMETHODIMP_(ULONG) ConnectionPoint::Release() { return owner_.Release(); }

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (!pIID) return E_POINTER;
    *pIID = iid_;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC) return E_POINTER;
    *ppCPC = static_cast<IConnectionPointContainer*>(&owner_);
    (*ppCPC)->AddRef();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    IUnknown* Sink = nullptr;
    // An events sink may offer only IDispatch for the dispinterface.
    if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&Sink))) &&
        (iid_ != DIID_IShockwaveFlashEvents ||
         FAILED(pUnkSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&Sink)))))
        return CONNECT_E_CANNOTCONNECT;
    DWORD Cookie = nextCookie_++;
    sinks_[Cookie] = Sink;
    *pdwCookie = Cookie;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD dwCookie) {
    auto It = sinks_.find(dwCookie);
    if (It == sinks_.end()) return CONNECT_E_NOCONNECTION;
    IUnknown* Sink = It->second;
    sinks_.erase(It);
    Sink->Release();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return Guard([&] {
        std::vector<CONNECTDATA> Connections;
        for (const auto& [Cookie, Sink] : sinks_) Connections.push_back({Sink, Cookie});
        return CreateConnectionEnumerator(Connections, ppEnum);
    });
}

std::vector<Microsoft::WRL::ComPtr<IUnknown>> ConnectionPoint::Sinks() const {
    std::vector<Microsoft::WRL::ComPtr<IUnknown>> Result;
    for (const auto& [Cookie, Sink] : sinks_) Result.emplace_back(Sink);
    return Result;
}

void ConnectionPoint::Clear() {
    auto Sinks = std::move(sinks_);
    sinks_.clear();
    for (auto& [Cookie, Sink] : Sinks) Sink->Release();
}

// ---- Construction and IUnknown ----

FlashObject::FlashObject()
    : events_(*this, DIID_IShockwaveFlashEvents), propertyNotify_(*this, IID_IPropertyNotifySink) {
    LockModule();
    int Px = PixelsPerInch(true), Py = PixelsPerInch(false);
    extent_ = {MulDiv(550, 2540, Px), MulDiv(400, 2540, Py)};
    accelerators_ = CreateAcceleratorTableW(kAccelerators, static_cast<int>(std::size(kAccelerators)));
}

FlashObject::~FlashObject() {
    closed_ = true;
    for (auto& [Layer, D] : downloads_) {
        D->Cancel();
        D->Release();
    }
    DestroyWindows();
    events_.Clear();
    propertyNotify_.Clear();
    if (inlineData_) inlineData_->Release();
    if (frame_) frame_->Release();
    if (document_) document_->Release();
    if (inPlaceSite_) inPlaceSite_->Release();
    if (site_) site_->Release();
    if (accelerators_) DestroyAcceleratorTable(accelerators_);
    UnlockModule();
}

STDMETHODIMP FlashObject::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IShockwaveFlash)
        *ppv = static_cast<IShockwaveFlash*>(this);
    else if (riid == IID_IOleObject)
        *ppv = static_cast<IOleObject*>(this);
    else if (riid == IID_IOleControl)
        *ppv = static_cast<IOleControl*>(this);
    else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject)
        *ppv = static_cast<IOleInPlaceObject*>(this);
    else if (riid == IID_IOleInPlaceActiveObject)
        *ppv = static_cast<IOleInPlaceActiveObject*>(this);
    else if (riid == IID_IConnectionPointContainer)
        *ppv = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_IPerPropertyBrowsing)
        *ppv = static_cast<IPerPropertyBrowsing*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) FlashObject::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) FlashObject::Release() {
    LONG Count = InterlockedDecrement(&refs_);
    if (Count == 0) delete this;
    return static_cast<ULONG>(Count);
}

// ---- IDispatch: the object is scripted through the function table ----

STDMETHODIMP FlashObject::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP FlashObject::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP FlashObject::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
    if (!rgszNames || !rgDispId) return E_POINTER;
    for (UINT I = 0; I < cNames; ++I) rgDispId[I] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP FlashObject::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS*, VARIANT* pVarResult,
                                 EXCEPINFO*, UINT*) {
    if (dispIdMember == DISPID_READYSTATE && (wFlags & DISPATCH_PROPERTYGET) && pVarResult) {
        VariantInit(pVarResult);
        pVarResult->vt = VT_I4;
        pVarResult->lVal = readyState_;
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
}

// ---- IOleObject ----

STDMETHODIMP FlashObject::SetClientSite(IOleClientSite* pClientSite) {
    return Guard([&]() -> HRESULT {
        if (pClientSite) pClientSite->AddRef();
        if (site_) site_->Release();
        site_ = pClientSite;
        if (site_) ReadAmbientProperties(DISPID_UNKNOWN);
        return S_OK;
    });
}

STDMETHODIMP FlashObject::GetClientSite(IOleClientSite** ppClientSite) {
    if (!ppClientSite) return E_POINTER;
    *ppClientSite = site_;
    if (site_) site_->AddRef();
    return S_OK;
}

STDMETHODIMP FlashObject::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

STDMETHODIMP FlashObject::Close(DWORD) {
    return Guard([&]() -> HRESULT {
        const Microsoft::WRL::ComPtr<FlashObject> KeepAlive(this);
        auto Downloads = std::move(downloads_);
        downloads_.clear();
        for (auto& [Layer, D] : Downloads) {
            const Microsoft::WRL::ComPtr<Download> Held = tessaly::Adopt(D);
            Held->Cancel();
        }
        InPlaceDeactivate();
        return S_OK;
    });
}

STDMETHODIMP FlashObject::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }

STDMETHODIMP FlashObject::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
    if (ppmk) *ppmk = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP FlashObject::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }

STDMETHODIMP FlashObject::GetClipboardData(DWORD, IDataObject** ppDataObject) {
    if (ppDataObject) *ppDataObject = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP FlashObject::DoVerb(LONG iVerb, LPMSG, IOleClientSite* pActiveSite, LONG, HWND hwndParent,
                                 LPCRECT lprcPosRect) {
    return Guard([&]() -> HRESULT {
        if (pActiveSite && !site_) SetClientSite(pActiveSite);
        switch (iVerb) {
            case OLEIVERB_INPLACEACTIVATE:
                return ActivateInPlace(false, hwndParent, lprcPosRect);
            case OLEIVERB_UIACTIVATE:
            case OLEIVERB_SHOW:
            case OLEIVERB_PRIMARY:
                return ActivateInPlace(true, hwndParent, lprcPosRect);
            case OLEIVERB_HIDE:
                if (window_) ShowWindow(window_, SW_HIDE);
                return S_OK;
            default:
                return iVerb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
        }
    });
}

HRESULT FlashObject::ActivateInPlace(bool UiActivate, HWND ParentHint, LPCRECT PositionHint) {
    if (!site_) return E_UNEXPECTED;
    if (!inPlaceActive_) {
        IOleInPlaceSite* Site = nullptr;
        if (FAILED(site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&Site)))) return E_NOINTERFACE;
        if (inPlaceSite_) inPlaceSite_->Release();
        inPlaceSite_ = Site;
        if (inPlaceSite_->CanInPlaceActivate() != S_OK) return E_FAIL;
        inPlaceActive_ = true;
        inPlaceSite_->OnInPlaceActivate();

        HWND Parent = nullptr;
        if (FAILED(inPlaceSite_->GetWindow(&Parent)) || !Parent) Parent = ParentHint;
        RECT Position{}, Clip{};
        OLEINPLACEFRAMEINFO FrameInfo{};
        FrameInfo.cb = sizeof FrameInfo;
        if (frame_) frame_->Release();
        if (document_) document_->Release();
        frame_ = nullptr;
        document_ = nullptr;
        inPlaceSite_->GetWindowContext(&frame_, &document_, &Position, &Clip, &FrameInfo);
        if (PositionHint) Position = *PositionHint;
        position_ = Position;

        if (!EnsureWindowClasses(StartStageProc, NoticeProc, NotifyProc, SoundProc)) {
            InPlaceDeactivate();
            return E_FAIL;
        }
        window_ =
            CreateWindowExW(0, kStageClass, L"miniflash", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP,
                            Position.left, Position.top, Position.right - Position.left, Position.bottom - Position.top,
                            Parent, nullptr, ModuleInstance(), this);
        TraceLine("api", "CreateWindowExW")("class", std::wstring_view(kStageClass))("result",
                                                                                     window_ ? "ok" : "failed");
        notify_ = CreateWindowExA(0, kNotifyClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ModuleInstance(), this);
        TraceLine("api", "CreateWindowExA")("class", std::string_view(kNotifyClass))("result",
                                                                                     notify_ ? "ok" : "failed");
        if (!window_) {
            InPlaceDeactivate();
            return E_FAIL;
        }
        ShowWindow(window_, SW_SHOWNA);
        site_->ShowObject();
        UpdateTimers();
        UpdateNotice();
    } else if (PositionHint) {
        SetObjectRects(PositionHint, nullptr);
    }
    return UiActivate ? ActivateUi() : S_OK;
}

HRESULT FlashObject::ActivateUi() {
    if (uiActive_ || !inPlaceSite_) return S_OK;
    uiActive_ = true;
    inPlaceSite_->OnUIActivate();
    if (window_ && GetFocus() != window_) SetFocus(window_);
    IOleInPlaceActiveObject* Active = static_cast<IOleInPlaceActiveObject*>(this);
    if (frame_) frame_->SetActiveObject(Active, L"miniflash");
    if (document_) document_->SetActiveObject(Active, L"miniflash");
    return S_OK;
}

STDMETHODIMP FlashObject::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
    if (ppEnumOleVerb) *ppEnumOleVerb = nullptr;
    return OLEOBJ_E_NOVERBS;
}

STDMETHODIMP FlashObject::Update() { return S_OK; }
STDMETHODIMP FlashObject::IsUpToDate() { return S_OK; }

STDMETHODIMP FlashObject::GetUserClassID(CLSID* pClsid) {
    if (!pClsid) return E_POINTER;
    *pClsid = CLSID_ShockwaveFlash;
    return S_OK;
}

STDMETHODIMP FlashObject::GetUserType(DWORD, LPOLESTR* pszUserType) {
    if (!pszUserType) return E_POINTER;
    static const wchar_t Name[] = L"Shockwave Flash Object";
    *pszUserType = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof Name));
    if (!*pszUserType) return E_OUTOFMEMORY;
    CopyMemory(*pszUserType, Name, sizeof Name);
    return S_OK;
}

STDMETHODIMP FlashObject::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!psizel) return E_POINTER;
    if (psizel->cx < 0 || psizel->cy < 0) return E_INVALIDARG;
    extent_ = *psizel;
    return S_OK;
}

STDMETHODIMP FlashObject::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (!psizel) return E_POINTER;
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *psizel = extent_;
    return S_OK;
}

STDMETHODIMP FlashObject::Advise(IAdviseSink*, DWORD* pdwConnection) {
    if (pdwConnection) *pdwConnection = 0;
    return OLE_E_ADVISENOTSUPPORTED;
}
STDMETHODIMP FlashObject::Unadvise(DWORD) { return OLE_E_NOCONNECTION; }
STDMETHODIMP FlashObject::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
    if (ppenumAdvise) *ppenumAdvise = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
}

STDMETHODIMP FlashObject::GetMiscStatus(DWORD, DWORD* pdwStatus) {
    if (!pdwStatus) return E_POINTER;
    *pdwStatus = OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE |
                 OLEMISC_RECOMPOSEONRESIZE;
    return S_OK;
}

STDMETHODIMP FlashObject::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- IOleControl ----

STDMETHODIMP FlashObject::GetControlInfo(CONTROLINFO* pCI) {
    if (!pCI) return E_POINTER;
    pCI->hAccel = accelerators_;
    pCI->cAccel = static_cast<USHORT>(std::size(kAccelerators));
    pCI->dwFlags = 0;
    return S_OK;
}

STDMETHODIMP FlashObject::OnMnemonic(MSG* pMsg) { return RunAcceleratorOf(pMsg); }

STDMETHODIMP FlashObject::OnAmbientPropertyChange(DISPID dispID) {
    return Guard([&]() -> HRESULT {
        ReadAmbientProperties(dispID);
        return S_OK;
    });
}

STDMETHODIMP FlashObject::FreezeEvents(BOOL bFreeze) {
    freezeCount_ += bFreeze ? 1 : (freezeCount_ > 0 ? -1 : 0);
    return S_OK;
}

void FlashObject::ReadAmbientProperties(DISPID Which) {
    Microsoft::WRL::ComPtr<IDispatch> Ambient;
    if (!site_ || FAILED(site_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(Ambient.GetAddressOf()))) ||
        !Ambient) {
        return;
    }
    for (DISPID Id : {DISPID_AMBIENT_BACKCOLOR, DISPID_AMBIENT_USERMODE, DISPID_AMBIENT_LOCALEID}) {
        if (Which != DISPID_UNKNOWN && Which != Id) continue;
        DISPPARAMS None{};
        VARIANT Value;
        VariantInit(&Value);
        if (SUCCEEDED(Ambient->Invoke(Id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &None, &Value, nullptr,
                                      nullptr))) {
            VARIANT Number;
            VariantInit(&Number);
            if (SUCCEEDED(VariantChangeType(&Number, &Value, 0, VT_I4))) {
                if (Id == DISPID_AMBIENT_BACKCOLOR) ambientBackColor_ = Number.lVal;
                if (Id == DISPID_AMBIENT_USERMODE) ambientUserMode_ = Number.lVal != 0;
                if (Id == DISPID_AMBIENT_LOCALEID) ambientLocale_ = static_cast<LCID>(Number.lVal);
                TraceLine("ambient")("dispid", Id).Hex("value", static_cast<ULONG>(Number.lVal));
            }
        }
        VariantClear(&Value);
    }
}

// ---- IOleInPlaceObject and IOleInPlaceActiveObject ----

STDMETHODIMP FlashObject::GetWindow(HWND* phwnd) {
    if (!phwnd) return E_POINTER;
    *phwnd = window_;
    return window_ ? S_OK : E_FAIL;
}

STDMETHODIMP FlashObject::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP FlashObject::InPlaceDeactivate() {
    return Guard([&]() -> HRESULT {
        if (!inPlaceActive_) return S_OK;
        UIDeactivate();
        inPlaceActive_ = false;
        DestroyWindows();
        if (inPlaceSite_) {
            IOleInPlaceSite* Site = std::exchange(inPlaceSite_, nullptr);
            Site->OnInPlaceDeactivate();
            Site->Release();
        }
        if (frame_) std::exchange(frame_, nullptr)->Release();
        if (document_) std::exchange(document_, nullptr)->Release();
        return S_OK;
    });
}

STDMETHODIMP FlashObject::UIDeactivate() {
    return Guard([&]() -> HRESULT {
        if (!uiActive_) return S_OK;
        uiActive_ = false;
        if (frame_) frame_->SetActiveObject(nullptr, nullptr);
        if (document_) document_->SetActiveObject(nullptr, nullptr);
        if (inPlaceSite_) inPlaceSite_->OnUIDeactivate(FALSE);
        return S_OK;
    });
}

STDMETHODIMP FlashObject::SetObjectRects(LPCRECT lprcPosRect, LPCRECT) {
    return Guard([&]() -> HRESULT {
        if (!lprcPosRect) return E_POINTER;
        position_ = *lprcPosRect;
        if (!window_) return S_OK;
        LONG Width = position_.right - position_.left, Height = position_.bottom - position_.top;
        MoveWindow(window_, position_.left, position_.top, Width, Height, TRUE);
        // A host may keep WM_SIZE from the window (it answers it with a new
        // activation instead), so what depends on the size follows here.
        PlaceNotice(Width, Height);
        Invalidate();
        return S_OK;
    });
}

STDMETHODIMP FlashObject::ReactivateAndUndo() { return E_NOTIMPL; }

STDMETHODIMP FlashObject::TranslateAccelerator(LPMSG lpmsg) { return RunAcceleratorOf(lpmsg); }

// A mnemonic and an accelerator run the same command when the key is in the table.
HRESULT FlashObject::RunAcceleratorOf(const MSG* Message) {
    return Guard([&]() -> HRESULT {
        if (!Message) return E_POINTER;
        UINT Command = MatchAccelerator(*Message);
        if (!Command) return S_FALSE;
        RunCommand(Command);
        return S_OK;
    });
}

STDMETHODIMP FlashObject::OnFrameWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP FlashObject::OnDocWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP FlashObject::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
STDMETHODIMP FlashObject::EnableModeless(BOOL) { return S_OK; }

// ---- IConnectionPointContainer ----

STDMETHODIMP FlashObject::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return Guard([&] { return CreateConnectionPointEnumerator({&events_, &propertyNotify_}, ppEnum); });
}

STDMETHODIMP FlashObject::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid == DIID_IShockwaveFlashEvents)
        *ppCP = &events_;
    else if (riid == IID_IPropertyNotifySink)
        *ppCP = &propertyNotify_;
    else
        return CONNECT_E_NOCONNECTION;
    (*ppCP)->AddRef();
    return S_OK;
}

// ---- IPerPropertyBrowsing ----

STDMETHODIMP FlashObject::GetDisplayString(DISPID dispID, BSTR* pBstr) {
    if (!pBstr) return E_POINTER;
    *pBstr = nullptr;
    const std::wstring* Text = dispID == 102 ? &movie_ : dispID == 137 ? &scale_ : dispID == 141 ? &quality2_ : nullptr;
    if (!Text) return DISP_E_MEMBERNOTFOUND;
    *pBstr = SysAllocStringLen(Text->data(), static_cast<UINT>(Text->size()));
    return *pBstr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP FlashObject::MapPropertyToPage(DISPID, CLSID* pClsid) {
    if (pClsid) *pClsid = CLSID_NULL;
    return PERPROP_E_NOPAGEAVAILABLE;
}

STDMETHODIMP FlashObject::GetPredefinedStrings(DISPID, CALPOLESTR* pCaStringsOut, CADWORD* pCaCookiesOut) {
    if (pCaStringsOut) *pCaStringsOut = {};
    if (pCaCookiesOut) *pCaCookiesOut = {};
    return E_NOTIMPL;
}

STDMETHODIMP FlashObject::GetPredefinedValue(DISPID, DWORD, VARIANT* pVarOut) {
    if (pVarOut) VariantInit(pVarOut);
    return E_NOTIMPL;
}

// ---- Window ----

void FlashObject::DestroyWindows() {
    for (auto& [Layer, Rate] : timerRates_)
        if (window_) KillTimer(window_, kFrameTimerBase + static_cast<UINT_PTR>(Layer));
    timerRates_.clear();
    if (notice_) DestroyWindow(std::exchange(notice_, nullptr));
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
    if (notify_) DestroyWindow(std::exchange(notify_, nullptr));
}

LRESULT CALLBACK FlashObject::StartStageProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_NCCREATE) {
        auto* Self = static_cast<FlashObject*>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams);
        Self->window_ = Window;
        if (Self->thunk_.Proc() || Self->thunk_.Create(Self, ThunkStageProc)) {
            SetWindowLongPtrW(Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Self->thunk_.Proc()));
        } else {
            SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Self));
            SetWindowLongPtrW(Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PlainStageProc));
        }
        return Guarded([&] { return Self->StageMessage(Message, WParam, LParam); });
    }
    return DefWindowProcW(Window, Message, WParam, LParam);
}

LRESULT CALLBACK FlashObject::ThunkStageProc(HWND Self, UINT Message, WPARAM WParam, LPARAM LParam) {
    return Guarded([&] { return reinterpret_cast<FlashObject*>(Self)->StageMessage(Message, WParam, LParam); });
}

LRESULT CALLBACK FlashObject::PlainStageProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    auto* Self = reinterpret_cast<FlashObject*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (!Self) return DefWindowProcW(Window, Message, WParam, LParam);
    return Guarded([&] { return Self->StageMessage(Message, WParam, LParam); });
}

LRESULT CALLBACK FlashObject::NoticeProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_PAINT) {
        PAINTSTRUCT Paint;
        HDC Dc = BeginPaint(Window, &Paint);
        RECT Client;
        GetClientRect(Window, &Client);
        FillRect(Dc, &Client, GetSysColorBrush(COLOR_WINDOW));
        wchar_t Text[512];
        GetWindowTextW(Window, Text, 512);
        SetBkMode(Dc, TRANSPARENT);
        InflateRect(&Client, -8, -8);
        DrawTextW(Dc, Text, -1, &Client, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
        EndPaint(Window, &Paint);
        return 0;
    }
    return DefWindowProcW(Window, Message, WParam, LParam);
}

LRESULT CALLBACK FlashObject::NotifyProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_NCCREATE)
        SetWindowLongPtrA(Window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(LParam)->lpCreateParams));
    if (Message == kDeferredWork) {
        if (auto* Self = reinterpret_cast<FlashObject*>(GetWindowLongPtrA(Window, GWLP_USERDATA))) {
            const Microsoft::WRL::ComPtr<FlashObject> KeepAlive(Self);
            Guarded([&] {
                Self->AfterActions();
                return 0;
            });
        }
        return 0;
    }
    return DefWindowProcA(Window, Message, WParam, LParam);
}

LRESULT CALLBACK FlashObject::SoundProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    return DefWindowProcA(Window, Message, WParam, LParam);
}

LRESULT FlashObject::StageMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
    HWND Window = window_;
    switch (Message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_SIZE:
            PlaceNotice(LOWORD(LParam), HIWORD(LParam));
            Invalidate();
            return 0;
        case WM_TIMER:
            if (WParam >= kFrameTimerBase) {
                const Microsoft::WRL::ComPtr<FlashObject> KeepAlive(this);
                stage_.Tick(loop_);
                AfterActions();
            }
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(LParam) == HTCLIENT) {
                ShowCursorForButton();
                return TRUE;
            }
            break;
        case WM_MOUSEMOVE:
            MouseMoved(LParam);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            SetFocus(Window);
            if (!uiActive_) ActivateUi();
            MousePressed(LParam);
            return 0;
        case WM_LBUTTONUP:
            MouseReleased(LParam);
            return 0;
        case WM_CAPTURECHANGED:
            // The capture went elsewhere (a menu, another window): the press ends outside.
            if (pressed_ && reinterpret_cast<HWND>(LParam) != Window) {
                ButtonRef Button = *std::exchange(pressed_, std::nullopt);
                hover_.reset();
                ButtonChange(Button, tessaly::swf::kStateUp, tessaly::swf::kCondOutDownToIdle, "release-outside");
            }
            return 0;
        case WM_CONTEXTMENU: {
            POINT At{static_cast<short>(LOWORD(LParam)), static_cast<short>(HIWORD(LParam))};
            if (LParam == -1) {
                At = {0, 0};
                ClientToScreen(Window, &At);
            }
            ShowContextMenu(At);
            return 0;
        }
        case WM_KEYDOWN: {
            MSG M{};
            M.hwnd = Window;
            M.message = Message;
            M.wParam = WParam;
            M.lParam = LParam;
            if (UINT Command = MatchAccelerator(M))
                RunCommand(Command);
            else
                KeyPressed(WParam);
            return 0;
        }
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_NCDESTROY:
            if (window_ == Window) window_ = nullptr;
            break;
        default:
            break;
    }
    return DefWindowProcW(Window, Message, WParam, LParam);
}

// ---- Buttons ----

std::optional<swf::Point> FlashObject::StagePoint(LPARAM ClientPoint) const {
    if (!window_) return std::nullopt;
    RECT Client;
    GetClientRect(window_, &Client);
    auto Map = stage_.MappingFor(Client, view_);
    if (!Map || Map->ScaleX == 0 || Map->ScaleY == 0) return std::nullopt;
    double X = static_cast<short>(LOWORD(ClientPoint)), Y = static_cast<short>(HIWORD(ClientPoint));
    return swf::Point{(X - Map->OffsetX) / Map->ScaleX, (Y - Map->OffsetY) / Map->ScaleY};
}

void FlashObject::ButtonChange(const ButtonRef& Button, uint8_t State, uint16_t Condition, const char* Name) {
    const Microsoft::WRL::ComPtr<FlashObject> KeepAlive(this);  // the actions may make the host let go
    stage_.SetButtonState(Button, State);
    TraceLine("button")("layer", Button.Owner.Layer)("depth", Button.Depth)("event", Name);
    if (stage_.ButtonEvent(Button, Condition) && !closed_) AfterActions();
    Invalidate();
}

void FlashObject::ShowCursorForButton() {
    // The control's own hand over a button, the system's arrow elsewhere.
    HCURSOR Hand = StageCursor();
    SetCursor(hover_ && Hand ? Hand : LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));
}

void FlashObject::MouseMoved(LPARAM ClientPoint) {
    auto At = StagePoint(ClientPoint);
    std::optional<ButtonRef> Over = At ? stage_.ButtonAt(*At) : std::nullopt;
    if (pressed_) {
        bool WasInside = hover_ == pressed_, Inside = Over == pressed_;
        if (Inside != WasInside) {
            hover_ = Inside ? pressed_ : std::nullopt;
            ButtonChange(*pressed_, Inside ? tessaly::swf::kStateDown : tessaly::swf::kStateOver,
                         Inside ? tessaly::swf::kCondOutDownToOverDown : tessaly::swf::kCondOverDownToOutDown,
                         Inside ? "drag-over" : "drag-out");
        }
    } else if (Over != hover_) {
        auto Old = std::exchange(hover_, Over);
        if (Old) ButtonChange(*Old, tessaly::swf::kStateUp, tessaly::swf::kCondOverUpToIdle, "out");
        if (Over) ButtonChange(*Over, tessaly::swf::kStateOver, tessaly::swf::kCondIdleToOverUp, "over");
    }
    ShowCursorForButton();
}

void FlashObject::MousePressed(LPARAM ClientPoint) {
    MouseMoved(ClientPoint);
    if (!hover_ || !window_) return;
    pressed_ = hover_;
    SetCapture(window_);
    ButtonChange(*pressed_, tessaly::swf::kStateDown, tessaly::swf::kCondOverUpToOverDown, "press");
}

void FlashObject::MouseReleased(LPARAM ClientPoint) {
    if (!pressed_) return;
    ButtonRef Button = *std::exchange(pressed_, std::nullopt);
    if (GetCapture() == window_) ReleaseCapture();
    auto At = StagePoint(ClientPoint);
    std::optional<ButtonRef> Over = At ? stage_.ButtonAt(*At) : std::nullopt;
    hover_ = Over;
    if (Over == Button) {
        ButtonChange(Button, tessaly::swf::kStateOver, tessaly::swf::kCondOverDownToOverUp, "release");
    } else {
        ButtonChange(Button, tessaly::swf::kStateUp, tessaly::swf::kCondOutDownToIdle, "release-outside");
        if (Over) ButtonChange(*Over, tessaly::swf::kStateOver, tessaly::swf::kCondIdleToOverUp, "over");
    }
    ShowCursorForButton();
}

// Tab moves the focus from button to button; Enter and Space press and
// release the focused one.
bool FlashObject::KeyPressed(WPARAM Key) {
    auto Buttons = stage_.Buttons();
    if (Buttons.empty()) return false;
    if (Key == VK_TAB) {
        bool Back = GetKeyState(VK_SHIFT) < 0;
        size_t Count = Buttons.size();
        if (focus_ && *focus_ < Count) ButtonChange(Buttons[*focus_], tessaly::swf::kStateUp, 0, "blur");
        focus_ = !focus_ || *focus_ >= Count ? (Back ? Count - 1 : 0) : (*focus_ + (Back ? Count - 1 : 1)) % Count;
        ButtonChange(Buttons[*focus_], tessaly::swf::kStateOver, 0, "focus");
        return true;
    }
    if ((Key == VK_RETURN || Key == VK_SPACE) && focus_ && *focus_ < Buttons.size()) {
        ButtonRef Button = Buttons[*focus_];
        ButtonChange(Button, tessaly::swf::kStateDown, tessaly::swf::kCondOverUpToOverDown, "press");
        ButtonChange(Button, tessaly::swf::kStateOver, tessaly::swf::kCondOverDownToOverUp, "release");
        return true;
    }
    return false;
}

void FlashObject::Paint() {
    PAINTSTRUCT PaintInfo;
    HDC Dc = BeginPaint(window_, &PaintInfo);
    RECT Client;
    GetClientRect(window_, &Client);
    HDC Memory = CreateCompatibleDC(Dc);
    HBITMAP Bitmap = CreateCompatibleBitmap(Dc, std::max<LONG>(1, Client.right), std::max<LONG>(1, Client.bottom));
    HGDIOBJ Old = SelectObject(Memory, Bitmap);
    SetPolyFillMode(Memory, ALTERNATE);
    stage_.Paint(Memory, Client, view_);
    BitBlt(Dc, 0, 0, Client.right, Client.bottom, Memory, 0, 0, SRCCOPY);
    SelectObject(Memory, Old);
    DeleteObject(Bitmap);
    DeleteDC(Memory);
    EndPaint(window_, &PaintInfo);
}

void FlashObject::Invalidate() {
    if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void FlashObject::UpdateTimers() {
    if (!window_) return;
    std::map<int, UINT> Wanted;
    for (const auto& [Number, L] : stage_.Layers()) {
        if (!L.Started) continue;
        double Rate = L.Movie.Head.FrameRate > 0 ? L.Movie.Head.FrameRate : 12;
        Wanted[Number] = static_cast<UINT>(std::clamp(1000.0 / Rate, 10.0, 10000.0));
    }
    for (auto& [Number, Interval] : timerRates_)
        if (!Wanted.count(Number)) KillTimer(window_, kFrameTimerBase + static_cast<UINT_PTR>(Number));
    for (auto& [Number, Interval] : Wanted) {
        auto It = timerRates_.find(Number);
        if (It == timerRates_.end() || It->second != Interval)
            SetTimer(window_, kFrameTimerBase + static_cast<UINT_PTR>(Number), Interval, nullptr);
    }
    timerRates_ = std::move(Wanted);
}

void FlashObject::PlaceNotice(int Width, int Height) {
    if (!notice_) return;
    int Top = noticeIsLine_ ? std::max(0, Height - kNoticeLineHeight) : 0;
    MoveWindow(notice_, 0, Top, Width, Height - Top, TRUE);
}

void FlashObject::UpdateNotice() {
    if (!window_) return;
    Layer* Main = stage_.Find(0);
    bool Broken = Main && Main->Movie.State == tessaly::swf::Status::Invalid;
    bool Unscripted = Main && !Broken && Main->Movie.ActionScript3;
    if (!Broken && !Unscripted) {
        if (notice_) DestroyWindow(std::exchange(notice_, nullptr));
        return;
    }
    // A movie that cannot be played is covered; one whose ActionScript 3 is
    // not run keeps its stage and gets one line along the bottom.
    std::wstring Text = Broken ? L"This movie cannot be played.\n" + FromUtf8(Main->Movie.Error) + L"\n" + Main->Url
                               : std::wstring(kUnscriptedNotice);
    RECT Client;
    GetClientRect(window_, &Client);
    RECT Place = Client;
    if (Unscripted) Place.top = std::max<LONG>(0, Client.bottom - kNoticeLineHeight);
    if (notice_ && noticeIsLine_ != Unscripted) DestroyWindow(std::exchange(notice_, nullptr));
    noticeIsLine_ = Unscripted;
    if (!notice_) {
        notice_ = CreateWindowExW(0, kNoticeClass, Text.c_str(), WS_CHILD | WS_VISIBLE, Place.left, Place.top,
                                  Place.right - Place.left, Place.bottom - Place.top, window_, nullptr,
                                  ModuleInstance(), nullptr);
        TraceLine("api", "CreateWindowExW")("class", std::wstring_view(kNoticeClass))("result",
                                                                                      notice_ ? "ok" : "failed");
    } else {
        SetWindowTextW(notice_, Text.c_str());
        InvalidateRect(notice_, nullptr, TRUE);
    }
}

void FlashObject::ShowContextMenu(POINT ScreenPoint) {
    HMENU Menu = LoadContextMenu();
    if (!Menu) return;
    HMENU Popup = GetSubMenu(Menu, 0);
    if (!menu_) {
        // Without Menu only the settings and about entries are offered.
        while (GetMenuItemCount(Popup) > 4) DeleteMenu(Popup, 0, MF_BYPOSITION);
    }
    Layer* Main = stage_.Find(0);
    CheckMenuItem(Popup, ID_MENU_PLAY, MF_BYCOMMAND | (Main && Main->Root.Playing ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(Popup, ID_MENU_LOOP, MF_BYCOMMAND | (loop_ ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(Popup, ID_MENU_QUALITY, MF_BYCOMMAND | (quality_ == 1 ? MF_CHECKED : MF_UNCHECKED));
    const Microsoft::WRL::ComPtr<FlashObject> KeepAlive(this);
    UINT Command = ShowPopupMenu(Menu, window_, ScreenPoint);
    if (Command && !closed_) RunCommand(Command);
}

void FlashObject::RunCommand(UINT Command) {
    switch (Command) {
        case ID_MENU_ZOOM_IN:
            Zoom(50);
            break;
        case ID_MENU_ZOOM_OUT:
            Zoom(200);
            break;
        case ID_MENU_SHOW_ALL:
            Zoom(0);
            break;
        case ID_MENU_QUALITY:
            put_Quality(quality_ == 1 ? 0 : 1);
            break;
        case ID_MENU_PLAY: {
            VARIANT_BOOL Playing = VARIANT_FALSE;
            IsPlaying(&Playing);
            Playing ? Stop() : Play();
            break;
        }
        case ID_MENU_LOOP:
            put_Loop(loop_ ? VARIANT_FALSE : VARIANT_TRUE);
            break;
        case ID_MENU_REWIND:
            Rewind();
            break;
        case ID_MENU_FORWARD:
            Forward();
            break;
        case ID_MENU_BACK:
            Back();
            break;
        default:
            break;  // settings and about have nothing to show here
    }
    TraceLine("command")("id", Command);
}

// ---- Events ----

void FlashObject::FireEvent(DISPID Id, std::vector<VARIANT>& ArgumentsLastFirst) {
    if (freezeCount_ > 0) return;
    DISPPARAMS Params{ArgumentsLastFirst.data(), nullptr, static_cast<UINT>(ArgumentsLastFirst.size()), 0};
    const Microsoft::WRL::ComPtr<FlashObject> KeepAlive(this);
    for (const auto& Sink : events_.Sinks()) {
        Microsoft::WRL::ComPtr<IDispatch> Dispatch;
        if (SUCCEEDED(Sink.As(&Dispatch)) && Dispatch) {
            VARIANT Result;
            VariantInit(&Result);
            Dispatch->Invoke(Id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &Params, &Result, nullptr, nullptr);
            VariantClear(&Result);
        }
    }
}

void FlashObject::FireReadyStateChange(long State) {
    TraceLine("event", "ReadyStateChange")("state", State);
    std::vector<VARIANT> Args(1);
    Args[0].vt = VT_I4;
    Args[0].lVal = State;
    FireEvent(kDispidReadyStateChange, Args);
}

void FlashObject::FireProgress(long Percent) {
    TraceLine("event", "Progress")("percent", Percent);
    std::vector<VARIANT> Args(1);
    Args[0].vt = VT_I4;
    Args[0].lVal = Percent;
    FireEvent(kDispidProgress, Args);
}

void FlashObject::FireFSCommand(const std::wstring& Command, const std::wstring& Arguments) {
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
    TraceLine("event", "FlashCall")("request", std::wstring_view(Request));
    std::vector<VARIANT> Args(1);
    Args[0].vt = VT_BSTR;
    Args[0].bstrVal = SysAllocStringLen(Request.data(), static_cast<UINT>(Request.size()));
    FireEvent(kDispidFlashCall, Args);
    VariantClear(&Args[0]);
}

void FlashObject::NotifyChanged(DISPID Id) {
    const Microsoft::WRL::ComPtr<FlashObject> KeepAlive(this);
    for (const auto& Sink : propertyNotify_.Sinks()) {
        Microsoft::WRL::ComPtr<IPropertyNotifySink> Notify;
        if (SUCCEEDED(Sink.As(&Notify)) && Notify) Notify->OnChanged(Id);
    }
}

}  // namespace miniflash
