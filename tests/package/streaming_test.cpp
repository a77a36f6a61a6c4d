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
    std::vector<int32_t> writes;
    std::vector<uint8_t> bytes;
    int offMainThread = 0;
    int incompleteMarks = 0;  // each on the main thread, before the consumer is freed
    std::atomic<bool> freed{false};
    bool freedOnMainThread = false;
};

enum class Policy { TakeAll, RefuseFirst, TakeHalf, RaiseOnSecond };

class ConsumerStream : public TStream {
  public:
    ConsumerStream(Record& R, Policy P) : record_(R), policy_(P) {}
    ~ConsumerStream() override {
        record_.freedOnMainThread = IsMainThread();
        record_.freed = true;
    }

    int32_t Write(const void* Buffer, int32_t Count) override {
        if (!IsMainThread()) ++record_.offMainThread;
        record_.writes.push_back(Count);
        int32_t taken = Count;
        if (policy_ == Policy::RefuseFirst) taken = 0;
        if (policy_ == Policy::TakeHalf) taken = Count / 2;
        if (policy_ == Policy::RaiseOnSecond && record_.writes.size() == 2) throw EWriteError();
        auto* p = static_cast<const uint8_t*>(Buffer);
        record_.bytes.insert(record_.bytes.end(), p, p + taken);
        return taken;
    }
    int32_t Read(void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    void MarkIncomplete() override {
        if (IsMainThread() && !record_.freed) ++record_.incompleteMarks;
    }

  private:
    Record& record_;
    Policy policy_;
};

struct Fixture {
    test::TempDir dir;
    std::wstring path = dir.File(L"catalog.exe");
    std::vector<uint8_t> data;

    explicit Fixture(size_t Size, uint32_t Declared = UINT32_MAX) : data(test::Pattern(Size, 7)) {
        auto file = test::BuildPackage({{"before.bin", test::Pattern(33)}, {"Page3.swf", data}});
        if (Declared != UINT32_MAX) {  // damage the size of Page3.swf's entry
            size_t sizeField = file.size() - 13 - 60 + 4;
            for (int i = 0; i < 4; ++i) file[sizeField + i] = static_cast<uint8_t>(Declared >> (8 * i));
        }
        test::WriteFileBytes(path, file);
    }

    // Streams Page3.swf into a new consumer and waits until the thread freed it.
    // With CutTo, the file is cut to that many bytes before the thread starts.
    void Stream(Record& R, Policy P, int64_t CutTo = -1) {
        TVLMBinReader reader(path);
        reader.ReadDirectory();
        std::unique_ptr<TStream> target = std::make_unique<ConsumerStream>(R, P);
        TContentProviderThread* thread = reader.StreamResource("page3.SWF", target);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(target, nullptr) << "the thread owns the consumer's stream";
        if (CutTo >= 0) Cut(CutTo);
        thread->Start();
        ASSERT_TRUE(PumpMessagesUntil([&] { return R.freed.load(); }, 60000));
        EXPECT_EQ(R.offMainThread, 0);
    }

    void Cut(int64_t Size) {
        UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        LARGE_INTEGER end;
        end.QuadPart = Size;
        ASSERT_TRUE(SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file.Get()));
    }
};

TEST(ContentProviderThread, DeliversInChunksOf104857Bytes) {
    struct Case {
        size_t size;
        std::vector<int32_t> chunks;
    } cases[] = {
        {0, {}},
        {1, {1}},
        {104857, {104857}},
        {104858, {104857, 1}},
        {793968, {104857, 104857, 104857, 104857, 104857, 104857, 104857, 59969}},
    };
    for (const auto& c : cases) {
        Fixture fixture(c.size);
        Record record;
        fixture.Stream(record, Policy::TakeAll);
        EXPECT_EQ(record.writes, c.chunks) << c.size << " bytes";
        EXPECT_EQ(record.bytes, fixture.data) << c.size << " bytes";
    }
}

TEST(ContentProviderThread, ConsumerThatRefusesGetsOneWriteAndANormalEnd) {
    Fixture fixture(300000);
    Record record;
    fixture.Stream(record, Policy::RefuseFirst);
    EXPECT_EQ(record.writes, std::vector<int32_t>{104857});
    EXPECT_EQ(record.incompleteMarks, 0) << "refusing is the consumer's choice, not a failure";
}

TEST(ContentProviderThread, PartialWritesAreNotRetried) {
    Fixture fixture(250000);
    Record record;
    fixture.Stream(record, Policy::TakeHalf);
    EXPECT_EQ(record.writes, (std::vector<int32_t>{104857, 104857, 40286}));
    std::vector<uint8_t> halves;
    for (size_t start : {size_t{0}, size_t{104857}, size_t{209714}}) {
        size_t length = std::min<size_t>(104857, fixture.data.size() - start) / 2;
        halves.insert(halves.end(), fixture.data.begin() + start, fixture.data.begin() + start + length);
    }
    EXPECT_EQ(record.bytes, halves);
}

TEST(ContentProviderThread, ConsumerErrorEndsTheThreadWhichMarksTheStreamIncompleteAndFreesIt) {
    Fixture fixture(500000);
    Record record;
    fixture.Stream(record, Policy::RaiseOnSecond);
    EXPECT_EQ(record.writes.size(), 2u);
    EXPECT_EQ(record.incompleteMarks, 1);
    EXPECT_TRUE(record.freed);
}

TEST(ContentProviderThread, ReadErrorMarksTheStreamIncompleteAfterTheChunksSoFar) {
    // The stored file starts after the 1000-byte prefix and before.bin; the cut leaves 120,000 of its bytes.
    Fixture fixture(270000);
    Record record;
    fixture.Stream(record, Policy::TakeAll, 1000 + 33 + 120000);
    EXPECT_EQ(record.writes, std::vector<int32_t>{104857});
    EXPECT_TRUE(std::equal(record.bytes.begin(), record.bytes.end(), fixture.data.begin()));
    EXPECT_EQ(record.incompleteMarks, 1);
}

TEST(ContentProviderThread, ACompleteFileIsNotMarkedIncomplete) {
    Fixture fixture(200000);
    Record record;
    fixture.Stream(record, Policy::TakeAll);
    EXPECT_EQ(record.incompleteMarks, 0);
}

TEST(VLMBinReader, StreamResourceOfAnEntryPastTheEndOfTheFileRaisesAndKeepsTheStreamWithTheCaller) {
    // The entry claims 150,000 bytes more than the file holds.
    Fixture fixture(120000, 270000);
    TVLMBinReader reader(fixture.path);
    reader.ReadDirectory();
    Record record;
    std::unique_ptr<TStream> target = std::make_unique<ConsumerStream>(record, Policy::TakeAll);
    EXPECT_THROW(reader.StreamResource("Page3.swf", target), EReadError);
    EXPECT_NE(target, nullptr);
    EXPECT_TRUE(record.writes.empty());
}

TEST(ContentProviderThread, ReleasesTheConsumerOnItsOwnThread) {
    Fixture fixture(10);
    Record record;
    fixture.Stream(record, Policy::TakeAll);
    EXPECT_FALSE(record.freedOnMainThread);
}

TEST(VLMBinReader, StreamResourceOfAnUnknownNameLeavesTheStreamWithTheCaller) {
    Fixture fixture(10);
    TVLMBinReader reader(fixture.path);
    reader.ReadDirectory();
    Record record;
    std::unique_ptr<TStream> target = std::make_unique<ConsumerStream>(record, Policy::TakeAll);
    EXPECT_EQ(reader.StreamResource("Page4.swf", target), nullptr);
    EXPECT_NE(target, nullptr);
}

TEST(VLMBinReader, StreamResourceOfAnUnreadableFileRaisesAndKeepsTheStreamWithTheCaller) {
    Fixture fixture(10);
    TVLMBinReader reader(fixture.path);
    reader.ReadDirectory();
    ASSERT_TRUE(DeleteFileW(fixture.path.c_str()));
    Record record;
    std::unique_ptr<TStream> target = std::make_unique<ConsumerStream>(record, Policy::TakeAll);
    EXPECT_THROW(reader.StreamResource("Page3.swf", target), EFOpenError);
    EXPECT_NE(target, nullptr);
    EXPECT_FALSE(record.freed);
}

}  // namespace
}  // namespace tessaly
