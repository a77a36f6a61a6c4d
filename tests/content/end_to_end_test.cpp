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

// Chunk size the provider thread writes in each notification. The tests bear out 104857: seven
// such chunks plus 59969 bytes make Page3.swf's 793968 bytes.
constexpr ULONG kChunk = TContentProviderThread::kChunkSize;

// The process's open handles, found by asking each handle value: Wine's
// GetProcessHandleCount reports 0.
DWORD HandleCount() {
    // Handle values are multiples of 4. Probing each one from 4 to 0xFFFC with
    // GetHandleInformation counts the handles that are actually open, which the leak checks
    // compare before and after.
    DWORD Count = 0;
    for (uintptr_t Value = 4; Value < 0x10000; Value += 4) {
        DWORD Flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(Value), &Flags)) ++Count;
    }
    return Count;
}

class EndToEndTest : public ContentTest {
  protected:
    void SetUp() override {
        ContentTest::SetUp();
        // The sizes sit around chunk boundaries. one.bin is one byte, exact.bin is exactly one
        // chunk, and over.bin is one chunk plus one byte. mid.bin is {kChunk, kChunk, 40286}, and
        // Page3.swf spans eight chunks.
        files_ = {{"Page3.swf", Pattern(793968, 3)},
                  {"one.bin", Pattern(1, 4)},
                  {"exact.bin", Pattern(kChunk, 5)},
                  {"over.bin", Pattern(kChunk + 1, 6)},
                  {"mid.bin", Pattern(250000, 7)}};
        // The catalog is made the way a publisher makes it: by tessaly-pack.
        CreateDirectoryW(dir_.File(L"content").c_str(), nullptr);
        for (const auto& File : files_) WriteFileBytes(dir_.File(L"content\\" + AnsiToWide(File.Name)), File.Data);
        // tessaly-pack packs only what could start: the player, a main movie and a configuration.
        WriteFileBytes(dir_.File(L"content\\MAINMOVIE.SWF"), Pattern(100, 8));
        const std::string Configuration =
            "<VLMFORM FormState=\"0\" FormWidth=\"880\" FormHeight=\"600\" FormAlpha=\"255\" FormTitle=\"T\"/>";
        WriteFileBytes(dir_.File(L"content\\VLMCONFIG.XML"), {Configuration.begin(), Configuration.end()});
        // The catalog is built from a copy of the player executable, so the packer never writes
        // over the program under test.
        ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\tessaly.exe").c_str(), dir_.File(L"player.exe").c_str(), FALSE));
        ASSERT_EQ(0u, RunProgram(L"\"" + ProgramFolder() + L"\\tessaly-pack.exe\" pack \"" + dir_.File(L"player.exe") +
                                 L"\" \"" + dir_.File(L"content") + L"\" -o \"" + dir_.File(L"catalog.exe") + L"\""));
        reader_ = std::make_unique<TVLMBinReader>(dir_.File(L"catalog.exe"));
        reader_->ReadDirectory();
        // Only URLs with the localhost prefix are looked up, with the rest narrowed to a package
        // name. A foreign prefix or a null thread leaves Handled false, so the request goes on to
        // the system.
        SetGlobalResourceHandler([this](const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
            const std::wstring Prefix = L"http://localhost/";
            if (URL.compare(0, Prefix.size(), Prefix) != 0) return;
            TContentProviderThread* Thread = reader_->StreamResource(WideToAnsi(URL.substr(Prefix.size())), Stream);
            if (Thread == nullptr) return;
            // Runs after the reader has located the item but before any read, so a test can damage
            // the catalog underneath a stream that is already set up.
            if (beforeStart_) beforeStart_();
            // Until Start succeeds the handler owns the thread. If Start throws, the thread is
            // deleted and the exception rethrown with Handled still false.
            try {
                Thread->Start();
            } catch (...) {
                delete Thread;
                throw;
            }
            Handled = true;
        });
    }

    // Expected notification sizes for a file of Size bytes. For example, 793968 gives seven
    // 104857s and then 59969. kChunk gives one entry with no remainder, kChunk + 1 gives {kChunk,
    // 1}, and 0 gives none.
    static std::vector<ULONG> ChunkSizes(size_t Size) {
        std::vector<ULONG> Sizes(Size / kChunk, kChunk);
        if (Size % kChunk != 0) Sizes.push_back(static_cast<ULONG>(Size % kChunk));
        return Sizes;
    }

    // Cuts the catalog to Size bytes.
    void CutCatalog(int64_t Size) {
        // Opened with read and write sharing and truncated by moving the file pointer to Size and
        // calling SetEndOfFile.
        UniqueFileHandle File(CreateFileW(dir_.File(L"catalog.exe").c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(File);
        LARGE_INTEGER End;
        End.QuadPart = Size;
        ASSERT_TRUE(SetFilePointerEx(File.Get(), End, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(File.Get()));
    }

    // A missing name is reported through EXPECT_NE, so the failure names the file that was looked
    // up.
    const TVLMBinRecItem& Item(const char* Name) {
        const TVLMBinRecItem* Item = reader_->Lookup(Name);
        EXPECT_NE(Item, nullptr) << Name;
        return *Item;
    }

    TempDir dir_;
    std::vector<StoredFile> files_;
    std::unique_ptr<TVLMBinReader> reader_;
    // Runs between StreamResource and the thread's start.
    std::function<void()> beforeStart_;
};

TEST_F(EndToEndTest, AStoredFileArrivesInChunksThenStopsOnce) {
    // Built with IHttpNegotiate answered, so OnResponse is recorded before OnStartBinding.
    TRecordingCallback Callback(true);
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/Page3.swf", &Callback).Result);
    ASSERT_TRUE(PumpMessagesUntil([&] { return Callback.Stops() > 0; }, 20000));
    EXPECT_EQ(files_[0].Data, Callback.Data());
    EXPECT_EQ((std::vector<ULONG>{kChunk, kChunk, kChunk, kChunk, kChunk, kChunk, kChunk, 59969}), Callback.Sizes());
    std::vector<std::string> Expected = {"OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: -1\r\n (null) empty-slot",
                                         "OnStartBinding 0 no-binding"};
    // Every chunk is delivered with flags 5 and the plain content-stream format.
    for (ULONG Size : Callback.Sizes())
        Expected.push_back("OnDataAvailable 5 " + std::to_string(Size) + " content-stream");
    Expected.push_back("OnStopBinding 0x00000000 no-text");
    EXPECT_EQ(Expected, Callback.Calls());
    // Every notification must arrive on the thread that pumps messages, not on the streaming
    // thread.
    EXPECT_TRUE(Callback.AllCallsOn(GetCurrentThreadId()));
    PumpMessagesUntil([] { return false; }, 50);  // let the thread end
    // A count of 1 means every AddRef taken during the request was released once the thread ended.
    EXPECT_EQ(1, Callback.References());
}

TEST_F(EndToEndTest, ACallbackThatRefusesDataEndsTheStreamAfterOneChunk) {
    TRecordingCallback Callback;
    // Refusing the first chunk ends the stream with an S_OK stop after just one OnDataAvailable.
    // No OnResponse appears because this callback does not answer IHttpNegotiate.
    Callback.DataResult = E_ABORT;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/Page3.swf", &Callback).Result);
    ASSERT_TRUE(PumpMessagesUntil([&] { return Callback.Stops() > 0; }, 20000));
    EXPECT_EQ((std::vector<std::string>{"OnStartBinding 0 no-binding", "OnDataAvailable 5 104857 content-stream",
                                        "OnStopBinding 0x00000000 no-text"}),
              Callback.Calls());
    PumpMessagesUntil([] { return false; }, 50);
    EXPECT_EQ(1, Callback.References());
}

TEST_F(EndToEndTest, AStoredFileCutShortWhileStreamingEndsAsAFailure) {
    const TVLMBinRecItem& Page = Item("Page3.swf");
    // Cutting two chunks and 10 bytes past the item's offset lets two full chunks be read. The
    // test expects the 10-byte tail never to arrive as a short chunk.
    beforeStart_ = [&] { CutCatalog(int64_t{Page.Offset} + 2 * kChunk + 10); };
    TRecordingCallback Callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/Page3.swf", &Callback).Result);
    ASSERT_TRUE(PumpMessagesUntil([&] { return Callback.Stops() > 0; }, 20000));
    PumpMessagesUntil([] { return false; }, 50);  // a second stop would arrive now
    EXPECT_EQ((std::vector<ULONG>{kChunk, kChunk}), Callback.Sizes());
    ASSERT_EQ(1, Callback.Stops());
    const std::string Stop = Callback.Calls().back();
    // rfind with position 0 is a prefix test. The 0x8 prefix means the stop carries a failing
    // HRESULT.
    EXPECT_EQ(0u, Stop.rfind("OnStopBinding 0x8", 0)) << Stop;
    EXPECT_EQ(1, Callback.References());
}

TEST_F(EndToEndTest, AStoredFileWhoseFirstReadFailsStillEndsAsAFailure) {
    const TVLMBinRecItem& Page = Item("Page3.swf");
    // Cutting at the item's offset removes all of its bytes, so the very first read fails. The
    // stop must still report failure, with no data delivered.
    beforeStart_ = [&] { CutCatalog(Page.Offset); };
    TRecordingCallback Callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/Page3.swf", &Callback).Result);
    ASSERT_TRUE(PumpMessagesUntil([&] { return Callback.Stops() > 0; }, 20000));
    EXPECT_TRUE(Callback.Sizes().empty());
    const std::string Stop = Callback.Calls().back();
    EXPECT_EQ(0u, Stop.rfind("OnStopBinding 0x8", 0)) << Stop;
}

TEST_F(EndToEndTest, TwoHundredRequestsAtOnceAllCompleteAndLeaveNoHandles) {
    {  // the first request loads what urlmon and the threads keep for the process
        TRecordingCallback WarmUp;
        RequestURL(L"http://localhost/one.bin", &WarmUp);
        ASSERT_TRUE(PumpMessagesUntil([&] { return WarmUp.Stops() > 0; }, 10000));
        PumpMessagesUntil([] { return false; }, 200);
    }
    const DWORD Before = HandleCount();
    {
        HANDLE Probe = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // The probe event must raise the count by exactly one, showing that HandleCount sees real
        // handles.
        ASSERT_EQ(Before + 1, HandleCount());  // the count is real, so the final check means something
        CloseHandle(Probe);
    }

    constexpr int kRequests = 200;
    std::vector<std::unique_ptr<TRecordingCallback>> Callbacks;
    for (int I = 0; I < kRequests; ++I) {
        // 1 + I % 4 cycles one.bin, exact.bin, over.bin and mid.bin, 50 requests each, and skips
        // Page3.swf.
        const StoredFile& File = files_[1 + I % (files_.size() - 1)];
        Callbacks.push_back(std::make_unique<TRecordingCallback>());
        EXPECT_EQ(MK_S_ASYNCHRONOUS,
                  RequestURL(L"http://localhost/" + AnsiToWide(File.Name), Callbacks.back().get()).Result);
    }
    const bool AllStopped = PumpMessagesUntil(
        [&] { return std::all_of(Callbacks.begin(), Callbacks.end(), [](const auto& C) { return C->Stops() > 0; }); },
        60000);
    ASSERT_TRUE(AllStopped);
    for (int I = 0; I < kRequests; ++I) {
        const StoredFile& File = files_[1 + I % (files_.size() - 1)];
        EXPECT_EQ(File.Data, Callbacks[I]->Data()) << File.Name;
        EXPECT_EQ(ChunkSizes(File.Data.size()), Callbacks[I]->Sizes()) << File.Name;
        EXPECT_EQ(1, Callbacks[I]->Stops());
        EXPECT_TRUE(Callbacks[I]->AllCallsOn(GetCurrentThreadId()));
    }
    // Threads may close their handles after the last stop arrives, so the test pumps until the
    // count falls back to the baseline.
    EXPECT_TRUE(PumpMessagesUntil([&] { return HandleCount() <= Before; }, 10000))
        << "handles before " << Before << ", after " << HandleCount();
    EXPECT_EQ(Before, HandleCount());
    for (const auto& Callback : Callbacks) EXPECT_EQ(1, Callback->References());
}

TEST_F(EndToEndTest, DataRefusedAtAnyChunkEndsTheStreamThereAndReleasesEverything) {
    {  // what urlmon and the first thread keep for the process
        TRecordingCallback WarmUp;
        RequestURL(L"http://localhost/one.bin", &WarmUp);
        ASSERT_TRUE(PumpMessagesUntil([&] { return WarmUp.Stops() > 0; }, 10000));
        PumpMessagesUntil([] { return false; }, 200);
    }
    const std::vector<ULONG> Chunks = ChunkSizes(files_[0].Data.size());
    // Refuses the 2nd, 5th, 7th and 8th (last) of Page3.swf's eight chunks. Refusing the last one
    // checks that a refusal at the natural end still yields one stop.
    for (size_t Refused : {size_t{2}, size_t{5}, Chunks.size() - 1, Chunks.size()}) {
        SCOPED_TRACE(Refused);
        const DWORD Before = HandleCount();
        TRecordingCallback Callback(true);
        // Sizes() already counts the current notification when OnData runs, so the Refused-th
        // notification is the one that returns E_ABORT.
        Callback.OnData = [&] {
            if (Callback.Sizes().size() == Refused) Callback.DataResult = E_ABORT;
        };
        EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/Page3.swf", &Callback).Result);
        ASSERT_TRUE(PumpMessagesUntil([&] { return Callback.Stops() > 0; }, 20000));
        PumpMessagesUntil([] { return false; }, 50);  // a late notification would arrive now
        // Exactly the first Refused chunk sizes must have been delivered; nothing past the
        // refusal.
        EXPECT_EQ(std::vector<ULONG>(Chunks.begin(), Chunks.begin() + static_cast<long>(Refused)), Callback.Sizes());
        EXPECT_EQ(1, Callback.Stops());
        // A refusal ends with S_OK, unlike the read failures above.
        EXPECT_EQ("OnStopBinding 0x00000000 no-text", Callback.Calls().back());
        EXPECT_TRUE(PumpMessagesUntil([&] { return HandleCount() <= Before; }, 10000))
            << "handles before " << Before << ", after " << HandleCount();
        EXPECT_EQ(1, Callback.References());
    }
}

TEST_F(EndToEndTest, ANameThePackageLacksFallsThroughToTheSystem) {
    // The whole URL is looked up. A file URL is not in the package, so Handled stays false and the
    // system binding serves the request.
    SetGlobalResourceHandler([this](const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
        TContentProviderThread* Thread = reader_->StreamResource(WideToAnsi(URL), Stream);
        if (Thread != nullptr) {
            delete Thread;
            Handled = true;
        }
    });
    TempDir Other;
    WriteFileBytes(Other.File(L"disk.bin"), Pattern(777, 9));
    TRecordingCallback Callback;
    // With no bind flags, Data and Stops are checked straight after RequestURL without pumping
    // messages.
    Callback.BindFlags = 0;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(FileURL(Other.File(L"disk.bin")), &Callback).Result);
    EXPECT_EQ(Pattern(777, 9), Callback.Data());
    EXPECT_EQ(1, Callback.Stops());
}

}  // namespace
}  // namespace tessaly::test
