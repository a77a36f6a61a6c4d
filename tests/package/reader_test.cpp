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

std::string ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Overwrites bytes of the footer: Offset counts from the footer's start.
void PatchFooter(std::vector<uint8_t>& File, size_t Offset, std::vector<uint8_t> Bytes) {
    std::memcpy(File.data() + File.size() - package::kFooterSize + Offset, Bytes.data(), Bytes.size());
}

std::vector<uint8_t> Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

TEST(VLMBinReader, ReadDirectoryRefusesDamagedPackagesAndKeepsItems) {
    const auto good = test::BuildPackage({{"a.swf", test::Pattern(10)}, {"b.swf", test::Pattern(20)}});
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        const char* error;
    } cases[] = {
        {"empty file", [] { return std::vector<uint8_t>{}; }, "VLMBinRec header corrupt!"},
        {"12 bytes", [] { return std::vector<uint8_t>(12, 'V'); }, "VLMBinRec header corrupt!"},
        {"wrong magic",
         [&] {
             auto f = good;
             PatchFooter(f, 0, {'V', 'B', 'X'});
             return f;
         },
         "VLMBinRec header corrupt!"},
        {"magic in lower case",
         [&] {
             auto f = good;
             PatchFooter(f, 0, {'v', 'b', 'd'});
             return f;
         },
         "VLMBinRec header corrupt!"},
        {"version 2",
         [&] {
             auto f = good;
             PatchFooter(f, 3, {2, 0});
             return f;
         },
         "VLMBinRec unsupported version!"},
        {"count whose directory wraps to 44 bytes in 32 bits",
         [&] {
             auto f = good;
             PatchFooter(f, 5, Le32(71582789));
             return f;
         },
         "VLMBinRec header corrupt!"},
        {"count one past what fits",
         [&] {
             auto f = good;
             PatchFooter(f, 5, Le32(static_cast<uint32_t>((f.size() - 13) / 60 + 1)));
             return f;
         },
         "VLMBinRec header corrupt!"},
        {"largest count",
         [&] {
             auto f = good;
             PatchFooter(f, 5, Le32(0xFFFFFFFFu));
             return f;
         },
         "VLMBinRec header corrupt!"},
    };
    test::TempDir dir;
    const std::wstring path = dir.File(L"player.exe");
    for (const auto& c : cases) {
        test::WriteFileBytes(path, good);
        TVLMBinReader reader(path);
        reader.ReadDirectory();
        ASSERT_EQ(reader.Items().size(), 2u);
        test::WriteFileBytes(path, c.bytes());
        EXPECT_EQ(ErrorOf([&] { reader.ReadDirectory(); }), c.error) << c.what;
        EXPECT_EQ(reader.Items().size(), 2u) << c.what;
    }
}

TEST(VLMBinReader, DirectoryLongerThanAddressableMemoryIsRefused) {
    // A sparse file of 5 GiB: 71,582,789 entries fit before its footer, and
    // their 4,294,967,340 bytes wrap to 44 in a 32-bit size_t.
    test::TempDir dir;
    const std::wstring path = dir.File(L"huge.exe");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = (5ll << 30) - 13;
    const auto footer = package::EncodeFooter(71582789, 0);
    DWORD written = 0;
    const bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
                    WriteFile(file, footer.data(), static_cast<DWORD>(footer.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok) GTEST_SKIP() << "no room for a sparse 5 GiB file";
    TVLMBinReader reader(path);
    EXPECT_EQ(ErrorOf([&] { reader.ReadDirectory(); }), "VLMBinRec header corrupt!");
    EXPECT_TRUE(reader.Items().empty());
}

TEST(VLMBinReader, MissingFileRaisesTheOpenError) {
    test::TempDir dir;
    TVLMBinReader reader(dir.File(L"absent.exe"));
    EXPECT_THROW(reader.ReadDirectory(), EFOpenError);
    EXPECT_TRUE(reader.Items().empty());
}

TEST(VLMBinReader, DirectoryEntriesAsStored) {
    std::string longName(52, 'N');
    std::vector<uint8_t> file = test::BuildPackage({{"Page1.swf", test::Pattern(5)}, {"x", {}}});
    // Fill the second entry's whole 52-byte name field without a NUL.
    size_t nameField = file.size() - 13 - 60 + 8;
    std::memcpy(file.data() + nameField, longName.data(), 52);
    test::TempDir dir;
    test::WriteFileBytes(dir.File(L"p.exe"), file);

    TVLMBinReader reader(dir.File(L"p.exe"));
    EXPECT_TRUE(reader.Items().empty());  // nothing is read before ReadDirectory
    reader.ReadDirectory();
    ASSERT_EQ(reader.Items().size(), 2u);
    EXPECT_EQ(reader.Items()[0]->Name, "Page1.swf");
    EXPECT_EQ(reader.Items()[0]->Offset, 1000u);
    EXPECT_EQ(reader.Items()[0]->Size, 5u);
    EXPECT_EQ(reader.Items()[1]->Name, std::string(51, 'N'));

    reader.ReadDirectory();  // appends every entry again
    ASSERT_EQ(reader.Items().size(), 4u);
    EXPECT_EQ(reader.Items()[2]->Name, "Page1.swf");
}

TEST(VLMBinReader, EmptyPackageListsNothing) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File(L"p.exe"), test::BuildPackage({}));
    TVLMBinReader reader(dir.File(L"p.exe"));
    reader.ReadDirectory();
    EXPECT_TRUE(reader.Items().empty());
    EXPECT_EQ(reader.Lookup("anything"), nullptr);
}

TEST(VLMBinReader, ExtractResourceByNameWithoutRegardToCase) {
    const auto first = test::Pattern(3000, 1);
    const auto second = test::Pattern(70, 2);
    test::TempDir dir;
    test::WriteFileBytes(dir.File(L"p.exe"),
                         test::BuildPackage({{"MAINMOVIE.SWF", first}, {"empty.bin", {}}, {"mainmovie.swf", second}}));
    TVLMBinReader reader(dir.File(L"p.exe"));
    reader.ReadDirectory();

    struct Case {
        const char* name;
        const std::vector<uint8_t>* expected;
    } cases[] = {{"mainmovie.swf", &first}, {"MainMovie.Swf", &first}, {"MAINMOVIE.SWF", &first}};
    for (const auto& c : cases) {
        auto stream = reader.ExtractResource(c.name);
        EXPECT_EQ(stream->Bytes(), *c.expected) << c.name;
        EXPECT_EQ(stream->Position(), stream->GetSize()) << c.name;
    }
    auto empty = reader.ExtractResource("EMPTY.BIN");
    EXPECT_EQ(empty->GetSize(), 0);
    EXPECT_EQ(ErrorOf([&] { reader.ExtractResource("Page3.swf"); }), "Resource not found! \"Page3.swf\"");
}

TEST(VLMBinReader, StoredFilePastTheEndIsAReadError) {
    auto file = test::BuildPackage({{"big.swf", test::Pattern(100)}, {"small.swf", test::Pattern(10)}});
    // Claim a size far beyond the file for the first entry.
    size_t sizeField = file.size() - 13 - 2 * 60 + 4;
    auto size = Le32(0x7FFFFFF0u);
    std::memcpy(file.data() + sizeField, size.data(), 4);
    test::TempDir dir;
    test::WriteFileBytes(dir.File(L"p.exe"), file);
    TVLMBinReader reader(dir.File(L"p.exe"));
    reader.ReadDirectory();
    EXPECT_THROW(reader.ExtractResource("big.swf"), EReadError);
    // The lock was released on the error path: another thread gets through.
    std::atomic<bool> extracted{false};
    std::thread other([&] { extracted = reader.ExtractResource("small.swf")->GetSize() == 10; });
    other.join();
    EXPECT_TRUE(extracted);
}

}  // namespace
}  // namespace tessaly
