#include "control/kavx.h"

#include <cmath>

#include "base/errors.h"
#include "base/strings.h"
#include "base/thread.h"
#include "content/content_manager.h"
#include "control/unit_access.h"
#include "ui/application.h"
#include "ui/form.h"
#include "ui/graphics.h"

namespace tessaly {
namespace {

constexpr int kHimetricPerInch = 2540;
constexpr RECT kUnclipped{0, 0, 32767, 32767};
// Both coordinates of the point of an accelerator message built for the object.
constexpr LONG kAcceleratorPoint = 0x115DE1F1;
// The control information the object fills is the 16-byte record of 32-bit Windows.
static_assert(sizeof(CONTROLINFO) == 16);
// Reflected notifications (CN_BASE + message) become the OLE controls' 0x2000 + message.
constexpr UINT kReflectedShift = CN_BASE - 0x2000;

// What a COM method answers when its body raises.
template <typename Body>
HRESULT Barrier(Body&& Run) noexcept {
    try {
        return Run();
    } catch (const EOleSysError& Error) {
        return Error.ErrorCode();
    } catch (...) {
        return E_FAIL;
    }
}

VARIANT_BOOL Bool(bool Value) { return Value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

// ---- construction and destruction ----

TKAVX::TKAVX(TComponent* Owner) : TWinControl(Owner), TKAVXScripting(static_cast<TObject&>(*this)) {
    SetBounds(Left(), Top(), 100, 100);
    eventsConnected_ = false;
    CreateFlashObject();
    if (!flashObject_) return;
    try {
        OleCheck(flashObject_->SetClientSite(Site()));
        SetControlStyle(csDoubleClicks | csNoStdEvents);
        SetTabStop(true);
        OleCheck(LayoutRequest());
        ConnectEvents();
    } catch (...) {
        // The destructor does not run for a constructor that raises.
        Teardown();
        throw;
    }
}

TKAVX::~TKAVX() { Teardown(); }

void TKAVX::CreateFlashObject() {
    TFlashOCXCodeProviderBasedOnStream* Provider = ActiveCodeProvider();
    if (!Provider) return;
    Provider->CreateInstance(IID_IOleObject, reinterpret_cast<void**>(flashObject_.ReleaseAndGetAddressOf()));
}

// Each step only after the previous one answered exactly S_OK; a failure
// leaves the control without events, silently.
void TKAVX::ConnectEvents() {
    Microsoft::WRL::ComPtr<IConnectionPointContainer> Container;
    if (flashObject_->QueryInterface(IID_IConnectionPointContainer,
                                     reinterpret_cast<void**>(Container.GetAddressOf())) != S_OK)
        return;
    if (Container->FindConnectionPoint(kDiidIShockwaveFlashEvents, eventsPoint_.ReleaseAndGetAddressOf()) != S_OK)
        return;
    if (eventsPoint_->Advise(DispatchFace(), &eventsCookie_) != S_OK) return;
    eventsConnected_ = true;
}

void TKAVX::Teardown() noexcept {
    try {
        UnitContentManager().UnregisterControl(this);
    } catch (...) {
        // No content manager (or one that fails) keeps no registration to forget.
    }
    if (eventsConnected_) {
        eventsPoint_->Unadvise(eventsCookie_);
        eventsConnected_ = false;
    }
    MarkActiveInForm(false);
    if (flashObject_) flashObject_->Close(OLECLOSE_NOSAVE);
    DisconnectFlashObject();
    if (flashObject_) flashObject_->SetClientSite(nullptr);
    flashObject_.Reset();
    eventsPoint_.Reset();
    inPlaceActiveObject_.Reset();
    inPlaceObject_.Reset();
}

// ---- connection ----

void TKAVX::EnsureClientSite() {
    bool HasSite = false;
    try {
        Microsoft::WRL::ComPtr<IOleClientSite> Current;
        HasSite = SUCCEEDED(flashObject_->GetClientSite(Current.GetAddressOf())) && Current;
    } catch (...) {
        HasSite = false;
    }
    if (!HasSite) OleCheck(flashObject_->SetClientSite(Site()));
}

void TKAVX::ConnectFlashObject() {
    if (flashControl_) return;
    try {
        EnsureClientSite();
        OleCheck(flashObject_.As(&flashControl_));
        OleCheck(flashObject_.As(&flashDispatch_));
        flashObject_.As(&flashPropertyBrowsing_);
        ConnectSink(flashObject_.Get(), IID_IPropertyNotifySink, DispatchFace(), propertySinkCookie_);
        flashControl_->OnAmbientPropertyChange(DISPID_UNKNOWN);
        LayoutRequest();
    } catch (...) {
        DisconnectFlashObject();
        throw;
    }
}

void TKAVX::DisconnectFlashObject() {
    if (!flashObject_) return;
    DisconnectSink(flashObject_.Get(), IID_IPropertyNotifySink, propertySinkCookie_);
    flashPropertyBrowsing_.Reset();
    flashDispatch_.Reset();
    flashControl_.Reset();
}

void TKAVX::ConnectSink(IUnknown* Source, REFIID Iid, IUnknown* Sink, DWORD& Cookie) {
    Cookie = 0;
    Microsoft::WRL::ComPtr<IConnectionPointContainer> Container;
    if (FAILED(
            Source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(Container.GetAddressOf()))))
        return;
    Microsoft::WRL::ComPtr<IConnectionPoint> Point;
    if (FAILED(Container->FindConnectionPoint(Iid, Point.GetAddressOf()))) return;
    Point->Advise(Sink, &Cookie);
}

void TKAVX::DisconnectSink(IUnknown* Source, REFIID Iid, DWORD& Cookie) {
    if (Cookie == 0) return;
    Microsoft::WRL::ComPtr<IConnectionPointContainer> Container;
    if (FAILED(
            Source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(Container.GetAddressOf()))))
        return;
    Microsoft::WRL::ComPtr<IConnectionPoint> Point;
    if (FAILED(Container->FindConnectionPoint(Iid, Point.GetAddressOf()))) return;
    if (SUCCEEDED(Point->Unadvise(Cookie))) Cookie = 0;
}

// ---- window ----

void TKAVX::DoVerb(LONG Verb) {
    RECT Bounds = BoundsRect();
    flashObject_->DoVerb(Verb, nullptr, Site(), 0, ParentHandle(), &Bounds);
}

void TKAVX::CreateWnd() {
    if (!flashObject_) {
        TWinControl::CreateWnd();
        return;
    }
    ConnectFlashObject();
    DoVerb(OLEIVERB_INPLACEACTIVATE);
    if (!inPlaceObject_) throw EOleError("OLE control activation failed");
    AdoptFlashWindow();
    // The window's own style counts: a window in a hidden form is not "visible" to the system.
    if (!Visible() && (GetWindowLongW(WindowHandle(), GWL_STYLE) & WS_VISIBLE)) ShowWindow(WindowHandle(), SW_HIDE);
}

void TKAVX::AdoptFlashWindow() {
    if (!inPlaceObject_ || HandleAllocated()) return;
    HWND Window = nullptr;
    inPlaceObject_->GetWindow(&Window);
    if (!Window) throw EOleError("Could not obtain OLE control window handle");
    SubclassForeignWindow(Window);
}

// The window belongs to the Flash object: it gets its procedure back and
// goes with the object's closing, not with ours.
void TKAVX::DestroyWindowHandle() {
    if (!flashObject_) {
        TWinControl::DestroyWindowHandle();
        return;
    }
    HWND Window = WindowHandle();
    SetWindowLongPtrW(Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(defWndProc_));
    DetachHandle();
    flashObject_->Close(OLECLOSE_NOSAVE);
}

void TKAVX::SetBounds(int NewLeft, int NewTop, int NewWidth, int NewHeight) {
    if (flashObject_ && ((NewWidth != Width() && Width() > 0) || (NewHeight != Height() && Height() > 0))) {
        int Ppi = ScreenPixelsPerInch();
        SIZEL Extent{MulDiv(NewWidth, kHimetricPerInch, Ppi), MulDiv(NewHeight, kHimetricPerInch, Ppi)};
        if (flashObject_->SetExtent(DVASPECT_CONTENT, &Extent) != S_OK) {
            NewWidth = Width();
            NewHeight = Height();
        }
    }
    TWinControl::SetBounds(NewLeft, NewTop, NewWidth, NewHeight);
}

void TKAVX::SetParent(TWinControl* NewParent) {
    TWinControl::SetParent(NewParent);
    if (!flashObject_ || !NewParent) return;
    EnsureClientSite();
    if (flashControl_) flashControl_->OnAmbientPropertyChange(DISPID_UNKNOWN);
}

void TKAVX::MarkActiveInForm(bool Active) {
    TForm* Form = ParentForm();
    if (!Form) return;
    if (Active) {
        if (TWinControl* Other = Form->ActiveOleControl(); Other && Other != this)
            Other->Perform(CM_UIDEACTIVATE, 0, 0);
        Form->SetActiveOleControl(this);
    } else if (Form->ActiveOleControl() == this) {
        Form->SetActiveOleControl(nullptr);
    }
}

HWND TKAVX::TopWindow() const {
    const TWinControl* Top = this;
    while (Top->Parent()) Top = Top->Parent();
    return Top->ParentWindow() ? Top->ParentWindow() : Top->WindowHandle();
}

// The application's handler belongs to the main thread; the resource events
// of other threads keep their exceptions to themselves.
void TKAVX::HandleEventException(std::exception_ptr Error) {
    if (g_application && IsMainThread()) g_application->HandleException(*this, Error);
}

// ---- message routing ----

void TKAVX::WndProc(TMessage& Message) {
    if (!flashObject_) {
        TWinControl::WndProc(Message);
        return;
    }
    if (Message.Msg == WM_KEYDOWN && Message.WParam == VK_APPS) {
        if (PopupMenu()) {
            Message.Result = Perform(WM_CONTEXTMENU, Message.WParam, static_cast<LPARAM>(0xFFFFFFFF));
            return;
        }
        if (!standartMenu_) return;
    }
    if (Message.Msg == WM_RBUTTONDOWN && !DesignMode()) {
        POINT At{LOWORD(Message.LParam), HIWORD(Message.LParam)};
        ClientToScreen(WindowHandle(), &At);
        Message.Result = Perform(WM_CONTEXTMENU, Message.WParam, MAKELONG(At.x, At.y));
    }
    if (Message.Msg >= CN_BASE + WM_KEYDOWN && Message.Msg <= CN_BASE + WM_KEYDOWN + 8 && inPlaceActiveObject_) {
        MSG Key{};
        Key.hwnd = WindowHandle();
        Key.message = Message.Msg - CN_BASE;
        Key.wParam = Message.WParam;
        Key.lParam = Message.LParam;
        Key.time = static_cast<DWORD>(GetMessageTime());
        Key.pt = {kAcceleratorPoint, kAcceleratorPoint};
        if (inPlaceActiveObject_->TranslateAccelerator(&Key) == S_OK) {
            Message.Result = 1;
            return;
        }
    }
    if (Message.Msg == CM_PARENTFONTCHANGED && ParentFont() && flashControl_) {
        flashControl_->OnAmbientPropertyChange(DISPID_AMBIENT_FONT);
        flashControl_->OnAmbientPropertyChange(DISPID_AMBIENT_FORECOLOR);
    }
    if (Message.Msg == CM_PARENTCOLORCHANGED && ParentColor() && flashControl_)
        flashControl_->OnAmbientPropertyChange(DISPID_AMBIENT_BACKCOLOR);
    TWinControl::WndProc(Message);
}

void TKAVX::Dispatch(TMessage& Message) {
    if (Message.Msg == WM_INITMENUPOPUP) {
        TrimPopup(reinterpret_cast<HMENU>(Message.WParam));
        return;
    }
    if (!flashObject_) {
        if (Message.Msg == WM_PAINT)
            PaintBlank(Message);
        else if (Message.Msg != CM_DIALOGKEY)
            TWinControl::Dispatch(Message);
        return;
    }
    switch (Message.Msg) {
        case WM_ERASEBKGND:
            DefaultHandler(Message);
            return;
        case WM_LBUTTONDOWN:
            SendCancelMode();
            DefaultHandler(Message);
            RaiseMouseDown(TMouseButton::MbLeft, Message);
            return;
        case WM_RBUTTONDOWN:
            if (standartMenu_) DefaultHandler(Message);
            RaiseMouseDown(TMouseButton::MbRight, Message);
            return;
        case WM_MBUTTONDOWN:
            RaiseMouseDown(TMouseButton::MbMiddle, Message);
            DefaultHandler(Message);
            return;
        case WM_LBUTTONDBLCLK:
            SendCancelMode();
            DefaultHandler(Message);
            SetMouseCapture(true);
            RaiseDblClick();
            RaiseMouseDown(TMouseButton::MbLeft, Message, ssDouble);
            return;
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
            DefaultHandler(Message);
            RaiseMouseDown(Message.Msg == WM_RBUTTONDBLCLK ? TMouseButton::MbRight : TMouseButton::MbMiddle, Message,
                           ssDouble);
            return;
        case WM_MOUSEMOVE:
            DefaultHandler(Message);
            RaiseMouseMove(Message);
            return;
        case WM_LBUTTONUP: {
            DefaultHandler(Message);
            SetMouseCapture(false);
            RECT Client = ClientRect();
            POINT At{static_cast<short>(LOWORD(Message.LParam)), static_cast<short>(HIWORD(Message.LParam))};
            if (PtInRect(&Client, At)) RaiseClick();
            RaiseMouseUp(TMouseButton::MbLeft, Message);
            return;
        }
        case WM_RBUTTONUP:
            releasingRightButton_ = true;
            try {
                DefaultHandler(Message);
            } catch (...) {
                releasingRightButton_ = false;
                throw;
            }
            releasingRightButton_ = false;
            RaiseMouseUp(TMouseButton::MbRight, Message);
            return;
        case WM_MBUTTONUP:
            DefaultHandler(Message);
            RaiseMouseUp(TMouseButton::MbMiddle, Message);
            return;
        case WM_CONTEXTMENU:
            // The press made its request already (the pre-filter); the one the
            // release makes would open the menu a second time.
            if (releasingRightButton_ && !DesignMode()) return;
            TWinControl::Dispatch(Message);
            return;
        case CM_DIALOGKEY:
            Mnemonic(Message);
            return;
        case CM_UIACTIVATE:
            UIActivate();
            return;
        case CM_UIDEACTIVATE:
            UIDeactivate();
            return;
        case CM_DOCWINDOWACTIVATE:
            // Only an MDI child form's control acts on it; forms here are never MDI children.
            return;
        default:
            TWinControl::Dispatch(Message);
    }
}

void TKAVX::Mnemonic(TMessage& Message) {
    if (CanFocus() && flashControl_) {
        CONTROLINFO Info{};
        Info.cb = sizeof(Info);
        if (flashControl_->GetControlInfo(&Info) == S_OK && Info.cAccel != 0) {
            MSG Key{};
            Key.hwnd = WindowHandle();
            Key.message = WM_KEYDOWN;
            Key.wParam = Message.WParam;
            Key.lParam = Message.LParam;
            WORD Command = 0;
            if (IsAccelerator(Info.hAccel, Info.cAccel, &Key, &Command)) {
                flashControl_->OnMnemonic(&Key);
                Message.Result = 1;
                return;
            }
        }
    }
    TWinControl::Dispatch(Message);
}

void TKAVX::UIActivate() {
    TForm* Form = ParentForm();
    if (!Form || Form->ActiveOleControl() != this) DoVerb(OLEIVERB_UIACTIVATE);
}

void TKAVX::UIDeactivate() {
    TForm* Form = ParentForm();
    if (Form && Form->ActiveOleControl() != this) return;
    if (inPlaceObject_) inPlaceObject_->UIDeactivate();
    if (Form && Form->ActiveControl() == this) {
        frameFace_.SetMenu(nullptr, nullptr, nullptr);
        MarkActiveInForm(false);
    }
}

void TKAVX::PaintBlank(TMessage& Message) {
    PAINTSTRUCT Paint{};
    HDC Dc = reinterpret_cast<HDC>(Message.WParam);
    bool Began = Dc == nullptr;
    if (Began) Dc = BeginPaint(WindowHandle(), &Paint);
    RECT Client = ClientRect();
    FillRect(Dc, &Client, GetSysColorBrush(COLOR_WINDOW));
    if (Began) EndPaint(WindowHandle(), &Paint);
}

// The Flash object's own popup menus lose their last four items.
void TKAVX::TrimPopup(HMENU Menu) {
    int Count = GetMenuItemCount(Menu);
    for (int Position = Count - 1; Position >= Count - 4 && Position >= 0; --Position)
        DeleteMenu(Menu, static_cast<UINT>(Position), MF_BYPOSITION);
}

bool TKAVX::PaletteChanged(bool Foreground) {
    if (HandleAllocated() && Foreground && defWndProc_ &&
        CallWindowProcW(defWndProc_, WindowHandle(), WM_QUERYNEWPALETTE, 0, 0) != 0)
        return true;
    return TWinControl::PaletteChanged(Foreground);
}

void TKAVX::DefaultHandler(TMessage& Message) {
    if (!flashObject_ || !HandleAllocated()) {
        TWinControl::DefaultHandler(Message);
        return;
    }
    try {
        if (Message.Msg == WM_SIZE) {
            DoVerb(OLEIVERB_INPLACEACTIVATE);
            return;
        }
        UINT Msg = Message.Msg;
        if (Msg >= CN_BASE && Msg < 0xC000) Msg -= kReflectedShift;
        Message.Result = CallWindowProcW(defWndProc_, WindowHandle(), Msg, Message.WParam, Message.LParam);
    } catch (...) {
        // The message keeps the result it had.
    }
}

// ---- IUnknown ----

STDMETHODIMP TKAVX::QueryInterface(REFIID Iid, void** Object) {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (Iid == IID_IUnknown || Iid == IID_IDispatch || Iid == kDiidIShockwaveFlashEvents)
        *Object = static_cast<IDispatch*>(this);
    else if (Iid == IID_IOleClientSite)
        *Object = static_cast<IOleClientSite*>(this);
    else if (Iid == IID_IOleControlSite)
        *Object = static_cast<IOleControlSite*>(this);
    else if (Iid == IID_IOleInPlaceSite)
        *Object = static_cast<IOleInPlaceSite*>(this);
    else if (Iid == IID_IOleInPlaceFrame)
        *Object = static_cast<IOleInPlaceFrame*>(&frameFace_);
    else if (Iid == IID_IPropertyNotifySink)
        *Object = static_cast<IPropertyNotifySink*>(this);
    else if (Iid == IID_ISimpleFrameSite)
        *Object = static_cast<ISimpleFrameSite*>(this);
    else if (Iid == kIidIkavxBase)
        *Object = static_cast<IKAVXBase*>(this);
    else if (Iid == IID_IOleWindow)
        *Object = static_cast<IOleWindow*>(&windowFace_);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) TKAVX::AddRef() { return static_cast<ULONG>(++refCount_); }

// Reaching zero ends nothing: the owner deletes the control.
STDMETHODIMP_(ULONG) TKAVX::Release() { return static_cast<ULONG>(--refCount_); }

// ---- IOleClientSite ----

STDMETHODIMP TKAVX::SaveObject() { return S_OK; }

STDMETHODIMP TKAVX::GetMoniker(DWORD, DWORD, IMoniker** Moniker) {
    if (Moniker) *Moniker = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP TKAVX::GetContainer(IOleContainer** Container) {
    if (Container) *Container = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP TKAVX::ShowObject() {
    Barrier([&] {
        AdoptFlashWindow();
        return S_OK;
    });
    return S_OK;
}

STDMETHODIMP TKAVX::OnShowWindow(BOOL) { return S_OK; }

STDMETHODIMP TKAVX::RequestNewObjectLayout() {
    return Barrier([&] { return LayoutRequest(); });
}

HRESULT TKAVX::LayoutRequest() {
    if (!flashObject_) return S_OK;
    SIZEL Extent{};
    HRESULT Result = flashObject_->GetExtent(DVASPECT_CONTENT, &Extent);
    if (Result == S_OK) {
        int Ppi = ScreenPixelsPerInch();
        SetBounds(Left(), Top(), MulDiv(Extent.cx, Ppi, kHimetricPerInch), MulDiv(Extent.cy, Ppi, kHimetricPerInch));
    }
    return Result;
}

// ---- IOleControlSite ----

STDMETHODIMP TKAVX::OnControlInfoChanged() { return E_NOTIMPL; }
STDMETHODIMP TKAVX::LockInPlaceActive(BOOL) { return E_NOTIMPL; }

STDMETHODIMP TKAVX::GetExtendedControl(IDispatch** Dispatch) {
    if (Dispatch) *Dispatch = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP TKAVX::TransformCoords(POINTL* Himetric, POINTF* Container, DWORD Flags) {
    if (!Himetric || !Container) return E_POINTER;
    int Ppi = ScreenPixelsPerInch();
    if (Flags & XFORMCOORDS_HIMETRICTOCONTAINER) {
        Container->x = static_cast<float>(MulDiv(Himetric->x, Ppi, kHimetricPerInch));
        Container->y = static_cast<float>(MulDiv(Himetric->y, Ppi, kHimetricPerInch));
    } else {
        // To the nearest integer, ties to the even neighbour (the default rounding mode).
        Himetric->x = static_cast<LONG>(std::nearbyint(double(Container->x) * kHimetricPerInch / Ppi));
        Himetric->y = static_cast<LONG>(std::nearbyint(double(Container->y) * kHimetricPerInch / Ppi));
    }
    return S_OK;
}

STDMETHODIMP TKAVX::TranslateAccelerator(MSG*, DWORD) { return E_NOTIMPL; }
STDMETHODIMP TKAVX::OnFocus(BOOL) { return E_NOTIMPL; }
STDMETHODIMP TKAVX::ShowPropertyFrame() { return E_NOTIMPL; }

// ---- IOleInPlaceSite ----

STDMETHODIMP TKAVX::GetWindow(HWND* Window) {
    if (!Window) return E_POINTER;
    *Window = ParentHandle();
    return *Window ? S_OK : E_FAIL;
}

STDMETHODIMP TKAVX::ContextSensitiveHelp(BOOL) { return S_OK; }
STDMETHODIMP TKAVX::CanInPlaceActivate() { return S_OK; }

STDMETHODIMP TKAVX::OnInPlaceActivate() {
    if (flashObject_) {
        flashObject_.As(&inPlaceObject_);
        flashObject_.As(&inPlaceActiveObject_);
    }
    return S_OK;
}

STDMETHODIMP TKAVX::OnUIActivate() {
    return Barrier([&] {
        MarkActiveInForm(true);
        return S_OK;
    });
}

STDMETHODIMP TKAVX::GetWindowContext(IOleInPlaceFrame** Frame, IOleInPlaceUIWindow** Document, RECT* Position,
                                     RECT* Clip, OLEINPLACEFRAMEINFO* FrameInfo) {
    if (Frame) *Frame = nullptr;
    if (Document) *Document = nullptr;
    if (Frame) {
        *Frame = &frameFace_;
        AddRef();
    }
    if (Position) *Position = BoundsRect();
    if (Clip) *Clip = kUnclipped;
    if (FrameInfo) {
        FrameInfo->fMDIApp = FALSE;
        FrameInfo->hwndFrame = TopWindow();
        FrameInfo->haccel = nullptr;
        FrameInfo->cAccelEntries = 0;
    }
    return S_OK;
}

STDMETHODIMP TKAVX::Scroll(SIZE) { return E_NOTIMPL; }

STDMETHODIMP TKAVX::OnUIDeactivate(BOOL) {
    return Barrier([&] {
        frameFace_.SetMenu(nullptr, nullptr, nullptr);
        MarkActiveInForm(false);
        return S_OK;
    });
}

STDMETHODIMP TKAVX::OnInPlaceDeactivate() {
    inPlaceActiveObject_.Reset();
    inPlaceObject_.Reset();
    return S_OK;
}

STDMETHODIMP TKAVX::DiscardUndoState() { return E_NOTIMPL; }

STDMETHODIMP TKAVX::DeactivateAndUndo() {
    if (inPlaceObject_) inPlaceObject_->UIDeactivate();
    return S_OK;
}

STDMETHODIMP TKAVX::OnPosRectChange(LPCRECT Position) {
    if (inPlaceObject_ && Position) inPlaceObject_->SetObjectRects(Position, &kUnclipped);
    return S_OK;
}

// ---- IPropertyNotifySink and ISimpleFrameSite ----

STDMETHODIMP TKAVX::OnChanged(DISPID) { return S_OK; }
STDMETHODIMP TKAVX::OnRequestEdit(DISPID) { return S_OK; }

STDMETHODIMP TKAVX::PreMessageFilter(HWND, UINT, WPARAM, LPARAM, LRESULT*, DWORD*) { return S_OK; }
STDMETHODIMP TKAVX::PostMessageFilter(HWND, UINT, WPARAM, LPARAM, LRESULT*, DWORD) { return S_OK; }

// ---- IDispatch ----

STDMETHODIMP TKAVX::GetTypeInfoCount(UINT* Count) {
    if (!Count) return E_POINTER;
    *Count = 0;
    return S_OK;
}

STDMETHODIMP TKAVX::GetTypeInfo(UINT, LCID, ITypeInfo** Info) {
    if (Info) *Info = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP TKAVX::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP TKAVX::Invoke(DISPID Id, REFIID, LCID, WORD Flags, DISPPARAMS* Params, VARIANT* Result, EXCEPINFO*,
                           UINT*) {
    return Barrier([&] {
        HRESULT Event = InvokeEvent(Id, Params);
        if (Event != DISP_E_MEMBERNOTFOUND) return Event;
        if ((Flags & DISPATCH_PROPERTYGET) && Result && Ambient(Id, *Result)) return S_OK;
        return DISP_E_MEMBERNOTFOUND;
    });
}

// The ambient properties; false for a DISPID that is not one of them.
bool TKAVX::Ambient(DISPID Id, VARIANT& Value) {
    VARIANT Answer;
    VariantInit(&Answer);
    switch (Id) {
        case DISPID_AMBIENT_BACKCOLOR:
            Answer.vt = VT_I4;
            Answer.lVal = Color();
            break;
        case DISPID_AMBIENT_DISPLAYNAME:
            Answer.vt = VT_BSTR;
            Answer.bstrVal = SysAllocString(AnsiToWide(Name()).c_str());
            if (!Answer.bstrVal) throw std::bad_alloc();
            break;
        case DISPID_AMBIENT_FONT:
            Answer.vt = VT_DISPATCH;
            Answer.pdispVal = CreateOleFont(Parent() && ParentFont() ? Parent()->Font() : Font());
            break;
        case DISPID_AMBIENT_FORECOLOR:
            Answer.vt = VT_I4;
            Answer.lVal = Font().Color;
            break;
        case DISPID_AMBIENT_LOCALEID:
            Answer.vt = VT_I4;
            Answer.lVal = static_cast<LONG>(GetUserDefaultLCID());
            break;
        case DISPID_AMBIENT_MESSAGEREFLECT:
        case DISPID_AMBIENT_SUPPORTSMNEMONICS:
        case DISPID_AMBIENT_AUTOCLIP:
            Answer.vt = VT_BOOL;
            Answer.boolVal = VARIANT_TRUE;
            break;
        case DISPID_AMBIENT_USERMODE:
            Answer.vt = VT_BOOL;
            Answer.boolVal = Bool(!DesignMode());
            break;
        case DISPID_AMBIENT_UIDEAD:
            Answer.vt = VT_BOOL;
            Answer.boolVal = Bool(DesignMode());
            break;
        case DISPID_AMBIENT_SHOWGRABHANDLES:
        case DISPID_AMBIENT_SHOWHATCHING:
            Answer.vt = VT_BOOL;
            Answer.boolVal = VARIANT_FALSE;
            break;
        default:
            return false;
    }
    Value = Answer;
    return true;
}

// ---- the frame face ----

STDMETHODIMP TKAVX::TFrameFace::GetWindow(HWND* Window) {
    if (!Window) return E_POINTER;
    *Window = owner_.TopWindow();
    return S_OK;
}

STDMETHODIMP TKAVX::TFrameFace::ContextSensitiveHelp(BOOL) { return S_OK; }
STDMETHODIMP TKAVX::TFrameFace::GetBorder(LPRECT) { return INPLACE_E_NOTOOLSPACE; }
STDMETHODIMP TKAVX::TFrameFace::RequestBorderSpace(LPCBORDERWIDTHS) { return INPLACE_E_NOTOOLSPACE; }
STDMETHODIMP TKAVX::TFrameFace::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP TKAVX::TFrameFace::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return S_OK; }

// Forms here have no main menu, so there is never a host menu to merge
// into the shared one or to install: the widths stay as they came.
STDMETHODIMP TKAVX::TFrameFace::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return S_OK; }
STDMETHODIMP TKAVX::TFrameFace::SetMenu(HMENU, HOLEMENU, HWND) { return S_OK; }

STDMETHODIMP TKAVX::TFrameFace::RemoveMenus(HMENU Shared) {
    // A menu that will not give up an item ends the loop instead of spinning.
    while (GetMenuItemCount(Shared) > 0)
        if (!RemoveMenu(Shared, 0, MF_BYPOSITION)) break;
    return S_OK;
}

STDMETHODIMP TKAVX::TFrameFace::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP TKAVX::TFrameFace::EnableModeless(BOOL) { return S_OK; }
STDMETHODIMP TKAVX::TFrameFace::TranslateAccelerator(LPMSG, WORD) { return S_FALSE; }

}  // namespace tessaly
