/*
 * Exercises TVLMBinReader on packages built by the fixtures, where a directory of 60-byte entries
 * sits just before a 13-byte footer. The footer is patched at offset 0 for the magic, offset 3 for
 * the version and offset 5 for a 4-byte little-endian entry count. Damaged footers and counts are
 * written over a good package to check that ReadDirectory throws and keeps the items it already
 * read. Other tests cover names that fill their whole field, repeated reads that append, lookup
 * without regard to case, and ExtractResource releasing its lock when a read fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <thread>

#include "base/errors.h"
#include "package/format.h"
#include "package/package.h"
#include "support/fixtures.h"

namespace tessaly {
namespace {

using test::StoredFile;

// Returns the message of any std::exception Action throws, or an empty string when it returns
// normally, so tests can compare exact error texts.
std::string ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const std::exception& Error) {
        return Error.what();
    }
    return "";
}

// Overwrites bytes of the footer: Offset counts from the footer's start.
void PatchFooter(std::vector<uint8_t>& File, size_t Offset, std::vector<uint8_t> Bytes) {
    // Nothing checks bounds: Offset plus Bytes.size() must stay within kFooterSize.
    std::memcpy(File.data() + File.size() - package::kFooterSize + Offset, Bytes.data(), Bytes.size());
}

// Little-endian, the order the count and size fields are patched in: 0x01020304 gives {4, 3, 2,
// 1}.
std::vector<uint8_t> Le32(uint32_t V) {
    return {static_cast<uint8_t>(V), static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V >> 16),
            static_cast<uint8_t>(V >> 24)};
}

TEST(VLMBinReader, ReadDirectoryRefusesDamagedPackagesAndKeepsItems) {
    const auto Good = test::BuildPackage({{"a.swf", test::Pattern(10)}, {"b.swf", test::Pattern(20)}});
    // Each case names the damage, builds the replacement bytes and gives the exact message
    // ReadDirectory must throw.
    struct Case {
        const char* What;
        std::function<std::vector<uint8_t>()> Bytes;
        const char* Error;
    } Cases[] = {
        {"empty file", [] { return std::vector<uint8_t>{}; }, "VLMBinRec header corrupt!"},
        {"12 bytes", [] { return std::vector<uint8_t>(12, 'V'); }, "VLMBinRec header corrupt!"},
        {"wrong magic",
         [&] {
             auto F = Good;
             PatchFooter(F, 0, {'V', 'B', 'X'});
             return F;
         },
         "VLMBinRec header corrupt!"},
        {"magic in lower case",
         [&] {
             auto F = Good;
             PatchFooter(F, 0, {'v', 'b', 'd'});
             return F;
         },
         "VLMBinRec header corrupt!"},
        {"version 2",
         [&] {
             auto F = Good;
             PatchFooter(F, 3, {2, 0});
             return F;
         },
         "VLMBinRec unsupported version!"},
        {"count whose directory wraps to 44 bytes in 32 bits",
         [&] {
             auto F = Good;
             // 71,582,789 entries of 60 bytes are 4,294,967,340 bytes, which is 2^32 + 44, so a
             // 32-bit product would see a 44-byte directory.
             PatchFooter(F, 5, Le32(71582789));
             return F;
         },
         "VLMBinRec header corrupt!"},
        {"count one past what fits",
         [&] {
             auto F = Good;
             // (size - 13) / 60 is how many whole entries fit before the footer, so one more
             // cannot fit.
             PatchFooter(F, 5, Le32(static_cast<uint32_t>((F.size() - 13) / 60 + 1)));
             return F;
         },
         "VLMBinRec header corrupt!"},
        {"largest count",
         [&] {
             auto F = Good;
             PatchFooter(F, 5, Le32(0xFFFFFFFFu));
             return F;
         },
         "VLMBinRec header corrupt!"},
    };
    test::TempDir Dir;
    const std::wstring Path = Dir.File(L"player.exe");
    for (const auto& C : Cases) {
        // The good package is read first so the reader holds two items, then the file is swapped
        // under the same reader to show a failed read leaves those items alone.
        test::WriteFileBytes(Path, Good);
        TVLMBinReader Reader(Path);
        Reader.ReadDirectory();
        ASSERT_EQ(Reader.Items().size(), 2u);
        test::WriteFileBytes(Path, C.Bytes());
        EXPECT_EQ(ErrorOf([&] { Reader.ReadDirectory(); }), C.Error) << C.What;
        EXPECT_EQ(Reader.Items().size(), 2u) << C.What;
    }
}

TEST(VLMBinReader, DirectoryLongerThanAddressableMemoryIsRefused) {
    // A sparse file of 5 GiB: 71,582,789 entries fit before its footer, and
    // their 4,294,967,340 bytes wrap to 44 in a 32-bit size_t.
    test::TempDir Dir;
    const std::wstring Path = Dir.File(L"huge.exe");
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    LARGE_INTEGER At;
    // Places the 13-byte footer so it ends exactly at 5 GiB; nothing is written before it, so the
    // file can stay sparse.
    At.QuadPart = (5ll << 30) - 13;
    const auto Footer = package::EncodeFooter(71582789, 0);
    DWORD Written = 0;
    const bool Ok = SetFilePointerEx(File, At, nullptr, FILE_BEGIN) &&
                    WriteFile(File, Footer.data(), static_cast<DWORD>(Footer.size()), &Written, nullptr);
    CloseHandle(File);
    // A disk that cannot take the file skips the test rather than failing it.
    if (!Ok) GTEST_SKIP() << "no room for a sparse 5 GiB file";
    TVLMBinReader Reader(Path);
    EXPECT_EQ(ErrorOf([&] { Reader.ReadDirectory(); }), "VLMBinRec header corrupt!");
    EXPECT_TRUE(Reader.Items().empty());
}

TEST(VLMBinReader, MissingFileRaisesTheOpenError) {
    test::TempDir Dir;
    TVLMBinReader Reader(Dir.File(L"absent.exe"));
    EXPECT_THROW(Reader.ReadDirectory(), EFOpenError);
    EXPECT_TRUE(Reader.Items().empty());
}

TEST(VLMBinReader, DirectoryEntriesAsStored) {
    std::string LongName(52, 'N');
    std::vector<uint8_t> File = test::BuildPackage({{"Page1.swf", test::Pattern(5)}, {"x", {}}});
    // Fill the second entry's whole 52-byte name field without a NUL.
    size_t NameField = File.size() - 13 - 60 + 8;
    std::memcpy(File.data() + NameField, LongName.data(), 52);
    test::TempDir Dir;
    test::WriteFileBytes(Dir.File(L"p.exe"), File);

    TVLMBinReader Reader(Dir.File(L"p.exe"));
    EXPECT_TRUE(Reader.Items().empty());  // nothing is read before ReadDirectory
    Reader.ReadDirectory();
    ASSERT_EQ(Reader.Items().size(), 2u);
    EXPECT_EQ(Reader.Items()[0]->Name, "Page1.swf");
    EXPECT_EQ(Reader.Items()[0]->Offset, 1000u);
    EXPECT_EQ(Reader.Items()[0]->Size, 5u);
    // The field holds 52 'N's but only 51 come back: without a NUL, the field's last byte is not
    // part of the name.
    EXPECT_EQ(Reader.Items()[1]->Name, std::string(51, 'N'));

    Reader.ReadDirectory();  // appends every entry again
    // The second read adds the same two entries after the first two, giving four.
    ASSERT_EQ(Reader.Items().size(), 4u);
    EXPECT_EQ(Reader.Items()[2]->Name, "Page1.swf");
}

TEST(VLMBinReader, EmptyPackageListsNothing) {
    test::TempDir Dir;
    test::WriteFileBytes(Dir.File(L"p.exe"), test::BuildPackage({}));
    TVLMBinReader Reader(Dir.File(L"p.exe"));
    Reader.ReadDirectory();
    EXPECT_TRUE(Reader.Items().empty());
    // An unknown name gives null here rather than the exception ExtractResource throws.
    EXPECT_EQ(Reader.Lookup("anything"), nullptr);
}

TEST(VLMBinReader, ExtractResourceByNameWithoutRegardToCase) {
    const auto First = test::Pattern(3000, 1);
    const auto Second = test::Pattern(70, 2);
    test::TempDir Dir;
    test::WriteFileBytes(Dir.File(L"p.exe"),
                         test::BuildPackage({{"MAINMOVIE.SWF", First}, {"empty.bin", {}}, {"mainmovie.swf", Second}}));
    TVLMBinReader Reader(Dir.File(L"p.exe"));
    Reader.ReadDirectory();

    struct Case {
        const char* Name;
        const std::vector<uint8_t>* Expected;
    } Cases[] = {{"mainmovie.swf", &First}, {"MainMovie.Swf", &First}, {"MAINMOVIE.SWF", &First}};
    for (const auto& C : Cases) {
        auto Stream = Reader.ExtractResource(C.Name);
        EXPECT_EQ(Stream->Bytes(), *C.Expected) << C.Name;
        // The returned stream is left at its end, so a caller must seek back before reading it.
        EXPECT_EQ(Stream->Position(), Stream->GetSize()) << C.Name;
    }
    auto Empty = Reader.ExtractResource("EMPTY.BIN");
    EXPECT_EQ(Empty->GetSize(), 0);
    // The message quotes the name as it was asked for.
    EXPECT_EQ(ErrorOf([&] { Reader.ExtractResource("Page3.swf"); }), "Resource not found! \"Page3.swf\"");
}

TEST(VLMBinReader, StoredFilePastTheEndIsAReadError) {
    auto File = test::BuildPackage({{"big.swf", test::Pattern(100)}, {"small.swf", test::Pattern(10)}});
    // Claim a size far beyond the file for the first entry.
    size_t SizeField = File.size() - 13 - 2 * 60 + 4;
    auto Size = Le32(0x7FFFFFF0u);
    std::memcpy(File.data() + SizeField, Size.data(), 4);
    test::TempDir Dir;
    test::WriteFileBytes(Dir.File(L"p.exe"), File);
    TVLMBinReader Reader(Dir.File(L"p.exe"));
    Reader.ReadDirectory();
    EXPECT_THROW(Reader.ExtractResource("big.swf"), EReadError);
    // The lock was released on the error path: another thread gets through.
    std::atomic<bool> Extracted{false};
    // Runs on another thread, so a lock left held by the failed call would block it and the join
    // would never return.
    std::thread Other([&] { Extracted = Reader.ExtractResource("small.swf")->GetSize() == 10; });
    Other.join();
    EXPECT_TRUE(Extracted);
}

}  // namespace
}  // namespace tessaly
