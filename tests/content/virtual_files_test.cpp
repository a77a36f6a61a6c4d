#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "base/errors.h"
#include "base/handles.h"
#include "base/strings.h"
#include "base/thread.h"
#include "content/content_test.h"
#include "content/fakes.h"
#include "content/import_patch.h"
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
    EXPECT_EQ(control.Supplied[0], ContentManager->FindFakeHandleStream(first).get());
    EXPECT_EQ(control.Supplied[1], ContentManager->FindFakeHandleStream(second).get());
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

TEST_F(VirtualFileTest, ANameThatLeavesTheBaseFolderGoesToTheSystemAsItStands) {
    // The base folder would give dir\secret.bin; the name as it stands is
    // dir\sys\<marker>\secret.bin once the system resolves "..".
    TempDir dir;
    const std::wstring marker(kInternalPathMarker);
    CreateDirectoryW(dir.File(L"base").c_str(), nullptr);
    CreateDirectoryW(dir.File(L"sys").c_str(), nullptr);
    CreateDirectoryW(dir.File(L"sys\\" + marker).c_str(), nullptr);
    WriteFileBytes(dir.File(L"secret.bin"), Pattern(10));
    WriteFileBytes(dir.File(L"sys\\" + marker + L"\\secret.bin"), Pattern(20));
    control.AsyncBytes.reset();
    control.Base = dir.File(L"base");
    for (const wchar_t* name : {L"../secret.bin", L"..\\secret.bin"}) {
        HANDLE file = OpenForReading(dir.File(L"sys\\" + marker + L"\\3\\" + name));
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        EXPECT_EQ(20u, MyGetFileSize(file, nullptr));
        EXPECT_TRUE(MyCloseHandle(file));
    }
    // The base folder was never asked for.
    EXPECT_EQ((Strings{"LoadExternalResourceAsync ../secret.bin", "LoadExternalResourceAsync ../secret.bin"}),
              control.Calls());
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

TEST_F(VirtualFileTest, AStreamErrorBecomesTheFunctionsFailureValueAndLastError) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ContentManager->RegisterFakeHandle(event, std::make_unique<BrokenStream>(), &control);
    uint8_t buffer[4];
    DWORD read = 0;
    LARGE_INTEGER value;
    value.QuadPart = 0;
    struct Case {
        const char* Function;
        std::function<bool()> FailsWithItsFailureValue;
        DWORD LastError;
    } cases[] = {
        {"ReadFile", [&] { return !MyReadFile(event, buffer, 4, &read, nullptr); }, ERROR_READ_FAULT},
        {"GetFileSize", [&] { return MyGetFileSize(event, nullptr) == 0; }, ERROR_READ_FAULT},
        {"GetFileSizeEx", [&] { return !MyGetFileSizeEx(event, &value); }, ERROR_READ_FAULT},
        {"SetFilePointer", [&] { return MySetFilePointer(event, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER; },
         ERROR_SEEK},
        {"SetFilePointerEx", [&] { return !MySetFilePointerEx(event, value, nullptr, FILE_BEGIN); }, ERROR_SEEK},
    };
    for (const Case& c : cases) {
        SetLastError(NO_ERROR);
        EXPECT_TRUE(c.FailsWithItsFailureValue()) << c.Function;
        EXPECT_EQ(c.LastError, GetLastError()) << c.Function;
    }
    EXPECT_NE(nullptr, ContentManager->FindFakeHandleStream(event));  // the handle stays valid
    EXPECT_TRUE(MyCloseHandle(event));
}

// A stream whose release, like a producer stream's, is carried to the main
// thread, where it runs WhileReleased.
std::unique_ptr<TStream> ReleasedOnTheMainThread(std::function<void()> WhileReleased) {
    class Inner : public TMemoryStream {
      public:
        explicit Inner(std::function<void()> Then) : then_(std::move(Then)) { WriteBuffer("0123456789", 10); }
        ~Inner() override { then_(); }

      private:
        std::function<void()> then_;
    };
    return std::make_unique<TSynchronizedStreamWrapper>(std::make_unique<Inner>(std::move(WhileReleased)));
}

TEST_F(VirtualFileTest, AModuleThreadClosingAHandleLetsTheMainThreadReadAnotherMeanwhile) {
    // The first handle's stream is released on the main thread, and there the
    // main thread reads the second handle while the closing thread waits.
    std::atomic<int> readWhileClosing{-1};
    HANDLE second = INVALID_HANDLE_VALUE;
    control.AsyncStream = [&] {
        return ReleasedOnTheMainThread([&] {
            char bytes[10];
            DWORD read = 0;
            readWhileClosing = MyReadFile(second, bytes, 10, &read, nullptr) ? static_cast<int>(read) : 0;
        });
    };
    HANDLE first = OpenForReading(kPath3 + L"a.bin");
    control.AsyncStream = nullptr;
    second = OpenForReading(kPath3 + L"b.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, first);
    ASSERT_NE(INVALID_HANDLE_VALUE, second);

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_TRUE(MyCloseHandle(first));
        closed = true;
    });
    const bool done = PumpMessagesUntil([&] { return closed.load(); }, 10000);
    closer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(10, readWhileClosing.load());
    EXPECT_EQ(
        (Strings{"LoadExternalResourceAsync a.bin", "LoadExternalResourceAsync b.bin", "UnloadExternalResourceAsync"}),
        control.Calls());
    EXPECT_TRUE(MyCloseHandle(second));
}

// What a slow reader and the close of its handle share.
struct SlowReadState {
    UniqueKernelHandle InRead{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueKernelHandle Proceed{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> Reading{false};
    std::atomic<bool> FreedWhileReading{false};
    std::atomic<bool> Freed{false};
};

// Its Read signals InRead, then waits for Proceed.
class SlowStream : public TMemoryStream {
  public:
    explicit SlowStream(SlowReadState& State) : state_(State) { WriteBuffer("abcd", 4); }
    ~SlowStream() override {
        if (state_.Reading) state_.FreedWhileReading = true;
        state_.Freed = true;
    }
    int32_t Read(void* Buffer, int32_t Count) override {
        SlowReadState& state = state_;
        state.Reading = true;
        SetEvent(state.InRead.Get());
        WaitForSingleObject(state.Proceed.Get(), 10000);
        const int32_t done = TMemoryStream::Read(Buffer, Count);
        state.Reading = false;
        return done;
    }

  private:
    SlowReadState& state_;
};

TEST_F(VirtualFileTest, AStreamInUseOutlivesAConcurrentClose) {
    SlowReadState state;
    control.AsyncStream = [&] { return std::make_unique<SlowStream>(state); };
    HANDLE file = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, file);

    DWORD read = 0;
    std::thread reader([&] {
        char bytes[4];
        EXPECT_TRUE(MyReadFile(file, bytes, 4, &read, nullptr));
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(state.InRead.Get(), 10000));
    EXPECT_TRUE(MyCloseHandle(file));  // on the main thread, while the reader is inside Read
    EXPECT_FALSE(state.Freed.load()) << "the reader still holds the stream";
    SetEvent(state.Proceed.Get());
    reader.join();
    EXPECT_EQ(4u, read);
    EXPECT_FALSE(state.FreedWhileReading.load());
    EXPECT_TRUE(state.Freed.load());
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

TEST_F(VirtualFileTest, AStreamThatCannotBeRewoundIsUnloadedAndTheOpenFails) {
    control.AsyncStream = [] { return std::make_unique<BrokenStream>(); };
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenForReading(kPath3 + L"a.bin"));
    EXPECT_EQ((Strings{"LoadExternalResourceAsync a.bin", "UnloadExternalResourceAsync"}), control.Calls());
    EXPECT_EQ(control.Supplied, control.Unloaded);
}

TEST_F(VirtualFileTest, AControlUnregisteredWhileItSuppliesAStreamIsNotToldAtTheClose) {
    // The control goes away on another thread between the lookup of the control
    // and the registration of the handle.
    control.DuringAsyncLoad = [this] { ContentManager->UnregisterControl(&control); };
    HANDLE file = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ(1000u, MyGetFileSize(file, nullptr));
    EXPECT_EQ(1, control.References());
    EXPECT_TRUE(MyCloseHandle(file));
    EXPECT_EQ((Strings{"LoadExternalResourceAsync a.bin"}), control.Calls());
    EXPECT_TRUE(control.Unloaded.empty());
}

TEST(ContentManagerEnd, DestroyingTheManagerCallsNoControlAndClosesItsFakeHandles) {
    TFakeControl control;
    control.AsyncBytes = std::make_unique<std::vector<uint8_t>>(Pattern(10));
    HANDLE file = nullptr;
    {
        TContentManager manager;
        manager.RegisterControl(3, &control);
        file = manager.CreateFileW((kPath3 + L"a.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        EXPECT_EQ(3, control.References());
    }
    // The control may be gone by now: it is neither called nor released.
    EXPECT_EQ((Strings{"LoadExternalResourceAsync a.bin"}), control.Calls());
    EXPECT_EQ(3, control.References());
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(file, 0));
}

// Traps for the program's own bindings of the functions that the file layer
// must look up by name.
std::atomic<int> trapped{0};

HANDLE WINAPI TrapCreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    ++trapped;
    return INVALID_HANDLE_VALUE;
}
DWORD WINAPI TrapGetCurrentDirectoryW(DWORD, LPWSTR) {
    ++trapped;
    return 0;
}
BOOL WINAPI TrapGetFileSizeEx(HANDLE, PLARGE_INTEGER) {
    ++trapped;
    return FALSE;
}
BOOL WINAPI TrapSetFilePointerEx(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD) {
    ++trapped;
    return FALSE;
}

TEST_F(VirtualFileTest, CreateFileWGetFileSizeExSetFilePointerExAndTheDirectoryAreLookedUpByName) {
    TempDir dir;
    WriteFileBytes(dir.File(L"plain.bin"), Pattern(300));
    wchar_t directory[MAX_PATH] = {};
    ASSERT_NE(0u, ::GetCurrentDirectoryW(MAX_PATH, directory));
    {  // the program's own bindings, for the patches below to find
        HANDLE file =
            ::CreateFileW(dir.File(L"plain.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER value{};
        EXPECT_TRUE(::GetFileSizeEx(file, &value));
        EXPECT_TRUE(::SetFilePointerEx(file, value, nullptr, FILE_BEGIN));
        CloseHandle(file);
    }
    trapped = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    LARGE_INTEGER size{};
    LARGE_INTEGER position{};
    std::wstring current;
    {
        TImportPatch create("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&TrapCreateFileW));
        TImportPatch directoryPatch("kernel32.dll", "GetCurrentDirectoryW",
                                    reinterpret_cast<void*>(&TrapGetCurrentDirectoryW));
        TImportPatch sizePatch("kernel32.dll", "GetFileSizeEx", reinterpret_cast<void*>(&TrapGetFileSizeEx));
        TImportPatch seekPatch("kernel32.dll", "SetFilePointerEx", reinterpret_cast<void*>(&TrapSetFilePointerEx));
        ASSERT_TRUE(create.Patched() && directoryPatch.Patched() && sizePatch.Patched() && seekPatch.Patched());
        file = OpenForReading(dir.File(L"plain.bin"));
        if (file != INVALID_HANDLE_VALUE) {
            MyGetFileSizeEx(file, &size);
            LARGE_INTEGER distance;
            distance.QuadPart = -20;
            MySetFilePointerEx(file, distance, &position, FILE_END);
        }
        current = TContentManager::CurrentDirectoryW();
    }
    EXPECT_EQ(0, trapped.load());
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ(300, size.QuadPart);
    EXPECT_EQ(280, position.QuadPart);
    EXPECT_EQ(std::wstring(directory), current);
    EXPECT_TRUE(MyCloseHandle(file));
}

// GetProcAddress as the program binds it, hiding the functions that a system
// may lack.
FARPROC(WINAPI* realGetProcAddress)(HMODULE, LPCSTR) = nullptr;

FARPROC WINAPI HidingGetProcAddress(HMODULE Module, LPCSTR Name) {
    if (reinterpret_cast<uintptr_t>(Name) > 0xFFFF) {
        for (const char* hidden : {"CreateFileW", "GetCurrentDirectoryW", "GetFileSizeEx", "SetFilePointerEx"}) {
            if (std::strcmp(Name, hidden) == 0) return nullptr;
        }
    }
    return realGetProcAddress(Module, Name);
}

TEST_F(VirtualFileTest, WithoutTheirByNameFunctionsTheFileFunctionsFallBack) {
    TempDir dir;
    const auto bytes = Pattern(300);
    WriteFileBytes(dir.File(L"plain.bin"), bytes);
    HANDLE file = ::CreateFileW(dir.File(L"plain.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    wchar_t directory[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, directory);

    TImportPatch patch("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&HidingGetProcAddress));
    ASSERT_TRUE(patch.Patched());
    realGetProcAddress = reinterpret_cast<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(patch.Original());

    LARGE_INTEGER size{};
    EXPECT_TRUE(MyGetFileSizeEx(file, &size));
    EXPECT_EQ(300, size.QuadPart);
    LARGE_INTEGER distance;
    distance.QuadPart = -20;
    LARGE_INTEGER position{};
    EXPECT_TRUE(MySetFilePointerEx(file, distance, &position, FILE_END));
    EXPECT_EQ(280, position.QuadPart);
    uint8_t tail[20];
    DWORD read = 0;
    EXPECT_TRUE(MyReadFile(file, tail, 20, &read, nullptr));
    EXPECT_EQ(0, memcmp(tail, bytes.data() + 280, 20));
    distance.QuadPart = 0;
    EXPECT_TRUE(MySetFilePointerEx(file, distance, nullptr, FILE_BEGIN));
    EXPECT_EQ(0u, MySetFilePointer(file, 0, nullptr, FILE_CURRENT));
    // A failure of the stand-in is the call's failure.
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed);
    EXPECT_FALSE(MyGetFileSizeEx(closed, &size));
    EXPECT_FALSE(MySetFilePointerEx(closed, distance, &position, FILE_BEGIN));
    EXPECT_EQ(std::wstring(directory), TContentManager::CurrentDirectoryW());

    // Without the system's CreateFileW only virtual files open.
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenForReading(dir.File(L"plain.bin")));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
    HANDLE virtualFile = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, virtualFile);
    EXPECT_TRUE(MyGetFileSizeEx(virtualFile, &size));
    EXPECT_EQ(1000, size.QuadPart);
    EXPECT_TRUE(MyCloseHandle(virtualFile));
    EXPECT_TRUE(MyCloseHandle(file));
}

}  // namespace
}  // namespace tessaly::test
