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
constexpr ACCEL kAccelerators[] = {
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
    IUnknown* Sink = nullptr;
    // An events sink may offer only IDispatch for the dispinterface.
    if (FAILED(PUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&Sink))) &&
        (iid_ != kDiidIShockwaveFlashEvents ||
         FAILED(PUnkSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&Sink)))))
        return CONNECT_E_CANNOTCONNECT;
    DWORD Cookie = nextCookie_++;
    sinks_[Cookie] = Sink;
    *PdwCookie = Cookie;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD DwCookie) {
    auto It = sinks_.find(DwCookie);
    if (It == sinks_.end()) return CONNECT_E_NOCONNECTION;
    IUnknown* Sink = It->second;
    sinks_.erase(It);
    Sink->Release();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** PpEnum) {
    if (!PpEnum) return E_POINTER;
    *PpEnum = nullptr;
    return Guard([&] {
        std::vector<CONNECTDATA> Connections;
        for (const auto& [Cookie, Sink] : sinks_) Connections.push_back({Sink, Cookie});
        return CreateConnectionEnumerator(Connections, PpEnum);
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
    : events_(*this, kDiidIShockwaveFlashEvents), propertyNotify_(*this, IID_IPropertyNotifySink) {
    LockModule();
    int Px = PixelsPerInch(true), Py = PixelsPerInch(false);
    extent_ = {MulDiv(550, 2540, Px), MulDiv(400, 2540, Py)};
    // The system copies the table; it takes it through a non-const pointer only.
    accelerators_ =
        CreateAcceleratorTableW(const_cast<ACCEL*>(kAccelerators), static_cast<int>(std::size(kAccelerators)));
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

STDMETHODIMP FlashObject::QueryInterface(REFIID Riid, void** Ppv) {
    if (!Ppv) return E_POINTER;
    *Ppv = nullptr;
    if (Riid == IID_IUnknown || Riid == IID_IDispatch || Riid == kIidIShockwaveFlash)
        *Ppv = static_cast<IShockwaveFlash*>(this);
    else if (Riid == IID_IOleObject)
        *Ppv = static_cast<IOleObject*>(this);
    else if (Riid == IID_IOleControl)
        *Ppv = static_cast<IOleControl*>(this);
    else if (Riid == IID_IOleWindow || Riid == IID_IOleInPlaceObject)
        *Ppv = static_cast<IOleInPlaceObject*>(this);
    else if (Riid == IID_IOleInPlaceActiveObject)
        *Ppv = static_cast<IOleInPlaceActiveObject*>(this);
    else if (Riid == IID_IConnectionPointContainer)
        *Ppv = static_cast<IConnectionPointContainer*>(this);
    else if (Riid == IID_IPerPropertyBrowsing)
        *Ppv = static_cast<IPerPropertyBrowsing*>(this);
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

STDMETHODIMP FlashObject::GetTypeInfoCount(UINT* Pctinfo) {
    if (!Pctinfo) return E_POINTER;
    *Pctinfo = 0;
    return S_OK;
}

STDMETHODIMP FlashObject::GetTypeInfo(UINT, LCID, ITypeInfo** PpTInfo) {
    if (PpTInfo) *PpTInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP FlashObject::GetIDsOfNames(REFIID, LPOLESTR* RgszNames, UINT CNames, LCID, DISPID* RgDispId) {
    if (!RgszNames || !RgDispId) return E_POINTER;
    for (UINT I = 0; I < CNames; ++I) RgDispId[I] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP FlashObject::Invoke(DISPID DispIdMember, REFIID, LCID, WORD WFlags, DISPPARAMS*, VARIANT* PVarResult,
                                 EXCEPINFO*, UINT*) {
    if (DispIdMember == DISPID_READYSTATE && (WFlags & DISPATCH_PROPERTYGET) && PVarResult) {
        VariantInit(PVarResult);
        PVarResult->vt = VT_I4;
        PVarResult->lVal = readyState_;
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
}

// ---- IOleObject ----

STDMETHODIMP FlashObject::SetClientSite(IOleClientSite* PClientSite) {
    return Guard([&]() -> HRESULT {
        if (PClientSite) PClientSite->AddRef();
        if (site_) site_->Release();
        site_ = PClientSite;
        if (site_) ReadAmbientProperties(DISPID_UNKNOWN);
        return S_OK;
    });
}

STDMETHODIMP FlashObject::GetClientSite(IOleClientSite** PpClientSite) {
    if (!PpClientSite) return E_POINTER;
    *PpClientSite = site_;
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

STDMETHODIMP FlashObject::GetMoniker(DWORD, DWORD, IMoniker** Ppmk) {
    if (Ppmk) *Ppmk = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP FlashObject::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }

STDMETHODIMP FlashObject::GetClipboardData(DWORD, IDataObject** PpDataObject) {
    if (PpDataObject) *PpDataObject = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP FlashObject::DoVerb(LONG IVerb, LPMSG, IOleClientSite* PActiveSite, LONG, HWND HwndParent,
                                 LPCRECT LprcPosRect) {
    return Guard([&]() -> HRESULT {
        if (PActiveSite && !site_) SetClientSite(PActiveSite);
        switch (IVerb) {
            case OLEIVERB_INPLACEACTIVATE:
                return ActivateInPlace(false, HwndParent, LprcPosRect);
            case OLEIVERB_UIACTIVATE:
            case OLEIVERB_SHOW:
            case OLEIVERB_PRIMARY:
                return ActivateInPlace(true, HwndParent, LprcPosRect);
            case OLEIVERB_HIDE:
                if (window_) ShowWindow(window_, SW_HIDE);
                return S_OK;
            default:
                return IVerb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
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

STDMETHODIMP FlashObject::EnumVerbs(IEnumOLEVERB** PpEnumOleVerb) {
    if (PpEnumOleVerb) *PpEnumOleVerb = nullptr;
    return OLEOBJ_E_NOVERBS;
}

STDMETHODIMP FlashObject::Update() { return S_OK; }
STDMETHODIMP FlashObject::IsUpToDate() { return S_OK; }

STDMETHODIMP FlashObject::GetUserClassID(CLSID* PClsid) {
    if (!PClsid) return E_POINTER;
    *PClsid = kClsidShockwaveFlash;
    return S_OK;
}

STDMETHODIMP FlashObject::GetUserType(DWORD, LPOLESTR* PszUserType) {
    if (!PszUserType) return E_POINTER;
    static const wchar_t kName[] = L"Shockwave Flash Object";
    *PszUserType = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kName));
    if (!*PszUserType) return E_OUTOFMEMORY;
    CopyMemory(*PszUserType, kName, sizeof kName);
    return S_OK;
}

STDMETHODIMP FlashObject::SetExtent(DWORD DwDrawAspect, SIZEL* Psizel) {
    if (DwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!Psizel) return E_POINTER;
    if (Psizel->cx < 0 || Psizel->cy < 0) return E_INVALIDARG;
    extent_ = *Psizel;
    return S_OK;
}

STDMETHODIMP FlashObject::GetExtent(DWORD DwDrawAspect, SIZEL* Psizel) {
    if (!Psizel) return E_POINTER;
    if (DwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *Psizel = extent_;
    return S_OK;
}

STDMETHODIMP FlashObject::Advise(IAdviseSink*, DWORD* PdwConnection) {
    if (PdwConnection) *PdwConnection = 0;
    return OLE_E_ADVISENOTSUPPORTED;
}
STDMETHODIMP FlashObject::Unadvise(DWORD) { return OLE_E_NOCONNECTION; }
STDMETHODIMP FlashObject::EnumAdvise(IEnumSTATDATA** PpenumAdvise) {
    if (PpenumAdvise) *PpenumAdvise = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
}

STDMETHODIMP FlashObject::GetMiscStatus(DWORD, DWORD* PdwStatus) {
    if (!PdwStatus) return E_POINTER;
    *PdwStatus = OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE |
                 OLEMISC_RECOMPOSEONRESIZE;
    return S_OK;
}

STDMETHODIMP FlashObject::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- IOleControl ----

STDMETHODIMP FlashObject::GetControlInfo(CONTROLINFO* PCi) {
    if (!PCi) return E_POINTER;
    PCi->hAccel = accelerators_;
    PCi->cAccel = static_cast<USHORT>(std::size(kAccelerators));
    PCi->dwFlags = 0;
    return S_OK;
}

STDMETHODIMP FlashObject::OnMnemonic(MSG* PMsg) { return RunAcceleratorOf(PMsg); }

STDMETHODIMP FlashObject::OnAmbientPropertyChange(DISPID DispId) {
    return Guard([&]() -> HRESULT {
        ReadAmbientProperties(DispId);
        return S_OK;
    });
}

STDMETHODIMP FlashObject::FreezeEvents(BOOL BFreeze) {
    freezeCount_ += BFreeze ? 1 : (freezeCount_ > 0 ? -1 : 0);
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

STDMETHODIMP FlashObject::GetWindow(HWND* Phwnd) {
    if (!Phwnd) return E_POINTER;
    *Phwnd = window_;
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

STDMETHODIMP FlashObject::SetObjectRects(LPCRECT LprcPosRect, LPCRECT) {
    return Guard([&]() -> HRESULT {
        if (!LprcPosRect) return E_POINTER;
        position_ = *LprcPosRect;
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

STDMETHODIMP FlashObject::TranslateAccelerator(LPMSG Lpmsg) { return RunAcceleratorOf(Lpmsg); }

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

STDMETHODIMP FlashObject::EnumConnectionPoints(IEnumConnectionPoints** PpEnum) {
    if (PpEnum) *PpEnum = nullptr;
    return Guard([&] { return CreateConnectionPointEnumerator({&events_, &propertyNotify_}, PpEnum); });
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

// ---- IPerPropertyBrowsing ----

STDMETHODIMP FlashObject::GetDisplayString(DISPID DispId, BSTR* PBstr) {
    if (!PBstr) return E_POINTER;
    *PBstr = nullptr;
    const std::wstring* Text = DispId == 102 ? &movie_ : DispId == 137 ? &scale_ : DispId == 141 ? &quality2_ : nullptr;
    if (!Text) return DISP_E_MEMBERNOTFOUND;
    *PBstr = SysAllocStringLen(Text->data(), static_cast<UINT>(Text->size()));
    return *PBstr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP FlashObject::MapPropertyToPage(DISPID, CLSID* PClsid) {
    if (PClsid) *PClsid = CLSID_NULL;
    return PERPROP_E_NOPAGEAVAILABLE;
}

STDMETHODIMP FlashObject::GetPredefinedStrings(DISPID, CALPOLESTR* PCaStringsOut, CADWORD* PCaCookiesOut) {
    if (PCaStringsOut) *PCaStringsOut = {};
    if (PCaCookiesOut) *PCaCookiesOut = {};
    return E_NOTIMPL;
}

STDMETHODIMP FlashObject::GetPredefinedValue(DISPID, DWORD, VARIANT* PVarOut) {
    if (PVarOut) VariantInit(PVarOut);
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
