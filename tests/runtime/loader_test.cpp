#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "isolation/interception.h"
#include "isolation/memory_hooks.h"
#include "isolation/unit_state.h"
#include "runtime/dll_loader.h"
#include "runtime/module_fixtures.h"
#include "unit/code_provider.h"

namespace tessaly {
namespace {

using test::ExportOf;
using test::FixtureBytes;

using IntFunction = int(WINAPI*)();
using DetachObserver = void(WINAPI*)(void* Context, FARPROC VirtualAllocSeen);

// What fx_basic's entry point reported while it was loaded.
struct EntryLog {
    explicit EntryLog(const TDLLLoader& Loader)
        : Reasons(ExportOf<DWORD*>(Loader, "g_entry_reasons")), Count(ExportOf<LONG*>(Loader, "g_entry_count")) {}
    std::vector<DWORD> Seen() const { return {Reasons, Reasons + std::min<LONG>(*Count, 8)}; }
    DWORD* Reasons;
    LONG* Count;
};

// Records what the module's entry point sees at DLL_PROCESS_DETACH.
struct DetachRecord {
    bool Called = false;
    void* VirtualAllocSeen = nullptr;
    bool ImportRecordGone = false;  // the loader's import record was freed before the detach
    const TDLLLoader* Loader = nullptr;

    static void WINAPI Observe(void* Context, FARPROC VirtualAllocSeen) {
        auto* self = static_cast<DetachRecord*>(Context);
        self->Called = true;
        self->VirtualAllocSeen = reinterpret_cast<void*>(VirtualAllocSeen);
        self->ImportRecordGone = self->Loader->ImportedFunctions() == nullptr;
    }
    void Attach(const TDLLLoader& Loader) {
        this->Loader = &Loader;
        ExportOf<void(WINAPI*)(DetachObserver, void*)>(Loader, "SetDetachObserver")(&Observe, this);
    }
};

TEST(Loader, MapsAwayFromATakenPreferredBaseAndRelocates) {
    auto bytes = FixtureBytes(L"fx_basic.dll");
    ASSERT_EQ(test::HeadersOf(bytes).ImageBase, 0x400000u);
    ASSERT_EQ(GetModuleHandleW(nullptr), reinterpret_cast<HMODULE>(0x400000)) << "the test program holds the base";
    TDLLLoader loader;
    test::LoadFromBytes(loader, bytes);
    ASSERT_NE(loader.ImageBase(), nullptr);
    EXPECT_NE(loader.ImageBase(), reinterpret_cast<void*>(0x400000));
    int* value = ExportOf<int*>(loader, "g_value");
    EXPECT_EQ(*ExportOf<int**>(loader, "g_pointer"), value);
    EXPECT_EQ(ExportOf<IntFunction>(loader, "ReadThroughPointer")(), 42);
}

TEST(Loader, EntryPointSeesProcessAttachThenThreadAttachWithTheImage) {
    TDLLLoader loader;
    test::LoadFromBytes(loader, FixtureBytes(L"fx_basic.dll"));
    EntryLog log(loader);
    EXPECT_EQ(log.Seen(), (std::vector<DWORD>{DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH}));
    EXPECT_EQ(*ExportOf<HINSTANCE*>(loader, "g_instance"), loader.ImageBase());
}

TEST(Loader, BindsImportsByOrdinalAndByNameAndRecordsOnlyNames) {
    TDLLLoader loader;
    test::LoadFromBytes(loader, FixtureBytes(L"fx_basic.dll"));
    EXPECT_EQ(ExportOf<int(WINAPI*)(int, int)>(loader, "UseTarget")(3, 4), 7012);
    EXPECT_EQ(ExportOf<DWORD(WINAPI*)()>(loader, "ThreadIdFromKernel32")(), GetCurrentThreadId());

    std::vector<std::string> recorded;
    for (const auto& item : loader.ImportedFunctions()->Items()) {
        recorded.push_back(item->LibraryName + "!" + item->FunctionName);
        EXPECT_EQ(*static_cast<void**>(item->Slot),
                  reinterpret_cast<void*>(
                      GetProcAddress(GetModuleHandleA(item->LibraryName.c_str()), item->FunctionName.c_str())))
            << recorded.back();
    }
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), "fx_target.dll!TargetMul"), recorded.end());
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), "KERNEL32.dll!GetCurrentThreadId"), recorded.end());
    EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(),
                            [](const std::string& r) { return r.rfind("fx_target.dll!", 0) == 0; }),
              1)
        << "the ordinal import is not recorded";
}

// Logs every import offered to ResolveImport and answers some of them.
class RecordingLoader : public TDLLLoader {
  public:
    void* ResolveImport(const char* LibraryName, const char* ProcName) override {
        bool ordinal = (reinterpret_cast<uintptr_t>(ProcName) >> 16) == 0;
        Offered.push_back(std::string(LibraryName) + "!" +
                          (ordinal ? "#" + std::to_string(reinterpret_cast<uintptr_t>(ProcName)) : ProcName));
        if (!ordinal && std::string(ProcName) == "TargetMul") return reinterpret_cast<void*>(&FakeMul);
        return nullptr;
    }
    static int WINAPI FakeMul(int, int) { return 99; }
    std::vector<std::string> Offered;
};

TEST(Loader, OffersEveryImportToResolveImportFirst) {
    RecordingLoader loader;
    test::LoadFromBytes(loader, FixtureBytes(L"fx_basic.dll"));
    const auto& offered = loader.Offered;
    struct Case {
        const char* Offer;
    } cases[] = {{"fx_target.dll!#5"}, {"fx_target.dll!TargetMul"}, {"KERNEL32.dll!GetCurrentThreadId"}};
    for (const auto& c : cases) {
        EXPECT_NE(std::find(offered.begin(), offered.end(), c.Offer), offered.end()) << c.Offer;
    }
    // TargetAdd (by ordinal) still comes from the system, TargetMul from the resolver.
    EXPECT_EQ(ExportOf<int(WINAPI*)(int, int)>(loader, "UseTarget")(3, 4), 7099);
}

TEST(Loader, LoadsALibraryNamedTwiceTwiceAndFreesItTwice) {
    ASSERT_FALSE(test::SystemHasModule(L"fx_target.dll"));
    {
        TDLLLoader loader;
        test::LoadFromBytes(loader, FixtureBytes(L"fx_basic.dll"));
        HMODULE target = GetModuleHandleW(L"fx_target.dll");
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(std::count(loader.Libraries().begin(), loader.Libraries().end(), target), 2);
    }
    EXPECT_FALSE(test::SystemHasModule(L"fx_target.dll"));
}

TEST(Loader, ReadsTheStreamFromItsStart) {
    auto bytes = FixtureBytes(L"fx_basic.dll");
    TMemoryViewStream stream(bytes.data(), bytes.size());
    stream.Seek(0, TSeekOrigin::End);
    TDLLLoader loader;
    loader.LoadFromStream(stream);
    EXPECT_NE(loader.FindExport("Alpha"), nullptr);
}

TEST(Loader, EntryPointOfZeroIsNeverCalled) {
    auto bytes = FixtureBytes(L"fx_basic.dll");
    test::Put32(bytes, test::OptionalHeaderOffset(test::HeadersOf(bytes)) + 16, 0);
    DetachRecord detach;
    {
        TDLLLoader loader;
        test::LoadFromBytes(loader, bytes);
        EXPECT_EQ(*EntryLog(loader).Count, 0);
        detach.Attach(loader);
    }
    EXPECT_FALSE(detach.Called);
}

TEST(Loader, AModuleWhoseEntryPointFailsStillCountsAsLoaded) {
    TDLLLoader loader;
    test::LoadFromBytes(loader, FixtureBytes(L"fx_fail_entry.dll"));
    ASSERT_NE(loader.ImageBase(), nullptr);
    EXPECT_EQ(*ExportOf<LONG*>(loader, "g_attach_count"), 1);
    EXPECT_EQ(ExportOf<IntFunction>(loader, "Answer")(), 7);
}

TEST(Loader, FindExportIsExactAndCaseSensitive) {
    TDLLLoader loader;
    test::LoadFromBytes(loader, FixtureBytes(L"fx_basic.dll"));
    struct Case {
        const char* Name;
        bool Found;
    } cases[] = {{"Alpha", true},   {"alpha", false}, {"Alph", false},
                 {"AlphaX", false}, {"", false},      {"SetDetachObserver", true}};
    for (const auto& c : cases) EXPECT_EQ(loader.FindExport(c.Name) != nullptr, c.Found) << c.Name;
}

TEST(Loader, FindsExportsWhoseNameTableIsShuffled) {
    auto bytes = FixtureBytes(L"fx_basic.dll");
    pe::PeHeaders headers = test::HeadersOf(bytes);
    size_t directory = test::FileOffsetOfRva(bytes, headers.Export.Rva);
    uint32_t count = test::Get32(bytes, directory + 24);
    size_t names = test::FileOffsetOfRva(bytes, test::Get32(bytes, directory + 32));
    size_t ordinals = test::FileOffsetOfRva(bytes, test::Get32(bytes, directory + 36));
    ASSERT_GE(count, 5u);
    // Reverse both tables together: every name keeps its function, the order is gone.
    for (uint32_t i = 0, j = count - 1; i < j; ++i, --j) {
        for (size_t k = 0; k < 4; ++k) std::swap(bytes[names + 4 * i + k], bytes[names + 4 * j + k]);
        for (size_t k = 0; k < 2; ++k) std::swap(bytes[ordinals + 2 * i + k], bytes[ordinals + 2 * j + k]);
    }
    TDLLLoader loader;
    test::LoadFromBytes(loader, bytes);
    const char* exports[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};
    for (int i = 0; i < 5; ++i) {
        auto function = ExportOf<IntFunction>(loader, exports[i]);
        ASSERT_NE(function, nullptr) << exports[i];
        EXPECT_EQ(function(), i + 1) << exports[i];
    }
}

TEST(Loader, CopiesOnlyVirtualSizeAndZeroFillsTheRestOfASection) {
    auto bytes = FixtureBytes(L"fx_basic.dll");
    pe::PeHeaders headers = test::HeadersOf(bytes);
    uint32_t valueRva = test::ExportRvaInFile(bytes, "g_value");
    uint32_t zeroRva = test::ExportRvaInFile(bytes, "g_zero");
    pe::SectionHeader data{}, bss{};
    uint32_t dataIndex = 0;
    for (uint32_t i = 0; i < headers.NumberOfSections; ++i) {
        pe::SectionHeader s = pe::ReadSectionHeader(bytes, headers, i);
        if (valueRva - s.VirtualAddress < s.VirtualSize) data = s, dataIndex = i;
        if (zeroRva - s.VirtualAddress < s.VirtualSize) bss = s;
    }
    ASSERT_GT(data.SizeOfRawData, data.VirtualSize) << "raw data padded beyond the virtual size";
    ASSERT_LT(bss.SizeOfRawData, bss.VirtualSize) << "a section with less raw data than virtual size";
    // Fill the padding after the section's virtual size: it must not reach the image.
    for (uint32_t i = data.VirtualSize; i < data.SizeOfRawData; ++i) bytes[data.PointerToRawData + i] = 0xCC;
    (void)dataIndex;

    TDLLLoader loader;
    test::LoadFromBytes(loader, bytes);
    auto* image = static_cast<uint8_t*>(loader.ImageBase());
    for (uint32_t i = data.VirtualSize; i < data.SizeOfRawData && data.VirtualAddress + i < headers.SizeOfImage; ++i) {
        ASSERT_EQ(image[data.VirtualAddress + i], 0) << "byte " << i << " of the section";
    }
    EXPECT_EQ(*ExportOf<int*>(loader, "g_value"), 42);
    const uint8_t* zero = ExportOf<uint8_t*>(loader, "g_zero");
    EXPECT_TRUE(std::all_of(zero, zero + 8192, [](uint8_t b) { return b == 0; }));
}

TEST(Loader, AppliesARelocationOfAnyNonZeroTypeAsA32BitAddition) {
    auto bytes = FixtureBytes(L"fx_basic.dll");
    pe::PeHeaders headers = test::HeadersOf(bytes);
    uint32_t pointerRva = test::ExportRvaInFile(bytes, "g_pointer");
    // Find the entry that relocates g_pointer and give it type 1 instead of 3.
    size_t block = test::FileOffsetOfRva(bytes, headers.BaseRelocation.Rva);
    size_t end = block + headers.BaseRelocation.Size;
    bool changed = false;
    while (block < end && !changed) {
        uint32_t page = test::Get32(bytes, block);
        uint32_t size = test::Get32(bytes, block + 4);
        for (uint32_t i = 0; i < (size - 8) / 2; ++i) {
            uint16_t entry = static_cast<uint16_t>(bytes[block + 8 + 2 * i] | (bytes[block + 9 + 2 * i] << 8));
            if ((entry >> 12) == 3 && page + (entry & 0xFFF) == pointerRva) {
                test::Put16(bytes, block + 8 + 2 * i, static_cast<uint16_t>(0x1000 | (entry & 0xFFF)));
                changed = true;
            }
        }
        block += size;
    }
    ASSERT_TRUE(changed);
    TDLLLoader loader;
    test::LoadFromBytes(loader, bytes);
    EXPECT_EQ(*ExportOf<int**>(loader, "g_pointer"), ExportOf<int*>(loader, "g_value"));
}

TEST(Loader, DetachReachesTheLoadersTableOnlyThroughTheActiveProvider) {
    auto bytes = FixtureBytes(L"fx_basic.dll");
    auto systemVirtualAlloc = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "VirtualAlloc"));
    auto replacement = reinterpret_cast<void*>(&MyVirtualAlloc);
    DetachRecord plain, flash, provided;
    {
        TDLLLoader loader;
        test::LoadFromBytes(loader, bytes);
        plain.Attach(loader);
    }
    {
        // No provider: the GetProcAddress replacement answers as the system.
        TFlashOCXLoader loader;
        test::LoadFromBytes(loader, bytes);
        flash.Attach(loader);
    }
    TUnitState state;
    {
        TUnitStateInstallation installed(state);
        TMemoryViewStream stream(bytes.data(), bytes.size());
        TFlashOCXCodeProviderBasedOnStream provider(&stream);
        ASSERT_EQ(state.ModuleLoader.load(), provider.Loader.get());
        provided.Attach(*provider.Loader);
    }
    EXPECT_EQ(state.ModuleLoader.load(), nullptr);
    ASSERT_TRUE(plain.Called && flash.Called && provided.Called);
    EXPECT_EQ(plain.VirtualAllocSeen, systemVirtualAlloc);
    EXPECT_EQ(flash.VirtualAllocSeen, systemVirtualAlloc);
    EXPECT_EQ(provided.VirtualAllocSeen, replacement);
    for (const DetachRecord* record : {&plain, &flash, &provided}) EXPECT_TRUE(record->ImportRecordGone);
}

TEST(Loader, AFailedLoadHasNoImageAndNoExports) {
    std::vector<uint8_t> garbage(4096, 0x5A);
    TDLLLoader loader;
    EXPECT_THROW(test::LoadFromBytes(loader, garbage), EModuleLoadError);
    EXPECT_EQ(loader.ImageBase(), nullptr);
    EXPECT_EQ(loader.FindExport("Alpha"), nullptr);
    EXPECT_TRUE(loader.Libraries().empty());
}

TEST(Loader, ASecondLoadIsRefusedAndKeepsTheFirstModule) {
    auto bytes = FixtureBytes(L"fx_basic.dll");
    TDLLLoader loader;
    test::LoadFromBytes(loader, bytes);
    void* image = loader.ImageBase();
    size_t libraries = loader.Libraries().size();
    EXPECT_THROW(test::LoadFromBytes(loader, bytes), EModuleLoadError);
    EXPECT_EQ(loader.ImageBase(), image);
    EXPECT_EQ(loader.Libraries().size(), libraries);
    EXPECT_EQ(ExportOf<IntFunction>(loader, "ReadThroughPointer")(), 42);
    EXPECT_EQ(*EntryLog(loader).Count, 2) << "the module was not started again";
}

TEST(Loader, AnEmptyStreamFailsTheLoad) {
    TMemoryStream empty;
    TDLLLoader loader;
    EXPECT_THROW(loader.LoadFromStream(empty), EModuleLoadError);
}

}  // namespace
}  // namespace tessaly
