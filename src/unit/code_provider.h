// The Flash code providers: where the Flash control module comes from (a
// stream, normally the resource "BDATA", or the copy registered on the
// system), mapped with TFlashOCXLoader, and its class factory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "base/stream.h"
#include "runtime/dll_loader.h"

namespace tessaly {

// The loader of the Flash module: every import is first looked up in the
// interception table, whichever library it comes from.
class TFlashOCXLoader : public TDLLLoader {
  public:
    // Unloads here, so that the module's calls during detach still reach this
    // class's ResolveImport.
    ~TFlashOCXLoader() override;

    void* ResolveImport(const char* LibraryName, const char* ProcName) override;
};

using TDllGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);

// The active provider is the one constructed last: its loader is the one the
// GetProcAddress replacement asks, through the installed unit state, from the
// moment it starts mapping until its module is unloaded.
class TFlashOCXCodeProviderBasedOnStream {
  public:
    // Becomes the active provider, then maps the module held in Stream
    // (which may be null). Never raises because of the module: a module that
    // cannot be mapped leaves Loader set, DllGetClassObject null and Version 0.
    explicit TFlashOCXCodeProviderBasedOnStream(TStream* Stream);
    // Unloads the module while this provider is still the active one, then
    // stops being the active provider.
    virtual ~TFlashOCXCodeProviderBasedOnStream();
    TFlashOCXCodeProviderBasedOnStream(const TFlashOCXCodeProviderBasedOnStream&) = delete;
    TFlashOCXCodeProviderBasedOnStream& operator=(const TFlashOCXCodeProviderBasedOnStream&) = delete;

    // Creates the Flash object through the module's class factory as interface
    // IID. E_FAIL without a class-object entry or when the factory is refused;
    // otherwise S_OK, and the caller judges by whether Obj was set.
    HRESULT CreateInstance(REFIID IID, void** Obj);
    int32_t GetVersion() const { return Version; }

    TDllGetClassObject DllGetClassObject = nullptr;
    int32_t Version = 0;
    std::unique_ptr<TFlashOCXLoader> Loader;

  protected:
    // For subclasses that find their stream themselves: becomes the active provider only.
    TFlashOCXCodeProviderBasedOnStream();
    // Maps the module held in Stream; absorbs every failure.
    void Load(TStream& Stream);
};

// The provider for the Flash control registered on the system: its
// InprocServer32 file under HKEY_CLASSES_ROOT. Never raises because of the
// registry, the file or the module.
class TFlashOCXCodeProviderBasedOnSystemInstalledOCX : public TFlashOCXCodeProviderBasedOnStream {
  public:
    TFlashOCXCodeProviderBasedOnSystemInstalledOCX();
};

}  // namespace tessaly
