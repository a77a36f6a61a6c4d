// TKAVX: the player control. It hosts one Flash object as an in-place OLE
// object, adopts the object's window as its own and routes that window's messages.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <olectl.h>
#include <wrl/client.h>

#include <cstdint>
#include <exception>
#include <initializer_list>

#include "control/kavx_scripting.h"
#include "ui/control.h"

namespace tessaly {

// Main thread only. COM references never end its life: its owner deletes it.
// Its COM faces: the dispatch face (IUnknown, IDispatch for ambient
// properties and events, _IShockwaveFlashEvents), the site interfaces, the
// frame (its own face: its window is the top-level one), IOleWindow (its own
// face), IPropertyNotifySink, ISimpleFrameSite and IKAVXBase.
class TKAVX : public TWinControl,
              public TKAVXScripting,
              public IOleClientSite,
              public IOleControlSite,
              public IOleInPlaceSite,
              public IPropertyNotifySink,
              public ISimpleFrameSite,
              public IDispatch {
  public:
    // Creates the Flash object through the active code provider; without one
    // (or when it makes none) the control is blank. Raises EOleSysError when
    // the object refuses the site or its extent; nothing is left behind then.
    explicit TKAVX(TComponent* Owner);
    ~TKAVX() override;

    // Lets the Flash object's own context menu through (right button, Apps key).
    WordBool GetStandartMenu() const { return standartMenu_; }
    void SetStandartMenu(WordBool Value) { standartMenu_ = Value; }

    void SetParent(TWinControl* Parent) override;
    void SetBounds(int Left, int Top, int Width, int Height) override;
    // UI-active bookkeeping in the parent form (its ActiveOleControl).
    void MarkActiveInForm(bool Active);
    // Makes the in-place object's window the control's window; raises when it has none.
    void AdoptFlashWindow();

    IOleObject* FlashObject() const { return flashObject_.Get(); }
    LONG RefCount() const { return refCount_; }

    // IUnknown, shared by every face.
    STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IOleClientSite
    STDMETHODIMP SaveObject() override;
    STDMETHODIMP GetMoniker(DWORD Assign, DWORD Which, IMoniker** Moniker) override;
    STDMETHODIMP GetContainer(IOleContainer** Container) override;
    STDMETHODIMP ShowObject() override;
    STDMETHODIMP OnShowWindow(BOOL Show) override;
    STDMETHODIMP RequestNewObjectLayout() override;

    // IOleControlSite
    STDMETHODIMP OnControlInfoChanged() override;
    STDMETHODIMP LockInPlaceActive(BOOL Lock) override;
    STDMETHODIMP GetExtendedControl(IDispatch** Dispatch) override;
    STDMETHODIMP TransformCoords(POINTL* Himetric, POINTF* Container, DWORD Flags) override;
    STDMETHODIMP TranslateAccelerator(MSG* Message, DWORD Modifiers) override;
    STDMETHODIMP OnFocus(BOOL GotFocus) override;
    STDMETHODIMP ShowPropertyFrame() override;

    // IOleInPlaceSite (with IOleWindow)
    STDMETHODIMP GetWindow(HWND* Window) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL Enter) override;
    STDMETHODIMP CanInPlaceActivate() override;
    STDMETHODIMP OnInPlaceActivate() override;
    STDMETHODIMP OnUIActivate() override;
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** Frame, IOleInPlaceUIWindow** Document, RECT* Position, RECT* Clip,
                                  OLEINPLACEFRAMEINFO* FrameInfo) override;
    STDMETHODIMP Scroll(SIZE Extent) override;
    STDMETHODIMP OnUIDeactivate(BOOL Undoable) override;
    STDMETHODIMP OnInPlaceDeactivate() override;
    STDMETHODIMP DiscardUndoState() override;
    STDMETHODIMP DeactivateAndUndo() override;
    STDMETHODIMP OnPosRectChange(LPCRECT Position) override;

    // IPropertyNotifySink: every change accepted and ignored, every edit allowed.
    STDMETHODIMP OnChanged(DISPID Id) override;
    STDMETHODIMP OnRequestEdit(DISPID Id) override;

    // ISimpleFrameSite: no filtering.
    STDMETHODIMP PreMessageFilter(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT* Result,
                                  DWORD* Cookie) override;
    STDMETHODIMP PostMessageFilter(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT* Result,
                                   DWORD Cookie) override;

    // IDispatch: the Flash object's events first, then ambient properties.
    STDMETHODIMP GetTypeInfoCount(UINT* Count) override;
    STDMETHODIMP GetTypeInfo(UINT Index, LCID Locale, ITypeInfo** Info) override;
    STDMETHODIMP GetIDsOfNames(REFIID Iid, LPOLESTR* Names, UINT Count, LCID Locale, DISPID* Ids) override;
    STDMETHODIMP Invoke(DISPID Id, REFIID Iid, LCID Locale, WORD Flags, DISPPARAMS* Params, VARIANT* Result,
                        EXCEPINFO* Exception, UINT* ArgumentError) override;

  protected:
    void CreateWnd() override;
    void DestroyWindowHandle() override;
    void WndProc(TMessage& Message) override;
    void Dispatch(TMessage& Message) override;
    void DefaultHandler(TMessage& Message) override;
    bool PaletteChanged(bool Foreground) override;

    IOleObject* ScriptedObject() const override { return flashObject_.Get(); }
    void HandleEventException(std::exception_ptr Error) override;

  private:
    // The frame: its own face, because its window is the top-level one.
    class TFrameFace : public IOleInPlaceFrame {
      public:
        explicit TFrameFace(TKAVX& Owner) : owner_(Owner) {}
        STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override { return owner_.QueryInterface(Iid, Object); }
        STDMETHODIMP_(ULONG) AddRef() override { return owner_.AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner_.Release(); }
        STDMETHODIMP GetWindow(HWND* Window) override;
        STDMETHODIMP ContextSensitiveHelp(BOOL Enter) override;
        STDMETHODIMP GetBorder(LPRECT Border) override;
        STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS Widths) override;
        STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS Widths) override;
        STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* Object, LPCOLESTR Name) override;
        STDMETHODIMP InsertMenus(HMENU Shared, LPOLEMENUGROUPWIDTHS Widths) override;
        STDMETHODIMP SetMenu(HMENU Shared, HOLEMENU Descriptor, HWND ObjectWindow) override;
        STDMETHODIMP RemoveMenus(HMENU Shared) override;
        STDMETHODIMP SetStatusText(LPCOLESTR Text) override;
        STDMETHODIMP EnableModeless(BOOL Enable) override;
        STDMETHODIMP TranslateAccelerator(LPMSG Message, WORD Command) override;

      private:
        TKAVX& owner_;
    };
    // IOleWindow on its own face, answering as the in-place site does.
    class TWindowFace : public IOleWindow {
      public:
        explicit TWindowFace(TKAVX& Owner) : owner_(Owner) {}
        STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override { return owner_.QueryInterface(Iid, Object); }
        STDMETHODIMP_(ULONG) AddRef() override { return owner_.AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner_.Release(); }
        STDMETHODIMP GetWindow(HWND* Window) override { return owner_.GetWindow(Window); }
        STDMETHODIMP ContextSensitiveHelp(BOOL Enter) override { return owner_.ContextSensitiveHelp(Enter); }

      private:
        TKAVX& owner_;
    };

    IOleClientSite* Site() { return static_cast<IOleClientSite*>(this); }
    IUnknown* DispatchFace() { return static_cast<IDispatch*>(this); }

    void CreateFlashObject();
    void ConnectEvents();
    void ConnectFlashObject();
    void DisconnectFlashObject();
    // Gives the object this site unless it reports one already; raises when refused.
    void EnsureClientSite();
    static void ConnectSink(IUnknown* Source, REFIID Iid, IUnknown* Sink, DWORD& Cookie);
    static void DisconnectSink(IUnknown* Source, REFIID Iid, DWORD& Cookie);
    HRESULT LayoutRequest();
    // The destruction steps; also what a failed construction undoes.
    void Teardown() noexcept;
    void DoVerb(LONG Verb);

    HWND TopWindow() const;
    bool Ambient(DISPID Id, VARIANT& Value);

    // Message routing (kavx_messages.cpp): before the usual routing ...
    bool Intercepted(TMessage& Message);
    bool AppsKeyEnds(TMessage& Message);
    void RequestContextMenu(TMessage& Message);
    bool TranslatedByObject(TMessage& Message);
    void AmbientChanged(std::initializer_list<DISPID> Ids);
    // ... and the control's own handlers.
    void DispatchBlank(TMessage& Message);
    void LeftButtonDown(TMessage& Message);
    void RightButtonDown(TMessage& Message);
    void MiddleButtonDown(TMessage& Message);
    void LeftDoubleClick(TMessage& Message);
    void OtherDoubleClick(TMessage& Message, TMouseButton Button);
    void LeftButtonUp(TMessage& Message);
    void RightButtonUp(TMessage& Message);
    void ContextMenu(TMessage& Message);
    void Mnemonic(TMessage& Message);
    void UIActivate();
    void UIDeactivate();
    void PaintBlank(TMessage& Message);
    static void TrimPopup(HMENU Menu);

    Microsoft::WRL::ComPtr<IOleObject> flashObject_;
    Microsoft::WRL::ComPtr<IOleControl> flashControl_;
    Microsoft::WRL::ComPtr<IDispatch> flashDispatch_;
    Microsoft::WRL::ComPtr<IPerPropertyBrowsing> flashPropertyBrowsing_;
    Microsoft::WRL::ComPtr<IOleInPlaceObject> inPlaceObject_;
    Microsoft::WRL::ComPtr<IOleInPlaceActiveObject> inPlaceActiveObject_;
    DWORD propertySinkCookie_ = 0;
    Microsoft::WRL::ComPtr<IConnectionPoint> eventsPoint_;
    DWORD eventsCookie_ = 0;
    bool eventsConnected_ = false;
    LONG refCount_ = 0;
    WordBool standartMenu_ = kWordFalse;
    // Set while a right-button release goes on to the object's window: the
    // default window procedure turns it into a second context-menu request.
    bool releasingRightButton_ = false;
    TFrameFace frameFace_{*this};
    TWindowFace windowFace_{*this};
};

}  // namespace tessaly
