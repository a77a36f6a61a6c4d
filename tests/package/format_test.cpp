/*
 * Checks a package read from its end: a footer at the package's end gives the entry count and data
 * start, and fixed-size directory entries lie just before it. ReadPackage pulls bytes through a
 * ReadAtFunction and reports each failing step as its own Status, and LocateDirectory does its
 * size arithmetic in 64 bits. For signed Windows images, LocatePackageEnd puts the package's end
 * just before the certificate table named by the security directory. Headers and Signed build such
 * images in memory to show when that table is accepted and when the file's own end is used
 * instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/little_endian.h"
#include "package/format.h"

namespace tessaly::package {
namespace {

TEST(PackageFormat, LocateDirectoryUses64BitArithmetic) {
    struct Case {
        uint64_t FileSize;
        uint32_t Count;
        bool Fits;
        uint64_t Offset;
    } Cases[] = {
        {13, 0, true, 0},
        {12, 0, false, 0},
        {73, 1, true, 0},
        {72, 1, false, 0},
        {1000, 71582789, false, 0},  // 71,582,789 x 60 is 44 modulo 2^32
        {0xFFFFFFFFull, 0xFFFFFFFFu, false, 0},
        {2013, 2, true, 1880},
    };
    // By these cases the footer is 13 bytes and each entry 60: 73 bytes fit one entry and 72 do
    // not, and 2013 bytes with two entries put the directory at 2013 - 13 - 120 = 1880.
    for (const auto& C : Cases) {
        // Starts at a value no case expects, so a fit must write the offset; the offset is checked
        // only on a fit.
        uint64_t Offset = 12345;
        EXPECT_EQ(LocateDirectory(C.FileSize, C.Count, &Offset), C.Fits) << C.FileSize << "/" << C.Count;
        if (C.Fits) {
            EXPECT_EQ(Offset, C.Offset);
        }
    }
}

TEST(PackageFormat, EncodedPackageParsesBack) {
    // 100 bytes of stored data come first, so the directory starts at 100 and the footer is given
    // 100 as its data start.
    std::vector<uint8_t> File(100, 0xAA);
    std::vector<Entry> Entries = {{"Page1.swf", 100, 0}, {std::string(51, 'x'), 100, 0}};
    for (const auto& E : Entries) {
        auto Bytes = EncodeEntry(E);
        File.insert(File.end(), Bytes.begin(), Bytes.end());
    }
    auto FooterBytes = EncodeFooter(2, 100);
    File.insert(File.end(), FooterBytes.begin(), FooterBytes.end());

    Package Parsed;
    // The footer reports version 1 though none was passed, so EncodeFooter defaults to it, and End
    // covers the whole file.
    ASSERT_EQ(ReadPackage(File.size(), ReadFromMemory(File), &Parsed), Status::Ok);
    EXPECT_EQ(Parsed.Tail.Version, 1);
    EXPECT_EQ(Parsed.Tail.DataStart, 100u);
    EXPECT_EQ(Parsed.End, File.size());
    EXPECT_EQ(Parsed.DirectoryOffset, 100u);
    ASSERT_EQ(Parsed.Entries.size(), 2u);
    EXPECT_EQ(Parsed.Entries[0].Name, "Page1.swf");
    EXPECT_EQ(Parsed.Entries[1].Name, std::string(51, 'x'));
}

Status Read(std::span<const uint8_t> File) {
    Package Parsed;
    return ReadPackage(File.size(), ReadFromMemory(File), &Parsed);
}

TEST(PackageFormat, EachStepOfTheReadSaysWhyItStopped) {
    // The mark is checked before the version: with version 3 the read stops at UnsupportedVersion,
    // and once a byte of the mark is changed it stops at NotAFooter instead.
    auto FooterBytes = EncodeFooter(0, 0, 3);
    std::vector<uint8_t> File(FooterBytes.begin(), FooterBytes.end());
    EXPECT_EQ(Read(File), Status::UnsupportedVersion);
    File[2] = 'd';
    EXPECT_EQ(Read(File), Status::NotAFooter);
    // Twelve bytes are one short of a footer.
    EXPECT_EQ(Read(std::span<const uint8_t>(File).first(12)), Status::NoFooter);
    FooterBytes = EncodeFooter(1, 0);
    File.assign(FooterBytes.begin(), FooterBytes.end());
    // One entry is promised, but the file holds only the footer.
    EXPECT_EQ(Read(File), Status::DirectoryOutside);
    // An all-zero entry placed in front is enough for the read to succeed.
    File.insert(File.begin(), kEntrySize, 0);
    EXPECT_EQ(Read(File), Status::Ok);
    // A reader that cannot deliver the directory's bytes.
    Package Parsed;
    const ReadAtFunction Memory = ReadFromMemory(File);
    // The reader refuses only offset 0, where the directory starts, so the footer still reads and
    // the failure falls on the directory.
    EXPECT_EQ(ReadPackage(
                  File.size(),
                  [&](uint64_t Offset, std::span<uint8_t> Out) { return Offset != 0 && Memory(Offset, Out); }, &Parsed),
              Status::DirectoryUnreadable);
}

// The smallest file that names a certificate table: DOS header, "PE\0\0", a
// file header and an optional header of the given magic with 16 directories.
struct ImageHead {
    // 0x10B marks PE32 and 0x20B PE32+; 224 is the usual PE32 optional header size, and 16
    // directories reach the security entry.
    uint16_t Magic = 0x10B;
    uint32_t DirectoryCount = 16;
    uint16_t OptionalSize = 224;
};

void Put32(std::vector<uint8_t>& File, size_t At, uint32_t Value) { StoreLE32(File.data() + At, Value); }

std::vector<uint8_t> Headers(const ImageHead& Head) {
    // e_lfanew at 0x3C points to 64, the file header follows the 4-byte signature with
    // SizeOfOptionalHeader 16 bytes in, and the optional header starts at 88; its directory count
    // lies 92 bytes in for PE32 and 108 for PE32+.
    std::vector<uint8_t> File(512, 0);
    File[0] = 'M';
    File[1] = 'Z';
    Put32(File, 0x3C, 64);
    std::memcpy(File.data() + 64, "PE\0\0", 4);
    File[64 + 4 + 16] = static_cast<uint8_t>(Head.OptionalSize);
    File[64 + 4 + 17] = static_cast<uint8_t>(Head.OptionalSize >> 8);
    const size_t Optional = 64 + 24;
    File[Optional] = static_cast<uint8_t>(Head.Magic);
    File[Optional + 1] = static_cast<uint8_t>(Head.Magic >> 8);
    Put32(File, Optional + (Head.Magic == 0x20B ? 108 : 92), Head.DirectoryCount);
    return File;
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
    std::vector<uint8_t> File = Headers(Layout.Head);
    const std::string Data = "stored bytes";
    File.insert(File.end(), Data.begin(), Data.end());
    auto Entry = EncodeEntry({"Page1.swf", 512, static_cast<uint32_t>(Data.size())});
    File.insert(File.end(), Entry.begin(), Entry.end());
    auto FooterBytes = EncodeFooter(1, Layout.DataStart);
    File.insert(File.end(), FooterBytes.begin(), FooterBytes.end());
    if (PackageEnd) *PackageEnd = File.size();
    File.resize(File.size() + Layout.Padding, 0);
    const size_t Table = File.size();
    // The table is filled with 0x5A, so only the padding between footer and table is zero.
    File.resize(File.size() + Layout.TableSize, 0x5A);
    if (Layout.TailMagic) std::memcpy(File.data() + File.size() - kFooterSize, "VBD", 3);
    // The security directory is entry 4 of 8-byte entries after the directory count: 88 + 96 + 32
    // = 216 for PE32.
    const size_t Security = 64 + 24 + (Layout.Head.Magic == 0x20B ? 112 : 96) + 4 * 8;
    // TableShift lets a case write an offset where the table does not really start.
    Put32(File, Security, static_cast<uint32_t>(static_cast<int64_t>(Table) + Layout.TableShift));
    Put32(File, Security + 4, Layout.TableSize);
    return File;
}

uint64_t EndOf(const std::vector<uint8_t>& File) { return LocatePackageEnd(File.size(), ReadFromMemory(File)); }

TEST(PackageFormat, PackageOfASignedImageLiesBeforeItsCertificateTable) {
    struct Case {
        const char* What;
        std::function<void(SignedLayout&)> Change;
        bool Found;  // before the table; otherwise the file's end is taken, as for any file
    } Cases[] = {
        {"no padding", [](SignedLayout&) {}, true},
        {"7 bytes of padding", [](SignedLayout& L) { L.Padding = 7; }, true},
        {"3 bytes of padding after a data start with zero high bytes",
         [](SignedLayout& L) {
             L.Padding = 3;
             L.DataStart = 0x200;
         },
         true},
        {"PE32+ headers", [](SignedLayout& L) { L.Head.Magic = 0x20B; }, true},
        {"8 bytes of padding are more than alignment leaves", [](SignedLayout& L) { L.Padding = 8; }, false},
        {"a table that does not end the file", [](SignedLayout& L) { L.TableShift = -1; }, false},
        {"a table too small for a certificate header", [](SignedLayout& L) { L.TableSize = 7; }, false},
        {"no security directory", [](SignedLayout& L) { L.Head.DirectoryCount = 4; }, false},
        {"an optional header too short for it", [](SignedLayout& L) { L.Head.OptionalSize = 96 + 32; }, false},
        {"an unknown optional header", [](SignedLayout& L) { L.Head.Magic = 0x107; }, false},
        {"a table whose last bytes start like a footer", [](SignedLayout& L) { L.TailMagic = true; }, false},
    };
    for (const auto& C : Cases) {
        SignedLayout Layout;
        C.Change(Layout);
        size_t PackageEnd = 0;
        const auto File = Signed(Layout, &PackageEnd);
        // Padding of up to 7 bytes is accepted but 8 is not; when the table is rejected the end is
        // the file's size, and the read then fails because the table's bytes stand where a footer
        // should be.
        EXPECT_EQ(EndOf(File), C.Found ? PackageEnd : File.size()) << C.What;
        Package Parsed;
        EXPECT_EQ(ReadPackage(File.size(), ReadFromMemory(File), &Parsed) == Status::Ok, C.Found) << C.What;
        if (C.Found) {
            EXPECT_EQ(Parsed.End, PackageEnd) << C.What;
            ASSERT_EQ(Parsed.Entries.size(), 1u) << C.What;
            EXPECT_EQ(Parsed.Entries[0].Name, "Page1.swf");
            EXPECT_EQ(Parsed.Tail.DataStart, Layout.DataStart);
        }
    }
}

TEST(PackageFormat, PaddingBeforeTheTableMustBeZero) {
    SignedLayout Layout;
    Layout.Padding = 4;
    size_t PackageEnd = 0;
    auto File = Signed(Layout, &PackageEnd);
    // One nonzero byte in the padding rejects the table, so the end falls back to the file's size.
    File[PackageEnd + 1] = 1;
    EXPECT_EQ(EndOf(File), File.size());
}

TEST(PackageFormat, UnsignedFilesEndTheirPackageAtTheirEnd) {
    // An image without a table, and a file whose tail happens to start with "MZ".
    auto Image = Headers({});
    auto FooterBytes = EncodeFooter(0, 512);
    Image.insert(Image.end(), FooterBytes.begin(), FooterBytes.end());
    EXPECT_EQ(EndOf(Image), Image.size());
    // A file that starts with "MZ" but is too short for headers still ends at its size, and an
    // empty file ends at 0.
    std::vector<uint8_t> Short = {'M', 'Z', 0, 0};
    EXPECT_EQ(EndOf(Short), Short.size());
    EXPECT_EQ(EndOf({}), 0u);
}

}  // namespace
}  // namespace tessaly::package
