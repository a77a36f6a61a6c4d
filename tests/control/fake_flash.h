// A recording stand-in for the Flash object: every embedding call the control
// makes is logged with its arguments, chosen calls fail, and in-place
// activation makes a real child window whose messages are logged too.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <olectl.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tessaly::test {

class FakeFlash;

// A connection point that keeps one sink and logs Advise and Unadvise.
class FakePoint final : public IConnectionPoint {
  public:
    FakePoint(FakeFlash& Owner, REFIID Iid, const char* Name) : owner_(Owner), iid_(Iid), name_(Name) {}
    STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetConnectionInterface(IID* Iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** Container) override;
    STDMETHODIMP Advise(IUnknown* Sink, DWORD* Cookie) override;
    STDMETHODIMP Unadvise(DWORD Cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** Enum) override;
    IUnknown* Sink = nullptr;

  private:
    FakeFlash& owner_;
    IID iid_;
    const char* name_;
};

class FakeFlash final : public IOleObject,
                        public IOleControl,
                        public IOleInPlaceObject,
                        public IOleInPlaceActiveObject,
                        public IConnectionPointContainer,
                        public IDispatch {
  public:
    FakeFlash();
    ~FakeFlash();

    // What the fake answers.
    HRESULT SetClientSiteResult = S_OK;
    HRESULT GetExtentResult = S_OK;
    HRESULT SetExtentResult = S_OK;
    SIZEL Extent{5080, 2540};       // HIMETRIC: 192 x 96 pixels at 96 per inch
    bool MakesWindow = true;        // in-place activation creates a window
    std::set<std::string> Refused;  // interfaces QueryInterface refuses, by name

    std::vector<std::string> Calls;    // embedding calls, in order
    std::vector<UINT> WindowMessages;  // messages that reached the window's own procedure
    WPARAM ContextWParam = 0;          // of the last WM_CONTEXTMENU there
    LPARAM ContextLParam = 0;
    std::function<void(DISPID)> OnAmbientChange;  // runs inside OnAmbientPropertyChange
    HWND Window() const { return window_; }
    ULONG Refs() const { return refs_; }
    IOleClientSite* ClientSite() const { return site_; }
    FakePoint Events, PropertyNotify;

    STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }  // the test owns it

    // IOleObject
    STDMETHODIMP SetClientSite(IOleClientSite* Site) override;
    STDMETHODIMP GetClientSite(IOleClientSite** Site) override;
    STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP Close(DWORD SaveOption) override;
    STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    STDMETHODIMP DoVerb(LONG Verb, LPMSG, IOleClientSite* Site, LONG, HWND Parent, LPCRECT Position) override;
    STDMETHODIMP EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
    STDMETHODIMP Update() override { return S_OK; }
    STDMETHODIMP IsUpToDate() override { return S_OK; }
    STDMETHODIMP GetUserClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetExtent(DWORD Aspect, SIZEL* Size) override;
    STDMETHODIMP GetExtent(DWORD Aspect, SIZEL* Size) override;
    STDMETHODIMP Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    STDMETHODIMP GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
    // IOleControl
    STDMETHODIMP GetControlInfo(CONTROLINFO*) override { return E_NOTIMPL; }
    STDMETHODIMP OnMnemonic(MSG*) override { return E_NOTIMPL; }
    STDMETHODIMP OnAmbientPropertyChange(DISPID Id) override;
    STDMETHODIMP FreezeEvents(BOOL) override { return S_OK; }
    // IOleInPlaceObject and IOleInPlaceActiveObject
    STDMETHODIMP GetWindow(HWND* Window) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return S_OK; }
    STDMETHODIMP InPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP UIDeactivate() override;
    STDMETHODIMP SetObjectRects(LPCRECT, LPCRECT) override;
    STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(LPMSG Message) override;
    STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    STDMETHODIMP FindConnectionPoint(REFIID Iid, IConnectionPoint** Point) override;

    // IDispatch: held by the control, never called
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    void Log(std::string Call) { Calls.push_back(std::move(Call)); }

  private:
    static LRESULT CALLBACK WindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);
    void DestroyOwnWindow();

    ULONG refs_ = 1;
    IOleClientSite* site_ = nullptr;
    IOleInPlaceSite* inPlaceSite_ = nullptr;
    HWND window_ = nullptr;
};

// The class factory a test's code provider makes its Flash object with: it
// hands out the fake it serves, and fails while it serves none. A test
// fixture owns it; the code provider calls a plain function, which reaches
// the factory through one pointer that is set while the factory lives.
class FakeFlashFactory final : public IClassFactory {
  public:
    FakeFlashFactory();
    ~FakeFlashFactory();
    FakeFlashFactory(const FakeFlashFactory&) = delete;
    FakeFlashFactory& operator=(const FakeFlashFactory&) = delete;

    void Serve(FakeFlash* Fake) { served_ = Fake; }
    // The class-object entry a code provider is given.
    static HRESULT STDAPICALLTYPE ClassObject(REFCLSID Class, REFIID Iid, void** Object);

    STDMETHODIMP QueryInterface(REFIID Iid, void** Object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // the fixture owns it
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* Outer, REFIID Iid, void** Object) override;
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  private:
    FakeFlash* served_ = nullptr;
};

std::string RectText(const RECT& R);

}  // namespace tessaly::test
