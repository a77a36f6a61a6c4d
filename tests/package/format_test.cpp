#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessaly::package
