#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/stream.h"
#include "support/fixtures.h"

namespace tessaly {
namespace {

TEST(MemoryStream, ReadsOutsideTheDataReturnNothing) {
    TMemoryStream stream;
    stream.WriteBuffer("abcdef", 6);
    char buffer[8] = {};
    struct Case {
        int64_t position;
        int32_t count;
        int32_t expected;
    } cases[] = {{-1, 4, 0}, {-100, 4, 0}, {6, 4, 0}, {1LL << 40, 4, 0}, {4, 4, 2}, {0, 0, 0}, {0, -5, 0}};
    for (const auto& c : cases) {
        stream.SetPosition(c.position);
        EXPECT_EQ(stream.Read(buffer, c.count), c.expected) << "at " << c.position;
    }
}

TEST(MemoryStream, WritePastTheEndGrowsWithZeros) {
    TMemoryStream stream;
    stream.SetPosition(4);
    stream.WriteBuffer("xy", 2);
    ASSERT_EQ(stream.GetSize(), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 6), std::string("\0\0\0\0xy", 6));
    EXPECT_EQ(stream.Position(), 6);
}

TEST(MemoryStream, ReadBufferRaisesOnShortData) {
    TMemoryStream stream;
    stream.WriteBuffer("abc", 3);
    stream.SetPosition(1);
    char buffer[4];
    EXPECT_THROW(stream.ReadBuffer(buffer, 3), EReadError);
}

TEST(MemoryStream, ClearKeepsNothingButTheAllocation) {
    TMemoryStream stream;
    stream.WriteBuffer("abc", 3);
    stream.Clear();
    EXPECT_EQ(stream.GetSize(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

TEST(MemoryStream, SeekThatWouldOverflowRaisesAndAWriteThereTakesNothing) {
    TMemoryStream stream;
    stream.SetPosition(INT64_MAX - 1);
    EXPECT_THROW(stream.Seek(10, TSeekOrigin::Current), ERangeError);
    EXPECT_EQ(stream.Write("abc", 3), 0);
    EXPECT_EQ(stream.GetSize(), 0);
}

TEST(FileStream, MissingFileNamesTheFile) {
    test::TempDir dir;
    try {
        TFileStream stream(dir.File(L"missing.bin"), TFileMode::OpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& error) {
        EXPECT_NE(std::string(error.what()).find("missing.bin"), std::string::npos) << error.what();
    }
}

TEST(FileStream, SeeksBeyond4GiBAndReadsNothingPastTheEnd) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File(L"a.bin"), test::Pattern(10));
    TFileStream stream(dir.File(L"a.bin"), TFileMode::OpenReadShareAll);
    EXPECT_EQ(stream.GetSize(), 10);
    EXPECT_EQ(stream.Seek(5LL << 32, TSeekOrigin::Beginning), 5LL << 32);
    char buffer[4];
    EXPECT_EQ(stream.Read(buffer, 4), 0);
    EXPECT_EQ(stream.Seek(-3, TSeekOrigin::End), 7);
    EXPECT_EQ(stream.Read(buffer, 4), 3);
}

TEST(FileStream, CreateWritesAndSetSizeTruncates) {
    test::TempDir dir;
    {
        TFileStream stream(dir.File(L"b.bin"), TFileMode::Create);
        stream.WriteBuffer("hello world", 11);
        stream.SetSize(5);
    }
    auto bytes = test::ReadFileBytes(dir.File(L"b.bin"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
}

TEST(ResourceStream, ReadsTheResourceBytesAndRefusesWrites) {
    TResourceStream stream(GetModuleHandleW(nullptr), L"TESTDATA", L"BIN");
    ASSERT_EQ(stream.GetSize(), 11);
    char buffer[16] = {};
    stream.ReadBuffer(buffer, 11);
    EXPECT_STREQ(buffer, "hello world");
    EXPECT_EQ(stream.Read(buffer, 1), 0);
    EXPECT_THROW(stream.Write("x", 1), EWriteError);
}

TEST(ResourceStream, MissingResourceRaises) {
    EXPECT_THROW(TResourceStream(GetModuleHandleW(nullptr), L"NO_SUCH_RESOURCE", L"BIN"), Exception);
}

}  // namespace
}  // namespace tessaly
