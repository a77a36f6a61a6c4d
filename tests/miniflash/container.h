// A small OLE container for the control tests: a site that records every
// call the control makes on it, answers ambient properties, and sinks the
// control's events and property changes.
#pragma once

#include <ole2.h>
#include <ocidl.h>
#include <olectl.h>

#include <functional>
#include <string>
#include <vector>

#include "miniflash/control/shockwave.h"

namespace miniflash::test {

class TestContainer;

using ClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
// The module's DllGetClassObject, the module loaded once by the system's loader.
ClassObjectFunction SystemClassObject();

class TestFrame final : public IOleInPlaceFrame {
  public:
    explicit TestFrame(TestContainer& Owner) : owner_(Owner) {}
    STDMETHODIMP QueryInterface(REFIID Riid, void** Ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetWindow(HWND* Phwnd) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return S_OK; }
    STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* PActiveObject, LPCOLESTR) override;
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  private:
    TestContainer& owner_;
};

class TestContainer final : public IOleClientSite,
                            public IOleInPlaceSite,
                            public IDispatch,
                            public IPropertyNotifySink {
  public:
    TestContainer();
    ~TestContainer();

    // Creates the control through the class factory that GetClassObject
    // gives (by default the module's, as the system loaded it), gives it this
    // site and connects the events and property-change sinks.
    void Create(ClassObjectFunction GetClassObject = SystemClassObject());
    // The same for an object made elsewhere; takes over the caller's reference.
    void Connect(IOleObject* Object);
    void Activate();  // DoVerb(OLEIVERB_INPLACEACTIVATE) at Position
    void Close();     // Close, unadvise, no site, release

    IOleObject* Object() const { return object_; }
    IShockwaveFlash* Flash() const { return flash_; }
    HWND Parent() const { return parent_; }
    HWND ControlWindow() const;

    std::vector<std::string> Calls;   // site calls, in order
    std::vector<std::string> Events;  // events and OnChanged, in order
    std::function<void(const std::wstring&)> OnFlashCall;
    std::function<void(const std::string&)> OnEvent;  // each event as recorded in Events, once recorded
    RECT Position{10, 20, 330, 260};
    long AmbientBackColor = 0x00336699;
    ULONG Refs() const { return refs_; }
    DWORD EventsCookie() const { return eventsCookie_; }
    DWORD NotifyCookie() const { return notifyCookie_; }

    STDMETHODIMP QueryInterface(REFIID Riid, void** Ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IOleClientSite
    STDMETHODIMP SaveObject() override;
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** Ppmk) override;
    STDMETHODIMP GetContainer(IOleContainer** PpContainer) override;
    STDMETHODIMP ShowObject() override;
    STDMETHODIMP OnShowWindow(BOOL) override;
    STDMETHODIMP RequestNewObjectLayout() override;
    // IOleInPlaceSite
    STDMETHODIMP GetWindow(HWND* Phwnd) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL) override;
    STDMETHODIMP CanInPlaceActivate() override;
    STDMETHODIMP OnInPlaceActivate() override;
    STDMETHODIMP OnUIActivate() override;
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** PpFrame, IOleInPlaceUIWindow** PpDoc, LPRECT LprcPosRect,
                                  LPRECT LprcClipRect, LPOLEINPLACEFRAMEINFO LpFrameInfo) override;
    STDMETHODIMP Scroll(SIZE) override;
    STDMETHODIMP OnUIDeactivate(BOOL) override;
    STDMETHODIMP OnInPlaceDeactivate() override;
    STDMETHODIMP DiscardUndoState() override;
    STDMETHODIMP DeactivateAndUndo() override;
    STDMETHODIMP OnPosRectChange(LPCRECT) override;
    // IDispatch: ambient properties and the control's events
    STDMETHODIMP GetTypeInfoCount(UINT* Pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** PpTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    STDMETHODIMP Invoke(DISPID DispIdMember, REFIID, LCID, WORD WFlags, DISPPARAMS* PDispParams, VARIANT* PVarResult,
                        EXCEPINFO*, UINT*) override;
    // IPropertyNotifySink
    STDMETHODIMP OnChanged(DISPID DispId) override;
    STDMETHODIMP OnRequestEdit(DISPID) override;

  private:
    friend class TestFrame;
    ULONG refs_ = 1;
    TestFrame frame_;
    HWND parent_ = nullptr;
    IOleObject* object_ = nullptr;
    IShockwaveFlash* flash_ = nullptr;
    IConnectionPoint* eventsPoint_ = nullptr;
    IConnectionPoint* notifyPoint_ = nullptr;
    DWORD eventsCookie_ = 0, notifyCookie_ = 0;
};

// Stands in for the player: trims the last four items of every popup that
// the control opens for its window, records what it saw and closes the menu.
struct MenuWatcher {
    static inline WNDPROC previous_ = nullptr;
    static inline std::vector<int> counts_;
    static inline std::wstring lastItem_;
    static LRESULT CALLBACK Proc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
        if (Message == WM_INITMENUPOPUP) {
            HMENU Menu = reinterpret_cast<HMENU>(WParam);
            int Count = GetMenuItemCount(Menu);
            counts_.push_back(Count);
            for (int I = Count - 1; I >= Count - 4 && I >= 0; --I)
                DeleteMenu(Menu, static_cast<UINT>(I), MF_BYPOSITION);
            counts_.push_back(GetMenuItemCount(Menu));
            wchar_t Text[64] = {};
            GetMenuStringW(Menu, static_cast<UINT>(GetMenuItemCount(Menu) - 2), Text, 64, MF_BYPOSITION);
            lastItem_ = Text;
            EndMenu();
            return 0;
        }
        return CallWindowProcW(previous_, Window, Message, WParam, LParam);
    }
};

std::wstring FileUrl(const std::wstring& Path);
// Pumps messages until Done or the timeout; false on timeout.
bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs = 5000);
// The module, loaded once by the system's loader.
HMODULE MiniflashModule();

}  // namespace miniflash::test
