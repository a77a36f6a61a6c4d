/*
 * Exercises the stream-based and registry-based code providers, the resource walker over mapped
 * images, and the player control unit that chooses between the providers. Fixture modules are read
 * as bytes and handed to a provider through a memory stream; the tests then inspect its loader,
 * its class-object export, its version and what CreateInstance returns. Registry tests redirect
 * this process's HKEY_CLASSES_ROOT to a per-process key under the current user, so the test alone
 * decides what the installed-control provider finds. Unit tests build a TPlayerControlUnit on a
 * carrier module and check what it installs, which provider it picks, and what is still alive
 * while it shuts down.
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

// Resource type 10 is RT_RCDATA in the Windows numbering; every FindResourceInImage call below
// searches that type.
const LPCSTR kRcData = MAKEINTRESOURCEA(10);
// Expected GetVersion results for two fixtures, compared as unsigned 32-bit values.
constexpr uint32_t kVersion1015214 = 0x0A01340E;
constexpr uint32_t kVersion10130014 = 0x0A022C0E;

// The stream is a local, so the pointer the provider receives is valid only while its constructor
// runs; any later call on the provider works on what was taken from it then.
std::unique_ptr<TFlashOCXCodeProviderBasedOnStream> ProviderFor(const std::vector<uint8_t>& Bytes) {
    TMemoryViewStream Stream(Bytes.data(), Bytes.size());
    return std::make_unique<TFlashOCXCodeProviderBasedOnStream>(&Stream);
}

// Only fx_com.dll exports a class object; the other two fixtures carry version resources and no
// class object.
TEST(CodeProvider, MapsTheModuleOfAStreamAndReadsItsClassObjectAndVersion) {
    struct Case {
        const wchar_t* Fixture;
        bool HasClassObject;
        uint32_t Version;
    } Cases[] = {{L"fx_com.dll", true, 0},
                 {L"fx_resources.dll", false, kVersion1015214},
                 {L"fx_version300.dll", false, kVersion10130014}};
    // Each case builds a fresh provider, so nothing carries over from one fixture to the next.
    for (const auto& C : Cases) {
        auto Provider = ProviderFor(FixtureBytes(C.Fixture));
        ASSERT_NE(Provider->Loader, nullptr);
        EXPECT_NE(Provider->Loader->ImageBase(), nullptr);
        // Comparing booleans makes a failure show whether the export was present, not two pointer
        // values.
        EXPECT_EQ(Provider->DllGetClassObject != nullptr, C.HasClassObject);
        EXPECT_EQ(static_cast<uint32_t>(Provider->GetVersion()), C.Version);
    }
}

// 2048 bytes of 0x90 form no PE image: a loader object is still created, but it maps nothing and
// the provider resolves nothing from it.
TEST(CodeProvider, AModuleThatCannotBeMappedLeavesALoaderAndNothingElse) {
    std::vector<uint8_t> Garbage(2048, 0x90);
    auto Provider = ProviderFor(Garbage);
    ASSERT_NE(Provider->Loader, nullptr);
    EXPECT_EQ(Provider->Loader->ImageBase(), nullptr);
    EXPECT_EQ(Provider->DllGetClassObject, nullptr);
    EXPECT_EQ(Provider->GetVersion(), 0);
    // Object starts non-null so the test can see CreateInstance clear the out pointer when it
    // fails.
    void* Object = reinterpret_cast<void*>(1);
    EXPECT_EQ(Provider->CreateInstance(IID_IOleObject, &Object), E_FAIL);
    EXPECT_EQ(Object, nullptr);
}

// With a null stream no loader is created at all; version and CreateInstance fall back to 0 and
// E_FAIL.
TEST(CodeProvider, WithoutAStreamThereIsNoLoader) {
    TFlashOCXCodeProviderBasedOnStream Provider(nullptr);
    EXPECT_EQ(Provider.Loader, nullptr);
    EXPECT_EQ(Provider.GetVersion(), 0);
    void* Object = nullptr;
    EXPECT_EQ(Provider.CreateInstance(IID_IOleObject, &Object), E_FAIL);
}

// Installing State makes each provider publish its loader into State.ModuleLoader when it is
// built. The nested scopes show that the newest provider always replaces the active loader, and
// that destroying a provider leaves null behind rather than restoring the loader of an older
// provider that is still alive.
TEST(CodeProvider, TheLatestProvidersLoaderIsActiveUntilItIsDestroyed) {
    TUnitState State;
    TUnitStateInstallation Installed(State);
    const auto Bytes = FixtureBytes(L"fx_target.dll");
    {
        auto First = ProviderFor(Bytes);
        EXPECT_EQ(State.ModuleLoader.load(), First->Loader.get());
        {
            auto Second = ProviderFor(Bytes);
            EXPECT_EQ(State.ModuleLoader.load(), Second->Loader.get());
            // A provider without a stream still takes over the slot, replacing Second's loader
            // with null.
            TFlashOCXCodeProviderBasedOnStream Empty(nullptr);
            EXPECT_EQ(State.ModuleLoader.load(), nullptr) << "a provider without a module is active too";
        }
        EXPECT_EQ(State.ModuleLoader.load(), nullptr) << "the destroyed provider is not left behind";
    }
    EXPECT_EQ(State.ModuleLoader.load(), nullptr);
}

// fx_com.dll exports counters of live objects and of factory references; reading them shows that
// the class factory is released inside CreateInstance and that the created object's lifetime
// belongs to the caller alone.
TEST(CodeProvider, CreatesTheFlashObjectThroughTheModulesClassFactory) {
    auto Provider = ProviderFor(FixtureBytes(L"fx_com.dll"));
    auto Live = test::ExportOf<LONG*>(*Provider->Loader, "g_live_objects");
    auto Factories = test::ExportOf<LONG*>(*Provider->Loader, "g_factory_references");
    IUnknown* Object = nullptr;
    ASSERT_EQ(Provider->CreateInstance(IID_IOleObject, reinterpret_cast<void**>(&Object)), S_OK);
    ASSERT_NE(Object, nullptr);
    EXPECT_EQ(*Live, 1);
    EXPECT_EQ(*Factories, 0) << "the factory is released";
    Object->Release();
    EXPECT_EQ(*Live, 0);
}

// The loop is a precondition: none of the thread, system or user locales may be Faroese, so the
// Faroese-only resource can be found only after the thread locale is switched to it near the end.
TEST(ImageResources, LanguagesAreTriedThreadSystemUserNeutralThen1033) {
    const LANGID Faroese = MAKELANGID(LANG_FAEROESE, SUBLANG_DEFAULT);
    for (LCID Locale : {GetThreadLocale(), GetSystemDefaultLCID(), GetUserDefaultLCID()}) {
        ASSERT_NE(LANGIDFROMLCID(Locale), Faroese) << "the fixture's other language must be foreign here";
    }
    auto Provider = ProviderFor(FixtureBytes(L"fx_resources.dll"));
    // A second copy mapped by the system loader; both images must give the same answers, so the
    // walker is checked against an image laid out by the system itself.
    HMODULE SystemCopy = LoadLibraryW(test::FixturePath(L"fx_resources.dll").c_str());
    ASSERT_NE(SystemCopy, nullptr);
    // Names are matched exactly: lowercase and mixed-case spellings of NEUTRALONLY are expected to
    // be missing, as are the Faroese-only entry, an unknown name and integer ID 8, while integer
    // ID 7 is found.
    struct Case {
        LPCSTR Name;
        const char* Expected;  // null: not found
    } Cases[] = {
        {"NEUTRALONLY", "neutral"}, {"USONLY", "english"},          {"OTHERONLY", nullptr},
        {"BOTH", "english"},        {MAKEINTRESOURCEA(7), "seven"}, {"neutralonly", nullptr},
        {"NeutralOnly", nullptr},   {"MISSING", nullptr},           {MAKEINTRESOURCEA(8), nullptr},
    };
    const void* Images[] = {Provider->Loader->ImageBase(), SystemCopy};
    for (const void* Image : Images) {
        for (const auto& C : Cases) {
            const void* Data = nullptr;
            DWORD Size = 0;
            bool Found = FindResourceInImage(Image, kRcData, C.Name, Data, Size);
            // An integer ID is not a string, so it is printed as its number to label the failing
            // case.
            std::string Label =
                IS_INTRESOURCE(C.Name) ? std::to_string(reinterpret_cast<uintptr_t>(C.Name)) : std::string(C.Name);
            ASSERT_EQ(Found, C.Expected != nullptr) << Label;
            if (Found) {
                EXPECT_EQ(std::string(static_cast<const char*>(Data), Size), C.Expected) << Label;
            }
        }
    }
    // The thread's language comes first.
    LCID Previous = GetThreadLocale();
    // With the thread locale set to Faroese, the Faroese-only entry becomes reachable and BOTH
    // resolves to its Faroese text, which shows the thread's language is tried before English.
    ASSERT_TRUE(SetThreadLocale(MAKELCID(Faroese, SORT_DEFAULT)));
    const void* Data = nullptr;
    DWORD Size = 0;
    bool Other = FindResourceInImage(Provider->Loader->ImageBase(), kRcData, "OTHERONLY", Data, Size);
    bool Both = FindResourceInImage(Provider->Loader->ImageBase(), kRcData, "BOTH", Data, Size);
    std::string BothText(static_cast<const char*>(Data), Size);
    // The locale is restored before any check, since other tests run on the same thread.
    SetThreadLocale(Previous);
    EXPECT_TRUE(Other);
    EXPECT_TRUE(Both);
    EXPECT_EQ(BothText, "faroese");
    FreeLibrary(SystemCopy);
}

// fx_target.dll has no resource directory: version 0 and no lookup result. A null image and a
// zeroed heap block, which is no image at all, must also yield 0 rather than fault.
TEST(ImageResources, AnImageWithoutResourcesHasNoVersion) {
    auto Provider = ProviderFor(FixtureBytes(L"fx_target.dll"));
    ASSERT_NE(Provider->Loader->ImageBase(), nullptr);
    EXPECT_EQ(ReadModuleVersion(Provider->Loader->ImageBase()), 0u);
    EXPECT_EQ(ReadModuleVersion(nullptr), 0u);
    const void* Data = nullptr;
    DWORD Size = 0;
    EXPECT_FALSE(FindResourceInImage(Provider->Loader->ImageBase(), kRcData, "BOTH", Data, Size));
    // Memory that is no image at all.
    std::vector<uint8_t> Heap(4096, 0);
    EXPECT_EQ(ReadModuleVersion(Heap.data()), 0u);
}

TEST(ImageResources, OnlyAnImageWhoseWholeExtentIsReadableIsWalked) {
    auto Provider = ProviderFor(FixtureBytes(L"fx_resources.dll"));
    const auto* Image = static_cast<const uint8_t*>(Provider->Loader->ImageBase());
    ASSERT_NE(Image, nullptr);
    const void* Data = nullptr;
    DWORD Size = 0;
    ASSERT_TRUE(FindResourceInImage(Image, kRcData, "BOTH", Data, Size));
    // The resource directory's RVA lies beyond the first page, so a copy of only the first 4096
    // bytes points at a resource tree outside the allocation.
    ASSERT_GT(test::HeadersOf(std::vector<uint8_t>(Image, Image + 4096)).Resource.Rva, 4096u);

    // The image's headers alone, in one page: the resource tree they point at is not there.
    void* Page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(Page, nullptr);
    memcpy(Page, Image, 4096);
    EXPECT_FALSE(FindResourceInImage(Page, kRcData, "BOTH", Data, Size));
    EXPECT_EQ(ReadModuleVersion(Page), 0u);
    // The same page once it is no longer readable, and once it is gone.
    DWORD Previous = 0;
    // The page is made inaccessible and then released; the walker must refuse both without
    // faulting.
    ASSERT_TRUE(VirtualProtect(Page, 4096, PAGE_NOACCESS, &Previous));
    EXPECT_FALSE(FindResourceInImage(Page, kRcData, "BOTH", Data, Size));
    VirtualFree(Page, 0, MEM_RELEASE);
    EXPECT_FALSE(FindResourceInImage(Page, kRcData, "BOTH", Data, Size));
}

// Points HKEY_CLASSES_ROOT of this process at an empty key of the test's own.
class ClassesRootOverride {
  public:
    // The key name carries the process ID so that test processes running side by side never share
    // a classes root.
    ClassesRootOverride() : path_(L"Software\\TessalyTest\\Classes" + std::to_wstring(GetCurrentProcessId())) {
        // RegOverridePredefKey maps this process's HKEY_CLASSES_ROOT onto root_ until the
        // destructor undoes it.
        EXPECT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr),
            ERROR_SUCCESS);
        EXPECT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, root_), ERROR_SUCCESS);
    }
    // Undone in reverse order: the predefined key is restored before the override key is closed
    // and its tree deleted.
    ~ClassesRootOverride() {
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegCloseKey(root_);
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }

    // Stores Bytes (Size of them, as REG_SZ) as the Flash control's InprocServer32 value.
    void SetServer(const char* Bytes, DWORD Size) {
        HKEY Key = nullptr;
        // The server path is the key's default value, hence the null value name below.
        ASSERT_EQ(RegCreateKeyExA(root_, "CLSID\\{D27CDB6E-AE6D-11cf-96B8-444553540000}\\InprocServer32", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &Key, nullptr),
                  ERROR_SUCCESS);
        // Size is passed through unchanged, so a caller can store a string with no terminator.
        EXPECT_EQ(RegSetValueExA(Key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(Bytes), Size), ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    // Size counts the terminating null as well.
    void SetServer(const std::string& Path) { SetServer(Path.c_str(), static_cast<DWORD>(Path.size() + 1)); }

  private:
    std::wstring path_;
    HKEY root_ = nullptr;
};

// Each wide character is narrowed to a single char by value.
std::string AnsiFixturePath(const wchar_t* Name) {
    std::wstring Wide = test::FixturePath(Name);
    return std::string(Wide.begin(), Wide.end());
}

// The registered path points at fx_resources.dll; the provider must map that file, publish its
// loader and report the fixture's version.
TEST(InstalledControl, IsReadFromTheRegisteredInprocServerPath) {
    ClassesRootOverride Classes;
    Classes.SetServer(AnsiFixturePath(L"fx_resources.dll"));
    TUnitState State;
    TUnitStateInstallation Installed(State);
    TFlashOCXCodeProviderBasedOnSystemInstalledOCX Provider;
    ASSERT_NE(Provider.Loader, nullptr);
    EXPECT_EQ(State.ModuleLoader.load(), Provider.Loader.get());
    EXPECT_NE(Provider.Loader->ImageBase(), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(Provider.GetVersion()), kVersion1015214);
}

// "C:\\xxx..." of Length characters.
std::string PathOfLength(size_t Length) {
    // Length counts the leading "C:\" too, so it must be at least 3; PathOfLength(260) is "C:\"
    // followed by 257 x's.
    std::string Path = "C:\\";
    Path.append(Length - Path.size(), 'x');
    return Path;
}

// Every case must leave the provider without a loader: a missing key, a missing file, paths of
// 260, 261 and 300 characters, a 261-byte value without terminator, and a bare file name.
TEST(InstalledControl, WithoutAUsablePathThereIsNoLoader) {
    struct Case {
        const char* What;
        std::string Value;  // empty: no key at all
        DWORD Size;         // bytes stored; 0: the string and its terminator
    } Cases[] = {
        {"no registration", "", 0},
        {"a file that does not exist", "C:\\nowhere\\flash.ocx", 0},
        {"260 characters", PathOfLength(260), 0},
        {"261 characters", PathOfLength(261), 0},
        {"300 characters", PathOfLength(300), 0},
        {"261 bytes without a terminator", std::string(261, 'x'), 261},
        {"a relative name of a module in the current folder", "fx_resources.dll", 0},
    };
    // The fixture is in the current folder: only a full path may reach it.
    wchar_t Saved[MAX_PATH] = {};
    // The current folder becomes the fixture folder, so the relative-name case would succeed if
    // the provider searched it; ScopeExit restores the previous folder however the test ends.
    GetCurrentDirectoryW(MAX_PATH, Saved);
    const std::wstring Fixture = test::FixturePath(L"fx_resources.dll");
    ASSERT_TRUE(SetCurrentDirectoryW(Fixture.substr(0, Fixture.find_last_of(L'\\')).c_str()));
    ScopeExit Restore([&Saved] { SetCurrentDirectoryW(Saved); });
    for (const auto& C : Cases) {
        // A fresh override per case, so no registration survives from the previous case.
        ClassesRootOverride Classes;
        if (!C.Value.empty()) {
            // A Size of 0 in the table means the string plus its terminator.
            Classes.SetServer(C.Value.c_str(), C.Size != 0 ? C.Size : static_cast<DWORD>(C.Value.size() + 1));
        }
        TFlashOCXCodeProviderBasedOnSystemInstalledOCX Provider;
        EXPECT_EQ(Provider.Loader, nullptr) << C.What;
        EXPECT_EQ(Provider.GetVersion(), 0) << C.What;
        void* Object = nullptr;
        EXPECT_EQ(Provider.CreateInstance(IID_IOleObject, &Object), E_FAIL) << C.What;
    }
}

// fx_bdata.dll carries the resource; freeing it right after construction shows the unit keeps what
// it needs. Until the scope ends the unit is the installed state, uses a stream provider whose
// loader is published, creates an object and has its remaining state set up; afterwards nothing is
// installed.
TEST(PlayerControlUnit, StartsTheProviderFromTheResourceBdataAndOwnsEveryObject) {
    HMODULE Carrier = LoadLibraryW(test::FixturePath(L"fx_bdata.dll").c_str());
    ASSERT_NE(Carrier, nullptr);
    {
        TPlayerControlUnit Unit(Carrier);
        FreeLibrary(Carrier);
        EXPECT_EQ(InstalledUnitState(), &Unit);
        EXPECT_EQ(Unit.ContentManager.get(), &Unit.Content());
        EXPECT_EQ(dynamic_cast<TFlashOCXCodeProviderBasedOnSystemInstalledOCX*>(&Unit.CodeProvider()), nullptr);
        EXPECT_EQ(Unit.ModuleLoader.load(), Unit.CodeProvider().Loader.get());
        IUnknown* Object = nullptr;
        EXPECT_EQ(Unit.CodeProvider().CreateInstance(IID_IOleObject, reinterpret_cast<void**>(&Object)), S_OK);
        ASSERT_NE(Object, nullptr);
        Object->Release();
        EXPECT_NE(Unit.ClassNameMap, nullptr);
        EXPECT_NE(Unit.SoundLock, nullptr);
        EXPECT_NE(Unit.WaveSampleSizes, nullptr);
        EXPECT_NE(Unit.SavedCursors, nullptr);
        EXPECT_EQ(Unit.Volume.load(), 100);
        EXPECT_NE(Unit.Content().SystemURLMonikers().CreateURLMoniker, nullptr);
        EXPECT_NE(Unit.Content().SystemURLMonikers().RegisterBindStatusCallback, nullptr);
    }
    EXPECT_EQ(InstalledUnitState(), nullptr);
}

// The registration points at a working fx_com.dll, yet the unit built on fx_resources.dll keeps
// its stream provider, with a loader but no class object, instead of turning to the installed
// control.
TEST(PlayerControlUnit, AResourceThatCannotBeMappedDoesNotLeadToTheInstalledControl) {
    ClassesRootOverride Classes;
    Classes.SetServer(AnsiFixturePath(L"fx_com.dll"));
    HMODULE Carrier = LoadLibraryW(test::FixturePath(L"fx_resources.dll").c_str());
    ASSERT_NE(Carrier, nullptr);
    TPlayerControlUnit Unit(Carrier);
    FreeLibrary(Carrier);
    EXPECT_EQ(dynamic_cast<TFlashOCXCodeProviderBasedOnSystemInstalledOCX*>(&Unit.CodeProvider()), nullptr);
    EXPECT_NE(Unit.CodeProvider().Loader, nullptr);
    EXPECT_EQ(Unit.CodeProvider().DllGetClassObject, nullptr);
}

TEST(PlayerControlUnit, FallsBackToTheInstalledControlWithoutTheResource) {
    struct Case {
        const wchar_t* Registered;  // null: no registration
        HRESULT Created;
    } Cases[] = {{nullptr, E_FAIL}, {L"fx_com.dll", S_OK}};
    for (const auto& C : Cases) {
        ClassesRootOverride Classes;
        if (C.Registered != nullptr) Classes.SetServer(AnsiFixturePath(C.Registered));
        TPlayerControlUnit Unit(GetModuleHandleW(nullptr));
        EXPECT_NE(dynamic_cast<TFlashOCXCodeProviderBasedOnSystemInstalledOCX*>(&Unit.CodeProvider()), nullptr);
        IUnknown* Object = nullptr;
        EXPECT_EQ(Unit.CodeProvider().CreateInstance(IID_IOleObject, reinterpret_cast<void**>(&Object)), C.Created);
        if (Object != nullptr) Object->Release();
    }
}

TEST(PlayerControlUnit, SetsTheFloatingPointControlWordFirst) {
    // The runtime's own default: invalid operation, division by zero and overflow unmasked.
    _control87(_EM_DENORMAL | _EM_UNDERFLOW | _EM_INEXACT, _MCW_EM);
    TPlayerControlUnit Unit(GetModuleHandleW(nullptr));
    // The word is read right after construction; _fpreset then restores the default before the
    // checks, so failing expectations do not leave the changed word behind.
    const unsigned int Word = _control87(0, 0);
    _fpreset();
    // Expected afterwards: every exception masked, 64-bit precision and round-to-nearest.
    EXPECT_EQ(Word & _MCW_EM, static_cast<unsigned int>(_MCW_EM)) << std::hex << Word;
    EXPECT_EQ(Word & _MCW_PC, static_cast<unsigned int>(_PC_64)) << std::hex << Word;
    EXPECT_EQ(Word & _MCW_RC, static_cast<unsigned int>(_RC_NEAR)) << std::hex << Word;
}

TEST(PlayerControlUnit, TheGlobalResourceHandlerAnswersPlainURLsOfTheRunningUnit) {
    TPlayerControlUnit Unit(GetModuleHandleW(nullptr));
    std::vector<std::wstring> Asked;
    // The handler records the URL but leaves the stream empty, which declines the request.
    Unit.SetGlobalResourceHandler(
        [&](const std::wstring& URL, std::unique_ptr<TStream>&, bool&) { Asked.push_back(URL); });
    ComPtr<IBindCtx> Context;
    ASSERT_EQ(CreateBindCtx(0, &Context), S_OK);
    ComPtr<IStream> Stream;
    // Declined by the handler, the request goes on to the system, which knows no such scheme.
    EXPECT_EQ(Unit.Content().BindToStorage(Context.Get(), nullptr, IID_IStream, nullptr, nullptr, L"nosuchscheme:x",
                                           reinterpret_cast<void**>(Stream.GetAddressOf())),
              MK_E_NOSTORAGE);
    EXPECT_EQ(Asked, std::vector<std::wstring>{L"nosuchscheme:x"});
}

// What fx_basic.dll's entry point sees at DLL_PROCESS_DETACH.
struct DetachSeen {
    bool Called = false;
    void* VirtualAlloc = nullptr;
    bool StateWhole = false;  // the unit still installed, with its content manager

    static void WINAPI Observe(void* Context, FARPROC VirtualAllocSeen) {
        auto* Self = static_cast<DetachSeen*>(Context);
        Self->Called = true;
        Self->VirtualAlloc = reinterpret_cast<void*>(VirtualAllocSeen);
        const TUnitState* State = InstalledUnitState();
        // StateWhole is read through InstalledUnitState at detach time, so it reflects what the
        // module could reach then.
        Self->StateWhole = State != nullptr && State->ContentManager != nullptr;
    }
};

// The observer is installed through an export of the mapped module; when the unit is destroyed the
// module's detach runs first, while the memory hooks are still in place (it sees MyVirtualAlloc)
// and the unit state with its content manager is still installed.
TEST(PlayerControlUnit, ShutsTheModuleDownFirstWhileEverythingItMayCallStillExists) {
    HMODULE Carrier = LoadLibraryW(test::FixturePath(L"fx_bdata_basic.dll").c_str());
    ASSERT_NE(Carrier, nullptr);
    DetachSeen Seen;
    {
        TPlayerControlUnit Unit(Carrier);
        FreeLibrary(Carrier);
        ASSERT_NE(Unit.CodeProvider().Loader, nullptr);
        ASSERT_NE(Unit.CodeProvider().Loader->ImageBase(), nullptr);
        using Observer = void(WINAPI*)(void*, FARPROC);
        test::ExportOf<void(WINAPI*)(Observer, void*)>(*Unit.CodeProvider().Loader, "SetDetachObserver")(
            &DetachSeen::Observe, &Seen);
    }
    ASSERT_TRUE(Seen.Called);
    EXPECT_EQ(Seen.VirtualAlloc, reinterpret_cast<void*>(&MyVirtualAlloc));
    EXPECT_TRUE(Seen.StateWhole);
}

// A second unit's constructor throws Exception while one exists, and the first stays installed.
TEST(PlayerControlUnit, OneRunsAtATime) {
    TPlayerControlUnit First(GetModuleHandleW(nullptr));
    EXPECT_THROW(TPlayerControlUnit second(GetModuleHandleW(nullptr)), Exception);
    EXPECT_EQ(InstalledUnitState(), &First);
}

}  // namespace
}  // namespace tessaly
