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

HINSTANCE g_instance = nullptr;
LONG g_locks = 0;

class ClassFactory final : public IClassFactory {
  public:
    STDMETHODIMP QueryInterface(REFIID Riid, void** Ppv) override {
        if (!Ppv) return E_POINTER;
        *Ppv = nullptr;
        if (Riid != IID_IUnknown && Riid != IID_IClassFactory) return E_NOINTERFACE;
        *Ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // The factory is a static object: its life is the module's.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown* PUnkOuter, REFIID Riid, void** Ppv) override {
        if (!Ppv) return E_POINTER;
        *Ppv = nullptr;
        if (PUnkOuter) return CLASS_E_NOAGGREGATION;
        try {
            auto* Object = new FlashObject();
            HRESULT Result = Object->QueryInterface(Riid, Ppv);
            Object->Release();
            return Result;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }
    STDMETHODIMP LockServer(BOOL FLock) override {
        FLock ? LockModule() : UnlockModule();
        return S_OK;
    }
};

ClassFactory g_factory;

}  // namespace

HINSTANCE ModuleInstance() { return g_instance; }
void LockModule() { InterlockedIncrement(&g_locks); }
void UnlockModule() { InterlockedDecrement(&g_locks); }

}  // namespace miniflash

extern "C" BOOL WINAPI DllMain(HINSTANCE HinstDll, DWORD FdwReason, LPVOID) {
    if (FdwReason == DLL_PROCESS_ATTACH) {
        miniflash::g_instance = HinstDll;
    } else if (FdwReason == DLL_PROCESS_DETACH) {
        miniflash::UnregisterWindowClasses();
        miniflash::ReleaseThunkArena();
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID Rclsid, REFIID Riid, LPVOID* Ppv) {
    if (!Ppv) return E_POINTER;
    *Ppv = nullptr;
    if (Rclsid != miniflash::kClsidShockwaveFlash) return CLASS_E_CLASSNOTAVAILABLE;
    return miniflash::g_factory.QueryInterface(Riid, Ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return miniflash::g_locks == 0 ? S_OK : S_FALSE; }
