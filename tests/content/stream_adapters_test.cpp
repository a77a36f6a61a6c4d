#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/errors.h"
#include "base/thread.h"
#include "content/content_provider.h"
#include "content/stream_adapters.h"

using Microsoft::WRL::ComPtr;

namespace tessaly {
namespace {

ComPtr<IStream> NewHGlobalStream() {
    ComPtr<IStream> stream;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    return stream;
}

TEST(StreamBasedOnIStream, ReadsWritesSeeksAndSizesThroughTheInterface) {
    ComPtr<IStream> source = NewHGlobalStream();
    TStreamBasedOnIStream stream(source.Get());
    EXPECT_EQ(5, stream.Write("hello", 5));
    EXPECT_EQ(5, stream.GetSize());
    EXPECT_EQ(1, stream.Seek(-4, TSeekOrigin::End));
    char buffer[8] = {};
    EXPECT_EQ(4, stream.Read(buffer, 8));
    EXPECT_STREQ("ello", buffer);
    EXPECT_EQ(2, stream.Seek(-3, TSeekOrigin::Current));
    stream.SetSize(3);
    EXPECT_EQ(3, stream.GetSize());
    EXPECT_EQ(2, stream.Position());
}

TEST(StreamBasedOnIStream, KeepsOneReferenceToItsSource) {
    ComPtr<IStream> source = NewHGlobalStream();
    source->AddRef();
    const ULONG before = source->Release();
    {
        TStreamBasedOnIStream stream(source.Get());
        source->AddRef();
        EXPECT_EQ(before + 1, source->Release());
    }
    source->AddRef();
    EXPECT_EQ(before, source->Release());
}

TEST(StreamBasedOnIStream, ReportsNothingUsableOverAProviderStream) {
    ComPtr<IContentProvider> provider;
    ComPtr<IStream> producer;
    TContentProvider::Create(provider, producer);
    TStreamBasedOnIStream stream(producer.Get());
    char buffer[4];
    EXPECT_EQ(0, stream.Read(buffer, 4));
    EXPECT_EQ(0, stream.Seek(10, TSeekOrigin::Beginning));
    EXPECT_EQ(0, stream.GetSize());
    EXPECT_EQ(3, stream.Write("abc", 3));
    EXPECT_EQ(S_OK, provider->HasData());
}

// An IStream of 5 GiB that holds no bytes: only its position and size are real.
class HugeStream final : public IStream {
  public:
    static constexpr uint64_t kSize = 5ull << 30;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override {
        *Object = nullptr;
        if (!IsEqualIID(Iid, IID_IUnknown) && !IsEqualIID(Iid, IID_IStream)) return E_NOINTERFACE;
        *Object = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* Done) override {
        if (Done != nullptr) *Done = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER Move, DWORD Origin, ULARGE_INTEGER* Position) override {
        const int64_t base = Origin == STREAM_SEEK_SET ? 0 : Origin == STREAM_SEEK_CUR ? position_ : size_;
        position_ = base + Move.QuadPart;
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
    ULONG refs_ = 1;
    int64_t position_ = 0;
    int64_t size_ = kSize;
};

TEST(StreamBasedOnIStream, PositionsAndSizesPast4GiBAreReportedWhole) {
    HugeStream source;
    {
        TStreamBasedOnIStream stream(&source);
        const int64_t size = static_cast<int64_t>(HugeStream::kSize);
        EXPECT_EQ(size, stream.GetSize());
        EXPECT_EQ(0, stream.Position());
        EXPECT_EQ(int64_t{3} << 30, stream.Seek(int64_t{3} << 30, TSeekOrigin::Beginning));
        EXPECT_EQ(size - (int64_t{1} << 32), stream.Seek(-(int64_t{1} << 32), TSeekOrigin::End));
        stream.SetSize(size + 10);
        EXPECT_EQ(size + 10, stream.GetSize());
        EXPECT_EQ(size - (int64_t{1} << 32), stream.Position());
    }
    EXPECT_EQ(2u, source.AddRef());  // the adapter's reference went back
    source.Release();
}

// A memory stream that notes the thread of every operation and of its end.
class ThreadNotingStream : public TMemoryStream {
  public:
    ThreadNotingStream(std::vector<DWORD>& Threads, DWORD& EndThread) : threads_(Threads), endThread_(EndThread) {}
    ~ThreadNotingStream() override { endThread_ = GetCurrentThreadId(); }

    int32_t Read(void* Buffer, int32_t Count) override {
        Note();
        return TMemoryStream::Read(Buffer, Count);
    }
    int32_t Write(const void* Buffer, int32_t Count) override {
        Note();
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

TEST(SynchronizedStreamWrapper, RunsEveryOperationAndItsReleaseOnTheMainThread) {
    std::vector<DWORD> threads;
    DWORD endThread = 0;
    auto wrapper =
        std::make_unique<TSynchronizedStreamWrapper>(std::make_unique<ThreadNotingStream>(threads, endThread));
    std::atomic<bool> done{false};
    std::string errorText;
    DWORD workerId = 0;
    std::thread worker([&] {
        workerId = GetCurrentThreadId();
        EXPECT_EQ(6, wrapper->Write("abcdef", 6));
        EXPECT_EQ(6, wrapper->GetSize());
        wrapper->SetSize(4);
        EXPECT_EQ(1, wrapper->Seek(1, TSeekOrigin::Beginning));
        char buffer[8] = {};
        EXPECT_EQ(3, wrapper->Read(buffer, 8));
        EXPECT_STREQ("bcd", buffer);
        try {
            wrapper->Write("x", -1);
        } catch (const EWriteError& error) {
            errorText = error.what();
        }
        wrapper.reset();
        done = true;
    });
    EXPECT_TRUE(PumpMessagesUntil([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_EQ("refused on purpose", errorText);
    ASSERT_FALSE(threads.empty());
    for (DWORD thread : threads) EXPECT_EQ(GetCurrentThreadId(), thread);
    EXPECT_EQ(GetCurrentThreadId(), endThread);
    EXPECT_NE(workerId, endThread);
}

TEST(SynchronizedStreamWrapper, WorksDirectlyOnTheMainThread) {
    std::vector<DWORD> threads;
    DWORD endThread = 0;
    {
        TSynchronizedStreamWrapper wrapper(std::make_unique<ThreadNotingStream>(threads, endThread));
        EXPECT_EQ(3, wrapper.Write("abc", 3));
        EXPECT_THROW(wrapper.Write("x", -1), EWriteError);
    }
    EXPECT_EQ(GetCurrentThreadId(), endThread);
}

}  // namespace
}  // namespace tessaly
