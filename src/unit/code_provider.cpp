#include "unit/code_provider.h"

#include <unknwn.h>

#include <algorithm>
#include <array>

#include "base/barrier.h"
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
    if (TUnitState* State = InstalledUnitState()) State->ModuleLoader = Loader;
}

// "X:\..." or "\\server\...".
bool IsFullPath(const char* Path) {
    const bool Drive = ((Path[0] >= 'A' && Path[0] <= 'Z') || (Path[0] >= 'a' && Path[0] <= 'z')) && Path[1] == ':' &&
                       (Path[2] == '\\' || Path[2] == '/');
    const bool Share = (Path[0] == '\\' || Path[0] == '/') && (Path[1] == '\\' || Path[1] == '/');
    return Drive || Share;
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
    TUnitState* State = InstalledUnitState();
    if (State != nullptr && Loader != nullptr && State->ModuleLoader == Loader.get()) State->ModuleLoader = nullptr;
}

void TFlashOCXCodeProviderBasedOnStream::Load(TStream& Stream) {
    IgnoreFailure("a module that cannot be mapped leaves a provider without a class factory", [&] {
        Loader = std::make_unique<TFlashOCXLoader>();
        // The module's attach may already look functions up at run time.
        PublishLoader(Loader.get());
        Loader->LoadFromStream(Stream);
        DllGetClassObject = reinterpret_cast<TDllGetClassObject>(Loader->FindExport("DllGetClassObject"));
        Version = static_cast<int32_t>(ReadModuleVersion(Loader->ImageBase()));
    });
}

HRESULT TFlashOCXCodeProviderBasedOnStream::CreateInstance(REFIID IID, void** Obj) {
    if (Obj != nullptr) *Obj = nullptr;
    if (DllGetClassObject == nullptr) return E_FAIL;
    IClassFactory* Factory = nullptr;
    if (DllGetClassObject(kShockwaveFlashClass, IID_IClassFactory, reinterpret_cast<void**>(&Factory)) != S_OK ||
        Factory == nullptr) {
        return E_FAIL;
    }
    // The factory's own result is not judged: the caller looks at Obj.
    Factory->CreateInstance(nullptr, IID, Obj);
    Factory->Release();
    return S_OK;
}

TFlashOCXCodeProviderBasedOnSystemInstalledOCX::TFlashOCXCodeProviderBasedOnSystemInstalledOCX() {
    IgnoreFailure("without a usable registration the provider stays empty, as without a module", [&] {
        RegistryKey Key(HKEY_CLASSES_ROOT, kInprocServerKey);
        if (Key.Get() == nullptr) return;
        std::array<char, kPathBufferSize> Path{};
        DWORD Size = kPathBufferSize;
        if (RegQueryValueExA(Key.Get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(Path.data()), &Size) !=
            ERROR_SUCCESS) {
            return;
        }
        // A value that fills the buffer without a terminator is not a path we can use.
        if (std::find(Path.begin(), Path.end(), '\0') == Path.end()) return;
        // Only a full path: a relative one would be looked up from the current
        // folder, the catalog's, where anyone could have put a module.
        if (!IsFullPath(Path.data())) return;
        UniqueFileHandle File(
            CreateFileA(Path.data(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!File) return;
        THandleStream Stream(File.Get());
        Load(Stream);
    });
}

}  // namespace tessaly
