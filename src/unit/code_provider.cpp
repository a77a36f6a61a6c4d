#include "unit/code_provider.h"

#include <unknwn.h>

#include <algorithm>
#include <array>

#include "base/handles.h"
#include "isolation/interception.h"
#include "isolation/unit_state.h"
#include "runtime/image_resources.h"

namespace tessaly {

namespace {

// The Flash control's class, {D27CDB6E-AE6D-11CF-96B8-444553540000}: the one
// class this provider creates (the player control's side of the contract sits above this layer).
constexpr CLSID kShockwaveFlashClass = {0xD27CDB6E, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

constexpr const char* kInprocServerKey = "CLSID\\{D27CDB6E-AE6D-11cf-96B8-444553540000}\\InprocServer32";
constexpr DWORD kPathBufferSize = 261;

// A registry key opened by RegOpenKeyExA, closed at the end of the scope.
class RegistryKey {
  public:
    RegistryKey(HKEY Root, const char* Path) {
        if (RegOpenKeyExA(Root, Path, 0, KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~RegistryKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HKEY Get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// Makes Loader the one the GetProcAddress replacement asks; null: none.
void PublishLoader(TDLLLoader* Loader) {
    if (TUnitState* state = InstalledUnitState()) state->ModuleLoader = Loader;
}

// "X:\..." or "\\server\...".
bool IsFullPath(const char* Path) {
    const bool drive = ((Path[0] >= 'A' && Path[0] <= 'Z') || (Path[0] >= 'a' && Path[0] <= 'z')) && Path[1] == ':' &&
                       (Path[2] == '\\' || Path[2] == '/');
    const bool share = (Path[0] == '\\' || Path[0] == '/') && (Path[1] == '\\' || Path[1] == '/');
    return drive || share;
}

}  // namespace

TFlashOCXLoader::~TFlashOCXLoader() { Unload(); }

void* TFlashOCXLoader::ResolveImport(const char*, const char* ProcName) { return FindReplacement(ProcName); }

TFlashOCXCodeProviderBasedOnStream::TFlashOCXCodeProviderBasedOnStream() { PublishLoader(nullptr); }

TFlashOCXCodeProviderBasedOnStream::TFlashOCXCodeProviderBasedOnStream(TStream* Stream)
    : TFlashOCXCodeProviderBasedOnStream() {
    if (Stream != nullptr) Load(*Stream);
}

TFlashOCXCodeProviderBasedOnStream::~TFlashOCXCodeProviderBasedOnStream() {
    // The module's detach may call GetProcAddress, which reaches this
    // provider's loader through the unit state: unload while both are whole.
    if (Loader != nullptr) Loader->Unload();
    TUnitState* state = InstalledUnitState();
    if (state != nullptr && Loader != nullptr && state->ModuleLoader == Loader.get()) state->ModuleLoader = nullptr;
}

void TFlashOCXCodeProviderBasedOnStream::Load(TStream& Stream) {
    try {
        Loader = std::make_unique<TFlashOCXLoader>();
        // The module's attach may already look functions up at run time.
        PublishLoader(Loader.get());
        Loader->LoadFromStream(Stream);
        DllGetClassObject = reinterpret_cast<TDllGetClassObject>(Loader->FindExport("DllGetClassObject"));
        Version = static_cast<int32_t>(ReadModuleVersion(Loader->ImageBase()));
    } catch (...) {
    }
}

HRESULT TFlashOCXCodeProviderBasedOnStream::CreateInstance(REFIID IID, void** Obj) {
    if (Obj != nullptr) *Obj = nullptr;
    if (DllGetClassObject == nullptr) return E_FAIL;
    IClassFactory* factory = nullptr;
    if (DllGetClassObject(kShockwaveFlashClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK ||
        factory == nullptr) {
        return E_FAIL;
    }
    // The factory's own result is not judged: the caller looks at Obj.
    factory->CreateInstance(nullptr, IID, Obj);
    factory->Release();
    return S_OK;
}

TFlashOCXCodeProviderBasedOnSystemInstalledOCX::TFlashOCXCodeProviderBasedOnSystemInstalledOCX() {
    try {
        RegistryKey key(HKEY_CLASSES_ROOT, kInprocServerKey);
        if (key.Get() == nullptr) return;
        std::array<char, kPathBufferSize> path{};
        DWORD size = kPathBufferSize;
        if (RegQueryValueExA(key.Get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path.data()), &size) !=
            ERROR_SUCCESS) {
            return;
        }
        // A value that fills the buffer without a terminator is not a path we can use.
        if (std::find(path.begin(), path.end(), '\0') == path.end()) return;
        // Only a full path: a relative one would be looked up from the current
        // folder, the catalog's, where anyone could have put a module.
        if (!IsFullPath(path.data())) return;
        UniqueFileHandle file(
            CreateFileA(path.data(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) return;
        THandleStream stream(file.Get());
        Load(stream);
    } catch (...) {
    }
}

}  // namespace tessaly
