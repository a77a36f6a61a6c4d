#include "module.h"

#include <ole2.h>

#include <new>

#include "flash_object.h"
#include "system.h"

// The C runtime's start-up code would otherwise bring in the compiler's TLS
// support, whose TLS directory and callbacks a host that maps this module
// itself never runs. The module keeps no thread-local data, so it has none.
extern "C" {
extern const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback;
const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;
}

namespace miniflash {
namespace {

HINSTANCE Instance = nullptr;
LONG Locks = 0;

class ClassFactory final : public IClassFactory {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // The factory is a static object: its life is the module's.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        try {
            auto* Object = new FlashObject();
            HRESULT Result = Object->QueryInterface(riid, ppv);
            Object->Release();
            return Result;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }
    STDMETHODIMP LockServer(BOOL fLock) override {
        fLock ? LockModule() : UnlockModule();
        return S_OK;
    }
};

ClassFactory Factory;

}  // namespace

HINSTANCE ModuleInstance() { return Instance; }
void LockModule() { InterlockedIncrement(&Locks); }
void UnlockModule() { InterlockedDecrement(&Locks); }

}  // namespace miniflash

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
    if (fdwReason == DLL_PROCESS_ATTACH) {
        miniflash::Instance = hinstDLL;
    } else if (fdwReason == DLL_PROCESS_DETACH) {
        miniflash::UnregisterWindowClasses();
        miniflash::ReleaseThunkArena();
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != miniflash::CLSID_ShockwaveFlash) return CLASS_E_CLASSNOTAVAILABLE;
    return miniflash::Factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return miniflash::Locks == 0 ? S_OK : S_FALSE; }
