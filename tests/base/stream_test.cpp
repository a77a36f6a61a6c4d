/*
 * Checks the three streams at their edges: a memory stream read outside its data, written past its
 * end or moved near INT64_MAX; a file stream that is missing, sought beyond 4 GiB or truncated;
 * and a resource stream that reads its bytes and refuses writes.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/stream.h"
#include "support/fixtures.h"

namespace tessaly {
namespace {

TEST(MemoryStream, ReadsOutsideTheDataReturnNothing) {
    TMemoryStream Stream;
    Stream.WriteBuffer("abcdef", 6);
    char Buffer[8] = {};
    struct Case {
        int64_t Position;
        int32_t Count;
        int32_t Expected;
    } Cases[] = {{-1, 4, 0}, {-100, 4, 0}, {6, 4, 0}, {1LL << 40, 4, 0}, {4, 4, 2}, {0, 0, 0}, {0, -5, 0}};
    // At -1, -100, the size 6 and 2^40 nothing is read; at 4 only 6 - 4 = 2 bytes remain; a count
    // of 0 or -5 reads nothing.
    for (const auto& C : Cases) {
        Stream.SetPosition(C.Position);
        EXPECT_EQ(Stream.Read(Buffer, C.Count), C.Expected) << "at " << C.Position;
    }
}

TEST(MemoryStream, WritePastTheEndGrowsWithZeros) {
    TMemoryStream Stream;
    // On an empty stream the write at 4 fills bytes 0 to 3 with zeros, which leaves size 6 with
    // the position just after "xy".
    Stream.SetPosition(4);
    Stream.WriteBuffer("xy", 2);
    ASSERT_EQ(Stream.GetSize(), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Stream.Memory()), 6), std::string("\0\0\0\0xy", 6));
    EXPECT_EQ(Stream.Position(), 6);
}

TEST(MemoryStream, ReadBufferRaisesOnShortData) {
    TMemoryStream Stream;
    Stream.WriteBuffer("abc", 3);
    Stream.SetPosition(1);
    char Buffer[4];
    // Only 2 bytes remain from position 1, so ReadBuffer raises where Read would return a short
    // count.
    EXPECT_THROW(Stream.ReadBuffer(Buffer, 3), EReadError);
}

TEST(MemoryStream, ClearKeepsNothingButTheAllocation) {
    TMemoryStream Stream;
    Stream.WriteBuffer("abc", 3);
    Stream.Clear();
    EXPECT_EQ(Stream.GetSize(), 0);
    EXPECT_EQ(Stream.Position(), 0);
}

TEST(MemoryStream, SeekThatWouldOverflowRaisesAndAWriteThereTakesNothing) {
    TMemoryStream Stream;
    Stream.SetPosition(INT64_MAX - 1);
    // INT64_MAX - 1 plus 10 would overflow, so the seek raises; a write at that position takes no
    // bytes and the size stays 0.
    EXPECT_THROW(Stream.Seek(10, TSeekOrigin::Current), ERangeError);
    EXPECT_EQ(Stream.Write("abc", 3), 0);
    EXPECT_EQ(Stream.GetSize(), 0);
}

TEST(FileStream, MissingFileNamesTheFile) {
    test::TempDir Dir;
    try {
        TFileStream Stream(Dir.File(L"missing.bin"), TFileMode::OpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& Error) {
        EXPECT_NE(std::string(Error.what()).find("missing.bin"), std::string::npos) << Error.what();
    }
}

TEST(FileStream, SeeksBeyond4GiBAndReadsNothingPastTheEnd) {
    test::TempDir Dir;
    test::WriteFileBytes(Dir.File(L"a.bin"), test::Pattern(10));
    TFileStream Stream(Dir.File(L"a.bin"), TFileMode::OpenReadShareAll);
    EXPECT_EQ(Stream.GetSize(), 10);
    // 5 << 32 lies past 4 GiB on a 10-byte file: the seek answers it and a read there gets
    // nothing; 3 back from the end is 7, where a read of 4 gets 3.
    EXPECT_EQ(Stream.Seek(5LL << 32, TSeekOrigin::Beginning), 5LL << 32);
    char Buffer[4];
    EXPECT_EQ(Stream.Read(Buffer, 4), 0);
    EXPECT_EQ(Stream.Seek(-3, TSeekOrigin::End), 7);
    EXPECT_EQ(Stream.Read(Buffer, 4), 3);
}

TEST(FileStream, CreateWritesAndSetSizeTruncates) {
    test::TempDir Dir;
    {
        TFileStream Stream(Dir.File(L"b.bin"), TFileMode::Create);
        Stream.WriteBuffer("hello world", 11);
        Stream.SetSize(5);
    }
    // The file was closed at the end of the scope above, so the 11 bytes cut to 5 read back as
    // "hello".
    auto Bytes = test::ReadFileBytes(Dir.File(L"b.bin"));
    EXPECT_EQ(std::string(Bytes.begin(), Bytes.end()), "hello");
}

TEST(ResourceStream, ReadsTheResourceBytesAndRefusesWrites) {
    TResourceStream Stream(GetModuleHandleW(nullptr), L"TESTDATA", L"BIN");
    ASSERT_EQ(Stream.GetSize(), 11);
    char Buffer[16] = {};
    Stream.ReadBuffer(Buffer, 11);
    EXPECT_STREQ(Buffer, "hello world");
    EXPECT_EQ(Stream.Read(Buffer, 1), 0);
    EXPECT_THROW(Stream.Write("x", 1), EWriteError);
}

TEST(ResourceStream, MissingResourceRaises) {
    EXPECT_THROW(TResourceStream(GetModuleHandleW(nullptr), L"NO_SUCH_RESOURCE", L"BIN"), Exception);
}

}  // namespace
}  // namespace tessaly
