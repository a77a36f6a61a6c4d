/*
 * Drives TContentProviderThread, created by TVLMBinReader::StreamResource or directly, against
 * test consumers that record each Write, the thread it ran on, MarkIncomplete calls, and when and
 * where they are freed. StreamResource hands ownership of the consumer to the thread, which reads
 * the stored file in chunks of kChunkSize (104,857 bytes). Writes reach the consumer on the main
 * thread while the test pumps messages, and the consumer is freed on the provider thread at the
 * end. Tests cover chunking, refused and partial writes, consumer and read errors marking the
 * stream incomplete, failures that leave the consumer with the caller, chunks a consumer keeps,
 * and TStreamingGroup::Stop cancelling a read blocked on a pipe.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/errors.h"
#include "base/handles.h"
#include "base/thread.h"
#include "package/package.h"
#include "support/fixtures.h"

namespace tessaly {
namespace {

// What a consumer saw; outlives the consumer, which the thread frees.
struct Record {
    // The Count of each Write call, in call order.
    std::vector<int32_t> Writes;
    // Only the bytes the consumer reported as taken.
    std::vector<uint8_t> Bytes;
    int OffMainThread = 0;
    int IncompleteMarks = 0;  // each on the main thread, before the consumer is freed
    // Atomic because the destructor runs on the provider thread while the main thread polls this
    // flag.
    std::atomic<bool> Freed{false};
    bool FreedOnMainThread = false;
};

// TakeAll accepts each byte, RefuseFirst returns 0 from each Write, TakeHalf takes Count / 2, and
// RaiseOnSecond throws EWriteError on the second Write.
enum class Policy { TakeAll, RefuseFirst, TakeHalf, RaiseOnSecond };

class ConsumerStream : public TStream {
  public:
    ConsumerStream(Record& R, Policy P) : record_(R), policy_(P) {}
    ~ConsumerStream() override {
        record_.FreedOnMainThread = IsMainThread();
        record_.Freed = true;
    }

    int32_t Write(const void* Buffer, int32_t Count) override {
        if (!IsMainThread()) ++record_.OffMainThread;
        record_.Writes.push_back(Count);
        // The return value tells the thread how many bytes were accepted; the tests show a 0 ends
        // delivery and a short count is not resent.
        int32_t Taken = Count;
        if (policy_ == Policy::RefuseFirst) Taken = 0;
        if (policy_ == Policy::TakeHalf) Taken = Count / 2;
        // Checked after Writes has grown, so the throw comes on the second call before any of its
        // bytes are stored.
        if (policy_ == Policy::RaiseOnSecond && record_.Writes.size() == 2) throw EWriteError();
        auto* P = static_cast<const uint8_t*>(Buffer);
        record_.Bytes.insert(record_.Bytes.end(), P, P + Taken);
        return Taken;
    }
    int32_t Read(void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    void MarkIncomplete() override {
        // Counts only calls made on the main thread while the consumer is still alive.
        if (IsMainThread() && !record_.Freed) ++record_.IncompleteMarks;
    }

  private:
    Record& record_;
    Policy policy_;
};

struct Fixture {
    test::TempDir Dir;
    std::wstring Path = Dir.File(L"catalog.exe");
    std::vector<uint8_t> Data;

    // Data is the content of Page3.swf, made with pattern seed 7. A Declared other than UINT32_MAX
    // overwrites that entry's stored size so it disagrees with the data.
    explicit Fixture(size_t Size, uint32_t Declared = UINT32_MAX) : Data(test::Pattern(Size, 7)) {
        auto File = test::BuildPackage({{"before.bin", test::Pattern(33)}, {"Page3.swf", Data}});
        if (Declared != UINT32_MAX) {  // damage the size of Page3.swf's entry
            // Page3.swf is the last entry, 60 bytes before the 13-byte footer, with its size field
            // 4 bytes in, written little-endian by the loop below.
            size_t SizeField = File.size() - 13 - 60 + 4;
            for (int I = 0; I < 4; ++I) File[SizeField + I] = static_cast<uint8_t>(Declared >> (8 * I));
        }
        test::WriteFileBytes(Path, File);
    }

    // Streams Page3.swf into a new consumer and waits until the thread freed it.
    // With CutTo, the file is cut to that many bytes before the thread starts.
    void Stream(Record& R, Policy P, int64_t CutTo = -1) {
        TVLMBinReader Reader(Path);
        Reader.ReadDirectory();
        std::unique_ptr<TStream> Target = std::make_unique<ConsumerStream>(R, P);
        // The name is asked for in another case on purpose, since lookup ignores case.
        TContentProviderThread* Thread = Reader.StreamResource("page3.SWF", Target);
        ASSERT_NE(Thread, nullptr);
        // StreamResource moves the consumer out of Target when it returns a thread.
        EXPECT_EQ(Target, nullptr) << "the thread owns the consumer's stream";
        // Cutting after StreamResource has succeeded but before Start makes the read fail inside
        // the thread rather than in StreamResource.
        if (CutTo >= 0) Cut(CutTo);
        Thread->Start();
        // Pumping messages lets the thread's deliveries run on this thread. The wait ends when the
        // consumer's destructor sets Freed, or fails after 60 s.
        ASSERT_TRUE(PumpMessagesUntil([&] { return R.Freed.load(); }, 60000));
        EXPECT_EQ(R.OffMainThread, 0);
    }

    void Cut(int64_t Size) {
        // The share flags let this open succeed alongside any other handle to the file.
        UniqueFileHandle File(CreateFileW(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(File);
        LARGE_INTEGER End;
        End.QuadPart = Size;
        ASSERT_TRUE(SetFilePointerEx(File.Get(), End, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(File.Get()));
    }
};

// 0 bytes give no Write at all, 104,858 give one full chunk and 1 byte, and 793,968 are 7 ×
// 104,857 + 59,969.
TEST(ContentProviderThread, DeliversInChunksOf104857Bytes) {
    struct Case {
        size_t Size;
        std::vector<int32_t> Chunks;
    } Cases[] = {
        {0, {}},
        {1, {1}},
        {104857, {104857}},
        {104858, {104857, 1}},
        {793968, {104857, 104857, 104857, 104857, 104857, 104857, 104857, 59969}},
    };
    for (const auto& C : Cases) {
        Fixture Fixture(C.Size);
        Record Record;
        Fixture.Stream(Record, Policy::TakeAll);
        EXPECT_EQ(Record.Writes, C.Chunks) << C.Size << " bytes";
        EXPECT_EQ(Record.Bytes, Fixture.Data) << C.Size << " bytes";
    }
}

TEST(ContentProviderThread, ConsumerThatRefusesGetsOneWriteAndANormalEnd) {
    Fixture Fixture(300000);
    Record Record;
    Fixture.Stream(Record, Policy::RefuseFirst);
    // The first Write returning 0 ends delivery, although 300,000 bytes would make three chunks.
    EXPECT_EQ(Record.Writes, std::vector<int32_t>{104857});
    EXPECT_EQ(Record.IncompleteMarks, 0) << "refusing is the consumer's choice, not a failure";
}

TEST(ContentProviderThread, PartialWritesAreNotRetried) {
    Fixture Fixture(250000);
    Record Record;
    Fixture.Stream(Record, Policy::TakeHalf);
    // 250,000 = 2 × 104,857 + 40,286. Each Write takes half, and the thread goes on to the next
    // chunk instead of resending the rest.
    EXPECT_EQ(Record.Writes, (std::vector<int32_t>{104857, 104857, 40286}));
    std::vector<uint8_t> Halves;
    for (size_t Start : {size_t{0}, size_t{104857}, size_t{209714}}) {
        // The consumer keeps the first Count / 2 bytes of each chunk: 52,428 of 104,857, and
        // 20,143 of the last 40,286.
        size_t Length = std::min<size_t>(104857, Fixture.Data.size() - Start) / 2;
        Halves.insert(Halves.end(), Fixture.Data.begin() + Start, Fixture.Data.begin() + Start + Length);
    }
    EXPECT_EQ(Record.Bytes, Halves);
}

TEST(ContentProviderThread, ConsumerErrorEndsTheThreadWhichMarksTheStreamIncompleteAndFreesIt) {
    Fixture Fixture(500000);
    Record Record;
    Fixture.Stream(Record, Policy::RaiseOnSecond);
    EXPECT_EQ(Record.Writes.size(), 2u);
    EXPECT_EQ(Record.IncompleteMarks, 1);
    EXPECT_TRUE(Record.Freed);
}

TEST(ContentProviderThread, ReadErrorMarksTheStreamIncompleteAfterTheChunksSoFar) {
    // The stored file starts after the 1000-byte prefix and before.bin; the cut leaves 120,000 of its bytes.
    Fixture Fixture(270000);
    Record Record;
    // 120,000 stored bytes are left: the first chunk of 104,857 is read whole, but the second
    // needs 104,857 and only 15,143 remain, so that read fails and nothing of it is written.
    Fixture.Stream(Record, Policy::TakeAll, 1000 + 33 + 120000);
    EXPECT_EQ(Record.Writes, std::vector<int32_t>{104857});
    EXPECT_TRUE(std::equal(Record.Bytes.begin(), Record.Bytes.end(), Fixture.Data.begin()));
    EXPECT_EQ(Record.IncompleteMarks, 1);
}

TEST(ContentProviderThread, ACompleteFileIsNotMarkedIncomplete) {
    Fixture Fixture(200000);
    Record Record;
    Fixture.Stream(Record, Policy::TakeAll);
    EXPECT_EQ(Record.IncompleteMarks, 0);
}

TEST(VLMBinReader, StreamResourceOfAnEntryPastTheEndOfTheFileRaisesAndKeepsTheStreamWithTheCaller) {
    // The entry claims 150,000 bytes more than the file holds.
    Fixture Fixture(120000, 270000);
    TVLMBinReader Reader(Fixture.Path);
    Reader.ReadDirectory();
    Record Record;
    std::unique_ptr<TStream> Target = std::make_unique<ConsumerStream>(Record, Policy::TakeAll);
    // The declared extent is checked before any thread exists, so EReadError comes from the call
    // itself and no Write happens.
    EXPECT_THROW(Reader.StreamResource("Page3.swf", Target), EReadError);
    EXPECT_NE(Target, nullptr);
    EXPECT_TRUE(Record.Writes.empty());
}

TEST(ContentProviderThread, ReleasesTheConsumerOnItsOwnThread) {
    Fixture Fixture(10);
    Record Record;
    Fixture.Stream(Record, Policy::TakeAll);
    // The thread frees the consumer on its own thread, not on the main one.
    EXPECT_FALSE(Record.FreedOnMainThread);
}

TEST(VLMBinReader, StreamResourceOfAnUnknownNameLeavesTheStreamWithTheCaller) {
    Fixture Fixture(10);
    TVLMBinReader Reader(Fixture.Path);
    Reader.ReadDirectory();
    Record Record;
    std::unique_ptr<TStream> Target = std::make_unique<ConsumerStream>(Record, Policy::TakeAll);
    // An unknown name gives null without throwing, and Target is not moved.
    EXPECT_EQ(Reader.StreamResource("Page4.swf", Target), nullptr);
    EXPECT_NE(Target, nullptr);
}

TEST(VLMBinReader, StreamResourceOfAnUnreadableFileRaisesAndKeepsTheStreamWithTheCaller) {
    Fixture Fixture(10);
    TVLMBinReader Reader(Fixture.Path);
    Reader.ReadDirectory();
    // Deleting the file after ReadDirectory makes StreamResource fail to open it, so it throws
    // EFOpenError before taking the consumer.
    ASSERT_TRUE(DeleteFileW(Fixture.Path.c_str()));
    Record Record;
    std::unique_ptr<TStream> Target = std::make_unique<ConsumerStream>(Record, Policy::TakeAll);
    EXPECT_THROW(Reader.StreamResource("Page3.swf", Target), EFOpenError);
    EXPECT_NE(Target, nullptr);
    EXPECT_FALSE(Record.Freed);
}

// A consumer that keeps every chunk it is handed, as a Flash control keeps the
// stream of a data notification until the next one, or longer.
class KeepingConsumer : public TStream {
  public:
    explicit KeepingConsumer(std::vector<TSharedBytes>& Kept) : kept_(Kept) {}
    // Gets the chunk's shared buffer itself. Keeping a reference means the thread must read later
    // chunks into other buffers.
    int32_t WriteShared(const TSharedBytes& Bytes) override {
        kept_.push_back(Bytes);
        return static_cast<int32_t>(Bytes->size());
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int32_t Read(void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

  private:
    std::vector<TSharedBytes>& kept_;
};

TEST(ContentProviderThread, NeverReadsIntoAChunkTheConsumerStillHolds) {
    // Five full chunks and 1,000 bytes make six chunks.
    Fixture Fixture(5 * TContentProviderThread::kChunkSize + 1000);
    std::vector<TSharedBytes> Kept;
    {
        TVLMBinReader Reader(Fixture.Path);
        Reader.ReadDirectory();
        std::unique_ptr<TStream> Target = std::make_unique<KeepingConsumer>(Kept);
        TContentProviderThread* Thread = Reader.StreamResource("page3.swf", Target);
        ASSERT_NE(Thread, nullptr);
        Thread->Start();
        // The thread has ended once it holds none of the chunks any more.
        ASSERT_TRUE(PumpMessagesUntil([&] { return Kept.size() == 6 && Kept.back().use_count() == 1; }, 60000));
    }
    std::vector<uint8_t> Joined;
    for (const auto& Chunk : Kept) Joined.insert(Joined.end(), Chunk->begin(), Chunk->end());
    // Had the thread read into a buffer still held here, earlier kept chunks would hold later data
    // and Joined would differ from Data.
    EXPECT_EQ(Fixture.Data, Joined) << "a chunk was read into while the consumer held it";
}

// ---- stopping a group whose thread is blocked in a read ----

// The reading end of a pipe whose writer sends nothing: a read blocks until
// it is cancelled or the test writes.
class BlockingSource : public THandleStream {
  public:
    // Opens the pipe's client end for reading; the destructor closes handle_.
    explicit BlockingSource(const std::wstring& Name)
        : THandleStream(CreateFileW(Name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~BlockingSource() override { CloseHandle(handle_); }
};

struct BlockedRead {
    // The process id keeps concurrent test processes from opening the same pipe.
    std::wstring Name = L"\\\\.\\pipe\\tessaly-blocked-read-" + std::to_wstring(GetCurrentProcessId());
    // One instance, outbound only, with 64 KiB buffers, in byte mode with blocking writes.
    UniqueFileHandle Writer{CreateNamedPipeW(Name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16,
                                             1 << 16, 0, nullptr)};
    std::shared_ptr<TStreamingGroup> Group = std::make_shared<TStreamingGroup>();

    // A started thread reading 300,000 bytes from the pipe into a new consumer;
    // true once it has read the first chunk's worth sent ahead and blocks.
    bool Start(Record& R, const std::vector<uint8_t>& Ahead) {
        std::unique_ptr<TStream> Target = std::make_unique<ConsumerStream>(R, Policy::TakeAll);
        auto Thread =
            std::make_unique<TContentProviderThread>(std::make_unique<BlockingSource>(Name), 300000, Target, Group);
        Thread->Start();
        Thread.release();  // frees itself
        // A write into the pipe returns once the thread has read it.
        DWORD Sent = 0;
        if (!WriteFile(Writer.Get(), Ahead.data(), static_cast<DWORD>(Ahead.size()), &Sent, nullptr)) return false;
        // The first Write shows the thread delivered the chunk sent ahead; this gives up after 10
        // s.
        return PumpMessagesUntil([&] { return !R.Writes.empty(); }, 10000);
    }
};

TEST(StreamingGroup, StopCancelsAReadThatBlocksAndTheConsumerSeesTheBodyCutShort) {
    BlockedRead Blocked;
    ASSERT_TRUE(Blocked.Writer);
    Record Record;
    // Exactly one chunk is sent, so the thread delivers it and then blocks reading the second.
    const std::vector<uint8_t> Ahead = test::Pattern(TContentProviderThread::kChunkSize, 5);
    ASSERT_TRUE(Blocked.Start(Record, Ahead));
    const ULONGLONG Start = GetTickCount64();
    EXPECT_TRUE(Blocked.Group->Stop(10000)) << "the blocked thread did not end";
    // Under 5 s, against Stop's 10 s limit, shows the read was cancelled rather than left to time
    // out.
    EXPECT_LT(GetTickCount64() - Start, 5000u) << "the read was waited out, not cancelled";
    EXPECT_EQ(0, Blocked.Group->Running.load());
    EXPECT_TRUE(PumpMessagesUntil([&] { return Record.Freed.load(); }, 5000));
    EXPECT_EQ(Record.Writes, std::vector<int32_t>{TContentProviderThread::kChunkSize});
    EXPECT_EQ(Record.Bytes, Ahead);
    // The body cut short is marked incomplete exactly once, on the main thread, before the
    // consumer is freed.
    EXPECT_EQ(Record.IncompleteMarks, 1);
}

}  // namespace
}  // namespace tessaly
