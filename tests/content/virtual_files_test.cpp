/*
 * Tests the file hooks, MyCreateFileW, MyReadFile, MyGetFileSize and the rest, on paths that carry
 * the internal marker and a control number, here 3. Such an open asks the registered control for a
 * stream with LoadExternalResourceAsync and returns an event handle that the content manager maps
 * to that stream. Reads, sizes and seeks are then answered from the stream, and the close unloads
 * it. Without a stream, the control's base folder or the current directory serves the name, while
 * other paths and handles go to the system. Further tests cover stream errors, closes from other
 * threads, unregistered controls, the manager's end, and functions the layer finds by name.
 */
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

// The trailing 3 is the number the fixture registers its control under; a path with 99 in its
// place names no control.
const std::wstring kPath3 = L"Z:\\FromMemory\\" + std::wstring(kInternalPathMarker) + L"\\3\\";

// Opens an existing file for reading through the CreateFileW hook.
HANDLE OpenForReading(const std::wstring& Path) {
    return MyCreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

class VirtualFileTest : public ContentTest {
  protected:
    void SetUp() override {
        ContentTest::SetUp();
        // The control supplies 1000 bytes of Pattern unless a test resets AsyncBytes or sets
        // AsyncStream.
        control_.AsyncBytes = std::make_unique<std::vector<uint8_t>>(Pattern(1000));
        // Registered under 3, to match kPath3.
        contentManager_->RegisterControl(3, &control_);
    }
    void TearDown() override {
        contentManager_->UnregisterControl(&control_);
        ContentTest::TearDown();
        // After teardown the control must be back to its own single reference, so nothing that was
        // opened still holds it.
        EXPECT_EQ(1, control_.References());
    }

    TFakeControl control_;
};

TEST_F(VirtualFileTest, AStreamSuppliedByTheControlIsReadFromItsStart) {
    HANDLE File = OpenForReading(kPath3 + L"movies/a.swf");
    ASSERT_NE(INVALID_HANDLE_VALUE, File);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(File, 0));  // an unsignalled event
    // The control is asked for the rest of the path after its number, slashes kept: movies/a.swf.
    EXPECT_EQ((Strings{"LoadExternalResourceAsync movies/a.swf"}), control_.Calls());

    std::vector<uint8_t> Bytes(1200);
    DWORD Read = 0;
    EXPECT_TRUE(MyReadFile(File, Bytes.data(), 600, &Read, nullptr));
    EXPECT_EQ(600u, Read);
    // 600 of the 1000 bytes were read, so the second read of 600 gets the last 400.
    EXPECT_TRUE(MyReadFile(File, Bytes.data() + 600, 600, &Read, nullptr));
    EXPECT_EQ(400u, Read);
    Bytes.resize(1000);
    EXPECT_EQ(Pattern(1000), Bytes);
    EXPECT_TRUE(MyReadFile(File, Bytes.data(), 10, &Read, nullptr));  // at the end
    EXPECT_EQ(0u, Read);
    // A null count pointer is accepted.
    EXPECT_TRUE(MyReadFile(File, Bytes.data(), 10, nullptr, nullptr));

    EXPECT_TRUE(MyCloseHandle(File));
    // The close unloads the very stream the control supplied and drops the handle's mapping.
    EXPECT_EQ((Strings{"LoadExternalResourceAsync movies/a.swf", "UnloadExternalResourceAsync"}), control_.Calls());
    EXPECT_EQ(control_.Supplied, control_.Unloaded);
    EXPECT_EQ(nullptr, contentManager_->FindFakeHandleStream(File));
    SetLastError(0);
    EXPECT_FALSE(MyCloseHandle(File));  // now the system's: the event is already closed
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(VirtualFileTest, SizesAndSeeksComeFromTheStream) {
    HANDLE File = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, File);
    DWORD High = 77;
    // The size has no high part, so a null high pointer works and a given one is set to 0.
    EXPECT_EQ(1000u, MyGetFileSize(File, nullptr));
    EXPECT_EQ(1000u, MyGetFileSize(File, &High));
    EXPECT_EQ(0u, High);
    LARGE_INTEGER Size;
    Size.QuadPart = -1;
    EXPECT_TRUE(MyGetFileSizeEx(File, &Size));
    EXPECT_EQ(1000, Size.QuadPart);

    LONG DistanceHigh = 55;  // not read, only written
    // 1000 minus 10 from the end gives 990.
    EXPECT_EQ(990u, MySetFilePointer(File, -10, &DistanceHigh, FILE_END));
    EXPECT_EQ(0, DistanceHigh);
    uint8_t Tail[20];
    DWORD Read = 0;
    // Only 10 bytes remain after 990.
    EXPECT_TRUE(MyReadFile(File, Tail, 20, &Read, nullptr));
    EXPECT_EQ(10u, Read);
    EXPECT_EQ(0, memcmp(Tail, Pattern(1000).data() + 990, 10));
    // From 1000 after the read, minus 15 gives 985.
    EXPECT_EQ(985u, MySetFilePointer(File, -15, nullptr, FILE_CURRENT));
    EXPECT_EQ(5u, MySetFilePointer(File, 5, nullptr, FILE_BEGIN));

    LARGE_INTEGER Distance;
    Distance.QuadPart = 0x700000000LL + 100;  // only the low 32 bits count
    LARGE_INTEGER Position;
    EXPECT_TRUE(MySetFilePointerEx(File, Distance, &Position, FILE_BEGIN));
    EXPECT_EQ(100, Position.QuadPart);
    Distance.QuadPart = -50;
    // From 100, minus 50 gives 50.
    EXPECT_TRUE(MySetFilePointerEx(File, Distance, &Position, FILE_CURRENT));
    EXPECT_EQ(50, Position.QuadPart);
    // From the end, 1000 minus 50 gives 950, which a zero move from the current position then
    // reports.
    EXPECT_TRUE(MySetFilePointerEx(File, Distance, nullptr, FILE_END));
    EXPECT_EQ(950u, MySetFilePointer(File, 0, nullptr, FILE_CURRENT));

    // An origin that is none of FILE_BEGIN, FILE_CURRENT or FILE_END makes both calls fail.
    EXPECT_EQ(INVALID_SET_FILE_POINTER, MySetFilePointer(File, 0, nullptr, 7));
    EXPECT_FALSE(MySetFilePointerEx(File, Distance, nullptr, 7));
    EXPECT_TRUE(MyCloseHandle(File));
}

TEST_F(VirtualFileTest, TwoOpensOfOnePathGiveTwoHandlesWithTheirOwnStreams) {
    HANDLE First = OpenForReading(kPath3 + L"a.bin");
    HANDLE Second = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, First);
    ASSERT_NE(INVALID_HANDLE_VALUE, Second);
    EXPECT_NE(First, Second);
    // Each open is its own load, so the control supplied two streams, mapped to the handles in the
    // order they were opened.
    ASSERT_EQ(2u, control_.Supplied.size());
    EXPECT_EQ(control_.Supplied[0], contentManager_->FindFakeHandleStream(First).get());
    EXPECT_EQ(control_.Supplied[1], contentManager_->FindFakeHandleStream(Second).get());
    EXPECT_TRUE(MyCloseHandle(Second));
    // Closing the second handle unloads only its stream.
    EXPECT_EQ(std::vector<TStream*>{control_.Supplied[1]}, control_.Unloaded);
    EXPECT_TRUE(MyCloseHandle(First));
}

// The ANSI path is converted and takes the same route, so the control is asked for x/y.txt.
TEST_F(VirtualFileTest, AnAnsiNameIsConvertedAndServedTheSameWay) {
    const std::string Path = WideToAnsi(kPath3) + "x/y.txt";
    HANDLE File = MyCreateFileA(Path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, File);
    EXPECT_EQ((Strings{"LoadExternalResourceAsync x/y.txt"}), control_.Calls());
    EXPECT_TRUE(MyCloseHandle(File));
}

// With no bytes supplied, the control is asked for its base, and the name joined to that folder
// opens as a real file with no fake stream mapped.
TEST_F(VirtualFileTest, WithoutAStreamTheControlsBaseFolderServesTheName) {
    TempDir Dir;
    CreateDirectoryW(Dir.File(L"sub").c_str(), nullptr);
    WriteFileBytes(Dir.File(L"sub\\data.bin"), Pattern(64, 3));
    control_.AsyncBytes.reset();
    control_.Base = Dir.Path();
    HANDLE File = OpenForReading(kPath3 + L"sub/data.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, File);
    EXPECT_EQ(nullptr, contentManager_->FindFakeHandleStream(File));
    EXPECT_EQ(64u, MyGetFileSize(File, nullptr));  // a real file, answered by the system
    uint8_t Bytes[64];
    DWORD Read = 0;
    EXPECT_TRUE(MyReadFile(File, Bytes, 64, &Read, nullptr));
    EXPECT_EQ(Pattern(64, 3), std::vector<uint8_t>(Bytes, Bytes + Read));
    EXPECT_TRUE(MyCloseHandle(File));
    EXPECT_EQ((Strings{"LoadExternalResourceAsync sub/data.bin", "GetBase"}), control_.Calls());
}

TEST_F(VirtualFileTest, AnEmptyBaseMeansTheCurrentDirectory) {
    TempDir Dir;
    WriteFileBytes(Dir.File(L"here.bin"), Pattern(10));
    wchar_t Previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, Previous);
    SetCurrentDirectoryW(Dir.Path().c_str());
    // CurrentDirectoryW must match, ignoring case, the directory just set.
    EXPECT_EQ(0, lstrcmpiW(Dir.Path().c_str(), TContentManager::CurrentDirectoryW().c_str()));
    control_.AsyncBytes.reset();
    HANDLE File = OpenForReading(kPath3 + L"here.bin");
    // Restored right after the open, before any assertion can return early.
    SetCurrentDirectoryW(Previous);
    ASSERT_NE(INVALID_HANDLE_VALUE, File);
    EXPECT_EQ(10u, MyGetFileSize(File, nullptr));
    EXPECT_TRUE(MyCloseHandle(File));
}

TEST_F(VirtualFileTest, ANameThatLeavesTheBaseFolderGoesToTheSystemAsItStands) {
    // The base folder would give dir\secret.bin; the name as it stands is
    // dir\sys\<marker>\secret.bin once the system resolves "..".
    TempDir Dir;
    const std::wstring Marker(kInternalPathMarker);
    CreateDirectoryW(Dir.File(L"base").c_str(), nullptr);
    CreateDirectoryW(Dir.File(L"sys").c_str(), nullptr);
    CreateDirectoryW(Dir.File(L"sys\\" + Marker).c_str(), nullptr);
    WriteFileBytes(Dir.File(L"secret.bin"), Pattern(10));
    WriteFileBytes(Dir.File(L"sys\\" + Marker + L"\\secret.bin"), Pattern(20));
    control_.AsyncBytes.reset();
    control_.Base = Dir.File(L"base");
    // Both separators are tried, and the control is asked with forward slashes either way.
    for (const wchar_t* Name : {L"../secret.bin", L"..\\secret.bin"}) {
        HANDLE File = OpenForReading(Dir.File(L"sys\\" + Marker + L"\\3\\" + Name));
        ASSERT_NE(INVALID_HANDLE_VALUE, File);
        // 20 bytes is the copy under sys, so the name went to the system as it stands rather than
        // to the 10-byte file beside base.
        EXPECT_EQ(20u, MyGetFileSize(File, nullptr));
        EXPECT_TRUE(MyCloseHandle(File));
    }
    // The base folder was never asked for.
    EXPECT_EQ((Strings{"LoadExternalResourceAsync ../secret.bin", "LoadExternalResourceAsync ../secret.bin"}),
              control_.Calls());
}

TEST_F(VirtualFileTest, OtherPathsAndHandlesGoToTheSystemUnchanged) {
    TempDir Dir;
    WriteFileBytes(Dir.File(L"plain.bin"), Pattern(300));
    const std::string AnsiPath = WideToAnsi(Dir.File(L"plain.bin"));
    HANDLE File = MyCreateFileA(AnsiPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, File);
    LARGE_INTEGER Size;
    EXPECT_TRUE(MyGetFileSizeEx(File, &Size));
    EXPECT_EQ(300, Size.QuadPart);
    LARGE_INTEGER Distance;
    Distance.QuadPart = 100;
    LARGE_INTEGER Position;
    EXPECT_TRUE(MySetFilePointerEx(File, Distance, &Position, FILE_BEGIN));
    EXPECT_EQ(100, Position.QuadPart);
    EXPECT_EQ(200u, MySetFilePointer(File, 100, nullptr, FILE_CURRENT));
    EXPECT_TRUE(MyCloseHandle(File));
    // A path without the marker never reaches the control.
    EXPECT_TRUE(control_.Calls().empty());

    // An internal path of an unknown control reaches the system with its name.
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              OpenForReading(L"Z:\\FromMemory\\" + std::wstring(kInternalPathMarker) + L"\\99\\nothing-here.bin"));
    // The system's failure and its last error come through unchanged.
    EXPECT_NE(0u, GetLastError());
    EXPECT_TRUE(control_.Calls().empty());
}

// A stream whose every operation fails.
class BrokenStream : public TStream {
  public:
    // Each override throws its own exception type, and the test below expects each to become a
    // last-error value.
    int32_t Read(void*, int32_t) override { throw EReadError(); }
    int32_t Write(const void*, int32_t) override { throw EWriteError(); }
    int64_t Seek(int64_t, TSeekOrigin) override { throw ERangeError(); }
};

TEST_F(VirtualFileTest, AStreamErrorBecomesTheFunctionsFailureValueAndLastError) {
    HANDLE Event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The event is registered directly as a fake handle backed by the broken stream, with no open.
    contentManager_->RegisterFakeHandle(Event, std::make_unique<BrokenStream>(), &control_);
    uint8_t Buffer[4];
    DWORD Read = 0;
    LARGE_INTEGER Value;
    Value.QuadPart = 0;
    // Each case pairs a hook with its failure check and the last error it must set: read and size
    // failures give ERROR_READ_FAULT, and seeks give ERROR_SEEK.
    struct Case {
        const char* Function;
        std::function<bool()> FailsWithItsFailureValue;
        DWORD LastError;
    } Cases[] = {
        {"ReadFile", [&] { return !MyReadFile(Event, Buffer, 4, &Read, nullptr); }, ERROR_READ_FAULT},
        {"GetFileSize", [&] { return MyGetFileSize(Event, nullptr) == 0; }, ERROR_READ_FAULT},
        {"GetFileSizeEx", [&] { return !MyGetFileSizeEx(Event, &Value); }, ERROR_READ_FAULT},
        {"SetFilePointer", [&] { return MySetFilePointer(Event, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER; },
         ERROR_SEEK},
        {"SetFilePointerEx", [&] { return !MySetFilePointerEx(Event, Value, nullptr, FILE_BEGIN); }, ERROR_SEEK},
    };
    for (const Case& C : Cases) {
        // The last error is cleared first so that each case's value comes from its own call.
        SetLastError(NO_ERROR);
        EXPECT_TRUE(C.FailsWithItsFailureValue()) << C.Function;
        EXPECT_EQ(C.LastError, GetLastError()) << C.Function;
    }
    EXPECT_NE(nullptr, contentManager_->FindFakeHandleStream(Event));  // the handle stays valid
    EXPECT_TRUE(MyCloseHandle(Event));
}

// A stream whose release, like a producer stream's, is carried to the main
// thread, where it runs WhileReleased.
std::unique_ptr<TStream> ReleasedOnTheMainThread(std::function<void()> WhileReleased) {
    // Inner holds ten bytes and runs the callback from its destructor; since it is wrapped, that
    // destructor runs on the main thread.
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
    std::atomic<int> ReadWhileClosing{-1};
    HANDLE Second = INVALID_HANDLE_VALUE;
    // Only the first open gets this stream; clearing AsyncStream gives the second open the default
    // 1000 bytes.
    control_.AsyncStream = [&] {
        return ReleasedOnTheMainThread([&] {
            char Bytes[10];
            DWORD Read = 0;
            // Stores the count read from the second handle, or 0 on failure; -1 means the release
            // never ran.
            ReadWhileClosing = MyReadFile(Second, Bytes, 10, &Read, nullptr) ? static_cast<int>(Read) : 0;
        });
    };
    HANDLE First = OpenForReading(kPath3 + L"a.bin");
    control_.AsyncStream = nullptr;
    Second = OpenForReading(kPath3 + L"b.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, First);
    ASSERT_NE(INVALID_HANDLE_VALUE, Second);

    std::atomic<bool> Closed{false};
    std::thread Closer([&] {
        EXPECT_TRUE(MyCloseHandle(First));
        Closed = true;
    });
    // Pumping lets the closer's release run here, where it reads the second handle.
    const bool Done = PumpMessagesUntil([&] { return Closed.load(); }, 10000);
    Closer.join();
    EXPECT_TRUE(Done);
    // 10 bytes are read, because the read asks for 10 of the second handle's 1000.
    EXPECT_EQ(10, ReadWhileClosing.load());
    EXPECT_EQ(
        (Strings{"LoadExternalResourceAsync a.bin", "LoadExternalResourceAsync b.bin", "UnloadExternalResourceAsync"}),
        control_.Calls());
    EXPECT_TRUE(MyCloseHandle(Second));
}

// What a slow reader and the close of its handle share.
struct SlowReadState {
    // Manual-reset event set by Read on entry, so the test knows the reader is inside.
    UniqueKernelHandle InRead{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Set by the test to let Read finish.
    UniqueKernelHandle Proceed{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> Reading{false};
    // Set if the destructor ran while a read was still in progress.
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
        SlowReadState& State = state_;
        State.Reading = true;
        SetEvent(State.InRead.Get());
        // The 10000 ms bound keeps a stuck test from hanging.
        WaitForSingleObject(State.Proceed.Get(), 10000);
        const int32_t Done = TMemoryStream::Read(Buffer, Count);
        State.Reading = false;
        return Done;
    }

  private:
    SlowReadState& state_;
};

TEST_F(VirtualFileTest, AStreamInUseOutlivesAConcurrentClose) {
    SlowReadState State;
    control_.AsyncStream = [&] { return std::make_unique<SlowStream>(State); };
    HANDLE File = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, File);

    DWORD Read = 0;
    std::thread Reader([&] {
        char Bytes[4];
        EXPECT_TRUE(MyReadFile(File, Bytes, 4, &Read, nullptr));
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(State.InRead.Get(), 10000));
    EXPECT_TRUE(MyCloseHandle(File));  // on the main thread, while the reader is inside Read
    EXPECT_FALSE(State.Freed.load()) << "the reader still holds the stream";
    SetEvent(State.Proceed.Get());
    // Once Proceed is set, the read finishes with all 4 bytes, and only then is the stream freed.
    Reader.join();
    EXPECT_EQ(4u, Read);
    EXPECT_FALSE(State.FreedWhileReading.load());
    EXPECT_TRUE(State.Freed.load());
}

TEST_F(VirtualFileTest, UnregisteringTheControlDetachesItFromOpenHandles) {
    HANDLE File = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, File);
    contentManager_->UnregisterControl(&control_);
    // Unregistering gives back the references tied to the open handle, though the handle stays
    // open.
    EXPECT_EQ(1, control_.References());
    EXPECT_TRUE(MyCloseHandle(File));  // the stream is freed, the control is not told
    EXPECT_EQ((Strings{"LoadExternalResourceAsync a.bin"}), control_.Calls());
    EXPECT_TRUE(control_.Unloaded.empty());
}

// BrokenStream's Seek throws, so the rewind to the start fails, the supplied stream is unloaded
// and the open fails.
TEST_F(VirtualFileTest, AStreamThatCannotBeRewoundIsUnloadedAndTheOpenFails) {
    control_.AsyncStream = [] { return std::make_unique<BrokenStream>(); };
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenForReading(kPath3 + L"a.bin"));
    EXPECT_EQ((Strings{"LoadExternalResourceAsync a.bin", "UnloadExternalResourceAsync"}), control_.Calls());
    EXPECT_EQ(control_.Supplied, control_.Unloaded);
}

TEST_F(VirtualFileTest, AControlUnregisteredWhileItSuppliesAStreamIsNotToldAtTheClose) {
    // The control goes away on another thread between the lookup of the control
    // and the registration of the handle.
    control_.DuringAsyncLoad = [this] { contentManager_->UnregisterControl(&control_); };
    HANDLE File = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, File);
    // The handle still works, served by the supplied stream.
    EXPECT_EQ(1000u, MyGetFileSize(File, nullptr));
    EXPECT_EQ(1, control_.References());
    EXPECT_TRUE(MyCloseHandle(File));
    EXPECT_EQ((Strings{"LoadExternalResourceAsync a.bin"}), control_.Calls());
    EXPECT_TRUE(control_.Unloaded.empty());
}

TEST(ContentManagerEnd, DestroyingTheManagerCallsNoControlAndClosesItsFakeHandles) {
    TFakeControl Control;
    Control.AsyncBytes = std::make_unique<std::vector<uint8_t>>(Pattern(10));
    HANDLE File = nullptr;
    {
        TContentManager Manager;
        Manager.RegisterControl(3, &Control);
        // The open goes through this manager's own CreateFileW.
        File = Manager.CreateFileW((kPath3 + L"a.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, File);
        // The fake's own reference plus two more held by the manager for the registration and the
        // open handle.
        EXPECT_EQ(3, Control.References());
    }
    // The control may be gone by now: it is neither called nor released.
    EXPECT_EQ((Strings{"LoadExternalResourceAsync a.bin"}), Control.Calls());
    // Still 3, so the manager's end released neither.
    EXPECT_EQ(3, Control.References());
    // The fake handle's event was closed, so waiting on it fails.
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(File, 0));
}

// Traps for the program's own bindings of the functions that the file layer
// must look up by name.
std::atomic<int> g_trapped{0};

// Each trap counts a call and fails; none may run while its patch is in place.
HANDLE WINAPI TrapCreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    ++g_trapped;
    return INVALID_HANDLE_VALUE;
}
DWORD WINAPI TrapGetCurrentDirectoryW(DWORD, LPWSTR) {
    ++g_trapped;
    return 0;
}
BOOL WINAPI TrapGetFileSizeEx(HANDLE, PLARGE_INTEGER) {
    ++g_trapped;
    return FALSE;
}
BOOL WINAPI TrapSetFilePointerEx(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD) {
    ++g_trapped;
    return FALSE;
}

TEST_F(VirtualFileTest, CreateFileWGetFileSizeExSetFilePointerExAndTheDirectoryAreLookedUpByName) {
    TempDir Dir;
    WriteFileBytes(Dir.File(L"plain.bin"), Pattern(300));
    wchar_t Directory[MAX_PATH] = {};
    ASSERT_NE(0u, ::GetCurrentDirectoryW(MAX_PATH, Directory));
    {  // the program's own bindings, for the patches below to find
        HANDLE File =
            ::CreateFileW(Dir.File(L"plain.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER Value{};
        EXPECT_TRUE(::GetFileSizeEx(File, &Value));
        EXPECT_TRUE(::SetFilePointerEx(File, Value, nullptr, FILE_BEGIN));
        CloseHandle(File);
    }
    // Counting starts only after the real calls above.
    g_trapped = 0;
    HANDLE File = INVALID_HANDLE_VALUE;
    LARGE_INTEGER Size{};
    LARGE_INTEGER Position{};
    std::wstring Current;
    {
        // For this scope, each patch replaces the program's kernel32 import of one function with
        // its trap.
        TImportPatch Create("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&TrapCreateFileW));
        TImportPatch DirectoryPatch("kernel32.dll", "GetCurrentDirectoryW",
                                    reinterpret_cast<void*>(&TrapGetCurrentDirectoryW));
        TImportPatch SizePatch("kernel32.dll", "GetFileSizeEx", reinterpret_cast<void*>(&TrapGetFileSizeEx));
        TImportPatch SeekPatch("kernel32.dll", "SetFilePointerEx", reinterpret_cast<void*>(&TrapSetFilePointerEx));
        ASSERT_TRUE(Create.Patched() && DirectoryPatch.Patched() && SizePatch.Patched() && SeekPatch.Patched());
        File = OpenForReading(Dir.File(L"plain.bin"));
        if (File != INVALID_HANDLE_VALUE) {
            MyGetFileSizeEx(File, &Size);
            LARGE_INTEGER Distance;
            Distance.QuadPart = -20;
            MySetFilePointerEx(File, Distance, &Position, FILE_END);
        }
        Current = TContentManager::CurrentDirectoryW();
    }
    // No trap ran and the results are the real ones: 300 bytes, a seek to 300 minus 20 giving 280,
    // and the same directory as before.
    EXPECT_EQ(0, g_trapped.load());
    ASSERT_NE(INVALID_HANDLE_VALUE, File);
    EXPECT_EQ(300, Size.QuadPart);
    EXPECT_EQ(280, Position.QuadPart);
    EXPECT_EQ(std::wstring(Directory), Current);
    EXPECT_TRUE(MyCloseHandle(File));
}

// GetProcAddress as the program binds it, hiding the functions that a system
// may lack.
FARPROC(WINAPI* g_realGetProcAddress)(HMODULE, LPCSTR) = nullptr;

// Look-ups by ordinal, where Name is at most 0xFFFF, pass straight through; by name the four
// functions are reported missing, and every other name goes to the real GetProcAddress.
FARPROC WINAPI HidingGetProcAddress(HMODULE Module, LPCSTR Name) {
    if (reinterpret_cast<uintptr_t>(Name) > 0xFFFF) {
        for (const char* Hidden : {"CreateFileW", "GetCurrentDirectoryW", "GetFileSizeEx", "SetFilePointerEx"}) {
            if (std::strcmp(Name, Hidden) == 0) return nullptr;
        }
    }
    return g_realGetProcAddress(Module, Name);
}

TEST_F(VirtualFileTest, WithoutTheirByNameFunctionsTheFileFunctionsFallBack) {
    TempDir Dir;
    const auto Bytes = Pattern(300);
    WriteFileBytes(Dir.File(L"plain.bin"), Bytes);
    HANDLE File = ::CreateFileW(Dir.File(L"plain.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, File);
    wchar_t Directory[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, Directory);

    // From here on, the file layer's by-name look-ups of the four functions fail.
    TImportPatch Patch("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&HidingGetProcAddress));
    ASSERT_TRUE(Patch.Patched());
    // The saved original entry is what the pass-through calls.
    g_realGetProcAddress = reinterpret_cast<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(Patch.Original());

    LARGE_INTEGER Size{};
    // Size and seek fall back to other means and still give 300 and 280.
    EXPECT_TRUE(MyGetFileSizeEx(File, &Size));
    EXPECT_EQ(300, Size.QuadPart);
    LARGE_INTEGER Distance;
    Distance.QuadPart = -20;
    LARGE_INTEGER Position{};
    EXPECT_TRUE(MySetFilePointerEx(File, Distance, &Position, FILE_END));
    EXPECT_EQ(280, Position.QuadPart);
    uint8_t Tail[20];
    DWORD Read = 0;
    EXPECT_TRUE(MyReadFile(File, Tail, 20, &Read, nullptr));
    EXPECT_EQ(0, memcmp(Tail, Bytes.data() + 280, 20));
    Distance.QuadPart = 0;
    EXPECT_TRUE(MySetFilePointerEx(File, Distance, nullptr, FILE_BEGIN));
    EXPECT_EQ(0u, MySetFilePointer(File, 0, nullptr, FILE_CURRENT));
    // A failure of the stand-in is the call's failure.
    HANDLE Closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(Closed);
    // A closed handle makes the fallback, and so the call, fail.
    EXPECT_FALSE(MyGetFileSizeEx(Closed, &Size));
    EXPECT_FALSE(MySetFilePointerEx(Closed, Distance, &Position, FILE_BEGIN));
    EXPECT_EQ(std::wstring(Directory), TContentManager::CurrentDirectoryW());

    // Without the system's CreateFileW only virtual files open.
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenForReading(Dir.File(L"plain.bin")));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
    // A virtual file still opens, because its stream comes from the control.
    HANDLE VirtualFile = OpenForReading(kPath3 + L"a.bin");
    ASSERT_NE(INVALID_HANDLE_VALUE, VirtualFile);
    EXPECT_TRUE(MyGetFileSizeEx(VirtualFile, &Size));
    EXPECT_EQ(1000, Size.QuadPart);
    EXPECT_TRUE(MyCloseHandle(VirtualFile));
    EXPECT_TRUE(MyCloseHandle(File));
}

}  // namespace
}  // namespace tessaly::test
