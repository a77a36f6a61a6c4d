/*
 * Exercises TDLLLoader on fixture modules loaded from memory: mapping and relocating away from a
 * taken base, entry-point calls, import binding and the ResolveImport hook, export lookup, section
 * copying, detach-time behaviour and failure handling. Each test reads fixture bytes with
 * FixtureBytes and may patch PE fields in place. It then loads them through LoadFromBytes and
 * reads the module's own exported variables through ExportOf. The module is released when the
 * loader goes out of scope, so tests that observe detach keep their record in an outer scope. All
 * tests share one process, so libraries a load pulls in must be released for later SystemHasModule
 * checks to hold.
 */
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
    // Binds the fixture's exported counters once; both pointers point into the mapped image, so
    // the log is valid only while Loader keeps the module loaded.
    explicit EntryLog(const TDLLLoader& Loader)
        : Reasons(ExportOf<DWORD*>(Loader, "g_entry_reasons")), Count(ExportOf<LONG*>(Loader, "g_entry_count")) {}
    // Copies the recorded reasons in call order, capped at the first 8 even when the count runs
    // higher; a count of 2 yields Reasons[0] and Reasons[1].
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

    // Callback the fixture calls from its entry point during detach; Context is the DetachRecord
    // passed to SetDetachObserver, and VirtualAllocSeen is the address the module holds for
    // VirtualAlloc at that moment.
    static void WINAPI Observe(void* Context, FARPROC VirtualAllocSeen) {
        auto* Self = static_cast<DetachRecord*>(Context);
        Self->Called = true;
        Self->VirtualAllocSeen = reinterpret_cast<void*>(VirtualAllocSeen);
        // Reads the Loader set by Attach, so Attach must run before the module is unloaded.
        Self->ImportRecordGone = Self->Loader->ImportedFunctions() == nullptr;
    }
    // Must be called while the module is loaded, and the record must outlive the loader, because
    // the observer fires as the loader releases the module.
    void Attach(const TDLLLoader& Loader) {
        // Stored before registering, so Observe can reach the loader when detach runs.
        this->Loader = &Loader;
        ExportOf<void(WINAPI*)(DetachObserver, void*)>(Loader, "SetDetachObserver")(&Observe, this);
    }
};

// The fixture prefers 0x400000, the test program's own base, so the loader must map elsewhere;
// g_pointer holding g_value's new address shows the relocations were applied with the real delta.
TEST(Loader, MapsAwayFromATakenPreferredBaseAndRelocates) {
    auto Bytes = FixtureBytes(L"fx_basic.dll");
    ASSERT_EQ(test::HeadersOf(Bytes).ImageBase, 0x400000u);
    ASSERT_EQ(GetModuleHandleW(nullptr), reinterpret_cast<HMODULE>(0x400000)) << "the test program holds the base";
    TDLLLoader Loader;
    test::LoadFromBytes(Loader, Bytes);
    ASSERT_NE(Loader.ImageBase(), nullptr);
    EXPECT_NE(Loader.ImageBase(), reinterpret_cast<void*>(0x400000));
    int* Value = ExportOf<int*>(Loader, "g_value");
    EXPECT_EQ(*ExportOf<int**>(Loader, "g_pointer"), Value);
    EXPECT_EQ(ExportOf<IntFunction>(Loader, "ReadThroughPointer")(), 42);
}

// Reasons are checked in order: process attach first, then thread attach, and the HINSTANCE given
// to the entry point must be the mapped base.
TEST(Loader, EntryPointSeesProcessAttachThenThreadAttachWithTheImage) {
    TDLLLoader Loader;
    test::LoadFromBytes(Loader, FixtureBytes(L"fx_basic.dll"));
    EntryLog Log(Loader);
    EXPECT_EQ(Log.Seen(), (std::vector<DWORD>{DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH}));
    EXPECT_EQ(*ExportOf<HINSTANCE*>(Loader, "g_instance"), Loader.ImageBase());
}

TEST(Loader, BindsImportsByOrdinalAndByNameAndRecordsOnlyNames) {
    TDLLLoader Loader;
    test::LoadFromBytes(Loader, FixtureBytes(L"fx_basic.dll"));
    // UseTarget combines TargetAdd, imported by ordinal, and TargetMul, imported by name, from
    // fx_target.dll; the next test's 7099, with a TargetMul answering 99, shows the last two
    // digits carry TargetMul's result, here 3*4 = 12.
    EXPECT_EQ(ExportOf<int(WINAPI*)(int, int)>(Loader, "UseTarget")(3, 4), 7012);
    EXPECT_EQ(ExportOf<DWORD(WINAPI*)()>(Loader, "ThreadIdFromKernel32")(), GetCurrentThreadId());

    std::vector<std::string> Recorded;
    // Each recorded import's slot must already hold the address the system gives for the same
    // library and name, so the record points at bound import address entries.
    for (const auto& Item : Loader.ImportedFunctions()->Items()) {
        Recorded.push_back(Item->LibraryName + "!" + Item->FunctionName);
        EXPECT_EQ(*static_cast<void**>(Item->Slot),
                  reinterpret_cast<void*>(
                      GetProcAddress(GetModuleHandleA(Item->LibraryName.c_str()), Item->FunctionName.c_str())))
            << Recorded.back();
    }
    EXPECT_NE(std::find(Recorded.begin(), Recorded.end(), "fx_target.dll!TargetMul"), Recorded.end());
    EXPECT_NE(std::find(Recorded.begin(), Recorded.end(), "KERNEL32.dll!GetCurrentThreadId"), Recorded.end());
    // fx_target.dll supplies both imports, yet exactly one recorded entry names it: ordinal
    // imports have no name and are left out.
    EXPECT_EQ(std::count_if(Recorded.begin(), Recorded.end(),
                            [](const std::string& r) { return r.rfind("fx_target.dll!", 0) == 0; }),
              1)
        << "the ordinal import is not recorded";
}

// Logs every import offered to ResolveImport and answers some of them.
class RecordingLoader : public TDLLLoader {
  public:
    // Called for every import before any system lookup; returning nullptr leaves the import to the
    // loader's own resolution, as the ordinal and kernel32 imports show.
    void* ResolveImport(const char* LibraryName, const char* ProcName) override {
        // A value below 0x10000 is an ordinal carried in the pointer, the convention
        // GetProcAddress uses, so it must not be read as a string; ordinal 5 is logged as "#5".
        bool Ordinal = (reinterpret_cast<uintptr_t>(ProcName) >> 16) == 0;
        Offered.push_back(std::string(LibraryName) + "!" +
                          (Ordinal ? "#" + std::to_string(reinterpret_cast<uintptr_t>(ProcName)) : ProcName));
        if (!Ordinal && std::string(ProcName) == "TargetMul") return reinterpret_cast<void*>(&FakeMul);
        return nullptr;
    }
    static int WINAPI FakeMul(int, int) { return 99; }
    std::vector<std::string> Offered;
};

TEST(Loader, OffersEveryImportToResolveImportFirst) {
    RecordingLoader Loader;
    test::LoadFromBytes(Loader, FixtureBytes(L"fx_basic.dll"));
    const auto& Offered = Loader.Offered;
    struct Case {
        const char* Offer;
    } Cases[] = {{"fx_target.dll!#5"}, {"fx_target.dll!TargetMul"}, {"KERNEL32.dll!GetCurrentThreadId"}};
    for (const auto& C : Cases) {
        EXPECT_NE(std::find(Offered.begin(), Offered.end(), C.Offer), Offered.end()) << C.Offer;
    }
    // TargetAdd (by ordinal) still comes from the system, TargetMul from the resolver.
    EXPECT_EQ(ExportOf<int(WINAPI*)(int, int)>(Loader, "UseTarget")(3, 4), 7099);
}

// fx_basic names fx_target.dll twice, so the loader holds two references to it; the module is gone
// afterwards only if both are freed when the loader is destroyed.
TEST(Loader, LoadsALibraryNamedTwiceTwiceAndFreesItTwice) {
    // Must start unloaded, or the final check would see an earlier reference.
    ASSERT_FALSE(test::SystemHasModule(L"fx_target.dll"));
    {
        TDLLLoader Loader;
        test::LoadFromBytes(Loader, FixtureBytes(L"fx_basic.dll"));
        HMODULE Target = GetModuleHandleW(L"fx_target.dll");
        ASSERT_NE(Target, nullptr);
        EXPECT_EQ(std::count(Loader.Libraries().begin(), Loader.Libraries().end(), Target), 2);
    }
    EXPECT_FALSE(test::SystemHasModule(L"fx_target.dll"));
}

TEST(Loader, ReadsTheStreamFromItsStart) {
    auto Bytes = FixtureBytes(L"fx_basic.dll");
    TMemoryViewStream Stream(Bytes.data(), Bytes.size());
    // The stream is left at its end; finding Alpha afterwards shows the loader reads from offset
    // 0, not from the current position.
    Stream.Seek(0, TSeekOrigin::End);
    TDLLLoader Loader;
    Loader.LoadFromStream(Stream);
    EXPECT_NE(Loader.FindExport("Alpha"), nullptr);
}

TEST(Loader, EntryPointOfZeroIsNeverCalled) {
    auto Bytes = FixtureBytes(L"fx_basic.dll");
    // Zeroes AddressOfEntryPoint, at offset 16 of the optional header.
    test::Put32(Bytes, test::OptionalHeaderOffset(test::HeadersOf(Bytes)) + 16, 0);
    DetachRecord Detach;
    {
        TDLLLoader Loader;
        test::LoadFromBytes(Loader, Bytes);
        EXPECT_EQ(*EntryLog(Loader).Count, 0);
        // The observer is registered even though no entry call happened, so Called staying false
        // shows no detach call is made either when the loader is destroyed.
        Detach.Attach(Loader);
    }
    EXPECT_FALSE(Detach.Called);
}

TEST(Loader, AModuleWhoseEntryPointFailsStillCountsAsLoaded) {
    TDLLLoader Loader;
    test::LoadFromBytes(Loader, FixtureBytes(L"fx_fail_entry.dll"));
    ASSERT_NE(Loader.ImageBase(), nullptr);
    // g_attach_count of 1 shows the entry ran once and was not retried; the image stays mapped and
    // Answer stays callable.
    EXPECT_EQ(*ExportOf<LONG*>(Loader, "g_attach_count"), 1);
    EXPECT_EQ(ExportOf<IntFunction>(Loader, "Answer")(), 7);
}

TEST(Loader, FindExportIsExactAndCaseSensitive) {
    TDLLLoader Loader;
    test::LoadFromBytes(Loader, FixtureBytes(L"fx_basic.dll"));
    struct Case {
        const char* Name;
        bool Found;
    } Cases[] = {{"Alpha", true},   {"alpha", false}, {"Alph", false},
                 {"AlphaX", false}, {"", false},      {"SetDetachObserver", true}};
    // Only the whole, exact name matches: lower case, a prefix, a longer name and the empty string
    // are all misses.
    for (const auto& C : Cases) EXPECT_EQ(Loader.FindExport(C.Name) != nullptr, C.Found) << C.Name;
}

TEST(Loader, FindsExportsWhoseNameTableIsShuffled) {
    auto Bytes = FixtureBytes(L"fx_basic.dll");
    pe::PeHeaders Headers = test::HeadersOf(Bytes);
    size_t Directory = test::FileOffsetOfRva(Bytes, Headers.Export.Rva);
    // Export directory fields: NumberOfNames at 24, AddressOfNames at 32 and AddressOfNameOrdinals
    // at 36.
    uint32_t Count = test::Get32(Bytes, Directory + 24);
    size_t Names = test::FileOffsetOfRva(Bytes, test::Get32(Bytes, Directory + 32));
    size_t Ordinals = test::FileOffsetOfRva(Bytes, test::Get32(Bytes, Directory + 36));
    // At least the five names checked below, which also keeps Count - 1 from wrapping.
    ASSERT_GE(Count, 5u);
    // Reverse both tables together: every name keeps its function, the order is gone.
    for (uint32_t I = 0, J = Count - 1; I < J; ++I, --J) {
        for (size_t K = 0; K < 4; ++K) std::swap(Bytes[Names + 4 * I + K], Bytes[Names + 4 * J + K]);
        for (size_t K = 0; K < 2; ++K) std::swap(Bytes[Ordinals + 2 * I + K], Bytes[Ordinals + 2 * J + K]);
    }
    TDLLLoader Loader;
    test::LoadFromBytes(Loader, Bytes);
    const char* Exports[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};
    // Alpha through Echo return 1 to 5, so each name must still reach its own function.
    for (int I = 0; I < 5; ++I) {
        auto Function = ExportOf<IntFunction>(Loader, Exports[I]);
        ASSERT_NE(Function, nullptr) << Exports[I];
        EXPECT_EQ(Function(), I + 1) << Exports[I];
    }
}

TEST(Loader, CopiesOnlyVirtualSizeAndZeroFillsTheRestOfASection) {
    auto Bytes = FixtureBytes(L"fx_basic.dll");
    pe::PeHeaders Headers = test::HeadersOf(Bytes);
    uint32_t ValueRva = test::ExportRvaInFile(Bytes, "g_value");
    uint32_t ZeroRva = test::ExportRvaInFile(Bytes, "g_zero");
    pe::SectionHeader Data{}, Bss{};
    uint32_t DataIndex = 0;
    for (uint32_t I = 0; I < Headers.NumberOfSections; ++I) {
        pe::SectionHeader S = pe::ReadSectionHeader(Bytes, Headers, I);
        // Unsigned subtraction tests both bounds at once: an RVA below VirtualAddress wraps to a
        // huge value; with VirtualAddress 0x3000 and VirtualSize 0x200, only 0x3000 to 0x31FF
        // pass.
        if (ValueRva - S.VirtualAddress < S.VirtualSize) Data = S, DataIndex = I;
        if (ZeroRva - S.VirtualAddress < S.VirtualSize) Bss = S;
    }
    // The data section needs file padding past its virtual size and the other section a tail
    // without raw data, or the checks below would prove nothing.
    ASSERT_GT(Data.SizeOfRawData, Data.VirtualSize) << "raw data padded beyond the virtual size";
    ASSERT_LT(Bss.SizeOfRawData, Bss.VirtualSize) << "a section with less raw data than virtual size";
    // Fill the padding after the section's virtual size: it must not reach the image.
    for (uint32_t I = Data.VirtualSize; I < Data.SizeOfRawData; ++I) Bytes[Data.PointerToRawData + I] = 0xCC;
    (void)DataIndex;

    TDLLLoader Loader;
    test::LoadFromBytes(Loader, Bytes);
    auto* Image = static_cast<uint8_t*>(Loader.ImageBase());
    // Every padded byte inside the image must read zero; the SizeOfImage bound keeps the reads
    // inside the mapping when the raw size runs past it.
    for (uint32_t I = Data.VirtualSize; I < Data.SizeOfRawData && Data.VirtualAddress + I < Headers.SizeOfImage; ++I) {
        ASSERT_EQ(Image[Data.VirtualAddress + I], 0) << "byte " << I << " of the section";
    }
    EXPECT_EQ(*ExportOf<int*>(Loader, "g_value"), 42);
    const uint8_t* Zero = ExportOf<uint8_t*>(Loader, "g_zero");
    // The 8192 bytes from g_zero must all be zero.
    EXPECT_TRUE(std::all_of(Zero, Zero + 8192, [](uint8_t b) { return b == 0; }));
}

TEST(Loader, AppliesARelocationOfAnyNonZeroTypeAsA32BitAddition) {
    auto Bytes = FixtureBytes(L"fx_basic.dll");
    pe::PeHeaders Headers = test::HeadersOf(Bytes);
    uint32_t PointerRva = test::ExportRvaInFile(Bytes, "g_pointer");
    // Find the entry that relocates g_pointer and give it type 1 instead of 3.
    size_t Block = test::FileOffsetOfRva(Bytes, Headers.BaseRelocation.Rva);
    size_t End = Block + Headers.BaseRelocation.Size;
    bool Changed = false;
    while (Block < End && !Changed) {
        uint32_t Page = test::Get32(Bytes, Block);
        uint32_t Size = test::Get32(Bytes, Block + 4);
        // (Size - 8) / 2 entries of 16 bits: the type in the top 4 bits, the offset within the
        // page in the low 12.
        for (uint32_t I = 0; I < (Size - 8) / 2; ++I) {
            uint16_t Entry = static_cast<uint16_t>(Bytes[Block + 8 + 2 * I] | (Bytes[Block + 9 + 2 * I] << 8));
            // Type 3 is the 32-bit HIGHLOW relocation; rewriting it to type 1 keeps the offset, so
            // g_pointer reaches g_value only if the whole delta is still added.
            if ((Entry >> 12) == 3 && Page + (Entry & 0xFFF) == PointerRva) {
                test::Put16(Bytes, Block + 8 + 2 * I, static_cast<uint16_t>(0x1000 | (Entry & 0xFFF)));
                Changed = true;
            }
        }
        Block += Size;
    }
    ASSERT_TRUE(Changed);
    TDLLLoader Loader;
    test::LoadFromBytes(Loader, Bytes);
    EXPECT_EQ(*ExportOf<int**>(Loader, "g_pointer"), ExportOf<int*>(Loader, "g_value"));
}

// The same bytes are loaded three ways; each record keeps what the module saw for VirtualAlloc at
// detach.
TEST(Loader, DetachReachesTheLoadersTableOnlyThroughTheActiveProvider) {
    auto Bytes = FixtureBytes(L"fx_basic.dll");
    auto SystemVirtualAlloc = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "VirtualAlloc"));
    auto Replacement = reinterpret_cast<void*>(&MyVirtualAlloc);
    DetachRecord Plain, Flash, Provided;
    {
        TDLLLoader Loader;
        test::LoadFromBytes(Loader, Bytes);
        Plain.Attach(Loader);
    }
    {
        // No provider: the GetProcAddress replacement answers as the system.
        TFlashOCXLoader Loader;
        test::LoadFromBytes(Loader, Bytes);
        Flash.Attach(Loader);
    }
    TUnitState State;
    {
        TUnitStateInstallation Installed(State);
        TMemoryViewStream Stream(Bytes.data(), Bytes.size());
        // Provider is declared after Installed and so destroyed first: the module detaches while
        // the installation is still in place and State.ModuleLoader still names the provider's
        // loader, which is why that detach sees the replacement.
        TFlashOCXCodeProviderBasedOnStream Provider(&Stream);
        // Installing the provider publishes its loader in the unit state.
        ASSERT_EQ(State.ModuleLoader.load(), Provider.Loader.get());
        Provided.Attach(*Provider.Loader);
    }
    // Ending the installation clears the published loader.
    EXPECT_EQ(State.ModuleLoader.load(), nullptr);
    ASSERT_TRUE(Plain.Called && Flash.Called && Provided.Called);
    EXPECT_EQ(Plain.VirtualAllocSeen, SystemVirtualAlloc);
    EXPECT_EQ(Flash.VirtualAllocSeen, SystemVirtualAlloc);
    EXPECT_EQ(Provided.VirtualAllocSeen, Replacement);
    // In all three ways the import record is released before the entry point sees detach.
    for (const DetachRecord* Record : {&Plain, &Flash, &Provided}) EXPECT_TRUE(Record->ImportRecordGone);
}

TEST(Loader, AFailedLoadHasNoImageAndNoExports) {
    // 4096 bytes of one repeated value, with no MZ header.
    std::vector<uint8_t> Garbage(4096, 0x5A);
    TDLLLoader Loader;
    EXPECT_THROW(test::LoadFromBytes(Loader, Garbage), EModuleLoadError);
    EXPECT_EQ(Loader.ImageBase(), nullptr);
    EXPECT_EQ(Loader.FindExport("Alpha"), nullptr);
    // Nothing from the failed attempt remains: no image, no exports and no library references.
    EXPECT_TRUE(Loader.Libraries().empty());
}

TEST(Loader, ASecondLoadIsRefusedAndKeepsTheFirstModule) {
    auto Bytes = FixtureBytes(L"fx_basic.dll");
    TDLLLoader Loader;
    test::LoadFromBytes(Loader, Bytes);
    void* Image = Loader.ImageBase();
    size_t Libraries = Loader.Libraries().size();
    // A second load on a loaded instance throws and leaves the first module untouched.
    EXPECT_THROW(test::LoadFromBytes(Loader, Bytes), EModuleLoadError);
    EXPECT_EQ(Loader.ImageBase(), Image);
    EXPECT_EQ(Loader.Libraries().size(), Libraries);
    EXPECT_EQ(ExportOf<IntFunction>(Loader, "ReadThroughPointer")(), 42);
    // Still the two calls of the first load, process and thread attach; the refused load did not
    // start the module again.
    EXPECT_EQ(*EntryLog(Loader).Count, 2) << "the module was not started again";
}

TEST(Loader, AnEmptyStreamFailsTheLoad) {
    TMemoryStream Empty;
    TDLLLoader Loader;
    // A stream with no bytes throws rather than yielding an empty module.
    EXPECT_THROW(Loader.LoadFromStream(Empty), EModuleLoadError);
}

}  // namespace
}  // namespace tessaly
