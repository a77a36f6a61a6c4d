#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "package/format.h"

namespace tessaly::package {
namespace {

TEST(PackageFormat, LocateDirectoryUses64BitArithmetic) {
    struct Case {
        uint64_t fileSize;
        uint32_t count;
        bool fits;
        uint64_t offset;
    } cases[] = {
        {13, 0, true, 0},
        {12, 0, false, 0},
        {73, 1, true, 0},
        {72, 1, false, 0},
        {1000, 71582789, false, 0},  // 71,582,789 x 60 is 44 modulo 2^32
        {0xFFFFFFFFull, 0xFFFFFFFFu, false, 0},
        {2013, 2, true, 1880},
    };
    for (const auto& c : cases) {
        uint64_t offset = 12345;
        EXPECT_EQ(LocateDirectory(c.fileSize, c.count, &offset), c.fits) << c.fileSize << "/" << c.count;
        if (c.fits) {
            EXPECT_EQ(offset, c.offset);
        }
    }
}

TEST(PackageFormat, EncodedPackageParsesBack) {
    std::vector<uint8_t> file(100, 0xAA);
    std::vector<Entry> entries = {{"Page1.swf", 100, 0}, {std::string(51, 'x'), 100, 0}};
    for (const auto& e : entries) {
        auto bytes = EncodeEntry(e);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    auto footer = EncodeFooter(2, 100);
    file.insert(file.end(), footer.begin(), footer.end());

    Footer parsedFooter;
    std::vector<Entry> parsed;
    ASSERT_EQ(ParsePackage(file, &parsedFooter, &parsed), Status::Ok);
    EXPECT_EQ(parsedFooter.Version, 1);
    EXPECT_EQ(parsedFooter.DataStart, 100u);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].Name, "Page1.swf");
    EXPECT_EQ(parsed[1].Name, std::string(51, 'x'));
}

TEST(PackageFormat, FooterIsJudgedByItsMagicAndVersion) {
    auto footer = EncodeFooter(0, 0, 3);
    std::vector<uint8_t> file(footer.begin(), footer.end());
    Footer parsed;
    std::vector<Entry> entries;
    EXPECT_EQ(ParsePackage(file, &parsed, &entries), Status::UnsupportedVersion);
    file[2] = 'd';
    EXPECT_EQ(ParsePackage(file, &parsed, &entries), Status::Corrupt);
    EXPECT_EQ(ParsePackage(std::span<const uint8_t>(file).first(12), &parsed, &entries), Status::Corrupt);
}

// The smallest file that names a certificate table: DOS header, "PE\0\0", a
// file header and an optional header of the given magic with 16 directories.
struct ImageHead {
    uint16_t Magic = 0x10B;
    uint32_t DirectoryCount = 16;
    uint16_t OptionalSize = 224;
};

void Put32(std::vector<uint8_t>& File, size_t At, uint32_t Value) {
    for (int i = 0; i < 4; ++i) File[At + i] = static_cast<uint8_t>(Value >> (8 * i));
}

std::vector<uint8_t> Headers(const ImageHead& Head) {
    std::vector<uint8_t> file(512, 0);
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 0x3C, 64);
    std::memcpy(file.data() + 64, "PE\0\0", 4);
    file[64 + 4 + 16] = static_cast<uint8_t>(Head.OptionalSize);
    file[64 + 4 + 17] = static_cast<uint8_t>(Head.OptionalSize >> 8);
    const size_t optional = 64 + 24;
    file[optional] = static_cast<uint8_t>(Head.Magic);
    file[optional + 1] = static_cast<uint8_t>(Head.Magic >> 8);
    Put32(file, optional + (Head.Magic == 0x20B ? 108 : 92), Head.DirectoryCount);
    return file;
}

// Headers, one stored file and a package, Padding zero bytes, and a
// certificate table of TableSize bytes named by the headers as starting at
// TableOffset (where it really starts unless told otherwise).
struct SignedLayout {
    ImageHead Head;
    size_t Padding = 0;
    uint32_t TableSize = 40;
    int64_t TableShift = 0;  // added to the offset written in the headers
    uint32_t DataStart = 512;
    bool TailMagic = false;  // the table's last 13 bytes begin with "VBD"
};

std::vector<uint8_t> Signed(const SignedLayout& Layout, size_t* PackageEnd = nullptr) {
    std::vector<uint8_t> file = Headers(Layout.Head);
    const std::string data = "stored bytes";
    file.insert(file.end(), data.begin(), data.end());
    auto entry = EncodeEntry({"Page1.swf", 512, static_cast<uint32_t>(data.size())});
    file.insert(file.end(), entry.begin(), entry.end());
    auto footer = EncodeFooter(1, Layout.DataStart);
    file.insert(file.end(), footer.begin(), footer.end());
    if (PackageEnd) *PackageEnd = file.size();
    file.resize(file.size() + Layout.Padding, 0);
    const size_t table = file.size();
    file.resize(file.size() + Layout.TableSize, 0x5A);
    if (Layout.TailMagic) std::memcpy(file.data() + file.size() - kFooterSize, "VBD", 3);
    const size_t security = 64 + 24 + (Layout.Head.Magic == 0x20B ? 112 : 96) + 4 * 8;
    Put32(file, security, static_cast<uint32_t>(static_cast<int64_t>(table) + Layout.TableShift));
    Put32(file, security + 4, Layout.TableSize);
    return file;
}

uint64_t EndOf(const std::vector<uint8_t>& File) {
    return LocatePackageEnd(File.size(), [&](uint64_t Offset, std::span<uint8_t> Out) {
        if (Offset > File.size() || Out.size() > File.size() - Offset) return false;
        std::memcpy(Out.data(), File.data() + Offset, Out.size());
        return true;
    });
}

TEST(PackageFormat, PackageOfASignedImageLiesBeforeItsCertificateTable) {
    struct Case {
        const char* what;
        std::function<void(SignedLayout&)> change;
        bool found;  // before the table; otherwise the file's end is taken, as for any file
    } cases[] = {
        {"no padding", [](SignedLayout&) {}, true},
        {"7 bytes of padding", [](SignedLayout& l) { l.Padding = 7; }, true},
        {"3 bytes of padding after a data start with zero high bytes",
         [](SignedLayout& l) {
             l.Padding = 3;
             l.DataStart = 0x200;
         },
         true},
        {"PE32+ headers", [](SignedLayout& l) { l.Head.Magic = 0x20B; }, true},
        {"8 bytes of padding are more than alignment leaves", [](SignedLayout& l) { l.Padding = 8; }, false},
        {"a table that does not end the file", [](SignedLayout& l) { l.TableShift = -1; }, false},
        {"a table too small for a certificate header", [](SignedLayout& l) { l.TableSize = 7; }, false},
        {"no security directory", [](SignedLayout& l) { l.Head.DirectoryCount = 4; }, false},
        {"an optional header too short for it", [](SignedLayout& l) { l.Head.OptionalSize = 96 + 32; }, false},
        {"an unknown optional header", [](SignedLayout& l) { l.Head.Magic = 0x107; }, false},
        {"a table whose last bytes start like a footer", [](SignedLayout& l) { l.TailMagic = true; }, false},
    };
    for (const auto& c : cases) {
        SignedLayout layout;
        c.change(layout);
        size_t packageEnd = 0;
        const auto file = Signed(layout, &packageEnd);
        EXPECT_EQ(EndOf(file), c.found ? packageEnd : file.size()) << c.what;
        Footer footer;
        std::vector<Entry> entries;
        EXPECT_EQ(ParsePackage(file, &footer, &entries) == Status::Ok, c.found) << c.what;
        if (c.found) {
            ASSERT_EQ(entries.size(), 1u) << c.what;
            EXPECT_EQ(entries[0].Name, "Page1.swf");
            EXPECT_EQ(footer.DataStart, layout.DataStart);
        }
    }
}

TEST(PackageFormat, PaddingBeforeTheTableMustBeZero) {
    SignedLayout layout;
    layout.Padding = 4;
    size_t packageEnd = 0;
    auto file = Signed(layout, &packageEnd);
    file[packageEnd + 1] = 1;
    EXPECT_EQ(EndOf(file), file.size());
}

TEST(PackageFormat, UnsignedFilesEndTheirPackageAtTheirEnd) {
    // An image without a table, and a file whose tail happens to start with "MZ".
    auto image = Headers({});
    auto footer = EncodeFooter(0, 512);
    image.insert(image.end(), footer.begin(), footer.end());
    EXPECT_EQ(EndOf(image), image.size());
    std::vector<uint8_t> short_ = {'M', 'Z', 0, 0};
    EXPECT_EQ(EndOf(short_), short_.size());
    EXPECT_EQ(EndOf({}), 0u);
}

}  // namespace
}  // namespace tessaly::package
