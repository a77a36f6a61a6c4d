// TKAVX's lifecycle: making the Flash object and giving it the site, connecting
// and disconnecting it, its window and its size; the destruction steps.
#include "control/kavx.h"

#include "base/com_ptr.h"

#include "base/errors.h"
#include "base/startup_marks.h"
#include "base/thread.h"
#include "content/content_manager.h"
#include "control/himetric.h"
#include "control/unit_access.h"
#include "ui/application.h"
#include "ui/form.h"

namespace tessaly {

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

namespace {

// Source's connection point for Iid; null when it has none.
Microsoft::WRL::ComPtr<IConnectionPoint> ConnectionPointOf(IUnknown* Source, REFIID Iid) {
    Microsoft::WRL::ComPtr<IConnectionPoint> Point;
    const auto Container = QueryOptional<IConnectionPointContainer>(Source, IID_IConnectionPointContainer);
    if (Container && FAILED(Container->FindConnectionPoint(Iid, Point.GetAddressOf()))) Point.Reset();
    return Point;
}

}  // namespace

void TKAVX::ConnectSink(IUnknown* Source, REFIID Iid, IUnknown* Sink, DWORD& Cookie) {
    Cookie = 0;
    if (const auto Point = ConnectionPointOf(Source, Iid)) Point->Advise(Sink, &Cookie);
}

void TKAVX::DisconnectSink(IUnknown* Source, REFIID Iid, DWORD& Cookie) {
    if (Cookie == 0) return;
    if (const auto Point = ConnectionPointOf(Source, Iid); Point && SUCCEEDED(Point->Unadvise(Cookie))) Cookie = 0;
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
    MarkStartup(TStartupStep::ControlActive);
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
        SIZEL Extent{HimetricFromPixels(NewWidth, Ppi), HimetricFromPixels(NewHeight, Ppi)};
        if (flashObject_->SetExtent(DVASPECT_CONTENT, &Extent) != S_OK) {
            NewWidth = Width();
            NewHeight = Height();
        }
    }
    TWinControl::SetBounds(NewLeft, NewTop, NewWidth, NewHeight);
}

// The object's extent becomes the control's size.
HRESULT TKAVX::LayoutRequest() {
    if (!flashObject_) return S_OK;
    SIZEL Extent{};
    HRESULT Result = flashObject_->GetExtent(DVASPECT_CONTENT, &Extent);
    if (Result == S_OK) {
        int Ppi = ScreenPixelsPerInch();
        SetBounds(Left(), Top(), PixelsFromHimetric(Extent.cx, Ppi), PixelsFromHimetric(Extent.cy, Ppi));
    }
    return Result;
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

}  // namespace tessaly
