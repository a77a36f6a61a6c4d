// Requests from a package all the way: the CreateURLMoniker replacement, the
// content manager, the global resource handler serving the package with its
// streaming threads, the providers, and a callback registered by urlmon.
#include <gtest/gtest.h>

#include <functional>

#include "base/handles.h"
#include "base/strings.h"
#include "base/thread.h"
#include "content/content_test.h"
#include "content/fakes.h"
#include "content/request.h"
#include "package/package.h"
#include "support/fixtures.h"

namespace tessaly::test {
namespace {

constexpr ULONG kChunk = TContentProviderThread::ChunkSize;

// The process's open handles, found by asking each handle value: Wine's
// GetProcessHandleCount reports 0.
DWORD HandleCount() {
    DWORD count = 0;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

class EndToEndTest : public ContentTest {
  protected:
    void SetUp() override {
        ContentTest::SetUp();
        files = {{"Page3.swf", Pattern(793968, 3)},
                 {"one.bin", Pattern(1, 4)},
                 {"exact.bin", Pattern(kChunk, 5)},
                 {"over.bin", Pattern(kChunk + 1, 6)},
                 {"mid.bin", Pattern(250000, 7)}};
        // The catalog is made the way a publisher makes it: by tessaly-pack.
        CreateDirectoryW(dir.File(L"content").c_str(), nullptr);
        for (const auto& file : files) WriteFileBytes(dir.File(L"content\\" + AnsiToWide(file.Name)), file.Data);
        WriteFileBytes(dir.File(L"player.exe"), Pattern(4096, 1));
        ASSERT_EQ(0u, RunProgram(L"\"" + ProgramFolder() + L"\\tessaly-pack.exe\" pack \"" + dir.File(L"player.exe") +
                                 L"\" \"" + dir.File(L"content") + L"\" -o \"" + dir.File(L"catalog.exe") + L"\""));
        reader = std::make_unique<TVLMBinReader>(dir.File(L"catalog.exe"));
        reader->ReadDirectory();
        SetGlobalResourceHandler([this](const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
            const std::wstring prefix = L"http://localhost/";
            if (URL.compare(0, prefix.size(), prefix) != 0) return;
            TContentProviderThread* thread = reader->StreamResource(WideToAnsi(URL.substr(prefix.size())), Stream);
            if (thread == nullptr) return;
            if (BeforeStart) BeforeStart();
            try {
                thread->Start();
            } catch (...) {
                delete thread;
                throw;
            }
            Handled = true;
        });
    }

    static std::vector<ULONG> ChunkSizes(size_t Size) {
        std::vector<ULONG> sizes(Size / kChunk, kChunk);
        if (Size % kChunk != 0) sizes.push_back(static_cast<ULONG>(Size % kChunk));
        return sizes;
    }

    // Cuts the catalog to Size bytes.
    void CutCatalog(int64_t Size) {
        UniqueFileHandle file(CreateFileW(dir.File(L"catalog.exe").c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        LARGE_INTEGER end;
        end.QuadPart = Size;
        ASSERT_TRUE(SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file.Get()));
    }

    const TVLMBinRecItem& Item(const char* Name) {
        const TVLMBinRecItem* item = reader->Lookup(Name);
        EXPECT_NE(item, nullptr) << Name;
        return *item;
    }

    TempDir dir;
    std::vector<StoredFile> files;
    std::unique_ptr<TVLMBinReader> reader;
    // Runs between StreamResource and the thread's start.
    std::function<void()> BeforeStart;
};

TEST_F(EndToEndTest, AStoredFileArrivesInChunksThenStopsOnce) {
    TRecordingCallback callback(true);
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/Page3.swf", &callback).Result);
    ASSERT_TRUE(PumpMessagesUntil([&] { return callback.Stops() > 0; }, 20000));
    EXPECT_EQ(files[0].Data, callback.Data());
    EXPECT_EQ((std::vector<ULONG>{kChunk, kChunk, kChunk, kChunk, kChunk, kChunk, kChunk, 59969}), callback.Sizes());
    std::vector<std::string> expected = {"OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: -1\r\n (null) empty-slot",
                                         "OnStartBinding 0 no-binding"};
    for (ULONG size : callback.Sizes())
        expected.push_back("OnDataAvailable 5 " + std::to_string(size) + " content-stream");
    expected.push_back("OnStopBinding 0x00000000 no-text");
    EXPECT_EQ(expected, callback.Calls());
    EXPECT_TRUE(callback.AllCallsOn(GetCurrentThreadId()));
    PumpMessagesUntil([] { return false; }, 50);  // let the thread end
    EXPECT_EQ(1, callback.References());
}

TEST_F(EndToEndTest, ACallbackThatRefusesDataEndsTheStreamAfterOneChunk) {
    TRecordingCallback callback;
    callback.DataResult = E_ABORT;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/Page3.swf", &callback).Result);
    ASSERT_TRUE(PumpMessagesUntil([&] { return callback.Stops() > 0; }, 20000));
    EXPECT_EQ((std::vector<std::string>{"OnStartBinding 0 no-binding", "OnDataAvailable 5 104857 content-stream",
                                        "OnStopBinding 0x00000000 no-text"}),
              callback.Calls());
    PumpMessagesUntil([] { return false; }, 50);
    EXPECT_EQ(1, callback.References());
}

TEST_F(EndToEndTest, AStoredFileCutShortWhileStreamingEndsAsAFailure) {
    const TVLMBinRecItem& page = Item("Page3.swf");
    BeforeStart = [&] { CutCatalog(int64_t{page.Offset} + 2 * kChunk + 10); };
    TRecordingCallback callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/Page3.swf", &callback).Result);
    ASSERT_TRUE(PumpMessagesUntil([&] { return callback.Stops() > 0; }, 20000));
    PumpMessagesUntil([] { return false; }, 50);  // a second stop would arrive now
    EXPECT_EQ((std::vector<ULONG>{kChunk, kChunk}), callback.Sizes());
    ASSERT_EQ(1, callback.Stops());
    const std::string stop = callback.Calls().back();
    EXPECT_EQ(0u, stop.rfind("OnStopBinding 0x8", 0)) << stop;
    EXPECT_EQ(1, callback.References());
}

TEST_F(EndToEndTest, AStoredFileWhoseFirstReadFailsStillEndsAsAFailure) {
    const TVLMBinRecItem& page = Item("Page3.swf");
    BeforeStart = [&] { CutCatalog(page.Offset); };
    TRecordingCallback callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/Page3.swf", &callback).Result);
    ASSERT_TRUE(PumpMessagesUntil([&] { return callback.Stops() > 0; }, 20000));
    EXPECT_TRUE(callback.Sizes().empty());
    const std::string stop = callback.Calls().back();
    EXPECT_EQ(0u, stop.rfind("OnStopBinding 0x8", 0)) << stop;
}

TEST_F(EndToEndTest, TwoHundredRequestsAtOnceAllCompleteAndLeaveNoHandles) {
    {  // the first request loads what urlmon and the threads keep for the process
        TRecordingCallback warmUp;
        RequestURL(L"http://localhost/one.bin", &warmUp);
        ASSERT_TRUE(PumpMessagesUntil([&] { return warmUp.Stops() > 0; }, 10000));
        PumpMessagesUntil([] { return false; }, 200);
    }
    const DWORD before = HandleCount();
    {
        HANDLE probe = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_EQ(before + 1, HandleCount());  // the count is real, so the final check means something
        CloseHandle(probe);
    }

    constexpr int kRequests = 200;
    std::vector<std::unique_ptr<TRecordingCallback>> callbacks;
    for (int i = 0; i < kRequests; ++i) {
        const StoredFile& file = files[1 + i % (files.size() - 1)];
        callbacks.push_back(std::make_unique<TRecordingCallback>());
        EXPECT_EQ(MK_S_ASYNCHRONOUS,
                  RequestURL(L"http://localhost/" + AnsiToWide(file.Name), callbacks.back().get()).Result);
    }
    const bool allStopped = PumpMessagesUntil(
        [&] { return std::all_of(callbacks.begin(), callbacks.end(), [](const auto& c) { return c->Stops() > 0; }); },
        60000);
    ASSERT_TRUE(allStopped);
    for (int i = 0; i < kRequests; ++i) {
        const StoredFile& file = files[1 + i % (files.size() - 1)];
        EXPECT_EQ(file.Data, callbacks[i]->Data()) << file.Name;
        EXPECT_EQ(ChunkSizes(file.Data.size()), callbacks[i]->Sizes()) << file.Name;
        EXPECT_EQ(1, callbacks[i]->Stops());
        EXPECT_TRUE(callbacks[i]->AllCallsOn(GetCurrentThreadId()));
    }
    EXPECT_TRUE(PumpMessagesUntil([&] { return HandleCount() <= before; }, 10000))
        << "handles before " << before << ", after " << HandleCount();
    EXPECT_EQ(before, HandleCount());
    for (const auto& callback : callbacks) EXPECT_EQ(1, callback->References());
}

TEST_F(EndToEndTest, DataRefusedAtAnyChunkEndsTheStreamThereAndReleasesEverything) {
    {  // what urlmon and the first thread keep for the process
        TRecordingCallback warmUp;
        RequestURL(L"http://localhost/one.bin", &warmUp);
        ASSERT_TRUE(PumpMessagesUntil([&] { return warmUp.Stops() > 0; }, 10000));
        PumpMessagesUntil([] { return false; }, 200);
    }
    const std::vector<ULONG> chunks = ChunkSizes(files[0].Data.size());
    for (size_t refused : {size_t{2}, size_t{5}, chunks.size() - 1, chunks.size()}) {
        SCOPED_TRACE(refused);
        const DWORD before = HandleCount();
        TRecordingCallback callback(true);
        callback.OnData = [&] {
            if (callback.Sizes().size() == refused) callback.DataResult = E_ABORT;
        };
        EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/Page3.swf", &callback).Result);
        ASSERT_TRUE(PumpMessagesUntil([&] { return callback.Stops() > 0; }, 20000));
        PumpMessagesUntil([] { return false; }, 50);  // a late notification would arrive now
        EXPECT_EQ(std::vector<ULONG>(chunks.begin(), chunks.begin() + static_cast<long>(refused)), callback.Sizes());
        EXPECT_EQ(1, callback.Stops());
        EXPECT_EQ("OnStopBinding 0x00000000 no-text", callback.Calls().back());
        EXPECT_TRUE(PumpMessagesUntil([&] { return HandleCount() <= before; }, 10000))
            << "handles before " << before << ", after " << HandleCount();
        EXPECT_EQ(1, callback.References());
    }
}

TEST_F(EndToEndTest, ANameThePackageLacksFallsThroughToTheSystem) {
    SetGlobalResourceHandler([this](const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
        TContentProviderThread* thread = reader->StreamResource(WideToAnsi(URL), Stream);
        if (thread != nullptr) {
            delete thread;
            Handled = true;
        }
    });
    TempDir other;
    WriteFileBytes(other.File(L"disk.bin"), Pattern(777, 9));
    TRecordingCallback callback;
    callback.BindFlags = 0;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(FileURL(other.File(L"disk.bin")), &callback).Result);
    EXPECT_EQ(Pattern(777, 9), callback.Data());
    EXPECT_EQ(1, callback.Stops());
}

}  // namespace
}  // namespace tessaly::test
