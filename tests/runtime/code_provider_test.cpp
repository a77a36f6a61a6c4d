/*
 * Covers how the Flash control's code is obtained. TFlashOCXCodeProviderBasedOnStream maps a
 * module from a stream's bytes and reads its class factory and version.
 * TFlashOCXCodeProviderBasedOnSystemInstalledOCX maps the file registered as the control's
 * InprocServer32, here under a redirected HKEY_CLASSES_ROOT. FindResourceInImage and
 * ReadModuleVersion walk a mapped image's resources, and each provider makes its loader the active
 * ModuleLoader of the installed unit state. TPlayerControlUnit ties these together: it takes its
 * module from the carrier's resource or falls back to the installed control, sets the floating
 * point control word, allows only one active unit, and shuts the module down before its own state
 * goes.
 */
#include <gtest/gtest.h>

#include <float.h>
#include <ole2.h>
#include <wrl/client.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/handles.h"
#include "isolation/memory_hooks.h"
#include "isolation/unit_state.h"
#include "runtime/image_resources.h"
#include "runtime/module_fixtures.h"
#include "unit/code_provider.h"
#include "unit/player_unit.h"

namespace tessaly {
namespace {

using Microsoft::WRL::ComPtr;
using test::FixtureBytes;

// The numeric id of RT_RCDATA, the resource type searched below.
const LPCSTR kRcData = MAKEINTRESOURCEA(10);
// The constant equals (10 << 24) + (1 << 16) + (52 << 8) + 14.
constexpr uint32_t kVersion10_1_52_14 = 0x0A01340E;
// Here 300 << 8 is 0x12C00, and its carry raises the second byte from 1 to 2, giving 0x0A022C0E.
constexpr uint32_t kVersion10_1_300_14 = 0x0A022C0E;

std::unique_ptr<TFlashOCXCodeProviderBasedOnStream> ProviderFor(const std::vector<uint8_t>& Bytes) {
    // The stream lives only until ProviderFor returns, so the provider must take what it needs
    // from it in its constructor.
    TMemoryViewStream stream(Bytes.data(), Bytes.size());
    return std::make_unique<TFlashOCXCodeProviderBasedOnStream>(&stream);
}

TEST(CodeProvider, MapsTheModuleOfAStreamAndReadsItsClassObjectAndVersion) {
    struct Case {
        const wchar_t* Fixture;
        bool HasClassObject;
        uint32_t Version;
    } cases[] = {{L"fx_com.dll", true, 0},
                 {L"fx_resources.dll", false, kVersion10_1_52_14},
                 {L"fx_version300.dll", false, kVersion10_1_300_14}};
    for (const auto& c : cases) {
        auto provider = ProviderFor(FixtureBytes(c.Fixture));
        ASSERT_NE(provider->Loader, nullptr);
        EXPECT_NE(provider->Loader->ImageBase(), nullptr);
        EXPECT_EQ(provider->DllGetClassObject != nullptr, c.HasClassObject);
        EXPECT_EQ(static_cast<uint32_t>(provider->GetVersion()), c.Version);
    }
}

TEST(CodeProvider, AModuleThatCannotBeMappedLeavesALoaderAndNothingElse) {
    // Bytes that form no module image.
    std::vector<uint8_t> garbage(2048, 0x90);
    auto provider = ProviderFor(garbage);
    ASSERT_NE(provider->Loader, nullptr);
    EXPECT_EQ(provider->Loader->ImageBase(), nullptr);
    EXPECT_EQ(provider->DllGetClassObject, nullptr);
    EXPECT_EQ(provider->GetVersion(), 0);
    // Starts non-null to show that a failed CreateInstance clears it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(provider->CreateInstance(IID_IOleObject, &object), E_FAIL);
    EXPECT_EQ(object, nullptr);
}

TEST(CodeProvider, WithoutAStreamThereIsNoLoader) {
    // A null stream leaves no loader at all, while unmappable bytes leave a loader with no image.
    TFlashOCXCodeProviderBasedOnStream provider(nullptr);
    EXPECT_EQ(provider.Loader, nullptr);
    EXPECT_EQ(provider.GetVersion(), 0);
    void* object = nullptr;
    EXPECT_EQ(provider.CreateInstance(IID_IOleObject, &object), E_FAIL);
}

TEST(CodeProvider, TheLatestProvidersLoaderIsActiveUntilItIsDestroyed) {
    TUnitState state;
    TUnitStateInstallation installed(state);
    const auto bytes = FixtureBytes(L"fx_target.dll");
    {
        auto first = ProviderFor(bytes);
        EXPECT_EQ(state.ModuleLoader.load(), first->Loader.get());
        {
            auto second = ProviderFor(bytes);
            EXPECT_EQ(state.ModuleLoader.load(), second->Loader.get());
            TFlashOCXCodeProviderBasedOnStream empty(nullptr);
            // The most recently constructed provider becomes active even when it has no loader.
            EXPECT_EQ(state.ModuleLoader.load(), nullptr) << "a provider without a module is active too";
        }
        // The active loader is not handed back to the first provider, which is still alive.
        EXPECT_EQ(state.ModuleLoader.load(), nullptr) << "the destroyed provider is not left behind";
    }
    EXPECT_EQ(state.ModuleLoader.load(), nullptr);
}

TEST(CodeProvider, CreatesTheFlashObjectThroughTheModulesClassFactory) {
    auto provider = ProviderFor(FixtureBytes(L"fx_com.dll"));
    // Counters the fixture module exports for live objects and factory references.
    auto live = test::ExportOf<LONG*>(*provider->Loader, "g_live_objects");
    auto factories = test::ExportOf<LONG*>(*provider->Loader, "g_factory_references");
    IUnknown* object = nullptr;
    ASSERT_EQ(provider->CreateInstance(IID_IOleObject, reinterpret_cast<void**>(&object)), S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(*live, 1);
    // CreateInstance releases the class factory once the object exists.
    EXPECT_EQ(*factories, 0) << "the factory is released";
    object->Release();
    EXPECT_EQ(*live, 0);
}

TEST(ImageResources, LanguagesAreTriedThreadSystemUserNeutralThen1033) {
    // Faroese must differ from the thread, system and user locales, so OTHERONLY is reachable only
    // after the thread locale is changed below.
    const LANGID faroese = MAKELANGID(LANG_FAEROESE, SUBLANG_DEFAULT);
    for (LCID locale : {GetThreadLocale(), GetSystemDefaultLCID(), GetUserDefaultLCID()}) {
        ASSERT_NE(LANGIDFROMLCID(locale), faroese) << "the fixture's other language must be foreign here";
    }
    auto provider = ProviderFor(FixtureBytes(L"fx_resources.dll"));
    // A copy loaded by the system loader must give the same answers as the provider's own mapping.
    HMODULE systemCopy = LoadLibraryW(test::FixturePath(L"fx_resources.dll").c_str());
    ASSERT_NE(systemCopy, nullptr);
    struct Case {
        LPCSTR Name;
        const char* Expected;  // null: not found
    } cases[] = {
        {"NEUTRALONLY", "neutral"}, {"USONLY", "english"},          {"OTHERONLY", nullptr},
        {"BOTH", "english"},        {MAKEINTRESOURCEA(7), "seven"}, {"neutralonly", nullptr},
        {"NeutralOnly", nullptr},   {"MISSING", nullptr},           {MAKEINTRESOURCEA(8), nullptr},
    };
    const void* images[] = {provider->Loader->ImageBase(), systemCopy};
    for (const void* image : images) {
        for (const auto& c : cases) {
            const void* data = nullptr;
            DWORD size = 0;
            bool found = FindResourceInImage(image, kRcData, c.Name, data, size);
            std::string label =
                IS_INTRESOURCE(c.Name) ? std::to_string(reinterpret_cast<uintptr_t>(c.Name)) : std::string(c.Name);
            ASSERT_EQ(found, c.Expected != nullptr) << label;
            if (found) {
                EXPECT_EQ(std::string(static_cast<const char*>(data), size), c.Expected) << label;
            }
        }
    }
    // The thread's language comes first.
    LCID previous = GetThreadLocale();
    // With the thread locale set to Faroese, that language is tried first, so OTHERONLY is found
    // and BOTH answers with its Faroese data.
    ASSERT_TRUE(SetThreadLocale(MAKELCID(faroese, SORT_DEFAULT)));
    const void* data = nullptr;
    DWORD size = 0;
    bool other = FindResourceInImage(provider->Loader->ImageBase(), kRcData, "OTHERONLY", data, size);
    bool both = FindResourceInImage(provider->Loader->ImageBase(), kRcData, "BOTH", data, size);
    std::string bothText(static_cast<const char*>(data), size);
    // Restored before the expectations so that a failure cannot leave the thread locale changed.
    SetThreadLocale(previous);
    EXPECT_TRUE(other);
    EXPECT_TRUE(both);
    EXPECT_EQ(bothText, "faroese");
    FreeLibrary(systemCopy);
}

TEST(ImageResources, AnImageWithoutResourcesHasNoVersion) {
    auto provider = ProviderFor(FixtureBytes(L"fx_target.dll"));
    ASSERT_NE(provider->Loader->ImageBase(), nullptr);
    EXPECT_EQ(ReadModuleVersion(provider->Loader->ImageBase()), 0u);
    // A null image gives version 0 rather than failing.
    EXPECT_EQ(ReadModuleVersion(nullptr), 0u);
    const void* data = nullptr;
    DWORD size = 0;
    EXPECT_FALSE(FindResourceInImage(provider->Loader->ImageBase(), kRcData, "BOTH", data, size));
    // Memory that is no image at all.
    std::vector<uint8_t> heap(4096, 0);
    // Zeroed memory has no valid headers and gives 0.
    EXPECT_EQ(ReadModuleVersion(heap.data()), 0u);
}

TEST(ImageResources, OnlyAnImageWhoseWholeExtentIsReadableIsWalked) {
    auto provider = ProviderFor(FixtureBytes(L"fx_resources.dll"));
    const auto* image = static_cast<const uint8_t*>(provider->Loader->ImageBase());
    ASSERT_NE(image, nullptr);
    const void* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(FindResourceInImage(image, kRcData, "BOTH", data, size));
    // The resource directory lies beyond the first page, so the one-page copy below leaves it out.
    ASSERT_GT(test::HeadersOf(std::vector<uint8_t>(image, image + 4096)).Resource.Rva, 4096u);

    // The image's headers alone, in one page: the resource tree they point at is not there.
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(page, nullptr);
    memcpy(page, image, 4096);
    // The headers claim an extent past the one committed page, so the walk refuses instead of
    // reading beyond it.
    EXPECT_FALSE(FindResourceInImage(page, kRcData, "BOTH", data, size));
    EXPECT_EQ(ReadModuleVersion(page), 0u);
    // The same page once it is no longer readable, and once it is gone.
    DWORD previous = 0;
    // Pages made unreadable, and then freed, must be turned down without a fault.
    ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_NOACCESS, &previous));
    EXPECT_FALSE(FindResourceInImage(page, kRcData, "BOTH", data, size));
    VirtualFree(page, 0, MEM_RELEASE);
    EXPECT_FALSE(FindResourceInImage(page, kRcData, "BOTH", data, size));
}

// Points HKEY_CLASSES_ROOT of this process at an empty key of the test's own.
class ClassesRootOverride {
  public:
    // A key name per process keeps concurrent test processes apart.
    ClassesRootOverride() : path_(L"Software\\TessalyTest\\Classes" + std::to_wstring(GetCurrentProcessId())) {
        EXPECT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr),
            ERROR_SUCCESS);
        // Redirects this process's HKEY_CLASSES_ROOT to root_, so lookups see only what the test
        // stores.
        EXPECT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, root_), ERROR_SUCCESS);
    }
    ~ClassesRootOverride() {
        // The override is undone before the key is closed and deleted.
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegCloseKey(root_);
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }

    // Stores Bytes (Size of them, as REG_SZ) as the Flash control's InprocServer32 value.
    void SetServer(const char* Bytes, DWORD Size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root_, "CLSID\\{D27CDB6E-AE6D-11cf-96B8-444553540000}\\InprocServer32", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // Size is passed unchanged, so a caller can store a value with no terminator.
        EXPECT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(Bytes), Size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Size + 1 includes the terminating NUL.
    void SetServer(const std::string& Path) { SetServer(Path.c_str(), static_cast<DWORD>(Path.size() + 1)); }

  private:
    std::wstring path_;
    HKEY root_ = nullptr;
};

std::string AnsiFixturePath(const wchar_t* Name) {
    std::wstring wide = test::FixturePath(Name);
    // Narrows each wchar_t on its own, which keeps only ASCII paths intact.
    return std::string(wide.begin(), wide.end());
}

TEST(InstalledControl, IsReadFromTheRegisteredInprocServerPath) {
    ClassesRootOverride classes;
    classes.SetServer(AnsiFixturePath(L"fx_resources.dll"));
    TUnitState state;
    TUnitStateInstallation installed(state);
    TFlashOCXCodeProviderBasedOnSystemInstalledOCX provider;
    ASSERT_NE(provider.Loader, nullptr);
    EXPECT_EQ(state.ModuleLoader.load(), provider.Loader.get());
    EXPECT_NE(provider.Loader->ImageBase(), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(provider.GetVersion()), kVersion10_1_52_14);
}

// "C:\\xxx..." of Length characters.
std::string PathOfLength(size_t Length) {
    std::string path = "C:\\";
    // Length must be at least 3, the length of "C:\\".
    path.append(Length - path.size(), 'x');
    return path;
}

TEST(InstalledControl, WithoutAUsablePathThereIsNoLoader) {
    struct Case {
        const char* What;
        std::string Value;  // empty: no key at all
        // Already 260 characters are refused, since with the terminator they exceed MAX_PATH,
        // which is 260.
        DWORD Size;         // bytes stored; 0: the string and its terminator
    } cases[] = {
        {"no registration", "", 0},
        {"a file that does not exist", "C:\\nowhere\\flash.ocx", 0},
        {"260 characters", PathOfLength(260), 0},
        {"261 characters", PathOfLength(261), 0},
        {"300 characters", PathOfLength(300), 0},
        {"261 bytes without a terminator", std::string(261, 'x'), 261},
        {"a relative name of a module in the current folder", "fx_resources.dll", 0},
    };
    // The fixture is in the current folder: only a full path may reach it.
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    const std::wstring fixture = test::FixturePath(L"fx_resources.dll");
    // The fixture's folder becomes current so that a relative name could resolve there if the
    // provider allowed one.
    ASSERT_TRUE(SetCurrentDirectoryW(fixture.substr(0, fixture.find_last_of(L'\\')).c_str()));
    // Restores the folder even when an ASSERT returns early.
    ScopeExit restore([&saved] { SetCurrentDirectoryW(saved); });
    for (const auto& c : cases) {
        ClassesRootOverride classes;
        if (!c.Value.empty()) {
            classes.SetServer(c.Value.c_str(), c.Size != 0 ? c.Size : static_cast<DWORD>(c.Value.size() + 1));
        }
        TFlashOCXCodeProviderBasedOnSystemInstalledOCX provider;
        EXPECT_EQ(provider.Loader, nullptr) << c.What;
        EXPECT_EQ(provider.GetVersion(), 0) << c.What;
        void* object = nullptr;
        EXPECT_EQ(provider.CreateInstance(IID_IOleObject, &object), E_FAIL) << c.What;
    }
}

TEST(PlayerControlUnit, StartsTheProviderFromTheResourceBdataAndOwnsEveryObject) {
    HMODULE carrier = LoadLibraryW(test::FixturePath(L"fx_bdata.dll").c_str());
    ASSERT_NE(carrier, nullptr);
    {
        TPlayerControlUnit unit(carrier);
        // Freed right after construction, so the unit must not need the carrier to stay loaded.
        FreeLibrary(carrier);
        EXPECT_EQ(TPlayerControlUnit::Active(), &unit);
        EXPECT_EQ(InstalledUnitState(), &unit);
        EXPECT_EQ(ActiveCodeProvider(), &unit.CodeProvider());
        EXPECT_EQ(ActiveContentManager(), &unit.Content());
        // The module came from the carrier's resource, not from the installed control.
        EXPECT_EQ(dynamic_cast<TFlashOCXCodeProviderBasedOnSystemInstalledOCX*>(&unit.CodeProvider()), nullptr);
        EXPECT_EQ(unit.ModuleLoader.load(), unit.CodeProvider().Loader.get());
        IUnknown* object = nullptr;
        EXPECT_EQ(unit.CodeProvider().CreateInstance(IID_IOleObject, reinterpret_cast<void**>(&object)), S_OK);
        ASSERT_NE(object, nullptr);
        object->Release();
        EXPECT_NE(unit.ClassNameMap, nullptr);
        EXPECT_NE(unit.SoundLock, nullptr);
        EXPECT_NE(unit.WaveSampleSizes, nullptr);
        EXPECT_NE(unit.SavedCursors, nullptr);
        // The unit starts at volume 100.
        EXPECT_EQ(unit.Volume.load(), 100);
        EXPECT_NE(unit.Content().SystemURLMonikers().CreateURLMoniker, nullptr);
        EXPECT_NE(unit.Content().SystemURLMonikers().RegisterBindStatusCallback, nullptr);
    }
    EXPECT_EQ(TPlayerControlUnit::Active(), nullptr);
    EXPECT_EQ(InstalledUnitState(), nullptr);
    EXPECT_EQ(ActiveCodeProvider(), nullptr);
    EXPECT_EQ(ActiveContentManager(), nullptr);
}

TEST(PlayerControlUnit, AResourceThatCannotBeMappedDoesNotLeadToTheInstalledControl) {
    ClassesRootOverride classes;
    classes.SetServer(AnsiFixturePath(L"fx_com.dll"));
    HMODULE carrier = LoadLibraryW(test::FixturePath(L"fx_resources.dll").c_str());
    ASSERT_NE(carrier, nullptr);
    TPlayerControlUnit unit(carrier);
    FreeLibrary(carrier);
    EXPECT_EQ(dynamic_cast<TFlashOCXCodeProviderBasedOnSystemInstalledOCX*>(&unit.CodeProvider()), nullptr);
    EXPECT_NE(unit.CodeProvider().Loader, nullptr);
    // A resource that is present but cannot be mapped still yields the stream provider, with a
    // loader but no class object, although fx_com.dll is registered.
    EXPECT_EQ(unit.CodeProvider().DllGetClassObject, nullptr);
}

TEST(PlayerControlUnit, FallsBackToTheInstalledControlWithoutTheResource) {
    struct Case {
        const wchar_t* Registered;  // null: no registration
        HRESULT Created;
    } cases[] = {{nullptr, E_FAIL}, {L"fx_com.dll", S_OK}};
    for (const auto& c : cases) {
        ClassesRootOverride classes;
        if (c.Registered != nullptr) classes.SetServer(AnsiFixturePath(c.Registered));
        // The test executable carries no such resource, so the unit falls back to the installed
        // control.
        TPlayerControlUnit unit(GetModuleHandleW(nullptr));
        EXPECT_NE(dynamic_cast<TFlashOCXCodeProviderBasedOnSystemInstalledOCX*>(&unit.CodeProvider()), nullptr);
        IUnknown* object = nullptr;
        EXPECT_EQ(unit.CodeProvider().CreateInstance(IID_IOleObject, reinterpret_cast<void**>(&object)), c.Created);
        if (object != nullptr) object->Release();
    }
}

TEST(PlayerControlUnit, SetsTheFloatingPointControlWordFirst) {
    // The runtime's own default: invalid operation, division by zero and overflow unmasked.
    _control87(_EM_DENORMAL | _EM_UNDERFLOW | _EM_INEXACT, _MCW_EM);
    TPlayerControlUnit unit(GetModuleHandleW(nullptr));
    const unsigned int word = _control87(0, 0);
    // Resets the word before the expectations so that a failure does not leave it for later tests.
    _fpreset();
    EXPECT_EQ(word & _MCW_EM, static_cast<unsigned int>(_MCW_EM)) << std::hex << word;
    EXPECT_EQ(word & _MCW_PC, static_cast<unsigned int>(_PC_64)) << std::hex << word;
    // Expected: all exceptions masked, 64-bit precision and rounding to nearest.
    EXPECT_EQ(word & _MCW_RC, static_cast<unsigned int>(_RC_NEAR)) << std::hex << word;
}

TEST(PlayerControlUnit, TheGlobalResourceHandlerAnswersPlainURLsOfTheRunningUnit) {
    // With no running unit, setting a handler throws.
    EXPECT_THROW(SetGlobalResourceHandler({}), Exception);
    TPlayerControlUnit unit(GetModuleHandleW(nullptr));
    std::vector<std::wstring> asked;
    // The handler records the URL but leaves the stream and the flag untouched, which counts as
    // declining.
    SetGlobalResourceHandler([&](const std::wstring& URL, std::unique_ptr<TStream>&, bool&) { asked.push_back(URL); });
    ComPtr<IBindCtx> context;
    ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
    ComPtr<IStream> stream;
    // Declined by the handler, the request goes on to the system, which knows no such scheme.
    EXPECT_EQ(unit.Content().BindToStorage(context.Get(), nullptr, IID_IStream, nullptr, nullptr, L"nosuchscheme:x",
                                           reinterpret_cast<void**>(stream.GetAddressOf())),
              MK_E_NOSTORAGE);
    EXPECT_EQ(asked, std::vector<std::wstring>{L"nosuchscheme:x"});
}

// What fx_basic.dll's entry point sees at DLL_PROCESS_DETACH.
struct DetachSeen {
    bool Called = false;
    void* VirtualAlloc = nullptr;
    bool StateWhole = false;  // the unit still installed, with its content manager

    // Called from the fixture's DLL_PROCESS_DETACH with the context passed in and the VirtualAlloc
    // the module resolved.
    static void WINAPI Observe(void* Context, FARPROC VirtualAllocSeen) {
        auto* self = static_cast<DetachSeen*>(Context);
        self->Called = true;
        self->VirtualAlloc = reinterpret_cast<void*>(VirtualAllocSeen);
        // A content manager still active shows the unit's state has not been torn down yet.
        self->StateWhole = ActiveContentManager() != nullptr;
    }
};

TEST(PlayerControlUnit, ShutsTheModuleDownFirstWhileEverythingItMayCallStillExists) {
    HMODULE carrier = LoadLibraryW(test::FixturePath(L"fx_bdata_basic.dll").c_str());
    ASSERT_NE(carrier, nullptr);
    DetachSeen seen;
    {
        TPlayerControlUnit unit(carrier);
        FreeLibrary(carrier);
        ASSERT_NE(unit.CodeProvider().Loader, nullptr);
        ASSERT_NE(unit.CodeProvider().Loader->ImageBase(), nullptr);
        using Observer = void(WINAPI*)(void*, FARPROC);
        // Registers the observer while the unit lives; it fires when the unit is destroyed at the
        // end of this scope.
        test::ExportOf<void(WINAPI*)(Observer, void*)>(*unit.CodeProvider().Loader, "SetDetachObserver")(
            &DetachSeen::Observe, &seen);
    }
    ASSERT_TRUE(seen.Called);
    // The module's VirtualAlloc resolves to MyVirtualAlloc, which must still be usable at detach.
    EXPECT_EQ(seen.VirtualAlloc, reinterpret_cast<void*>(&MyVirtualAlloc));
    EXPECT_TRUE(seen.StateWhole);
}

TEST(PlayerControlUnit, OneRunsAtATime) {
    TPlayerControlUnit first(GetModuleHandleW(nullptr));
    // A second unit throws while one is active, and the first stays active.
    EXPECT_THROW(TPlayerControlUnit second(GetModuleHandleW(nullptr)), Exception);
    EXPECT_EQ(TPlayerControlUnit::Active(), &first);
}

}  // namespace
}  // namespace tessaly
