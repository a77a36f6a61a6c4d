/*
 * Implements the recording fake Flash object, its two connection points and the class factory that
 * hands it out. A test creates a FakeFlashFactory, which records itself in a file-level pointer,
 * and calls Serve; ClassObject then answers through that factory, whose CreateInstance queries the
 * served FakeFlash. FakeFlash logs embedding calls into Calls and fails those its result fields or
 * Refused select. On in-place activation it creates a child window whose procedure records the
 * messages it receives. The points forward reference counting to their owner and each hold at most
 * one sink.
 */
#include "control/fake_flash.h"

#include <utility>

namespace tessaly::test {
namespace {

// Window class for every fake's child window; DoVerb registers it on the first activation that
// makes a window.
constexpr wchar_t kFakeClass[] = L"TessalyFakeFlash";

// _IShockwaveFlashEvents
constexpr IID kEventsIid = {0xD27CDB6D, 0xAE6D, 0x11cf, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// The factory that ClassObject answers with, while one lives.
FakeFlashFactory* g_factoryInService = nullptr;

}  // namespace

// Formats a rectangle as left,top,right,bottom for log lines; {0,0,200,100} becomes "0,0,200,100".
std::string RectText(const RECT& R) {
    return std::to_string(R.left) + "," + std::to_string(R.top) + "," + std::to_string(R.right) + "," +
           std::to_string(R.bottom);
}

FakeFlashFactory::FakeFlashFactory() { g_factoryInService = this; }

FakeFlashFactory::~FakeFlashFactory() {
    // Clears the pointer only if it still names this factory, so destroying an older factory
    // leaves a newer one in service.
    if (g_factoryInService == this) g_factoryInService = nullptr;
}

HRESULT STDAPICALLTYPE FakeFlashFactory::ClassObject(REFCLSID, REFIID Iid, void** Object) {
    *Object = nullptr;
    // The class id is ignored; with no factory alive the call fails and *Object stays null.
    return g_factoryInService ? g_factoryInService->QueryInterface(Iid, Object) : CLASS_E_CLASSNOTAVAILABLE;
}

STDMETHODIMP FakeFlashFactory::QueryInterface(REFIID Iid, void** Object) {
    *Object = (Iid == IID_IUnknown || Iid == IID_IClassFactory) ? this : nullptr;
    return *Object ? S_OK : E_NOINTERFACE;
}

STDMETHODIMP FakeFlashFactory::CreateInstance(IUnknown*, REFIID Iid, void** Object) {
    *Object = nullptr;
    // The outer object is ignored; with nothing served this fails with E_FAIL, otherwise the
    // fake's own QueryInterface answers and adds the reference.
    return served_ ? served_->QueryInterface(Iid, Object) : E_FAIL;
}

// ---- connection points ----

STDMETHODIMP FakePoint::QueryInterface(REFIID Iid, void** Object) {
    *Object = (Iid == IID_IUnknown || Iid == IID_IConnectionPoint) ? this : nullptr;
    if (!*Object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}
// A point lives inside its FakeFlash and keeps no count, so its references show in the owner's
// Refs().
STDMETHODIMP_(ULONG) FakePoint::AddRef() { return owner_.AddRef(); }
STDMETHODIMP_(ULONG) FakePoint::Release() { return owner_.Release(); }
STDMETHODIMP FakePoint::GetConnectionInterface(IID* Iid) {
    *Iid = iid_;
    return S_OK;
}
STDMETHODIMP FakePoint::GetConnectionPointContainer(IConnectionPointContainer** Container) {
    *Container = &owner_;
    owner_.AddRef();
    return S_OK;
}
STDMETHODIMP FakePoint::Advise(IUnknown* NewSink, DWORD* Cookie) {
    owner_.Log(std::string("Advise(") + name_ + ")");
    // Only one sink at a time: a second Advise fails before asking the new sink anything, yet is
    // still logged.
    if (Sink) return CONNECT_E_ADVISELIMIT;
    // The sink is held as the point's own interface, queried by iid_; that added reference is the
    // one Unadvise drops.
    if (FAILED(NewSink->QueryInterface(iid_, reinterpret_cast<void**>(&Sink)))) return CONNECT_E_CANNOTCONNECT;
    *Cookie = 7;
    return S_OK;
}
STDMETHODIMP FakePoint::Unadvise(DWORD Cookie) {
    owner_.Log(std::string("Unadvise(") + name_ + "," + std::to_string(Cookie) + ")");
    // Only the fixed cookie 7 that Advise returns matches, and only while a sink is held; the call
    // is logged before either check.
    if (Cookie != 7 || !Sink) return CONNECT_E_NOCONNECTION;
    std::exchange(Sink, nullptr)->Release();
    return S_OK;
}
STDMETHODIMP FakePoint::EnumConnections(IEnumConnections**) { return E_NOTIMPL; }

// ---- the object ----

FakeFlash::FakeFlash()
    : Events(*this, kEventsIid, "events"), PropertyNotify(*this, IID_IPropertyNotifySink, "notify") {}

// The window goes before the sites are released; no OnInPlaceDeactivate is sent here, unlike
// Close.
FakeFlash::~FakeFlash() {
    DestroyOwnWindow();
    if (inPlaceSite_) inPlaceSite_->Release();
    if (site_) site_->Release();
}

STDMETHODIMP FakeFlash::QueryInterface(REFIID Iid, void** Object) {
    *Object = nullptr;
    struct Face {
        const IID* Iid;
        const char* Name;
        void* Pointer;
    };
    // IUnknown maps to the IOleObject base, so every IUnknown query yields the same pointer.
    const Face Faces[] = {
        {&IID_IUnknown, "IUnknown", static_cast<IOleObject*>(this)},
        {&IID_IOleObject, "IOleObject", static_cast<IOleObject*>(this)},
        {&IID_IOleControl, "IOleControl", static_cast<IOleControl*>(this)},
        {&IID_IOleInPlaceObject, "IOleInPlaceObject", static_cast<IOleInPlaceObject*>(this)},
        {&IID_IOleInPlaceActiveObject, "IOleInPlaceActiveObject", static_cast<IOleInPlaceActiveObject*>(this)},
        {&IID_IConnectionPointContainer, "IConnectionPointContainer", static_cast<IConnectionPointContainer*>(this)},
        {&IID_IDispatch, "IDispatch", static_cast<IDispatch*>(this)},
    };
    for (const Face& F : Faces) {
        if (*F.Iid != Iid) continue;
        // Listing a name in Refused makes that interface fail although it is implemented;
        // "IUnknown" can be refused too.
        if (Refused.count(F.Name)) return E_NOINTERFACE;
        *Object = F.Pointer;
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP FakeFlash::SetClientSite(IOleClientSite* Site) {
    Log(Site ? "SetClientSite(site)" : "SetClientSite(null)");
    // A chosen failure applies only to a real site; clearing with null always succeeds and
    // releases the old site.
    if (Site && FAILED(SetClientSiteResult)) return SetClientSiteResult;
    // AddRef comes before Release so setting the same site again never drops its last reference
    // midway.
    if (Site) Site->AddRef();
    if (site_) site_->Release();
    site_ = Site;
    return S_OK;
}

STDMETHODIMP FakeFlash::GetClientSite(IOleClientSite** Site) {
    Log("GetClientSite");
    *Site = site_;
    if (site_) site_->AddRef();
    return site_ ? S_OK : E_FAIL;
}

STDMETHODIMP FakeFlash::Close(DWORD SaveOption) {
    Log("Close(" + std::to_string(SaveOption) + ")");
    if (inPlaceSite_) {
        DestroyOwnWindow();
        // inPlaceSite_ is cleared before OnInPlaceDeactivate, so a nested call already sees the
        // object inactive.
        IOleInPlaceSite* Site = std::exchange(inPlaceSite_, nullptr);
        Site->OnInPlaceDeactivate();
        Site->Release();
    }
    return S_OK;
}

STDMETHODIMP FakeFlash::DoVerb(LONG Verb, LPMSG, IOleClientSite*, LONG, HWND Parent, LPCRECT Position) {
    // Verb OLEIVERB_INPLACEACTIVATE (-5) at 0,0,200,100 logs "DoVerb(-5,0,0,200,100)".
    Log("DoVerb(" + std::to_string(Verb) + "," + RectText(*Position) + ")");
    if (Verb == OLEIVERB_UIACTIVATE) {
        if (inPlaceSite_) inPlaceSite_->OnUIActivate();
        return S_OK;
    }
    // Every verb other than UI and in-place activation returns E_NOTIMPL.
    if (Verb != OLEIVERB_INPLACEACTIVATE) return E_NOTIMPL;
    // A repeat activation only moves an existing window; MoveWindow takes width and height, so
    // 10,20,210,120 becomes 200 by 100 at 10,20.
    if (inPlaceSite_) {
        if (window_)
            MoveWindow(window_, Position->left, Position->top, Position->right - Position->left,
                       Position->bottom - Position->top, TRUE);
        return S_OK;
    }
    // Activation needs a client site that also offers IOleInPlaceSite; that reference is kept
    // until Close or destruction.
    if (!site_ || FAILED(site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlaceSite_))))
        return E_NOINTERFACE;
    inPlaceSite_->CanInPlaceActivate();
    inPlaceSite_->OnInPlaceActivate();
    // With MakesWindow false the object is active but windowless, so GetWindow fails.
    if (!MakesWindow) return S_OK;
    static bool g_registered = false;
    if (!g_registered) {
        WNDCLASSW Class{};
        Class.lpfnWndProc = &FakeFlash::WindowProc;
        Class.hInstance = GetModuleHandleW(nullptr);
        Class.lpszClassName = kFakeClass;
        Class.style = CS_DBLCLKS;
        RegisterClassW(&Class);
        g_registered = true;
    }
    // this travels in lpCreateParams so WindowProc can bind the window to this fake at
    // WM_NCCREATE.
    window_ = CreateWindowExW(0, kFakeClass, L"", WS_CHILD | WS_VISIBLE, Position->left, Position->top,
                              Position->right - Position->left, Position->bottom - Position->top, Parent, nullptr,
                              GetModuleHandleW(nullptr), this);
    return S_OK;
}

STDMETHODIMP FakeFlash::SetExtent(DWORD Aspect, SIZEL* Size) {
    Log("SetExtent(" + std::to_string(Aspect) + "," + std::to_string(Size->cx) + "," + std::to_string(Size->cy) + ")");
    // The extent is stored only when the set succeeds, so a chosen failure leaves the old value
    // for GetExtent.
    if (SetExtentResult == S_OK) Extent = *Size;
    return SetExtentResult;
}

STDMETHODIMP FakeFlash::GetExtent(DWORD Aspect, SIZEL* Size) {
    Log("GetExtent(" + std::to_string(Aspect) + ")");
    if (GetExtentResult == S_OK) *Size = Extent;
    return GetExtentResult;
}

STDMETHODIMP FakeFlash::OnAmbientPropertyChange(DISPID Id) {
    Log("OnAmbientPropertyChange(" + std::to_string(Id) + ")");
    // The hook runs after logging, so it already sees this call in Calls.
    if (OnAmbientChange) OnAmbientChange(Id);
    return S_OK;
}

STDMETHODIMP FakeFlash::GetWindow(HWND* Window) {
    *Window = window_;
    return window_ ? S_OK : E_FAIL;
}

STDMETHODIMP FakeFlash::UIDeactivate() {
    Log("UIDeactivate");
    return S_OK;
}

STDMETHODIMP FakeFlash::SetObjectRects(LPCRECT Position, LPCRECT Clip) {
    Log("SetObjectRects(" + RectText(*Position) + "," + RectText(*Clip) + ")");
    return S_OK;
}

STDMETHODIMP FakeFlash::TranslateAccelerator(LPMSG Message) {
    Log("TranslateAccelerator(" + std::to_string(Message->message) + "," + std::to_string(Message->wParam) + ")");
    // Only F5, judged by wParam alone, is reported handled; every other key returns S_FALSE.
    return Message->wParam == VK_F5 ? S_OK : S_FALSE;
}

STDMETHODIMP FakeFlash::FindConnectionPoint(REFIID Iid, IConnectionPoint** Point) {
    *Point = nullptr;
    if (Iid == IID_IPropertyNotifySink)
        *Point = &PropertyNotify;
    else if (Iid == kEventsIid)
        *Point = &Events;
    else
        return CONNECT_E_NOCONNECTION;
    // The reference handed out is the owner's, since points share its count.
    AddRef();
    return S_OK;
}

void FakeFlash::DestroyOwnWindow() {
    if (window_) DestroyWindow(std::exchange(window_, nullptr));
}

LRESULT CALLBACK FakeFlash::WindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
    // Messages before WM_NCCREATE find no stored pointer and go unrecorded.
    if (Msg == WM_NCCREATE)
        SetWindowLongPtrW(Window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams));
    if (auto* Self = reinterpret_cast<FakeFlash*>(GetWindowLongPtrW(Window, GWLP_USERDATA))) {
        Self->WindowMessages.push_back(Msg);
        // WM_CONTEXTMENU carries the window in wParam and the screen point in lParam; the last
        // pair is kept for tests.
        if (Msg == WM_CONTEXTMENU) {
            Self->ContextWParam = WParam;
            Self->ContextLParam = LParam;
        }
    }
    return DefWindowProcW(Window, Msg, WParam, LParam);
}

}  // namespace tessaly::test
