#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "runtime/dll_loader.h"
#include "runtime/module_fixtures.h"
#include "runtime/pe_image.h"

namespace tessaly {
namespace {

using pe::PeError;
using Bytes = std::vector<uint8_t>;

// One damage to fx_basic's file and the error the load must end with.
struct Damage {
    const char* What;
    std::function<void(Bytes&, const pe::PeHeaders&)> Apply;
    PeError Expected;
};

size_t Section0(const pe::PeHeaders& h) { return test::SectionHeaderOffset(h, 0); }

// The file offset of the first relocation block and of the first import descriptor.
size_t RelocationBlock(const Bytes& b, const pe::PeHeaders& h) {
    return test::FileOffsetOfRva(b, h.BaseRelocation.Rva);
}
size_t ImportDescriptor(const Bytes& b, const pe::PeHeaders& h) { return test::FileOffsetOfRva(b, h.Import.Rva); }

std::vector<Damage> Damages() {
    using test::Put16;
    using test::Put32;
    return {
        {"e_lfanew beyond the file", [](Bytes& b, auto&) { Put32(b, 0x3C, static_cast<uint32_t>(b.size())); },
         PeError::TruncatedHeaders},
        {"e_lfanew wraps", [](Bytes& b, auto&) { Put32(b, 0x3C, 0xFFFFFFF0u); }, PeError::TruncatedHeaders},
        {"no MZ", [](Bytes& b, auto&) { b[0] = 'X'; }, PeError::NotPortableExecutable},
        {"no PE signature", [](Bytes& b, const pe::PeHeaders& h) { b[h.NtOffset + 1] = 'X'; },
         PeError::NotPortableExecutable},
        {"x64 machine", [](Bytes& b, const pe::PeHeaders& h) { Put16(b, test::FileHeaderOffset(h), 0x8664); },
         PeError::NotI386},
        {"PE32+ optional header",
         [](Bytes& b, const pe::PeHeaders& h) { Put16(b, test::OptionalHeaderOffset(h), 0x20B); }, PeError::NotI386},
        {"optional header too short",
         [](Bytes& b, const pe::PeHeaders& h) { Put16(b, test::FileHeaderOffset(h) + 16, 0x20); },
         PeError::TruncatedHeaders},
        {"optional header beyond the file",
         [](Bytes& b, const pe::PeHeaders& h) { Put16(b, test::FileHeaderOffset(h) + 16, 0xFFFF); },
         PeError::TruncatedHeaders},
        {"SizeOfImage 0", [](Bytes& b, const pe::PeHeaders& h) { Put32(b, test::OptionalHeaderOffset(h) + 56, 0); },
         PeError::BadImageSize},
        {"headers larger than the image",
         [](Bytes& b, const pe::PeHeaders& h) { Put32(b, test::OptionalHeaderOffset(h) + 60, h.SizeOfImage + 1); },
         PeError::BadImageSize},
        {"section table beyond the file",
         [](Bytes& b, const pe::PeHeaders& h) { Put16(b, test::FileHeaderOffset(h) + 2, 0xFFFF); },
         PeError::SectionTableOutside},
        {"entry point beyond the image",
         [](Bytes& b, const pe::PeHeaders& h) { Put32(b, test::OptionalHeaderOffset(h) + 16, h.SizeOfImage); },
         PeError::EntryPointOutside},
        {"headers beyond the file",
         [](Bytes& b, const pe::PeHeaders& h) {
             Put32(b, test::OptionalHeaderOffset(h) + 56, static_cast<uint32_t>(b.size()) + 0x10000);
             Put32(b, test::OptionalHeaderOffset(h) + 60, static_cast<uint32_t>(b.size()) + 1);
         },
         PeError::HeadersOutsideFile},
        {"section larger than the image",
         [](Bytes& b, const pe::PeHeaders& h) { Put32(b, Section0(h) + 8, h.SizeOfImage); },
         PeError::SectionOutsideImage},
        {"section address wraps", [](Bytes& b, const pe::PeHeaders& h) { Put32(b, Section0(h) + 12, 0xFFFFF000u); },
         PeError::SectionOutsideImage},
        {"section data beyond the file",
         [](Bytes& b, const pe::PeHeaders& h) { Put32(b, Section0(h) + 20, static_cast<uint32_t>(b.size()) - 4); },
         PeError::SectionOutsideFile},
        {"relocations beyond the image",
         [](Bytes& b, const pe::PeHeaders& h) {
             Put32(b, test::OptionalHeaderOffset(h) + 96 + 5 * 8 + 4, h.SizeOfImage);
         },
         PeError::RelocationsOutsideImage},
        {"relocation block shorter than its header",
         [](Bytes& b, const pe::PeHeaders& h) { Put32(b, RelocationBlock(b, h) + 4, 4); }, PeError::BadRelocationBlock},
        {"relocation block longer than the directory",
         [](Bytes& b, const pe::PeHeaders& h) { Put32(b, RelocationBlock(b, h) + 4, h.BaseRelocation.Size + 2); },
         PeError::BadRelocationBlock},
        {"relocation of the image's last bytes",
         [](Bytes& b, const pe::PeHeaders& h) { Put32(b, RelocationBlock(b, h), h.SizeOfImage - 2); },
         PeError::RelocationTargetOutside},
        {"import directory at the image's end",
         [](Bytes& b, const pe::PeHeaders& h) { Put32(b, test::OptionalHeaderOffset(h) + 96 + 8, h.SizeOfImage - 8); },
         PeError::ImportOutsideImage},
        {"library name beyond the image",
         [](Bytes& b, const pe::PeHeaders& h) { Put32(b, ImportDescriptor(b, h) + 12, h.SizeOfImage); },
         PeError::ImportOutsideImage},
        {"lookup table beyond the image",
         [](Bytes& b, const pe::PeHeaders& h) { Put32(b, ImportDescriptor(b, h), h.SizeOfImage - 2); },
         PeError::ImportOutsideImage},
        {"address table beyond the image",
         [](Bytes& b, const pe::PeHeaders& h) { Put32(b, ImportDescriptor(b, h) + 16, h.SizeOfImage); },
         PeError::ImportOutsideImage},
        {"imported name beyond the image",
         [](Bytes& b, const pe::PeHeaders& h) {
             size_t second = ImportDescriptor(b, h) + pe::kImportDescriptorSize;  // TargetMul, by name
             size_t lookup = test::FileOffsetOfRva(b, test::Get32(b, second));
             Put32(b, lookup, h.SizeOfImage - 1);
         },
         PeError::ImportOutsideImage},
    };
}

TEST(ModuleImage, EveryDamagedFieldEndsTheLoadWithItsError) {
    const Bytes original = test::FixtureBytes(L"fx_basic.dll");
    const pe::PeHeaders headers = test::HeadersOf(original);
    for (const Damage& damage : Damages()) {
        Bytes bytes = original;
        damage.Apply(bytes, headers);
        TDLLLoader loader;
        try {
            test::LoadFromBytes(loader, bytes);
            ADD_FAILURE() << damage.What << ": loaded";
        } catch (const EModuleLoadError& error) {
            EXPECT_STREQ(error.what(), pe::PeErrorText(damage.Expected)) << damage.What;
        }
        EXPECT_EQ(loader.ImageBase(), nullptr) << damage.What;
        EXPECT_EQ(loader.FindExport("Alpha"), nullptr) << damage.What;
        EXPECT_EQ(GetModuleHandleW(L"fx_target.dll"), nullptr) << damage.What << ": libraries released";
    }
}

TEST(ModuleImage, FilesCutShortAreRefused) {
    const Bytes original = test::FixtureBytes(L"fx_basic.dll");
    const pe::PeHeaders headers = test::HeadersOf(original);
    std::vector<size_t> lengths = {0, 1, 63, 64, 0x80, headers.SectionTableOffset, headers.SizeOfHeaders - 1};
    // One byte short of the data each section copies.
    for (uint32_t i = 0; i < headers.NumberOfSections; ++i) {
        pe::SectionHeader section = pe::ReadSectionHeader(original, headers, i);
        uint32_t copied = std::min(section.VirtualSize, section.SizeOfRawData);
        if (copied > 0) lengths.push_back(section.PointerToRawData + copied - 1);
    }
    for (size_t length : lengths) {
        Bytes bytes(original.begin(), original.begin() + static_cast<ptrdiff_t>(length));
        TDLLLoader loader;
        EXPECT_THROW(test::LoadFromBytes(loader, bytes), EModuleLoadError) << length;
    }
}

TEST(ModuleImage, RelocationAtDeltaZeroChangesNothing) {
    const Bytes file = test::FixtureBytes(L"fx_basic.dll");
    const pe::PeHeaders headers = test::HeadersOf(file);
    Bytes image(headers.SizeOfImage);
    ASSERT_EQ(pe::MapSections(file, headers, image), PeError::None);
    const Bytes mapped = image;
    ASSERT_EQ(pe::ApplyRelocations(image, headers, 0), PeError::None);
    EXPECT_EQ(image, mapped);
    ASSERT_EQ(pe::ApplyRelocations(image, headers, 0x1000), PeError::None);
    EXPECT_NE(image, mapped);
}

TEST(ModuleImage, OddBlockSizeStartsTheNextBlockAfterTheLastEntry) {
    // Two blocks in a 40-byte image; the first says 11 bytes (one entry and a stray byte).
    Bytes image(40, 0);
    pe::PeHeaders headers;
    headers.SizeOfImage = 40;
    headers.BaseRelocation = {0, 20};
    test::Put32(image, 0, 24);      // page
    test::Put32(image, 4, 11);      // SizeOfBlock
    test::Put16(image, 8, 0x3000);  // page + 0 -> 24
    test::Put32(image, 10, 28);     // second block, right after the entry
    test::Put32(image, 14, 10);
    test::Put16(image, 18, 0xA004);  // type 10, page + 4 -> 32
    ASSERT_EQ(pe::ApplyRelocations(image, headers, 5), PeError::None);
    EXPECT_EQ(test::Get32(image, 24), 5u);
    EXPECT_EQ(test::Get32(image, 32), 5u);
}

// A version resource: 38 bytes of header and key, padding, then the fixed block.
Bytes VersionResource(uint32_t ProductMS, uint32_t ProductLS, size_t Padding) {
    Bytes data(38 + Padding + 52, 0);
    size_t fixed = 38 + Padding;
    test::Put32(data, fixed, 0xFEEF04BD);
    test::Put32(data, fixed + 16, ProductMS);
    test::Put32(data, fixed + 20, ProductLS);
    return data;
}

TEST(ModuleImage, PackedProductVersionCarriesPartsAbove255) {
    struct Case {
        uint32_t MS, LS;
        size_t Padding;
        uint32_t Expected;
    } cases[] = {
        {0x000A0001, 0x0034000E, 2, 0x0A01340E},
        {0x000A0001, 0x0034000E, 0, 0x0A01340E},
        {0x000A0001, 0x012C000E, 2, 0x0A022C0E},  // build 300 carries into minor
        {0x00010002, 0x00030100, 2, 0x01020400},  // revision 256 carries into build
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pe::PackedProductVersion(VersionResource(c.MS, c.LS, c.Padding)), c.Expected) << std::hex << c.LS;
    }
}

TEST(ModuleImage, PackedProductVersionOfAShortOrEmptyResourceIsZero) {
    Bytes full = VersionResource(0x000A0001, 0x0034000E, 2);
    EXPECT_EQ(pe::PackedProductVersion({}), 0u);
    EXPECT_EQ(pe::PackedProductVersion(Bytes(38, 0)), 0u);
    EXPECT_EQ(pe::PackedProductVersion(Bytes(200, 0)), 0u) << "all zero: no fixed block";
    EXPECT_EQ(pe::PackedProductVersion(Bytes(full.begin(), full.begin() + 38 + 2 + 23)), 0u);
    EXPECT_EQ(pe::PackedProductVersion(Bytes(full.begin(), full.begin() + 38 + 2 + 24)), 0x0A01340Eu);
}

}  // namespace
}  // namespace tessaly
