// The PE editor on small images made here: where the resources go, what is
// refused, the directory order, the version resource and icon files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/little_endian.h"
#include "icon_file.h"
#include "pe_edit.h"
#include "small_image.h"
#include "version_info.h"

namespace tessaly::pack {
namespace {

using Bytes = std::vector<uint8_t>;

using test::SmallImage;

// Tests pe_edit and the PE readers on images built in memory. SmallImage supplies a minimal
// one-section PE, and ThreeSectionImage extends it with three sections, a relocation directory and
// a symbol table. Each test edits a copy with ReplaceResources or StripCertificateTable and reads
// the result back with ReadFileLayout and ReadResources. The tests cover where the rebuilt
// resource section lands, directory sort order, refusals that must leave the bytes untouched,
// damaged trees, the header checksum, version blocks and icon groups. Data builds a resource from
// a text payload; ReadBack turns read failures into test failures and still returns what it read.
pe::Resource Data(pe::ResourceId Type, pe::ResourceId Name, uint16_t Language, std::string Text) {
    return {std::move(Type), std::move(Name), Language, 0, Bytes(Text.begin(), Text.end())};
}

std::vector<pe::Resource> ReadBack(const Bytes& Image) {
    pe::FileLayout Layout;
    std::string Problem;
    std::vector<pe::Resource> Resources;
    // EXPECT is used rather than ASSERT because gtest's ASSERT cannot be used in a function that
    // returns a value; a failure still returns whatever was read.
    EXPECT_TRUE(pe::ReadFileLayout(Image, &Layout, &Problem)) << Problem;
    EXPECT_TRUE(pe::ReadResources(Image, Layout, &Resources, &Problem)) << Problem;
    return Resources;
}

TEST(PeFile, ResourcesGoToANewSectionAndThenGrowInPlace) {
    using pe::ResourceId;
    Bytes Image = SmallImage();
    std::string Problem;
    const std::vector<pe::Resource> Resources = {
        Data(ResourceId::Number(5), ResourceId::Number(1), 0, "five"),
        Data(ResourceId::Text(u"ZED"), ResourceId::Number(1), 0, "zed"),
        Data(ResourceId::Number(2), ResourceId::Text(u"b"), 1033, "two b"),
        Data(ResourceId::Number(2), ResourceId::Text(u"A"), 1033, "two A"),
        Data(ResourceId::Text(u"abc"), ResourceId::Number(9), 7, "abc"),
        Data(ResourceId::Number(2), ResourceId::Number(3), 1031, "two 3 German"),
        Data(ResourceId::Number(2), ResourceId::Number(3), 1033, "two 3 English"),
    };
    // SmallImage has one section, so the first edit adds a second one at the next page: RVA
    // 0x2000, raw offset 0x400, and SizeOfImage becomes 0x3000.
    ASSERT_TRUE(pe_edit::ReplaceResources(Image, Resources, &Problem)) << Problem;
    pe::FileLayout Layout;
    ASSERT_TRUE(pe::ReadFileLayout(Image, &Layout, &Problem));
    ASSERT_EQ(Layout.Sections.size(), 2u);
    EXPECT_EQ(Layout.Sections[1].VirtualAddress, 0x2000u);
    EXPECT_EQ(Layout.Sections[1].PointerToRawData, 0x400u);
    EXPECT_EQ(Layout.SizeOfImage, 0x3000u);
    EXPECT_EQ(Layout.DirectoryAt(Image, pe::kResourceDirectory).Rva, 0x2000u);

    // Directory order: names by their upper-case letters before numbers by value.
    std::vector<std::string> Order;
    // Read-back follows directory order. Type names come before type IDs, and names compare by
    // upper case, so "abc" precedes "ZED". Within type 2, the names "A" and "b" come before ID 3.
    // Languages sort by value, 1031 before 1033.
    for (const auto& R : ReadBack(Image)) Order.emplace_back(R.Data.begin(), R.Data.end());
    EXPECT_EQ(Order,
              (std::vector<std::string>{"abc", "zed", "two A", "two b", "two 3 German", "two 3 English", "five"}));

    // Now the resources are the last section at the file's end: they are rewritten there.
    std::vector<pe::Resource> Fewer = {Data(ResourceId::Number(16), ResourceId::Number(1), 0, std::string(5000, 'v'))};
    // This time the resource section is last, so it is rewritten in place. 5000 bytes plus the
    // tree exceed one page, so SizeOfImage is 0x2000 + 0x2000 = 0x4000.
    ASSERT_TRUE(pe_edit::ReplaceResources(Image, Fewer, &Problem)) << Problem;
    ASSERT_TRUE(pe::ReadFileLayout(Image, &Layout, &Problem));
    EXPECT_EQ(Layout.Sections.size(), 2u);
    EXPECT_EQ(Layout.SizeOfImage, 0x4000u) << "5000 bytes and the tree take two pages";
    // The file ends at the section's raw start 0x400 plus 0x1400 bytes of raw data, so nothing of
    // the old tree is left behind it.
    EXPECT_EQ(Image.size(), 0x400u + 0x1400u);
    const auto Back = ReadBack(Image);
    ASSERT_EQ(Back.size(), 1u);
    EXPECT_EQ(Back[0].Data, Fewer[0].Data);
}

// An image with headers of 0x400 bytes and three sections: .text (RVA
// 0x1000, raw 0x400), .rsrc (RVA 0x2000, raw 0x600, 0x400 bytes holding one
// resource) and a third (RVA 0x3000, raw 0xA00, 0x200 bytes of 'T') that the
// base relocation directory points into, then a symbol table: "third" in
// section 3, "text" in section 1, and an empty string table.
constexpr size_t kSymbolTableBytes = 2 * 18 + 4;
// Offsets follow SmallImage's layout: PE signature at 0x80, COFF header at 0x84, optional header
// at 0x98, data directories at 0xF8 and the section table at 0x178 (0xF8 + 16 * 8).
Bytes ThreeSectionImage(uint32_t ThirdCharacteristics) {
    Bytes Image = SmallImage();
    // Headers and the three sections fill 0xC00 bytes, and the symbol table follows directly.
    Image.resize(0xC00 + kSymbolTableBytes, 0);
    StoreLE32(Image.data() + 0x98 + 60, 0x400);  // SizeOfHeaders
    // Optional-header offset 56 is SizeOfImage: one header page plus three section pages is
    // 0x4000.
    StoreLE32(Image.data() + 0x98 + 56, 0x4000);
    // COFF offset 2 (0x86) is NumberOfSections, set to 3.
    StoreLE16(Image.data() + 0x86, 3);
    StoreLE32(Image.data() + 0x8C, 0xC00);  // PointerToSymbolTable
    StoreLE32(Image.data() + 0x90, 2);      // NumberOfSymbols
    // Symbols are 18 bytes each: an 8-byte short name, then at +12 the 1-based section number, so
    // "third" refers to section 3 and "text" to section 1.
    std::copy_n("third", 5, Image.begin() + 0xC00);
    StoreLE16(Image.data() + 0xC00 + 12, 3);
    std::copy_n("text", 4, Image.begin() + 0xC12);
    StoreLE16(Image.data() + 0xC12 + 12, 1);
    // The string table starts with its own length; 4 means it holds no strings.
    StoreLE32(Image.data() + 0xC24, 4);
    struct Section {
        const char* Name;
        uint32_t Address, Raw, Size, Characteristics;
    } Sections[] = {{".text", 0x1000, 0x400, 0x200, 0x60000020u},
                    {".rsrc", 0x2000, 0x600, 0x400, 0x40000040u},
                    {".third", 0x3000, 0xA00, 0x200, ThirdCharacteristics}};
    for (size_t I = 0; I < 3; ++I) {
        // Each 40-byte header is zeroed, then given its name, equal virtual and raw sizes, RVA,
        // raw offset and characteristics.
        uint8_t* At = Image.data() + 0x178 + I * pe::kSectionHeaderSize;
        std::fill_n(At, pe::kSectionHeaderSize, 0);
        std::copy_n(Sections[I].Name, std::strlen(Sections[I].Name), At);
        StoreLE32(At + 8, Sections[I].Size);
        StoreLE32(At + 12, Sections[I].Address);
        StoreLE32(At + 16, Sections[I].Size);
        StoreLE32(At + 20, Sections[I].Raw);
        StoreLE32(At + 36, Sections[I].Characteristics);
    }
    std::fill_n(Image.begin() + 0xA00, 0x200, 'T');
    // A real tree built for RVA 0x2000 is copied into the .rsrc bytes, so the image starts out
    // with a readable resource directory.
    const Bytes Tree =
        pe_edit::BuildResourceSection({Data(pe::ResourceId::Number(10), pe::ResourceId::Number(1), 0, "old")}, 0x2000);
    std::copy(Tree.begin(), Tree.end(), Image.begin() + 0x600);
    StoreLE32(Image.data() + 0xF8 + 8 * pe::kResourceDirectory, 0x2000);
    StoreLE32(Image.data() + 0xF8 + 8 * pe::kResourceDirectory + 4, static_cast<uint32_t>(Tree.size()));
    // Data directory 5 (base relocations) points into the third section, so moving that section
    // must also update this slot.
    StoreLE32(Image.data() + 0xF8 + 8 * 5, 0x3000);  // base relocations
    StoreLE32(Image.data() + 0xF8 + 8 * 5 + 4, 0x10);
    return Image;
}

// Wherever the tree goes, the image keeps one resource section, the third
// section's bytes and the symbol table move with the file, and the
// directories follow their sections.
TEST(PeFile, ResourcesAreRebuiltAsOneSection) {
    using pe::ResourceId;
    // Both values include initialized data (0x40) and read access; kDiscardable adds the
    // discardable flag and kData adds write access.
    constexpr uint32_t kDiscardable = 0x42000040u, kData = 0xC0000040u;
    struct Case {
        const char* What;
        uint32_t Third;
        size_t Payload;
        std::vector<std::string> Names;  // the sections in table order
        uint32_t ResourceRva, ThirdRva, SizeOfImage;
        uint16_t ThirdSymbolSection;
    } Cases[] = {
        {"a smaller tree stays in place", kDiscardable, 16, {".text", ".rsrc", ".third"}, 0x2000, 0x3000, 0x4000, 3},
        {"a tree that fits its addresses stays", kData, 3000, {".text", ".rsrc", ".third"}, 0x2000, 0x3000, 0x4000, 3},
        {"discardable sections move down for a larger tree",
         kDiscardable,
         5000,
         {".text", ".third", ".rsrc"},
         0x3000,
         0x2000,
         0x5000,
         2},
        {"a larger tree before data leaves reserved addresses",
         kData,
         5000,
         {".text", ".unused", ".third", ".rsrc"},
         0x4000,
         0x3000,
         0x6000,
         3},
    };
    // In the third case the discardable section moves down to 0x2000 and the two-page tree follows
    // at 0x3000. In the last case the old .rsrc stays as an empty ".unused" to hold its addresses,
    // so the writable section keeps 0x3000 and the tree goes to 0x4000, ending at 0x6000.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        Bytes Image = ThreeSectionImage(C.Third);
        const std::vector<pe::Resource> Resources = {
            Data(ResourceId::Number(10), ResourceId::Number(2), 0, std::string(C.Payload, 'r'))};
        std::string Problem;
        ASSERT_TRUE(pe_edit::ReplaceResources(Image, Resources, &Problem)) << Problem;
        pe::FileLayout Layout;
        ASSERT_TRUE(pe::ReadFileLayout(Image, &Layout, &Problem)) << Problem;
        std::vector<std::string> Names;
        // Raw data is summed from the headers' 0x400 onward; the file must end exactly there plus
        // the symbol table, leaving no stale bytes in between.
        uint64_t RawTotal = 0x400;
        for (size_t I = 0; I < Layout.Sections.size(); ++I) {
            // Names are read as C strings; each is shorter than 8 bytes in a zero-filled header,
            // so each ends in a null.
            Names.emplace_back(reinterpret_cast<const char*>(Image.data() + Layout.SectionTableOffset + I * 40));
            RawTotal += Layout.Sections[I].SizeOfRawData;
            if (Names.back() == ".third") {
                EXPECT_EQ(Layout.Sections[I].VirtualAddress, C.ThirdRva);
                // The first and last of the 0x200 'T' bytes show that the section's data moved
                // along with its header.
                EXPECT_EQ(Image[Layout.Sections[I].PointerToRawData], 'T');
                EXPECT_EQ(Image[Layout.Sections[I].PointerToRawData + 0x1FF], 'T');
            }
            if (Names.back() == ".unused") {
                EXPECT_EQ(Layout.Sections[I].SizeOfRawData, 0u);
            }
        }
        EXPECT_EQ(Names, C.Names);
        EXPECT_EQ(Layout.DirectoryAt(Image, pe::kResourceDirectory).Rva, C.ResourceRva);
        EXPECT_EQ(Layout.DirectoryAt(Image, 5).Rva, C.ThirdRva) << "the relocations follow their section";
        EXPECT_EQ(Layout.SizeOfImage, C.SizeOfImage);
        EXPECT_EQ(Image.size(), RawTotal + kSymbolTableBytes) << "no raw data but the sections' and the symbols";
        ASSERT_EQ(Layout.PointerToSymbolTable, RawTotal);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(Image.data() + RawTotal)), "third");
        // ThirdSymbolSection is the third section's new 1-based index, which is 2 when it moved
        // down.
        EXPECT_EQ(LoadLE16(Image.data() + RawTotal + 12), C.ThirdSymbolSection) << "symbols follow their section";
        EXPECT_EQ(LoadLE16(Image.data() + RawTotal + 18 + 12), 1u);
        const auto Back = ReadBack(Image);
        ASSERT_EQ(Back.size(), 1u);
        EXPECT_EQ(Back[0].Data, Resources[0].Data);
    }
}

// Each case damages one field of SmallImage, and ReplaceResources must fail with the named
// problem. 0x1A0 (0x178 + 40) is where a second section header would go, so a byte there or
// headers ending at 0x1A0 leave no room for one.
TEST(PeFile, RefusesWhatCannotBeRewrittenSafely) {
    struct Case {
        const char* What;
        std::function<void(Bytes&)> Damage;
        const char* Problem;
    } Cases[] = {
        {"no MZ", [](Bytes& B) { B[0] = 'X'; }, "not a PE file (no \"MZ\")"},
        {"no PE signature", [](Bytes& B) { B[0x81] = 'X'; }, "no \"PE\" signature"},
        {"NT headers past the end", [](Bytes& B) { StoreLE32(B.data() + 0x3C, 0x3F0); }, "no \"PE\" signature"},
        {"PE32+ too short",
         [](Bytes& B) { StoreLE16(B.data() + 0x98, pe::kPe32PlusMagic), StoreLE16(B.data() + 0x94, 100); },
         "the optional header is too short"},
        {"an unknown optional header", [](Bytes& B) { StoreLE16(B.data() + 0x98, 0x107); }, "neither PE32 nor PE32+"},
        {"too many directories", [](Bytes& B) { StoreLE32(B.data() + 0x98 + 92, 17); }, "leave the optional header"},
        {"file alignment 3", [](Bytes& B) { StoreLE32(B.data() + 0x98 + 36, 3); }, "not a power of two"},
        {"file alignment 256 MiB", [](Bytes& B) { StoreLE32(B.data() + 0x98 + 36, 0x10000000); }, "larger than 64 KiB"},
        {"section data past the end", [](Bytes& B) { StoreLE32(B.data() + 0x178 + 16, 0x400); },
         "raw data leaves the file"},
        {"section table past the end", [](Bytes& B) { StoreLE16(B.data() + 0x86, 30); },
         "the section table leaves the file"},
        {"no room for a section header", [](Bytes& B) { StoreLE32(B.data() + 0x98 + 60, 0x1A0); },
         "no room for another"},
        {"the room is in use", [](Bytes& B) { B[0x1A0] = '.'; }, "is in use"},
        {"too few directories", [](Bytes& B) { StoreLE32(B.data() + 0x98 + 92, 2); }, "no resource directory slot"},
        {"a huge section alignment",
         [](Bytes& B) {
             // A section alignment of 0x80000000 with a section already at that RVA means the next
             // section would need 0x80000000 + 0x80000000, past 32 bits.
             StoreLE32(B.data() + 0x98 + 32, 0x80000000u);
             StoreLE32(B.data() + 0x178 + 12, 0x80000000u);
         },
         "too large"},
    };
    for (const auto& C : Cases) {
        Bytes Image = SmallImage();
        C.Damage(Image);
        // Before is taken after the damage, so the comparison shows that ReplaceResources itself
        // wrote nothing.
        const Bytes Before = Image;
        std::string Problem;
        EXPECT_FALSE(pe_edit::ReplaceResources(
            Image, {Data(pe::ResourceId::Number(10), pe::ResourceId::Number(1), 0, "x")}, &Problem))
            << C.What;
        EXPECT_NE(Problem.find(C.Problem), std::string::npos) << C.What << ": " << Problem;
        EXPECT_EQ(Image, Before) << C.What << ": a refused image stays as it was";
    }
}

TEST(PeFile, ResourceTreesThatLoopOrLeaveAreRefused) {
    Bytes Image = SmallImage();
    std::string Problem;
    // The tree starts at file offset 0x400 with a 16-byte root header whose two entry counts sit
    // at 0x40C. The single entry's name or ID is at 0x410 and its offset at 0x414. A set high bit
    // marks a subdirectory or a string name, and offsets count from the section's start.
    ASSERT_TRUE(pe_edit::ReplaceResources(Image, {Data(pe::ResourceId::Number(10), pe::ResourceId::Number(1), 0, "x")},
                                          &Problem));
    // The root has one entry at 0x410; its subdirectory offset is at 0x414.
    struct Case {
        const char* What;
        uint32_t At, Value;
        const char* Problem;
    } Cases[] = {
        {"a subdirectory that is the root", 0x414, 0x80000000u, "appears twice"},
        {"a subdirectory past the section", 0x414, 0x80100000u, "leaves the section"},
        {"data where a directory belongs", 0x414, 0x00000010u, "not three levels deep"},
        {"a name past the section", 0x410, 0x80100000u, "a resource name leaves the section"},
        {"more entries than the section holds", 0x40C, 0x0000FFFFu, "entries leave the section"},
    };
    for (const auto& C : Cases) {
        // Each case damages a fresh copy. The layout still reads, so the failure comes from
        // ReadResources alone; 0x80000000 points a subdirectory back at offset 0, the root.
        Bytes Damaged = Image;
        StoreLE32(Damaged.data() + C.At, C.Value);
        pe::FileLayout Layout;
        std::vector<pe::Resource> Resources;
        ASSERT_TRUE(pe::ReadFileLayout(Damaged, &Layout, &Problem));
        EXPECT_FALSE(pe::ReadResources(Damaged, Layout, &Resources, &Problem)) << C.What;
        EXPECT_NE(Problem.find(C.Problem), std::string::npos) << C.What << ": " << Problem;
    }
}

TEST(PeFile, ChecksumFoldsWordsAndAddsTheLength) {
    // Two words 0xFFFF and 0x0002 fold to 0x0002, plus 4 bytes of length;
    // the field at offset 4 is left out, fed in pieces of any size.
    const Bytes Input = {0xFF, 0xFF, 0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
    // Splitting after 3 bytes cuts a 16-bit word in half, so Pieces must carry the odd byte into
    // the next Add to match Whole.
    pe_edit::Checksum Whole(4), Pieces(4);
    Whole.Add(Input);
    Pieces.Add(std::span(Input).first(3));
    Pieces.Add(std::span(Input).subspan(3));
    EXPECT_EQ(Whole.Finish(), 0x0002u + 8);
    EXPECT_EQ(Pieces.Finish(), Whole.Finish());
}

TEST(VersionResource, StringsAreRewrittenAndAddedInEveryTable) {
    // The root value is a 52-byte VS_FIXEDFILEINFO that starts with its signature; the tree has
    // two string tables and a translation list.
    VersionBlock Root{u"VS_VERSION_INFO", 0, Bytes(52, 0), {}};
    StoreLE32(Root.Value.data(), 0xFEEF04BDu);
    // Offsets 16 and 20 are the product version's MS and LS parts: 0x00090000 and 0x001C0001 read
    // as 9.0.28.1.
    StoreLE32(Root.Value.data() + 16, 0x0009'0000u);
    StoreLE32(Root.Value.data() + 20, 0x001C'0001u);
    VersionBlock Tables{u"StringFileInfo", 1, {}, {{u"040904b0", 1, {}, {}}, {u"040704b0", 1, {}, {}}}};
    Root.Children = {Tables, {u"VarFileInfo", 1, {}, {{u"Translation", 0, {0x09, 0x04, 0xB0, 0x04}, {}}}}};
    // Setting ProductName twice must replace the value rather than add a key, which the
    // one-key-each check below relies on.
    ASSERT_TRUE(SetVersionString(Root, u"ProductName", u"Old"));
    ASSERT_TRUE(SetVersionString(Root, u"ProductName", u"K\u00E4talog \u20AC"));
    // The four-byte UTF-8 character becomes a UTF-16 surrogate pair and must survive the round
    // trip.
    ASSERT_TRUE(SetVersionString(Root, u"CompanyName", Utf16FromUtf8("\xF0\x9F\x93\x96 Books")));

    const Bytes Written = WriteVersionInfo(Root);
    ASSERT_FALSE(Written.empty());
    // The root block's first 16-bit field is its total length, which must equal the number of
    // bytes written.
    EXPECT_EQ(LoadLE16(Written.data() + 0), Written.size());
    VersionBlock Back;
    ASSERT_TRUE(ReadVersionInfo(Written, &Back));
    // Writing what was read must reproduce the same bytes, so reading loses nothing.
    EXPECT_EQ(WriteVersionInfo(Back), Written);
    std::u16string Value;
    ASSERT_TRUE(VersionString(Back, u"ProductName", &Value));
    EXPECT_EQ(Value, u"K\u00E4talog \u20AC");
    ASSERT_TRUE(VersionString(Back, u"CompanyName", &Value));
    EXPECT_EQ(Utf8FromUtf16(Value), "\xF0\x9F\x93\x96 Books");
    // Both string tables got ProductName and CompanyName.
    for (const auto& Table : Back.Children[0].Children) EXPECT_EQ(Table.Children.size(), 2u) << "one key each";
    FourPartVersion Product;
    ASSERT_TRUE(ProductVersion(Back, &Product));
    EXPECT_EQ(Product.Text(), "9.0.28.1");
    EXPECT_FALSE(Product < (FourPartVersion{{9, 0, 28, 0}}));

    // 70000 bytes cannot fit a 16-bit length, so writing returns an empty result.
    EXPECT_TRUE(WriteVersionInfo({u"VS_VERSION_INFO", 1, Bytes(70000, 'x'), {}}).empty()) << "lengths are 16-bit";
    VersionBlock NoStrings{u"VS_VERSION_INFO", 0, {}, {}};
    // Without a StringFileInfo block there is no table to put the string in.
    EXPECT_FALSE(SetVersionString(NoStrings, u"ProductName", u"x"));
    // 0x40 claims 64 bytes in a 6-byte buffer.
    EXPECT_FALSE(ReadVersionInfo(Bytes{0x40, 0, 0, 0, 0, 0}, &Back)) << "a length beyond the bytes";
}

TEST(IconFile, ImagesAreCheckedAndReplaceTheMainGroup) {
    // Every entry gets the same Size and Offset, with width 16 << I, and Data is appended once.
    // The data starts at 22 (6 + 16) for one entry and at 38 for two, so both bitmaps of the first
    // case share one DIB.
    auto Icon = [](uint16_t Count, uint32_t Size, uint32_t Offset, Bytes Data) {
        Bytes File(6 + 16 * Count, 0);
        File.reserve(File.size() + Data.size());
        StoreLE16(File.data() + 2, 1);
        StoreLE16(File.data() + 4, Count);
        for (uint16_t I = 0; I < Count; ++I) {
            File[6 + 16 * I] = static_cast<uint8_t>(16 << I);
            StoreLE32(File.data() + 6 + 16 * I + 8, Size);
            StoreLE32(File.data() + 6 + 16 * I + 12, Offset);
        }
        File.insert(File.end(), Data.begin(), Data.end());
        return File;
    };
    Bytes Dib(40, 0);
    Dib[0] = 40;
    // A PNG is recognised by its 8-byte signature; the ninth byte makes the image match the stated
    // size of 9.
    const Bytes Png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0};
    struct Case {
        const char* What;
        Bytes File;
        const char* Problem;  // nullptr: read
    } Cases[] = {
        {"two bitmaps", Icon(2, 40, 38, Dib), nullptr},
        {"a PNG", Icon(1, 9, 22, Png), nullptr},
        {"a cursor file",
         [&] {
             auto F = Icon(1, 40, 22, Dib);
             F[2] = 2;
             return F;
         }(),
         "not an icon file"},
        {"no image", Icon(0, 0, 0, {}), "holds no image"},
        {"an image past the end", Icon(1, 41, 22, Dib), "lies outside it"},
        {"neither bitmap nor PNG", Icon(1, 40, 22, Bytes(40, 7)), "neither a bitmap nor a PNG"},
        {"a directory cut short", Bytes{0, 0, 1, 0, 3, 0, 16}, "cut short"},
    };
    for (const auto& C : Cases) {
        std::vector<IconImage> Images;
        std::string Problem;
        EXPECT_EQ(ReadIconFile(C.File, &Images, &Problem), C.Problem == nullptr) << C.What;
        if (C.Problem) {
            EXPECT_NE(Problem.find(C.Problem), std::string::npos) << C.What << ": " << Problem;
        }
    }

    // A player with two groups sharing icon 2: the first group's own icon 1 goes, icon 2 stays.
    using pe::ResourceId;
    // Builds a 6-byte group header followed by 14-byte entries in which only the icon ID at +12 is
    // set.
    auto Group = [](std::vector<uint16_t> Ids) {
        Bytes G(6, 0);
        StoreLE16(G.data() + 2, 1);
        StoreLE16(G.data() + 4, static_cast<uint16_t>(Ids.size()));
        for (uint16_t Id : Ids) {
            Bytes Entry(14, 0);
            StoreLE16(Entry.data() + 12, Id);
            G.insert(G.end(), Entry.begin(), Entry.end());
        }
        return G;
    };
    // Group MAIN lists icons 1 and 2, and group 7 shares icon 2, so only icon 1 is used by MAIN
    // alone.
    std::vector<pe::Resource> Resources = {
        {ResourceId::Number(pe::kTypeGroupIcon), ResourceId::Text(u"MAIN"), 1033, 0, Group({1, 2})},
        {ResourceId::Number(pe::kTypeGroupIcon), ResourceId::Number(7), 1033, 0, Group({2})},
        {ResourceId::Number(pe::kTypeIcon), ResourceId::Number(1), 1033, 0, {1}},
        {ResourceId::Number(pe::kTypeIcon), ResourceId::Number(2), 1033, 0, {2}},
    };
    std::vector<IconImage> Images(3);
    // Three new images with the distinct bytes 10, 11 and 12.
    for (size_t I = 0; I < Images.size(); ++I) Images[I].Data = Bytes(3, static_cast<uint8_t>(10 + I));
    ASSERT_TRUE(ReplaceMainIcon(Resources, Images));
    std::vector<uint16_t> Icons;
    for (const auto& R : Resources) {
        if (R.Type == ResourceId::Number(pe::kTypeIcon)) Icons.push_back(R.Name.Id);
    }
    // The new images get IDs 1, 3 and 4, the lowest IDs not held by the kept icon 2.
    EXPECT_EQ(Icons, (std::vector<uint16_t>{1, 2, 3, 4}));
    std::vector<const pe::Resource*> Groups;
    for (const auto& R : Resources) {
        if (R.Type == ResourceId::Number(pe::kTypeGroupIcon)) Groups.push_back(&R);
    }
    ASSERT_EQ(Groups.size(), 2u);
    EXPECT_EQ(Groups[0]->Name, ResourceId::Text(u"MAIN")) << "the group keeps its name";
    EXPECT_EQ(Groups[0]->Language, 1033);
    EXPECT_EQ(GroupIconIds(Groups[0]->Data), (std::vector<uint16_t>{1, 3, 4}));
    EXPECT_EQ(GroupIconIds(Groups[1]->Data), (std::vector<uint16_t>{2}));
}

// A signature is cut off only when its certificate table trails everything
// else; a table that starts in the headers or in a section's data, or that
// does not end the file, is refused and the file left as it was.
TEST(PeFile, StrippingASignatureCutsOnlyATrailingTable) {
    struct Case {
        const char* What;
        uint32_t TableOffset;
        uint32_t TableSize;
        size_t FileSize;
        pe_edit::StripResult Result;
        const char* Problem;
    };
    const Case Cases[] = {
        {"no table", 0, 0, 0x400, pe_edit::StripResult::Unsigned, nullptr},
        {"a table after the last section", 0x400, 0x80, 0x480, pe_edit::StripResult::Stripped, nullptr},
        {"a table that starts in the headers", 0x10, 0x3F0, 0x400, pe_edit::StripResult::Refused, "inside the headers"},
        {"a table that starts in a section's data", 0x300, 0x100, 0x400, pe_edit::StripResult::Refused,
         "a section's data"},
        {"a table that does not end the file", 0x400, 0x40, 0x480, pe_edit::StripResult::Refused, "does not end"},
        {"a table past the file (a signed catalog's image)", 0x600, 0x80, 0x400, pe_edit::StripResult::Stripped,
         nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Bytes Image = SmallImage();
        // Any bytes beyond SmallImage's own are filled with 0xCC.
        Image.resize(C.FileSize, 0xCC);
        // Data directory 4 is the security directory; unlike the other slots, its first field is a
        // file offset, not an RVA.
        const size_t Slot = 0xF8 + 8 * pe::kSecurityDirectory;
        StoreLE32(Image.data() + Slot, C.TableOffset);
        StoreLE32(Image.data() + Slot + 4, C.TableSize);
        const Bytes Before = Image;
        pe::FileLayout Layout;
        std::string Problem;
        ASSERT_TRUE(pe::ReadFileLayout(Image, &Layout, &Problem)) << Problem;
        EXPECT_EQ(pe_edit::StripCertificateTable(Image, Layout, &Problem), C.Result);
        if (C.Result == pe_edit::StripResult::Stripped) {
            // A stripped file is cut at the table's offset, or keeps its size when the table
            // starts past the end as in the last case; both slot fields become zero.
            EXPECT_EQ(Image.size(), std::min<size_t>(C.TableOffset, C.FileSize));
            EXPECT_EQ(LoadLE32(Image.data() + Slot), 0u);
            EXPECT_EQ(LoadLE32(Image.data() + Slot + 4), 0u);
        } else {
            EXPECT_EQ(Image, Before) << "nothing is written around a refused table";
        }
        if (C.Problem) {
            EXPECT_NE(Problem.find(C.Problem), std::string::npos) << Problem;
        }
    }
}

}  // namespace
}  // namespace tessaly::pack
