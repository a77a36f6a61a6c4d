/*
 * Checks the PE parsing behind TDLLLoader. Each entry of Damages patches one field of fx_basic's
 * file and must end the load with its own PeError, and truncated files must be refused.
 * ApplyRelocations and PackedProductVersion are driven directly on hand-built buffers. Damage
 * lambdas receive the headers of the undamaged file, so every offset they patch comes from the
 * original layout. Errors are matched by comparing the thrown message with PeErrorText of the
 * expected value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/pe_image.h"
#include "runtime/dll_loader.h"
#include "runtime/module_fixtures.h"

namespace tessaly {
namespace {

using pe::PeError;
using Bytes = std::vector<uint8_t>;

// One damage to fx_basic's file and the error the load must end with.
struct Damage {
    const char* What;
    // Patches the copy in place; the headers passed are those of the undamaged file.
    std::function<void(Bytes&, const pe::PeHeaders&)> Apply;
    PeError Expected;
};

size_t Section0(const pe::PeHeaders& H) { return test::SectionHeaderOffset(H, 0); }

// The file offset of the first relocation block and of the first import descriptor.
size_t RelocationBlock(const Bytes& B, const pe::PeHeaders& H) {
    // Translates through the original section table; 0 if the directory is not in raw data.
    return test::FileOffsetOfRva(B, H.BaseRelocation.Rva);
}
size_t ImportDescriptor(const Bytes& B, const pe::PeHeaders& H) { return test::FileOffsetOfRva(B, H.Import.Rva); }

std::vector<Damage> Damages() {
    using test::Put16;
    using test::Put32;
    // Offsets used below: e_lfanew at 0x3C; in the file header Machine at +0, NumberOfSections at
    // +2, SizeOfOptionalHeader at +16; in the optional header Magic at +0, AddressOfEntryPoint at
    // +16, SizeOfImage at +56, SizeOfHeaders at +60, data directories from +96 at 8 bytes each; in
    // a section header VirtualSize at +8, VirtualAddress at +12, PointerToRawData at +20; in an
    // import descriptor the lookup table at +0, the name at +12, the address table at +16.
    return {
        {"e_lfanew beyond the file", [](Bytes& B, auto&) { Put32(B, 0x3C, static_cast<uint32_t>(B.size())); },
         PeError::TruncatedHeaders},
        {"e_lfanew wraps", [](Bytes& B, auto&) { Put32(B, 0x3C, 0xFFFFFFF0u); }, PeError::TruncatedHeaders},
        {"no MZ", [](Bytes& B, auto&) { B[0] = 'X'; }, PeError::NotPortableExecutable},
        {"no PE signature", [](Bytes& B, const pe::PeHeaders& H) { B[H.NtOffset + 1] = 'X'; },
         PeError::NotPortableExecutable},
        {"x64 machine", [](Bytes& B, const pe::PeHeaders& H) { Put16(B, test::FileHeaderOffset(H), 0x8664); },
         PeError::NotI386},
        {"PE32+ optional header",
         [](Bytes& B, const pe::PeHeaders& H) { Put16(B, test::OptionalHeaderOffset(H), 0x20B); }, PeError::NotI386},
        {"optional header too short",
         [](Bytes& B, const pe::PeHeaders& H) { Put16(B, test::FileHeaderOffset(H) + 16, 0x20); },
         PeError::TruncatedHeaders},
        {"optional header beyond the file",
         [](Bytes& B, const pe::PeHeaders& H) { Put16(B, test::FileHeaderOffset(H) + 16, 0xFFFF); },
         PeError::TruncatedHeaders},
        {"SizeOfImage 0", [](Bytes& B, const pe::PeHeaders& H) { Put32(B, test::OptionalHeaderOffset(H) + 56, 0); },
         PeError::BadImageSize},
        {"headers larger than the image",
         [](Bytes& B, const pe::PeHeaders& H) { Put32(B, test::OptionalHeaderOffset(H) + 60, H.SizeOfImage + 1); },
         PeError::BadImageSize},
        {"section table beyond the file",
         [](Bytes& B, const pe::PeHeaders& H) { Put16(B, test::FileHeaderOffset(H) + 2, 0xFFFF); },
         PeError::SectionTableOutside},
        {"entry point beyond the image",
         [](Bytes& B, const pe::PeHeaders& H) { Put32(B, test::OptionalHeaderOffset(H) + 16, H.SizeOfImage); },
         PeError::EntryPointOutside},
        {"headers beyond the file",
         [](Bytes& B, const pe::PeHeaders& H) {
             // SizeOfImage is raised first so that SizeOfHeaders, one byte past the file, still
             // fits in the image; the check that fails is then the one against the file, not
             // BadImageSize.
             Put32(B, test::OptionalHeaderOffset(H) + 56, static_cast<uint32_t>(B.size()) + 0x10000);
             Put32(B, test::OptionalHeaderOffset(H) + 60, static_cast<uint32_t>(B.size()) + 1);
         },
         PeError::HeadersOutsideFile},
        {"section larger than the image",
         [](Bytes& B, const pe::PeHeaders& H) { Put32(B, Section0(H) + 8, H.SizeOfImage); },
         PeError::SectionOutsideImage},
        {"section address wraps", [](Bytes& B, const pe::PeHeaders& H) { Put32(B, Section0(H) + 12, 0xFFFFF000u); },
         PeError::SectionOutsideImage},
        {"section data beyond the file",
         [](Bytes& B, const pe::PeHeaders& H) { Put32(B, Section0(H) + 20, static_cast<uint32_t>(B.size()) - 4); },
         PeError::SectionOutsideFile},
        {"relocations beyond the image",
         [](Bytes& B, const pe::PeHeaders& H) {
             // Data directory 5 is the base relocation table; +4 is its Size, set to SizeOfImage
             // so the table cannot fit past a non-zero RVA.
             Put32(B, test::OptionalHeaderOffset(H) + 96 + 5 * 8 + 4, H.SizeOfImage);
         },
         PeError::RelocationsOutsideImage},
        {"relocation block shorter than its header",
         [](Bytes& B, const pe::PeHeaders& H) { Put32(B, RelocationBlock(B, H) + 4, 4); }, PeError::BadRelocationBlock},
        {"relocation block longer than the directory",
         [](Bytes& B, const pe::PeHeaders& H) { Put32(B, RelocationBlock(B, H) + 4, H.BaseRelocation.Size + 2); },
         PeError::BadRelocationBlock},
        {"relocation of the image's last bytes",
         [](Bytes& B, const pe::PeHeaders& H) { Put32(B, RelocationBlock(B, H), H.SizeOfImage - 2); },
         PeError::RelocationTargetOutside},
        {"import directory at the image's end",
         [](Bytes& B, const pe::PeHeaders& H) { Put32(B, test::OptionalHeaderOffset(H) + 96 + 8, H.SizeOfImage - 8); },
         PeError::ImportOutsideImage},
        {"library name beyond the image",
         [](Bytes& B, const pe::PeHeaders& H) { Put32(B, ImportDescriptor(B, H) + 12, H.SizeOfImage); },
         PeError::ImportOutsideImage},
        {"lookup table beyond the image",
         [](Bytes& B, const pe::PeHeaders& H) { Put32(B, ImportDescriptor(B, H), H.SizeOfImage - 2); },
         PeError::ImportOutsideImage},
        {"address table beyond the image",
         [](Bytes& B, const pe::PeHeaders& H) { Put32(B, ImportDescriptor(B, H) + 16, H.SizeOfImage); },
         PeError::ImportOutsideImage},
        {"imported name beyond the image",
         [](Bytes& B, const pe::PeHeaders& H) {
             // The second descriptor's lookup table RVA.
             size_t Second = ImportDescriptor(B, H) + pe::kImportDescriptorSize;  // TargetMul, by name
             size_t Lookup = test::FileOffsetOfRva(B, test::Get32(B, Second));
             // Points the first lookup entry at the image's last byte, where a hint and a name
             // cannot fit.
             Put32(B, Lookup, H.SizeOfImage - 1);
         },
         PeError::ImportOutsideImage},
    };
}

TEST(ModuleImage, EveryDamagedFieldEndsTheLoadWithItsError) {
    const Bytes Original = test::FixtureBytes(L"fx_basic.dll");
    const pe::PeHeaders Headers = test::HeadersOf(Original);
    // Each damage gets a fresh copy and a fresh loader, so one case cannot affect the next.
    for (const Damage& Damage : Damages()) {
        Bytes Bytes = Original;
        Damage.Apply(Bytes, Headers);
        TDLLLoader Loader;
        try {
            test::LoadFromBytes(Loader, Bytes);
            ADD_FAILURE() << Damage.What << ": loaded";
        } catch (const EModuleLoadError& Error) {
            // The thrown message must be the expected error's text; a different PeError fails here
            // even though a load error was thrown.
            EXPECT_STREQ(Error.what(), pe::PeErrorText(Damage.Expected)) << Damage.What;
        }
        EXPECT_EQ(Loader.ImageBase(), nullptr) << Damage.What;
        EXPECT_EQ(Loader.FindExport("Alpha"), nullptr) << Damage.What;
        // fx_target.dll must not remain loaded after any of these failures.
        EXPECT_EQ(GetModuleHandleW(L"fx_target.dll"), nullptr) << Damage.What << ": libraries released";
    }
}

TEST(ModuleImage, FilesCutShortAreRefused) {
    const Bytes Original = test::FixtureBytes(L"fx_basic.dll");
    const pe::PeHeaders Headers = test::HeadersOf(Original);
    // Inside the DOS header (0, 1, 63), exactly the 64-byte DOS header, 0x80, up to the section
    // table, and one byte short of all headers.
    std::vector<size_t> Lengths = {0, 1, 63, 64, 0x80, Headers.SectionTableOffset, Headers.SizeOfHeaders - 1};
    // One byte short of the data each section copies.
    for (uint32_t I = 0; I < Headers.NumberOfSections; ++I) {
        pe::SectionHeader Section = pe::ReadSectionHeader(Original, Headers, I);
        // Only min(VirtualSize, SizeOfRawData) bytes of a section are needed from the file, so the
        // file is cut one byte before that end.
        uint32_t Copied = std::min(Section.VirtualSize, Section.SizeOfRawData);
        if (Copied > 0) Lengths.push_back(Section.PointerToRawData + Copied - 1);
    }
    for (size_t Length : Lengths) {
        Bytes Bytes(Original.begin(), Original.begin() + static_cast<ptrdiff_t>(Length));
        TDLLLoader Loader;
        EXPECT_THROW(test::LoadFromBytes(Loader, Bytes), EModuleLoadError) << Length;
    }
}

TEST(ModuleImage, RelocationAtDeltaZeroChangesNothing) {
    const Bytes File = test::FixtureBytes(L"fx_basic.dll");
    const pe::PeHeaders Headers = test::HeadersOf(File);
    Bytes Image(Headers.SizeOfImage);
    // MapSections alone lays the file out at its preferred base, without the loader.
    ASSERT_EQ(pe::MapSections(File, Headers, Image), PeError::None);
    const Bytes Mapped = Image;
    // A delta of 0 must leave every byte as mapped; a delta of 0x1000 must change something, which
    // shows the fixture has relocations to apply.
    ASSERT_EQ(pe::ApplyRelocations(Image, Headers, 0), PeError::None);
    EXPECT_EQ(Image, Mapped);
    ASSERT_EQ(pe::ApplyRelocations(Image, Headers, 0x1000), PeError::None);
    EXPECT_NE(Image, Mapped);
}

TEST(ModuleImage, OddBlockSizeStartsTheNextBlockAfterTheLastEntry) {
    // Two blocks in a 40-byte image; the first says 11 bytes (one entry and a stray byte).
    Bytes Image(40, 0);
    pe::PeHeaders Headers;
    Headers.SizeOfImage = 40;
    // The directory starts at RVA 0 and covers 20 bytes: the first block's 10 bytes and the
    // second's 10.
    Headers.BaseRelocation = {0, 20};
    test::Put32(Image, 0, 24);      // page
    // (11 - 8) / 2 is one entry, so the next block starts at 8 + 2 = 10, not at 11.
    test::Put32(Image, 4, 11);      // SizeOfBlock
    test::Put16(Image, 8, 0x3000);  // page + 0 -> 24
    test::Put32(Image, 10, 28);     // second block, right after the entry
    test::Put32(Image, 14, 10);
    test::Put16(Image, 18, 0xA004);  // type 10, page + 4 -> 32
    // Both targets start at 0 and get the delta of 5 added; type 10 is applied as the same 32-bit
    // addition as type 3.
    ASSERT_EQ(pe::ApplyRelocations(Image, Headers, 5), PeError::None);
    EXPECT_EQ(test::Get32(Image, 24), 5u);
    EXPECT_EQ(test::Get32(Image, 32), 5u);
}

// A version resource: 38 bytes of header and key, padding, then the fixed block.
Bytes VersionResource(uint32_t ProductMS, uint32_t ProductLS, size_t Padding) {
    // 38 + Padding bytes before a 52-byte fixed block that opens with the VS_FIXEDFILEINFO
    // signature; product version MS and LS sit at +16 and +20.
    Bytes Data(38 + Padding + 52, 0);
    size_t Fixed = 38 + Padding;
    test::Put32(Data, Fixed, 0xFEEF04BD);
    test::Put32(Data, Fixed + 16, ProductMS);
    test::Put32(Data, Fixed + 20, ProductLS);
    return Data;
}

TEST(ModuleImage, PackedProductVersionCarriesPartsAbove255) {
    // One byte per part, overflow carried upward: MS 0x000A0001 and LS 0x0034000E give 10, 1, 52,
    // 14 = 0x0A01340E; build 300 is 256 + 44, so minor becomes 2 and build 0x2C.
    struct Case {
        uint32_t MS, LS;
        size_t Padding;
        uint32_t Expected;
    } Cases[] = {
        {0x000A0001, 0x0034000E, 2, 0x0A01340E},
        {0x000A0001, 0x0034000E, 0, 0x0A01340E},
        {0x000A0001, 0x012C000E, 2, 0x0A022C0E},  // build 300 carries into minor
        {0x00010002, 0x00030100, 2, 0x01020400},  // revision 256 carries into build
    };
    for (const auto& C : Cases) {
        // Padding 0 and 2 give the same value, so the fixed block is found at either offset.
        EXPECT_EQ(pe::PackedProductVersion(VersionResource(C.MS, C.LS, C.Padding)), C.Expected) << std::hex << C.LS;
    }
}

TEST(ModuleImage, PackedProductVersionOfAShortOrEmptyResourceIsZero) {
    Bytes Full = VersionResource(0x000A0001, 0x0034000E, 2);
    // Empty, header-only and all-zero inputs carry no signature and yield 0.
    EXPECT_EQ(pe::PackedProductVersion({}), 0u);
    EXPECT_EQ(pe::PackedProductVersion(Bytes(38, 0)), 0u);
    EXPECT_EQ(pe::PackedProductVersion(Bytes(200, 0)), 0u) << "all zero: no fixed block";
    // The fixed block starts at 40 and product LS ends at 40 + 24; one byte short gives 0, the
    // full 24 bytes give the value.
    EXPECT_EQ(pe::PackedProductVersion(Bytes(Full.begin(), Full.begin() + 38 + 2 + 23)), 0u);
    EXPECT_EQ(pe::PackedProductVersion(Bytes(Full.begin(), Full.begin() + 38 + 2 + 24)), 0x0A01340Eu);
}

}  // namespace
}  // namespace tessaly
