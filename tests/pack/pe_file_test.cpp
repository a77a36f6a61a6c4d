// The PE editor on small images made here: where the resources go, what is
// refused, the directory order, the version resource and icon files.
#include <gtest/gtest.h>

#include <functional>

#include "icon_file.h"
#include "pe_file.h"
#include "version_info.h"

namespace tessaly::pack {
namespace {

using Bytes = std::vector<uint8_t>;

// Headers in 0x200 bytes (NT headers at 0x80, the section table at 0x178)
// and one section at RVA 0x1000, raw at 0x200, of 0x200 bytes.
Bytes SmallImage() {
    Bytes image(0x400, 0);
    image[0] = 'M';
    image[1] = 'Z';
    pe::Write32(image, 0x3C, 0x80);
    std::copy_n("PE\0\0", 4, image.begin() + 0x80);
    pe::Write16(image, 0x84, pe::kMachineI386);
    pe::Write16(image, 0x86, 1);
    pe::Write16(image, 0x94, 224);
    pe::Write16(image, 0x96, 0x0102);
    const size_t optional = 0x98;
    pe::Write16(image, optional, pe::kMagicPe32);
    pe::Write32(image, optional + 32, 0x1000);  // section alignment
    pe::Write32(image, optional + 36, 0x200);   // file alignment
    pe::Write32(image, optional + 56, 0x2000);  // SizeOfImage
    pe::Write32(image, optional + 60, 0x200);   // SizeOfHeaders
    pe::Write32(image, optional + 92, 16);
    std::copy_n(".text\0\0", 8, image.begin() + 0x178);
    pe::Write32(image, 0x178 + 8, 0x200);
    pe::Write32(image, 0x178 + 12, 0x1000);
    pe::Write32(image, 0x178 + 16, 0x200);
    pe::Write32(image, 0x178 + 20, 0x200);
    return image;
}

pe::Resource Data(pe::ResourceId Type, pe::ResourceId Name, uint16_t Language, std::string Text) {
    return {std::move(Type), std::move(Name), Language, 0, Bytes(Text.begin(), Text.end())};
}

std::vector<pe::Resource> ReadBack(const Bytes& Image) {
    pe::Layout layout;
    std::string problem;
    std::vector<pe::Resource> resources;
    EXPECT_TRUE(pe::ReadLayout(Image, &layout, &problem)) << problem;
    EXPECT_TRUE(pe::ReadResources(Image, layout, &resources, &problem)) << problem;
    return resources;
}

TEST(PeFile, ResourcesGoToANewSectionAndThenGrowInPlace) {
    using pe::ResourceId;
    Bytes image = SmallImage();
    std::string problem;
    const std::vector<pe::Resource> resources = {
        Data(ResourceId::Number(5), ResourceId::Number(1), 0, "five"),
        Data(ResourceId::Text(u"ZED"), ResourceId::Number(1), 0, "zed"),
        Data(ResourceId::Number(2), ResourceId::Text(u"b"), 1033, "two b"),
        Data(ResourceId::Number(2), ResourceId::Text(u"A"), 1033, "two A"),
        Data(ResourceId::Text(u"abc"), ResourceId::Number(9), 7, "abc"),
        Data(ResourceId::Number(2), ResourceId::Number(3), 1031, "two 3 German"),
        Data(ResourceId::Number(2), ResourceId::Number(3), 1033, "two 3 English"),
    };
    ASSERT_TRUE(pe::ReplaceResources(image, resources, &problem)) << problem;
    pe::Layout layout;
    ASSERT_TRUE(pe::ReadLayout(image, &layout, &problem));
    ASSERT_EQ(layout.Sections.size(), 2u);
    EXPECT_EQ(layout.Sections[1].VirtualAddress, 0x2000u);
    EXPECT_EQ(layout.Sections[1].PointerToRawData, 0x400u);
    EXPECT_EQ(layout.SizeOfImage, 0x3000u);
    EXPECT_EQ(layout.DirectoryAt(image, pe::kResourceDirectory).Rva, 0x2000u);

    // Directory order: names by their upper-case letters before numbers by value.
    std::vector<std::string> order;
    for (const auto& r : ReadBack(image)) order.emplace_back(r.Data.begin(), r.Data.end());
    EXPECT_EQ(order,
              (std::vector<std::string>{"abc", "zed", "two A", "two b", "two 3 German", "two 3 English", "five"}));

    // Now the resources are the last section at the file's end: they are rewritten there.
    std::vector<pe::Resource> fewer = {Data(ResourceId::Number(16), ResourceId::Number(1), 0, std::string(5000, 'v'))};
    ASSERT_TRUE(pe::ReplaceResources(image, fewer, &problem)) << problem;
    ASSERT_TRUE(pe::ReadLayout(image, &layout, &problem));
    EXPECT_EQ(layout.Sections.size(), 2u);
    EXPECT_EQ(layout.SizeOfImage, 0x4000u) << "5000 bytes and the tree take two pages";
    EXPECT_EQ(image.size(), 0x400u + 0x1400u);
    const auto back = ReadBack(image);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Data, fewer[0].Data);
}

TEST(PeFile, RefusesWhatCannotBeRewrittenSafely) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* problem;
    } cases[] = {
        {"no MZ", [](Bytes& b) { b[0] = 'X'; }, "not a PE file (no \"MZ\")"},
        {"no PE signature", [](Bytes& b) { b[0x81] = 'X'; }, "no \"PE\" signature"},
        {"NT headers past the end", [](Bytes& b) { pe::Write32(b, 0x3C, 0x3F0); }, "no \"PE\" signature"},
        {"PE32+ too short", [](Bytes& b) { pe::Write16(b, 0x98, pe::kMagicPe32Plus), pe::Write16(b, 0x94, 100); },
         "the optional header is too short"},
        {"an unknown optional header", [](Bytes& b) { pe::Write16(b, 0x98, 0x107); }, "neither PE32 nor PE32+"},
        {"too many directories", [](Bytes& b) { pe::Write32(b, 0x98 + 92, 17); }, "leave the optional header"},
        {"file alignment 3", [](Bytes& b) { pe::Write32(b, 0x98 + 36, 3); }, "not a power of two"},
        {"file alignment 256 MiB", [](Bytes& b) { pe::Write32(b, 0x98 + 36, 0x10000000); }, "larger than 64 KiB"},
        {"section data past the end", [](Bytes& b) { pe::Write32(b, 0x178 + 16, 0x400); }, "raw data leaves the file"},
        {"section table past the end", [](Bytes& b) { pe::Write16(b, 0x86, 30); }, "the section table leaves the file"},
        {"no room for a section header", [](Bytes& b) { pe::Write32(b, 0x98 + 60, 0x1A0); }, "no room for another"},
        {"the room is in use", [](Bytes& b) { b[0x1A0] = '.'; }, "is in use"},
        {"too few directories", [](Bytes& b) { pe::Write32(b, 0x98 + 92, 2); }, "no resource directory slot"},
        {"a huge section alignment",
         [](Bytes& b) {
             pe::Write32(b, 0x98 + 32, 0x80000000u);
             pe::Write32(b, 0x178 + 12, 0x80000000u);
         },
         "too large"},
    };
    for (const auto& c : cases) {
        Bytes image = SmallImage();
        c.damage(image);
        const Bytes before = image;
        std::string problem;
        EXPECT_FALSE(pe::ReplaceResources(image, {Data(pe::ResourceId::Number(10), pe::ResourceId::Number(1), 0, "x")},
                                          &problem))
            << c.what;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
        EXPECT_EQ(image, before) << c.what << ": a refused image stays as it was";
    }
}

TEST(PeFile, ResourceTreesThatLoopOrLeaveAreRefused) {
    Bytes image = SmallImage();
    std::string problem;
    ASSERT_TRUE(
        pe::ReplaceResources(image, {Data(pe::ResourceId::Number(10), pe::ResourceId::Number(1), 0, "x")}, &problem));
    // The root has one entry at 0x410; its subdirectory offset is at 0x414.
    struct Case {
        const char* what;
        uint32_t at, value;
        const char* problem;
    } cases[] = {
        {"a subdirectory that is the root", 0x414, 0x80000000u, "appears twice"},
        {"a subdirectory past the section", 0x414, 0x80100000u, "leaves the section"},
        {"data where a directory belongs", 0x414, 0x00000010u, "not three levels deep"},
        {"a name past the section", 0x410, 0x80100000u, "a resource name leaves the section"},
        {"more entries than the section holds", 0x40C, 0x0000FFFFu, "entries leave the section"},
    };
    for (const auto& c : cases) {
        Bytes damaged = image;
        pe::Write32(damaged, c.at, c.value);
        pe::Layout layout;
        std::vector<pe::Resource> resources;
        ASSERT_TRUE(pe::ReadLayout(damaged, &layout, &problem));
        EXPECT_FALSE(pe::ReadResources(damaged, layout, &resources, &problem)) << c.what;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
}

TEST(PeFile, ChecksumFoldsWordsAndAddsTheLength) {
    // Two words 0xFFFF and 0x0002 fold to 0x0002, plus 4 bytes of length;
    // the field at offset 4 is left out, fed in pieces of any size.
    const Bytes bytes = {0xFF, 0xFF, 0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
    pe::Checksum whole(4), pieces(4);
    whole.Add(bytes);
    pieces.Add(std::span(bytes).first(3));
    pieces.Add(std::span(bytes).subspan(3));
    EXPECT_EQ(whole.Finish(), 0x0002u + 8);
    EXPECT_EQ(pieces.Finish(), whole.Finish());
}

TEST(VersionResource, StringsAreRewrittenAndAddedInEveryTable) {
    VersionBlock root{u"VS_VERSION_INFO", 0, Bytes(52, 0), {}};
    pe::Write32(root.Value, 0, 0xFEEF04BDu);
    pe::Write32(root.Value, 16, 0x0009'0000u);
    pe::Write32(root.Value, 20, 0x001C'0001u);
    VersionBlock tables{u"StringFileInfo", 1, {}, {{u"040904b0", 1, {}, {}}, {u"040704b0", 1, {}, {}}}};
    root.Children = {tables, {u"VarFileInfo", 1, {}, {{u"Translation", 0, {0x09, 0x04, 0xB0, 0x04}, {}}}}};
    ASSERT_TRUE(SetVersionString(root, u"ProductName", u"Old"));
    ASSERT_TRUE(SetVersionString(root, u"ProductName", u"K\u00E4talog \u20AC"));
    ASSERT_TRUE(SetVersionString(root, u"CompanyName", Utf16FromUtf8("\xF0\x9F\x93\x96 Books")));

    const Bytes written = WriteVersionInfo(root);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(pe::Read16(written, 0), written.size());
    VersionBlock back;
    ASSERT_TRUE(ReadVersionInfo(written, &back));
    EXPECT_EQ(WriteVersionInfo(back), written);
    std::u16string value;
    ASSERT_TRUE(VersionString(back, u"ProductName", &value));
    EXPECT_EQ(value, u"K\u00E4talog \u20AC");
    ASSERT_TRUE(VersionString(back, u"CompanyName", &value));
    EXPECT_EQ(Utf8FromUtf16(value), "\xF0\x9F\x93\x96 Books");
    for (const auto& table : back.Children[0].Children) EXPECT_EQ(table.Children.size(), 2u) << "one key each";
    FourPartVersion product;
    ASSERT_TRUE(ProductVersion(back, &product));
    EXPECT_EQ(product.Text(), "9.0.28.1");
    EXPECT_FALSE(product < (FourPartVersion{{9, 0, 28, 0}}));

    EXPECT_TRUE(WriteVersionInfo({u"VS_VERSION_INFO", 1, Bytes(70000, 'x'), {}}).empty()) << "lengths are 16-bit";
    VersionBlock noStrings{u"VS_VERSION_INFO", 0, {}, {}};
    EXPECT_FALSE(SetVersionString(noStrings, u"ProductName", u"x"));
    EXPECT_FALSE(ReadVersionInfo(Bytes{0x40, 0, 0, 0, 0, 0}, &back)) << "a length beyond the bytes";
}

TEST(IconFile, ImagesAreCheckedAndReplaceTheMainGroup) {
    auto icon = [](uint16_t Count, uint32_t Size, uint32_t Offset, Bytes Data) {
        Bytes file(6 + 16 * Count, 0);
        pe::Write16(file, 2, 1);
        pe::Write16(file, 4, Count);
        for (uint16_t i = 0; i < Count; ++i) {
            file[6 + 16 * i] = static_cast<uint8_t>(16 << i);
            pe::Write32(file, 6 + 16 * i + 8, Size);
            pe::Write32(file, 6 + 16 * i + 12, Offset);
        }
        file.insert(file.end(), Data.begin(), Data.end());
        return file;
    };
    Bytes dib(40, 0);
    dib[0] = 40;
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0};
    struct Case {
        const char* what;
        Bytes file;
        const char* problem;  // nullptr: read
    } cases[] = {
        {"two bitmaps", icon(2, 40, 38, dib), nullptr},
        {"a PNG", icon(1, 9, 22, png), nullptr},
        {"a cursor file",
         [&] {
             auto f = icon(1, 40, 22, dib);
             f[2] = 2;
             return f;
         }(),
         "not an icon file"},
        {"no image", icon(0, 0, 0, {}), "holds no image"},
        {"an image past the end", icon(1, 41, 22, dib), "lies outside it"},
        {"neither bitmap nor PNG", icon(1, 40, 22, Bytes(40, 7)), "neither a bitmap nor a PNG"},
        {"a directory cut short", Bytes{0, 0, 1, 0, 3, 0, 16}, "cut short"},
    };
    for (const auto& c : cases) {
        std::vector<IconImage> images;
        std::string problem;
        EXPECT_EQ(ReadIconFile(c.file, &images, &problem), c.problem == nullptr) << c.what;
        if (c.problem) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
        }
    }

    // A player with two groups sharing icon 2: the first group's own icon 1 goes, icon 2 stays.
    using pe::ResourceId;
    auto group = [](std::vector<uint16_t> Ids) {
        Bytes g(6, 0);
        pe::Write16(g, 2, 1);
        pe::Write16(g, 4, static_cast<uint16_t>(Ids.size()));
        for (uint16_t id : Ids) {
            Bytes entry(14, 0);
            pe::Write16(entry, 12, id);
            g.insert(g.end(), entry.begin(), entry.end());
        }
        return g;
    };
    std::vector<pe::Resource> resources = {
        {ResourceId::Number(pe::kTypeGroupIcon), ResourceId::Text(u"MAIN"), 1033, 0, group({1, 2})},
        {ResourceId::Number(pe::kTypeGroupIcon), ResourceId::Number(7), 1033, 0, group({2})},
        {ResourceId::Number(pe::kTypeIcon), ResourceId::Number(1), 1033, 0, {1}},
        {ResourceId::Number(pe::kTypeIcon), ResourceId::Number(2), 1033, 0, {2}},
    };
    std::vector<IconImage> images(3);
    for (size_t i = 0; i < images.size(); ++i) images[i].Data = Bytes(3, static_cast<uint8_t>(10 + i));
    ASSERT_TRUE(ReplaceMainIcon(resources, images));
    std::vector<uint16_t> icons;
    for (const auto& r : resources) {
        if (r.Type == ResourceId::Number(pe::kTypeIcon)) icons.push_back(r.Name.Id);
    }
    EXPECT_EQ(icons, (std::vector<uint16_t>{1, 2, 3, 4}));
    std::vector<const pe::Resource*> groups;
    for (const auto& r : resources) {
        if (r.Type == ResourceId::Number(pe::kTypeGroupIcon)) groups.push_back(&r);
    }
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->Name, ResourceId::Text(u"MAIN")) << "the group keeps its name";
    EXPECT_EQ(groups[0]->Language, 1033);
    EXPECT_EQ(GroupIconIds(groups[0]->Data), (std::vector<uint16_t>{1, 3, 4}));
    EXPECT_EQ(GroupIconIds(groups[1]->Data), (std::vector<uint16_t>{2}));
}

}  // namespace
}  // namespace tessaly::pack
