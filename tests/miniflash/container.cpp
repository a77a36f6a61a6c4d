#include "container.h"

#include <gtest/gtest.h>

#include "base/thread.h"

namespace miniflash::test {
namespace {

const wchar_t kHostClass[] = L"MiniflashTestHost";

std::string Narrow(const wchar_t* Text) {
    std::string Out;
    for (; Text && *Text; ++Text) Out.push_back(*Text < 128 ? static_cast<char>(*Text) : '?');
    return Out;
}

std::string ArgText(const VARIANT& V) {
    if (V.vt == VT_BSTR) return Narrow(V.bstrVal);
    if (V.vt == VT_I4) return std::to_string(V.lVal);
    return "?";
}

}  // namespace

HMODULE MiniflashModule() {
    static HMODULE g_module = LoadLibraryW(L"miniflash.dll");
    return g_module;
}

bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs) {
    return tessaly::PumpMessagesUntil(Done, TimeoutMs);
}

std::wstring FileUrl(const std::wstring& Path) {
    std::wstring Url = L"file:///";
    for (wchar_t C : Path) Url += C == L'\\' ? L'/' : C;
    return Url;
}

// ---- Frame ----

STDMETHODIMP TestFrame::QueryInterface(REFIID Riid, void** Ppv) {
    *Ppv = nullptr;
    if (Riid != IID_IUnknown && Riid != IID_IOleWindow && Riid != IID_IOleInPlaceUIWindow &&
        Riid != IID_IOleInPlaceFrame)
        return E_NOINTERFACE;
    *Ppv = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    return S_OK;
}
STDMETHODIMP_(ULONG) TestFrame::AddRef() { return owner_.AddRef(); }
STDMETHODIMP_(ULONG) TestFrame::Release() { return owner_.Release(); }
STDMETHODIMP TestFrame::GetWindow(HWND* Phwnd) {
    *Phwnd = owner_.parent_;
    return S_OK;
}
STDMETHODIMP TestFrame::SetActiveObject(IOleInPlaceActiveObject* PActiveObject, LPCOLESTR) {
    owner_.Calls.push_back(PActiveObject ? "Frame.SetActiveObject" : "Frame.SetActiveObject(null)");
    return S_OK;
}

// ---- Container ----

TestContainer::TestContainer() : frame_(*this) {
    WNDCLASSW Class{};
    Class.lpfnWndProc = DefWindowProcW;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.lpszClassName = kHostClass;
    Class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassW(&Class);
    parent_ = CreateWindowExW(0, kHostClass, L"miniflash test", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 640, 480,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

TestContainer::~TestContainer() {
    Close();
    if (parent_) DestroyWindow(parent_);
}

ClassObjectFunction SystemClassObject() {
    return reinterpret_cast<ClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(MiniflashModule(), "DllGetClassObject")));
}

void TestContainer::Create(ClassObjectFunction GetClassObject) {
    ASSERT_NE(GetClassObject, nullptr);
    IClassFactory* Factory = nullptr;
    ASSERT_EQ(GetClassObject(kClsidShockwaveFlash, IID_IClassFactory, reinterpret_cast<void**>(&Factory)), S_OK);
    IOleObject* Object = nullptr;
    HRESULT Created = Factory->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(&Object));
    Factory->Release();
    ASSERT_EQ(Created, S_OK);
    Connect(Object);
}

void TestContainer::Connect(IOleObject* Object) {
    ASSERT_NE(Object, nullptr);
    object_ = Object;
    ASSERT_EQ(object_->QueryInterface(kIidIShockwaveFlash, reinterpret_cast<void**>(&flash_)), S_OK);
    ASSERT_EQ(object_->SetClientSite(this), S_OK);
    IConnectionPointContainer* Points = nullptr;
    ASSERT_EQ(object_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&Points)), S_OK);
    ASSERT_EQ(Points->FindConnectionPoint(kDiidIShockwaveFlashEvents, &eventsPoint_), S_OK);
    ASSERT_EQ(Points->FindConnectionPoint(IID_IPropertyNotifySink, &notifyPoint_), S_OK);
    Points->Release();
    ASSERT_EQ(eventsPoint_->Advise(static_cast<IDispatch*>(this), &eventsCookie_), S_OK);
    ASSERT_EQ(notifyPoint_->Advise(static_cast<IPropertyNotifySink*>(this), &notifyCookie_), S_OK);
    Calls.clear();
}

void TestContainer::Activate() {
    ASSERT_NE(object_, nullptr);
    object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, parent_, &Position);
}

void TestContainer::Close() {
    if (!object_) return;
    object_->Close(OLECLOSE_NOSAVE);
    if (eventsPoint_) eventsPoint_->Unadvise(eventsCookie_), eventsPoint_->Release();
    if (notifyPoint_) notifyPoint_->Unadvise(notifyCookie_), notifyPoint_->Release();
    eventsPoint_ = notifyPoint_ = nullptr;
    object_->SetClientSite(nullptr);
    if (flash_) flash_->Release();
    flash_ = nullptr;
    object_->Release();
    object_ = nullptr;
}

HWND TestContainer::ControlWindow() const {
    IOleInPlaceObject* InPlace = nullptr;
    HWND Window = nullptr;
    if (object_ && SUCCEEDED(object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&InPlace)))) {
        InPlace->GetWindow(&Window);
        InPlace->Release();
    }
    return Window;
}

STDMETHODIMP TestContainer::QueryInterface(REFIID Riid, void** Ppv) {
    *Ppv = nullptr;
    if (Riid == IID_IUnknown || Riid == IID_IOleClientSite)
        *Ppv = static_cast<IOleClientSite*>(this);
    else if (Riid == IID_IOleWindow || Riid == IID_IOleInPlaceSite)
        *Ppv = static_cast<IOleInPlaceSite*>(this);
    else if (Riid == IID_IDispatch || Riid == kDiidIShockwaveFlashEvents)
        *Ppv = static_cast<IDispatch*>(this);
    else if (Riid == IID_IPropertyNotifySink)
        *Ppv = static_cast<IPropertyNotifySink*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}
STDMETHODIMP_(ULONG) TestContainer::AddRef() { return ++refs_; }
STDMETHODIMP_(ULONG) TestContainer::Release() { return --refs_; }  // lives on the test's stack

STDMETHODIMP TestContainer::SaveObject() { return S_OK; }
STDMETHODIMP TestContainer::GetMoniker(DWORD, DWORD, IMoniker** Ppmk) {
    *Ppmk = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP TestContainer::GetContainer(IOleContainer** PpContainer) {
    *PpContainer = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP TestContainer::ShowObject() {
    Calls.push_back("ShowObject");
    return S_OK;
}
STDMETHODIMP TestContainer::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP TestContainer::RequestNewObjectLayout() { return E_NOTIMPL; }

STDMETHODIMP TestContainer::GetWindow(HWND* Phwnd) {
    Calls.push_back("GetWindow");
    *Phwnd = parent_;
    return S_OK;
}
STDMETHODIMP TestContainer::ContextSensitiveHelp(BOOL) { return S_OK; }
STDMETHODIMP TestContainer::CanInPlaceActivate() {
    Calls.push_back("CanInPlaceActivate");
    return S_OK;
}
STDMETHODIMP TestContainer::OnInPlaceActivate() {
    Calls.push_back("OnInPlaceActivate");
    return S_OK;
}
STDMETHODIMP TestContainer::OnUIActivate() {
    Calls.push_back("OnUIActivate");
    return S_OK;
}
STDMETHODIMP TestContainer::GetWindowContext(IOleInPlaceFrame** PpFrame, IOleInPlaceUIWindow** PpDoc,
                                             LPRECT LprcPosRect, LPRECT LprcClipRect,
                                             LPOLEINPLACEFRAMEINFO LpFrameInfo) {
    Calls.push_back("GetWindowContext");
    *PpFrame = &frame_;
    frame_.AddRef();
    *PpDoc = nullptr;
    *LprcPosRect = Position;
    *LprcClipRect = {0, 0, 32767, 32767};
    LpFrameInfo->fMDIApp = FALSE;
    LpFrameInfo->hwndFrame = parent_;
    LpFrameInfo->haccel = nullptr;
    LpFrameInfo->cAccelEntries = 0;
    return S_OK;
}
STDMETHODIMP TestContainer::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP TestContainer::OnUIDeactivate(BOOL) {
    Calls.push_back("OnUIDeactivate");
    return S_OK;
}
STDMETHODIMP TestContainer::OnInPlaceDeactivate() {
    Calls.push_back("OnInPlaceDeactivate");
    return S_OK;
}
STDMETHODIMP TestContainer::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP TestContainer::DeactivateAndUndo() { return S_OK; }
STDMETHODIMP TestContainer::OnPosRectChange(LPCRECT) { return S_OK; }

STDMETHODIMP TestContainer::GetTypeInfoCount(UINT* Pctinfo) {
    *Pctinfo = 0;
    return S_OK;
}
STDMETHODIMP TestContainer::GetTypeInfo(UINT, LCID, ITypeInfo** PpTInfo) {
    *PpTInfo = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP TestContainer::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP TestContainer::Invoke(DISPID DispIdMember, REFIID, LCID, WORD WFlags, DISPPARAMS* PDispParams,
                                   VARIANT* PVarResult, EXCEPINFO*, UINT*) {
    auto Arg = [&](UINT I) { return ArgText(PDispParams->rgvarg[I]); };
    std::string Event;
    switch (DispIdMember) {
        case kDispidReadyStateChange:
            Event = "ReadyStateChange(" + Arg(0) + ")";
            break;
        case kDispidProgress:
            Event = "Progress(" + Arg(0) + ")";
            break;
        case kDispidFSCommand:
            Event = "FSCommand(" + Arg(1) + "," + Arg(0) + ")";
            break;
        case kDispidFlashCall:
            Event = "FlashCall(" + Arg(0) + ")";
            break;
        default:
            break;
    }
    if (!Event.empty()) {
        Events.push_back(Event);
        if (DispIdMember == kDispidFlashCall && OnFlashCall) OnFlashCall(PDispParams->rgvarg[0].bstrVal);
        if (OnEvent) OnEvent(Event);
        return S_OK;
    }
    if (!(WFlags & DISPATCH_PROPERTYGET) || !PVarResult) return DISP_E_MEMBERNOTFOUND;
    Calls.push_back("Ambient(" + std::to_string(DispIdMember) + ")");
    switch (DispIdMember) {
        case DISPID_AMBIENT_BACKCOLOR:
            PVarResult->vt = VT_I4;
            PVarResult->lVal = AmbientBackColor;
            return S_OK;
        case DISPID_AMBIENT_USERMODE:
            PVarResult->vt = VT_BOOL;
            PVarResult->boolVal = VARIANT_TRUE;
            return S_OK;
        case DISPID_AMBIENT_LOCALEID:
            PVarResult->vt = VT_I4;
            PVarResult->lVal = 0x409;
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
}

STDMETHODIMP TestContainer::OnChanged(DISPID DispId) {
    Events.push_back("OnChanged(" + std::to_string(DispId) + ")");
    return S_OK;
}
STDMETHODIMP TestContainer::OnRequestEdit(DISPID) { return S_OK; }

}  // namespace miniflash::test
