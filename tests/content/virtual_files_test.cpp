#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/strings.h"
#include "content/content_test.h"
#include "content/fakes.h"
#include "isolation/file_hooks.h"
#include "support/fixtures.h"

using Strings = std::vector<std::string>;

namespace tessaly::test {
namespace {

const std::wstring kPath3 = L"Z:\\FromMemory\\" + std::wstring(kInternalPathMarker) + L"\\3\\";

HANDLE OpenForReading(const std::wstring& Path) {
    return MyCreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

class VirtualFileTest : public ContentTest {
  protected:
    void SetUp() override {
        ContentTest::SetUp();
        control.AsyncBytes = std::make_unique<std::vector<uint8_t>>(Pattern(1000));
        ContentManager->RegisterControl(3, &control);
    }
    void TearDown() override {
        ContentManager->UnregisterControl(&control);
        ContentTest::TearDown();
        EXPECT_EQ(1, control.References());
    }

    TFakeControl control;
};

TEST_F(VirtualFileTest, AStreamSuppliedByTheControlIsReadFromItsStart) {
    HANDLE file = OpenForReading(kPath3 + L"movies/a.swf");
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(file, 0));  // an unsignalled event
    EXPECT_EQ((Strings{"LoadExternalResourceAsync movies/a.swf"}), control.Calls());

    std::vector<uint8_t> bytes(1200);
    DWORD read = 0;
    EXPECT_TRUE(MyReadFile(file, bytes.data(), 600, &read, nullptr));
    EXPECT_EQ(600u, read);
    EXPECT_TRUE(MyReadFile(file, bytes.data() + 600, 600, &read, nullptr));
    EXPECT_EQ(400u, read);
    bytes.resize(1000);
    EXPECT_EQ(Pattern(1000), bytes);
    EXPECT_TRUE(MyReadFile(file, bytes.data(), 10, &read, nullptr));  // at the end
    EXPECT_EQ(0u, read);
    EXPECT_TRUE(MyReadFile(file, bytes.data(), 10, nullptr, nullptr));

    EXPECT_TRUE(MyCloseHandle(file));
    EXPECT_EQ((Strings{"LoadExternalResourceAsync movies/a.swf", "UnloadExternalResourceAsync"}), control.Calls());
    EXPECT_EQ(control.Supplied, control.Unloaded);
    EXPECT_EQ(nullptr, ContentManager->FindFakeHandleStream(file));
    SetLastError(0);
    EXPECT_FALSE(MyCloseHandle(file));  // now the system's: the event is already closed
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(VirtualFileTest, SizesAndSeeksComeFromTheStream) {
    HANDLE file = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD high = 77;
    EXPECT_EQ(1000u, MyGetFileSize(file, nullptr));
    EXPECT_EQ(1000u, MyGetFileSize(file, &high));
    EXPECT_EQ(0u, high);
    LARGE_INTEGER size;
    size.QuadPart = -1;
    EXPECT_TRUE(MyGetFileSizeEx(file, &size));
    EXPECT_EQ(1000, size.QuadPart);

    LONG distanceHigh = 55;  // not read, only written
    EXPECT_EQ(990u, MySetFilePointer(file, -10, &distanceHigh, FILE_END));
    EXPECT_EQ(0, distanceHigh);
    uint8_t tail[20];
    DWORD read = 0;
    EXPECT_TRUE(MyReadFile(file, tail, 20, &read, nullptr));
    EXPECT_EQ(10u, read);
    EXPECT_EQ(0, memcmp(tail, Pattern(1000).data() + 990, 10));
    EXPECT_EQ(985u, MySetFilePointer(file, -15, nullptr, FILE_CURRENT));
    EXPECT_EQ(5u, MySetFilePointer(file, 5, nullptr, FILE_BEGIN));

    LARGE_INTEGER distance;
    distance.QuadPart = 0x700000000LL + 100;  // only the low 32 bits count
    LARGE_INTEGER position;
    EXPECT_TRUE(MySetFilePointerEx(file, distance, &position, FILE_BEGIN));
    EXPECT_EQ(100, position.QuadPart);
    distance.QuadPart = -50;
    EXPECT_TRUE(MySetFilePointerEx(file, distance, &position, FILE_CURRENT));
    EXPECT_EQ(50, position.QuadPart);
    EXPECT_TRUE(MySetFilePointerEx(file, distance, nullptr, FILE_END));
    EXPECT_EQ(950u, MySetFilePointer(file, 0, nullptr, FILE_CURRENT));

    EXPECT_EQ(INVALID_SET_FILE_POINTER, MySetFilePointer(file, 0, nullptr, 7));
    EXPECT_FALSE(MySetFilePointerEx(file, distance, nullptr, 7));
    EXPECT_TRUE(MyCloseHandle(file));
}

TEST_F(VirtualFileTest, TwoOpensOfOnePathGiveTwoHandlesWithTheirOwnStreams) {
    HANDLE first = OpenForReading(kPath3 + L"a.bin");
    HANDLE second = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, first);
    ASSERT_NE(INVALID_HANDLE_VALUE, second);
    EXPECT_NE(first, second);
    ASSERT_EQ(2u, control.Supplied.size());
    EXPECT_EQ(control.Supplied[0], ContentManager->FindFakeHandleStream(first));
    EXPECT_EQ(control.Supplied[1], ContentManager->FindFakeHandleStream(second));
    EXPECT_TRUE(MyCloseHandle(second));
    EXPECT_EQ(std::vector<TStream*>{control.Supplied[1]}, control.Unloaded);
    EXPECT_TRUE(MyCloseHandle(first));
}

TEST_F(VirtualFileTest, AnAnsiNameIsConvertedAndServedTheSameWay) {
    const std::string path = WideToAnsi(kPath3) + "x/y.txt";
    HANDLE file = MyCreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ((Strings{"LoadExternalResourceAsync x/y.txt"}), control.Calls());
    EXPECT_TRUE(MyCloseHandle(file));
}

TEST_F(VirtualFileTest, WithoutAStreamTheControlsBaseFolderServesTheName) {
    TempDir dir;
    CreateDirectoryW(dir.File(L"sub").c_str(), nullptr);
    WriteFileBytes(dir.File(L"sub\\data.bin"), Pattern(64, 3));
    control.AsyncBytes.reset();
    control.Base = dir.Path();
    HANDLE file = OpenForReading(kPath3 + L"sub/data.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ(nullptr, ContentManager->FindFakeHandleStream(file));
    EXPECT_EQ(64u, MyGetFileSize(file, nullptr));  // a real file, answered by the system
    uint8_t bytes[64];
    DWORD read = 0;
    EXPECT_TRUE(MyReadFile(file, bytes, 64, &read, nullptr));
    EXPECT_EQ(Pattern(64, 3), std::vector<uint8_t>(bytes, bytes + read));
    EXPECT_TRUE(MyCloseHandle(file));
    EXPECT_EQ((Strings{"LoadExternalResourceAsync sub/data.bin", "GetBase"}), control.Calls());
}

TEST_F(VirtualFileTest, AnEmptyBaseMeansTheCurrentDirectory) {
    TempDir dir;
    WriteFileBytes(dir.File(L"here.bin"), Pattern(10));
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(dir.Path().c_str());
    EXPECT_EQ(0, lstrcmpiW(dir.Path().c_str(), TContentManager::CurrentDirectoryW().c_str()));
    control.AsyncBytes.reset();
    HANDLE file = OpenForReading(kPath3 + L"here.bin");
    SetCurrentDirectoryW(previous);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ(10u, MyGetFileSize(file, nullptr));
    EXPECT_TRUE(MyCloseHandle(file));
}

TEST_F(VirtualFileTest, ANameThatLeavesTheBaseFolderIsNotFound) {
    TempDir dir;
    CreateDirectoryW(dir.File(L"base").c_str(), nullptr);
    WriteFileBytes(dir.File(L"secret.bin"), Pattern(10));
    control.AsyncBytes.reset();
    control.Base = dir.File(L"base");
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenForReading(kPath3 + L"../secret.bin"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenForReading(kPath3 + L"..\\secret.bin"));
}

TEST_F(VirtualFileTest, OtherPathsAndHandlesGoToTheSystemUnchanged) {
    TempDir dir;
    WriteFileBytes(dir.File(L"plain.bin"), Pattern(300));
    const std::string ansiPath = WideToAnsi(dir.File(L"plain.bin"));
    HANDLE file = MyCreateFileA(ansiPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    LARGE_INTEGER size;
    EXPECT_TRUE(MyGetFileSizeEx(file, &size));
    EXPECT_EQ(300, size.QuadPart);
    LARGE_INTEGER distance;
    distance.QuadPart = 100;
    LARGE_INTEGER position;
    EXPECT_TRUE(MySetFilePointerEx(file, distance, &position, FILE_BEGIN));
    EXPECT_EQ(100, position.QuadPart);
    EXPECT_EQ(200u, MySetFilePointer(file, 100, nullptr, FILE_CURRENT));
    EXPECT_TRUE(MyCloseHandle(file));
    EXPECT_TRUE(control.Calls().empty());

    // An internal path of an unknown control reaches the system with its name.
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              OpenForReading(L"Z:\\FromMemory\\" + std::wstring(kInternalPathMarker) + L"\\99\\nothing-here.bin"));
    EXPECT_NE(0u, GetLastError());
    EXPECT_TRUE(control.Calls().empty());
}

// A stream whose every operation fails.
class BrokenStream : public TStream {
  public:
    int32_t Read(void*, int32_t) override { throw EReadError(); }
    int32_t Write(const void*, int32_t) override { throw EWriteError(); }
    int64_t Seek(int64_t, TSeekOrigin) override { throw ERangeError(); }
};

TEST_F(VirtualFileTest, AStreamErrorBecomesTheFunctionsFailureValue) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ContentManager->RegisterFakeHandle(event, std::make_unique<BrokenStream>(), &control);
    uint8_t buffer[4];
    DWORD read = 0;
    LARGE_INTEGER value;
    value.QuadPart = 0;
    EXPECT_FALSE(MyReadFile(event, buffer, 4, &read, nullptr));
    EXPECT_EQ(0u, MyGetFileSize(event, nullptr));
    EXPECT_FALSE(MyGetFileSizeEx(event, &value));
    EXPECT_EQ(INVALID_SET_FILE_POINTER, MySetFilePointer(event, 0, nullptr, FILE_BEGIN));
    EXPECT_FALSE(MySetFilePointerEx(event, value, nullptr, FILE_BEGIN));
    EXPECT_NE(nullptr, ContentManager->FindFakeHandleStream(event));  // the handle stays valid
    EXPECT_TRUE(MyCloseHandle(event));
}

TEST_F(VirtualFileTest, UnregisteringTheControlDetachesItFromOpenHandles) {
    HANDLE file = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    ContentManager->UnregisterControl(&control);
    EXPECT_EQ(1, control.References());
    EXPECT_TRUE(MyCloseHandle(file));  // the stream is freed, the control is not told
    EXPECT_EQ((Strings{"LoadExternalResourceAsync a.bin"}), control.Calls());
    EXPECT_TRUE(control.Unloaded.empty());
}

}  // namespace
}  // namespace tessaly::test
