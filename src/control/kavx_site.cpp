// TKAVX's OLE site: what the control answers the Flash object as its client,
// control and in-place site, its frame face, and its ambient properties.
#include "control/kavx.h"

#include <cmath>
#include <new>

#include "base/barrier.h"
#include "base/errors.h"
#include "base/strings.h"
#include "control/himetric.h"
#include "ui/graphics.h"

namespace tessaly {
namespace {

// A clip rectangle of 0 to 32767 on both axes, the largest 16-bit signed coordinate;
// GetWindowContext hands it out as the clip, and OnPosRectChange passes it with each new position,
// so the clip given to the Flash object never depends on the control's bounds.
constexpr RECT kUnclipped{0, 0, 32767, 32767};

// Maps to VARIANT_TRUE (-1) or VARIANT_FALSE (0), the two values an OLE boolean takes.
VARIANT_BOOL Bool(bool Value) { return Value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

// ---- IUnknown ----

STDMETHODIMP TKAVX::QueryInterface(REFIID Iid, void** Object) {
    // A null out pointer is refused before anything is written; otherwise it is cleared first, so
    // E_NOINTERFACE always leaves it null.
    if (!Object) return E_POINTER;
    *Object = nullptr;
    // IUnknown, IDispatch and the Flash events dispinterface share one pointer, so the Flash
    // object's events arrive at Invoke; the frame and window interfaces come from the member faces
    // frameFace_ and windowFace_, not from the control itself.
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
    // The reference is taken on the control, even when the pointer handed out belongs to a face.
    AddRef();
    return S_OK;
}

// Returns the count after the increment; Release decrements the same counter.
STDMETHODIMP_(ULONG) TKAVX::AddRef() { return static_cast<ULONG>(++refCount_); }

// Reaching zero ends nothing: the owner deletes the control.
STDMETHODIMP_(ULONG) TKAVX::Release() { return static_cast<ULONG>(--refCount_); }

// ---- IOleClientSite ----

STDMETHODIMP TKAVX::SaveObject() { return S_OK; }

// The site has no moniker: the out pointer, when given, is cleared and E_NOTIMPL answered.
STDMETHODIMP TKAVX::GetMoniker(DWORD, DWORD, IMoniker** Moniker) {
    if (Moniker) *Moniker = nullptr;
    return E_NOTIMPL;
}

// There is no container to offer; the out pointer is cleared and E_NOINTERFACE returned.
STDMETHODIMP TKAVX::GetContainer(IOleContainer** Container) {
    if (Container) *Container = nullptr;
    return E_NOINTERFACE;
}

// Whatever the barrier returns for AdoptFlashWindow is dropped, so the Flash object is always told
// S_OK.
STDMETHODIMP TKAVX::ShowObject() {
    OleErrorBarrier([&] {
        AdoptFlashWindow();
        return S_OK;
    });
    return S_OK;
}

STDMETHODIMP TKAVX::OnShowWindow(BOOL) { return S_OK; }

// Unlike ShowObject, this passes the barrier's result for LayoutRequest back to the object.
STDMETHODIMP TKAVX::RequestNewObjectLayout() {
    return OleErrorBarrier([&] { return LayoutRequest(); });
}

// ---- IOleControlSite ----

STDMETHODIMP TKAVX::OnControlInfoChanged() { return E_NOTIMPL; }
// Locking, extended control, focus, accelerator and property-frame requests are all declined with
// E_NOTIMPL.
STDMETHODIMP TKAVX::LockInPlaceActive(BOOL) { return E_NOTIMPL; }

STDMETHODIMP TKAVX::GetExtendedControl(IDispatch** Dispatch) {
    if (Dispatch) *Dispatch = nullptr;
    return E_NOTIMPL;
}

// Converts between HIMETRIC and container pixels at the screen's pixels per inch, read anew on
// each call; a null pointer on either side gives E_POINTER. Any Flags value without
// XFORMCOORDS_HIMETRICTOCONTAINER converts container to HIMETRIC. Taking 2540 HIMETRIC per inch at
// 96 ppi, a container x of 48.0 becomes 48 * 2540 / 96 = 1270.
STDMETHODIMP TKAVX::TransformCoords(POINTL* Himetric, POINTF* Container, DWORD Flags) {
    if (!Himetric || !Container) return E_POINTER;
    int Ppi = ScreenPixelsPerInch();
    if (Flags & XFORMCOORDS_HIMETRICTOCONTAINER) {
        Container->x = static_cast<float>(PixelsFromHimetric(Himetric->x, Ppi));
        Container->y = static_cast<float>(PixelsFromHimetric(Himetric->y, Ppi));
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
    // The window is the parent's handle; when the parent has none, *Window is null and E_FAIL is
    // returned.
    if (!Window) return E_POINTER;
    *Window = ParentHandle();
    return *Window ? S_OK : E_FAIL;
}

STDMETHODIMP TKAVX::ContextSensitiveHelp(BOOL) { return S_OK; }
// Every in-place activation is allowed.
STDMETHODIMP TKAVX::CanInPlaceActivate() { return S_OK; }

// Caches the Flash object's in-place and in-place-active interfaces by query; a refused query
// leaves that member empty. DeactivateAndUndo and OnPosRectChange act through the first and do
// nothing while it is empty.
STDMETHODIMP TKAVX::OnInPlaceActivate() {
    if (flashObject_) {
        flashObject_.As(&inPlaceObject_);
        flashObject_.As(&inPlaceActiveObject_);
    }
    return S_OK;
}

// Marks the control as active in its form; the barrier's result is returned.
STDMETHODIMP TKAVX::OnUIActivate() {
    return OleErrorBarrier([&] {
        MarkActiveInForm(true);
        return S_OK;
    });
}

// Both interface outputs are cleared first, so a caller sees null for whatever is not supplied.
// The frame is frameFace_, referenced on the control as in QueryInterface, and no document window
// is given. The position is the control's bounds, the clip kUnclipped, and the frame information
// names the top window, not MDI, with no accelerator table.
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

// Passes null menus to the frame face, then withdraws the control's active mark in its form, the
// counterpart of OnUIActivate.
STDMETHODIMP TKAVX::OnUIDeactivate(BOOL) {
    return OleErrorBarrier([&] {
        frameFace_.SetMenu(nullptr, nullptr, nullptr);
        MarkActiveInForm(false);
        return S_OK;
    });
}

// Releases both cached interfaces, undoing OnInPlaceActivate, so later position changes and undo
// requests no longer reach the object.
STDMETHODIMP TKAVX::OnInPlaceDeactivate() {
    inPlaceActiveObject_.Reset();
    inPlaceObject_.Reset();
    return S_OK;
}

STDMETHODIMP TKAVX::DiscardUndoState() { return E_NOTIMPL; }

// Asks the cached in-place object to leave UI activity and ignores its answer; without one nothing
// happens, and S_OK is returned either way.
STDMETHODIMP TKAVX::DeactivateAndUndo() {
    if (inPlaceObject_) inPlaceObject_->UIDeactivate();
    return S_OK;
}

// A new position goes on to the object with the unclipped rectangle as clip; a null position or a
// missing cached object is ignored, still answering S_OK.
STDMETHODIMP TKAVX::OnPosRectChange(LPCRECT Position) {
    if (inPlaceObject_ && Position) inPlaceObject_->SetObjectRects(Position, &kUnclipped);
    return S_OK;
}

// ---- IPropertyNotifySink and ISimpleFrameSite ----

STDMETHODIMP TKAVX::OnChanged(DISPID) { return S_OK; }
// Every change notice is ignored and every edit request granted.
STDMETHODIMP TKAVX::OnRequestEdit(DISPID) { return S_OK; }

// Both filters answer S_OK for every message and take no part in its handling.
STDMETHODIMP TKAVX::PreMessageFilter(HWND, UINT, WPARAM, LPARAM, LRESULT*, DWORD*) { return S_OK; }
STDMETHODIMP TKAVX::PostMessageFilter(HWND, UINT, WPARAM, LPARAM, LRESULT*, DWORD) { return S_OK; }

// ---- IDispatch ----

STDMETHODIMP TKAVX::GetTypeInfoCount(UINT* Count) {
    // No type information is offered, and GetIDsOfNames is not implemented, so callers must invoke
    // by DISPID.
    if (!Count) return E_POINTER;
    *Count = 0;
    return S_OK;
}

STDMETHODIMP TKAVX::GetTypeInfo(UINT, LCID, ITypeInfo** Info) {
    if (Info) *Info = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP TKAVX::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

// Tries the DISPID as a Flash event first and returns any answer other than DISP_E_MEMBERNOTFOUND
// unchanged, bad parameter counts included. Only then, for a property get with a result buffer,
// are the ambient properties tried; a get of DISPID_AMBIENT_USERMODE outside design mode yields
// VT_BOOL VARIANT_TRUE and S_OK. Everything else ends in DISP_E_MEMBERNOTFOUND.
STDMETHODIMP TKAVX::Invoke(DISPID Id, REFIID, LCID, WORD Flags, DISPPARAMS* Params, VARIANT* Result, EXCEPINFO*,
                           UINT*) {
    return OleErrorBarrier([&] {
        HRESULT Event = InvokeEvent(Id, Params);
        if (Event != DISP_E_MEMBERNOTFOUND) return Event;
        if ((Flags & DISPATCH_PROPERTYGET) && Result && Ambient(Id, *Result)) return S_OK;
        return DISP_E_MEMBERNOTFOUND;
    });
}

// The ambient properties; false for a DISPID that is not one of them.
bool TKAVX::Ambient(DISPID Id, VARIANT& Value) {
    // The answer is built apart from Value, so an unknown DISPID or a failed allocation leaves
    // Value untouched.
    VARIANT Answer;
    VariantInit(&Answer);
    switch (Id) {
        case DISPID_AMBIENT_BACKCOLOR:
            Answer.vt = VT_I4;
            Answer.lVal = Color();
            break;
        case DISPID_AMBIENT_DISPLAYNAME:
            Answer.vt = VT_BSTR;
            // The ANSI name is widened first; a failed allocation throws std::bad_alloc, which
            // leaves Ambient into Invoke's barrier.
            Answer.bstrVal = SysAllocString(AnsiToWide(Name()).c_str());
            if (!Answer.bstrVal) throw std::bad_alloc();
            break;
        case DISPID_AMBIENT_FONT:
            Answer.vt = VT_DISPATCH;
            // The parent's font is offered when there is a parent and ParentFont is set, otherwise
            // the control's own font.
            Answer.pdispVal = CreateOleFont(Parent() && ParentFont() ? Parent()->Font() : Font());
            break;
        case DISPID_AMBIENT_FORECOLOR:
            Answer.vt = VT_I4;
            // The fore colour is the font's colour, whereas the back colour is the control's
            // Color.
            Answer.lVal = Font().Color;
            break;
        case DISPID_AMBIENT_LOCALEID:
            Answer.vt = VT_I4;
            Answer.lVal = static_cast<LONG>(GetUserDefaultLCID());
            break;
        case DISPID_AMBIENT_MESSAGEREFLECT:
        // Message reflection, mnemonics and automatic clipping are always claimed.
        case DISPID_AMBIENT_SUPPORTSMNEMONICS:
        case DISPID_AMBIENT_AUTOCLIP:
            Answer.vt = VT_BOOL;
            Answer.boolVal = VARIANT_TRUE;
            break;
        // User mode and UI dead are opposites: in design mode the control reports user mode off
        // and its UI dead.
        case DISPID_AMBIENT_USERMODE:
            Answer.vt = VT_BOOL;
            Answer.boolVal = Bool(!DesignMode());
            break;
        case DISPID_AMBIENT_UIDEAD:
            Answer.vt = VT_BOOL;
            Answer.boolVal = Bool(DesignMode());
            break;
        // Grab handles and hatching are never shown.
        case DISPID_AMBIENT_SHOWGRABHANDLES:
        case DISPID_AMBIENT_SHOWHATCHING:
            Answer.vt = VT_BOOL;
            Answer.boolVal = VARIANT_FALSE;
            break;
        default:
            return false;
    }
    // The variant is copied member by member, so a string or font interface in it passes to the
    // caller, who must clear Value.
    Value = Answer;
    return true;
}

// ---- the frame face ----

STDMETHODIMP TKAVX::TFrameFace::GetWindow(HWND* Window) {
    // The frame's window is the top window, where the site's GetWindow gives the parent; S_OK is
    // returned even if it is null.
    if (!Window) return E_POINTER;
    *Window = owner_.TopWindow();
    return S_OK;
}

STDMETHODIMP TKAVX::TFrameFace::ContextSensitiveHelp(BOOL) { return S_OK; }
// No border space is offered, so every toolbar-space request gets INPLACE_E_NOTOOLSPACE.
STDMETHODIMP TKAVX::TFrameFace::GetBorder(LPRECT) { return INPLACE_E_NOTOOLSPACE; }
STDMETHODIMP TKAVX::TFrameFace::RequestBorderSpace(LPCBORDERWIDTHS) { return INPLACE_E_NOTOOLSPACE; }
STDMETHODIMP TKAVX::TFrameFace::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
// The active object is acknowledged but not kept.
STDMETHODIMP TKAVX::TFrameFace::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return S_OK; }

// Forms here have no main menu, so there is never a host menu to merge
// into the shared one or to install: the widths stay as they came.
STDMETHODIMP TKAVX::TFrameFace::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return S_OK; }
STDMETHODIMP TKAVX::TFrameFace::SetMenu(HMENU, HOLEMENU, HWND) { return S_OK; }

// Deletes the item at position 0 until none remain; RemoveMenu detaches a submenu without
// destroying it, and an invalid handle makes GetMenuItemCount return -1, so the loop never starts.
STDMETHODIMP TKAVX::TFrameFace::RemoveMenus(HMENU Shared) {
    // A menu that will not give up an item ends the loop instead of spinning.
    while (GetMenuItemCount(Shared) > 0)
        if (!RemoveMenu(Shared, 0, MF_BYPOSITION)) break;
    return S_OK;
}

// Status text is dropped and modeless state ignored.
STDMETHODIMP TKAVX::TFrameFace::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP TKAVX::TFrameFace::EnableModeless(BOOL) { return S_OK; }
// S_FALSE tells the object that the frame translated no accelerator.
STDMETHODIMP TKAVX::TFrameFace::TranslateAccelerator(LPMSG, WORD) { return S_FALSE; }

}  // namespace tessaly
