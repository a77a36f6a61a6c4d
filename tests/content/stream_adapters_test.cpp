/*
 * Tests TStreamBasedOnIStream, which serves a COM IStream as a TStream, and
 * TSynchronizedStreamWrapper, which carries a wrapped stream's calls to the main thread. The
 * adapter's reads, seeks, sizes and reference counting are checked over HGlobal streams, over a
 * provider's producer stream, and over a 5 GiB stream that holds no bytes. Shared chunks reach a
 * provider without a copy when its callback is already set. Worker threads call the wrapper while
 * the main thread pumps messages, and a stream that notes the thread of each call shows where the
 * work and the release ran.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/errors.h"
#include "base/thread.h"
#include "content/content_provider.h"
#include "content/fakes.h"
#include "content/stream_adapters.h"

using Microsoft::WRL::ComPtr;

namespace tessaly {
namespace {

// A growable memory stream that frees its memory on its final release.
ComPtr<IStream> NewHGlobalStream() {
    ComPtr<IStream> Stream;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &Stream));
    return Stream;
}

TEST(StreamBasedOnIStream, ReadsWritesSeeksAndSizesThroughTheInterface) {
    ComPtr<IStream> Source = NewHGlobalStream();
    TStreamBasedOnIStream Stream(Source.Get());
    EXPECT_EQ(5, Stream.Write("hello", 5));
    EXPECT_EQ(5, Stream.GetSize());
    // Seek returns the new position: a size of 5 minus 4 gives 1.
    EXPECT_EQ(1, Stream.Seek(-4, TSeekOrigin::End));
    char Buffer[8] = {};
    // From position 1 only the four bytes of "ello" remain, though eight were asked for; the
    // zeroed buffer terminates them.
    EXPECT_EQ(4, Stream.Read(Buffer, 8));
    EXPECT_STREQ("ello", Buffer);
    // After the read the position is 5, and 5 minus 3 gives 2.
    EXPECT_EQ(2, Stream.Seek(-3, TSeekOrigin::Current));
    Stream.SetSize(3);
    EXPECT_EQ(3, Stream.GetSize());
    // Shrinking the size to 3 leaves the position at 2.
    EXPECT_EQ(2, Stream.Position());
}

TEST(StreamBasedOnIStream, KeepsOneReferenceToItsSource) {
    ComPtr<IStream> Source = NewHGlobalStream();
    // An AddRef and Release pair reads the count without changing it, since Release returns the
    // new count.
    Source->AddRef();
    const ULONG Before = Source->Release();
    {
        TStreamBasedOnIStream Stream(Source.Get());
        Source->AddRef();
        // While the adapter lives, the count is one higher.
        EXPECT_EQ(Before + 1, Source->Release());
    }
    Source->AddRef();
    // Once the adapter is destroyed, the count is back where it was.
    EXPECT_EQ(Before, Source->Release());
}

// A producer stream can only be written: reads, seeks and the size all come back as 0, while a
// write of three bytes goes through and leaves the provider with data.
TEST(StreamBasedOnIStream, ReportsNothingUsableOverAProviderStream) {
    ComPtr<IContentProvider> Provider;
    ComPtr<IStream> Producer;
    TContentProvider::Create(Provider, Producer);
    TStreamBasedOnIStream Stream(Producer.Get());
    char Buffer[4];
    EXPECT_EQ(0, Stream.Read(Buffer, 4));
    EXPECT_EQ(0, Stream.Seek(10, TSeekOrigin::Beginning));
    EXPECT_EQ(0, Stream.GetSize());
    EXPECT_EQ(3, Stream.Write("abc", 3));
    EXPECT_EQ(S_OK, Provider->HasData());
}

// An IStream of 5 GiB that holds no bytes: only its position and size are real.
class HugeStream final : public IStream {
  public:
    // 5 << 30 is 5 GiB, more than 32 bits can hold.
    static constexpr uint64_t kSize = 5ull << 30;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override {
        *Object = nullptr;
        if (!IsEqualIID(Iid, IID_IUnknown) && !IsEqualIID(Iid, IID_IStream)) return E_NOINTERFACE;
        *Object = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // Release only counts down and never deletes, because the test owns the object on its stack.
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    // Every read reports end of stream with nothing read.
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* Done) override {
        if (Done != nullptr) *Done = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER Move, DWORD Origin, ULARGE_INTEGER* Position) override {
        // The base is 0, the current position or the size; any origin other than SET or CUR is
        // taken as the end.
        const int64_t Base = Origin == STREAM_SEEK_SET ? 0 : Origin == STREAM_SEEK_CUR ? position_ : size_;
        position_ = Base + Move.QuadPart;
        if (Position != nullptr) Position->QuadPart = static_cast<uint64_t>(position_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER NewSize) override {
        size_ = static_cast<int64_t>(NewSize.QuadPart);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  private:
    // Starts at 1 for the test's own reference to the stack object.
    ULONG refs_ = 1;
    int64_t position_ = 0;
    int64_t size_ = kSize;
};

TEST(StreamBasedOnIStream, PositionsAndSizesPast4GiBAreReportedWhole) {
    HugeStream Source;
    {
        TStreamBasedOnIStream Stream(&Source);
        const int64_t Size = static_cast<int64_t>(HugeStream::kSize);
        EXPECT_EQ(Size, Stream.GetSize());
        EXPECT_EQ(0, Stream.Position());
        // 3 GiB lies past the range of a signed 32-bit value and must come back whole.
        EXPECT_EQ(int64_t{3} << 30, Stream.Seek(int64_t{3} << 30, TSeekOrigin::Beginning));
        // 5 GiB minus 4 GiB from the end gives 1 GiB.
        EXPECT_EQ(Size - (int64_t{1} << 32), Stream.Seek(-(int64_t{1} << 32), TSeekOrigin::End));
        Stream.SetSize(Size + 10);
        EXPECT_EQ(Size + 10, Stream.GetSize());
        // Growing the size to 5 GiB plus 10 leaves the position at 1 GiB.
        EXPECT_EQ(Size - (int64_t{1} << 32), Stream.Position());
    }
    EXPECT_EQ(2u, Source.AddRef());  // the adapter's reference went back
    Source.Release();
}

// ---- shared chunks: one copy, the consumer's ----

TSharedBytes Chunk(const std::string& Text) { return std::make_shared<std::vector<uint8_t>>(Text.begin(), Text.end()); }

// The callback notes the chunk's use count at delivery. A count of 2 means the test's Bytes plus
// one reference to the same vector, rather than a separate copy.
TEST(StreamBasedOnIStream, HandsSharedBytesToAProviderWithoutACopy) {
    test::TRecordingCallback Callback;
    const TSharedBytes Bytes = Chunk("a chunk of a stored file");
    long HeldAtDelivery = 0;
    {
        // The provider and the adapter made in this scope are gone before the counts are checked.
        ComPtr<IContentProvider> Provider;
        ComPtr<IStream> ProviderStream;
        TContentProvider::Create(Provider, ProviderStream);
        Provider->SetBindStatusCallback(&Callback);
        Callback.OnData = [&] { HeldAtDelivery = Bytes.use_count(); };
        TStreamBasedOnIStream Producer(ProviderStream.Get());
        EXPECT_EQ(static_cast<int32_t>(Bytes->size()), Producer.WriteShared(Bytes));
    }
    EXPECT_EQ(2, HeldAtDelivery) << "the callback was handed a copy, not the chunk";
    EXPECT_EQ(std::vector<uint8_t>(Bytes->begin(), Bytes->end()), Callback.Data());
    // After the scope only the test holds the chunk.
    EXPECT_EQ(1, Bytes.use_count()) << "the chunk outlived its last reader";
    EXPECT_EQ(1, Callback.Stops());
}

// Chunks written before SetBindStatusCallback are held and handed over in order once the callback
// is set, giving "first second"; the temporary chunks are already gone by then.
TEST(StreamBasedOnIStream, SharedBytesWrittenBeforeTheCallbackArrivesAreKeptAsACopy) {
    test::TRecordingCallback Callback;
    ComPtr<IContentProvider> Provider;
    ComPtr<IStream> ProviderStream;
    TContentProvider::Create(Provider, ProviderStream);
    TStreamBasedOnIStream Producer(ProviderStream.Get());
    EXPECT_EQ(6, Producer.WriteShared(Chunk("first ")));
    EXPECT_EQ(6, Producer.WriteShared(Chunk("second")));
    Provider->SetBindStatusCallback(&Callback);
    const std::string Expected = "first second";
    EXPECT_EQ(std::vector<uint8_t>(Expected.begin(), Expected.end()), Callback.Data());
}

// On a stream that is not a provider's, WriteShared acts as an ordinary write.
TEST(StreamBasedOnIStream, SharedBytesToAnyOtherStreamAreWritten) {
    ComPtr<IStream> Source = NewHGlobalStream();
    TStreamBasedOnIStream Stream(Source.Get());
    EXPECT_EQ(5, Stream.WriteShared(Chunk("hello")));
    EXPECT_EQ(5, Stream.GetSize());
}

TEST(SharedBytesStream, ReadsSeeksAndRefusesWrites) {
    const ComPtr<IStream> Stream(new TSharedBytesStream(Chunk("0123456789")));
    char Buffer[16] = {};
    ULONG Done = 0;
    // Reading 4 of the 10 bytes leaves the position at 4.
    EXPECT_EQ(S_OK, Stream->Read(Buffer, 4, &Done));
    EXPECT_EQ(4u, Done);
    LARGE_INTEGER Move;
    Move.QuadPart = -3;
    ULARGE_INTEGER Position;
    // Seeking from the end: 10 minus 3 gives 7.
    EXPECT_EQ(S_OK, Stream->Seek(Move, STREAM_SEEK_END, &Position));
    EXPECT_EQ(7u, Position.QuadPart);
    // Only 3 of the 16 bytes asked for remain, so Read returns S_FALSE with Done at 3.
    EXPECT_EQ(S_FALSE, Stream->Read(Buffer, sizeof Buffer, &Done));
    EXPECT_EQ(3u, Done);
    EXPECT_EQ("789", std::string(Buffer, Done));
    Move.QuadPart = 5;
    EXPECT_EQ(S_OK, Stream->Seek(Move, STREAM_SEEK_END, &Position));  // past the end: reads nothing
    EXPECT_EQ(S_FALSE, Stream->Read(Buffer, 1, &Done));
    EXPECT_EQ(0u, Done);
    // 10 minus 11 would be -1, before the start, so the seek is refused.
    Move.QuadPart = -11;
    EXPECT_EQ(STG_E_INVALIDFUNCTION, Stream->Seek(Move, STREAM_SEEK_END, nullptr));
    EXPECT_EQ(STG_E_ACCESSDENIED, Stream->Write("x", 1, &Done));
    STATSTG Info{};
    EXPECT_EQ(S_OK, Stream->Stat(&Info, STATFLAG_NONAME));
    // Stat reports the chunk's 10 bytes as the size.
    EXPECT_EQ(10u, Info.cbSize.QuadPart);
}

// A memory stream that notes the thread of every operation and of its end.
class ThreadNotingStream : public TMemoryStream {
  public:
    // Keeps references to the caller's vector and id, which must outlive the stream.
    ThreadNotingStream(std::vector<DWORD>& Threads, DWORD& EndThread) : threads_(Threads), endThread_(EndThread) {}
    // Records the thread on which the stream was finally destroyed.
    ~ThreadNotingStream() override { endThread_ = GetCurrentThreadId(); }

    int32_t Read(void* Buffer, int32_t Count) override {
        Note();
        return TMemoryStream::Read(Buffer, Count);
    }
    int32_t Write(const void* Buffer, int32_t Count) override {
        Note();
        // A negative count throws, so the tests can see an exception carried across threads.
        if (Count < 0) throw EWriteError("refused on purpose");
        return TMemoryStream::Write(Buffer, Count);
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        Note();
        return TMemoryStream::Seek(Offset, Origin);
    }
    int64_t GetSize() override {
        Note();
        return TMemoryStream::GetSize();
    }
    void SetSize(int64_t NewSize) override {
        Note();
        TMemoryStream::SetSize(NewSize);
    }

  private:
    void Note() { threads_.push_back(GetCurrentThreadId()); }

    std::vector<DWORD>& threads_;
    DWORD& endThread_;
};

// Every call is made on a worker while the main thread pumps messages, and each operation, the
// exception and the destruction triggered by reset must run on the main thread.
TEST(SynchronizedStreamWrapper, RunsEveryOperationAndItsReleaseOnTheMainThread) {
    std::vector<DWORD> Threads;
    DWORD EndThread = 0;
    auto Wrapper =
        std::make_unique<TSynchronizedStreamWrapper>(std::make_unique<ThreadNotingStream>(Threads, EndThread));
    std::atomic<bool> Done{false};
    std::string ErrorText;
    DWORD WorkerId = 0;
    std::thread Worker([&] {
        WorkerId = GetCurrentThreadId();
        EXPECT_EQ(6, Wrapper->Write("abcdef", 6));
        EXPECT_EQ(6, Wrapper->GetSize());
        Wrapper->SetSize(4);
        // SetSize(4) leaves "abcd", and from position 1 three bytes remain: "bcd".
        EXPECT_EQ(1, Wrapper->Seek(1, TSeekOrigin::Beginning));
        char Buffer[8] = {};
        EXPECT_EQ(3, Wrapper->Read(Buffer, 8));
        EXPECT_STREQ("bcd", Buffer);
        try {
            // The EWriteError must reach the worker with its message intact.
            Wrapper->Write("x", -1);
        } catch (const EWriteError& Error) {
            ErrorText = Error.what();
        }
        // The wrapper is destroyed on the worker, yet the inner stream must still be released on
        // the main thread.
        Wrapper.reset();
        Done = true;
    });
    EXPECT_TRUE(PumpMessagesUntil([&] { return Done.load(); }, 10000));
    Worker.join();
    EXPECT_EQ("refused on purpose", ErrorText);
    ASSERT_FALSE(Threads.empty());
    for (DWORD Thread : Threads) EXPECT_EQ(GetCurrentThreadId(), Thread);
    EXPECT_EQ(GetCurrentThreadId(), EndThread);
    EXPECT_NE(WorkerId, EndThread);
}

// On the main thread itself, the calls and the exception go straight through, and the release
// happens here.
TEST(SynchronizedStreamWrapper, WorksDirectlyOnTheMainThread) {
    std::vector<DWORD> Threads;
    DWORD EndThread = 0;
    {
        TSynchronizedStreamWrapper Wrapper(std::make_unique<ThreadNotingStream>(Threads, EndThread));
        EXPECT_EQ(3, Wrapper.Write("abc", 3));
        EXPECT_THROW(Wrapper.Write("x", -1), EWriteError);
    }
    EXPECT_EQ(GetCurrentThreadId(), EndThread);
}

// At the player's end a streaming thread may let its wrapper go after the main
// thread stopped taking calls (and the Flash module may be gone): the inner
// stream is then left behind, never released on that thread.
TEST(SynchronizedStreamWrapper, LeavesItsStreamBehindOnceTheMainThreadTakesNoCalls) {
    std::vector<DWORD> Threads;
    DWORD EndThread = 0;
    auto Wrapper =
        std::make_unique<TSynchronizedStreamWrapper>(std::make_unique<ThreadNotingStream>(Threads, EndThread));
    // The main thread stops taking calls before the worker uses the wrapper.
    FinalizeMainThread();
    bool Raised = false;
    std::thread Worker([&] {
        try {
            Wrapper->Write("abc", 3);
        } catch (const Exception&) {
            Raised = true;
        }
        // Reset with no main thread to take the call, so the inner stream must be left unreleased.
        Wrapper.reset();
    });
    Worker.join();
    // Restored at once so that later tests find a main thread again.
    InitializeMainThread();
    EXPECT_TRUE(Raised) << "a call without a main thread must fail, not run here";
    EXPECT_TRUE(Threads.empty());
    EXPECT_EQ(0u, EndThread) << "the stream was released off the main thread";
}

}  // namespace
}  // namespace tessaly
