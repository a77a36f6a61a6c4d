#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "content/content_provider.h"
#include "content/fakes.h"

using Microsoft::WRL::ComPtr;
using Strings = std::vector<std::string>;

namespace tessaly::test {
namespace {

const std::string kHeadersUnknownLength = "OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: -1\r\n (null) empty-slot";

struct Provider {
    ComPtr<IContentProvider> provider;
    ComPtr<IStream> stream;
    Provider() { TContentProvider::Create(provider, stream); }

    ULONG Write(const std::string& Text) {
        ULONG written = 12345;
        EXPECT_EQ(S_OK, stream->Write(Text.data(), static_cast<ULONG>(Text.size()), &written));
        return written;
    }
};

TEST(ContentProvider, BuffersWritesUntilTheCallbackArrives) {
    TRecordingCallback callback;
    {
        Provider p;
        EXPECT_EQ(S_FALSE, p.provider->HasData());
        EXPECT_EQ(10u, p.Write(std::string(10, 'a')));
        EXPECT_EQ(20u, p.Write(std::string(20, 'b')));
        EXPECT_EQ(30u, p.Write(std::string(30, 'c')));
        EXPECT_EQ(S_OK, p.provider->HasData());
        EXPECT_TRUE(callback.Calls().empty());
        EXPECT_EQ(S_OK, p.provider->SetBindStatusCallback(&callback));
        EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 60 content-stream"}), callback.Calls());
        EXPECT_EQ(Bytes(std::string(10, 'a') + std::string(20, 'b') + std::string(30, 'c')), callback.Data());
        p.stream.Reset();
        EXPECT_EQ(1, callback.Stops());
    }
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 60 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              callback.Calls());
    EXPECT_TRUE(callback.AllCallsOn(GetCurrentThreadId()));
    EXPECT_EQ(1, callback.References());
}

TEST(ContentProvider, DeliversEachWriteAfterAttachmentAsItsOwnNotification) {
    TRecordingCallback callback;
    {
        Provider p;
        p.provider->SetBindStatusCallback(&callback);
        EXPECT_TRUE(callback.Calls().empty());  // nothing before the first write
        EXPECT_EQ(3u, p.Write("one"));
        EXPECT_EQ(5u, p.Write("three"));
        EXPECT_EQ(1u, p.Write("4"));
    }
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 3 content-stream",
                       "OnDataAvailable 5 5 content-stream", "OnDataAvailable 5 1 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              callback.Calls());
    EXPECT_EQ(Bytes("onethree4"), callback.Data());
    EXPECT_EQ(1, callback.References());
}

TEST(ContentProvider, FinishedBeforeAttachmentStopsAtAttachment) {
    TRecordingCallback callback;
    ComPtr<IContentProvider> provider;
    {
        Provider p;
        p.Write("movie");
        provider = p.provider;
    }
    EXPECT_EQ(S_OK, provider->SetBindStatusCallback(&callback));
    provider.Reset();
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 5 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              callback.Calls());
    EXPECT_EQ(1, callback.References());
}

TEST(ContentProvider, SendsNothingWhenNothingWasWritten) {
    TRecordingCallback callback(true);
    {
        Provider p;
        p.provider->SetBindStatusCallback(&callback);
    }
    EXPECT_TRUE(callback.Calls().empty());
    EXPECT_EQ(1, callback.References());
}

TEST(ContentProvider, SendsHeadersThroughHttpNegotiateBeforeStarting) {
    TRecordingCallback negotiating(true);
    TRecordingCallback plain(false);
    for (TRecordingCallback* callback : {&negotiating, &plain}) {
        Provider p;
        p.provider->SetBindStatusCallback(callback);
        p.Write("x");
    }
    EXPECT_EQ((Strings{kHeadersUnknownLength, "OnStartBinding 0 no-binding", "OnDataAvailable 5 1 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              negotiating.Calls());
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 1 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              plain.Calls());
}

TEST(ContentProvider, SetSizeAnnouncesTheLengthInTheHeaders) {
    TRecordingCallback callback(true);
    {
        Provider p;
        ULARGE_INTEGER size;
        size.QuadPart = 4;
        EXPECT_EQ(S_OK, p.stream->SetSize(size));  // no callback yet: only stored
        p.provider->SetBindStatusCallback(&callback);
        p.Write("data");
        size.QuadPart = 0x100000009ull;  // only the low 32 bits reach the header line
        p.stream->SetSize(size);
    }
    EXPECT_EQ((Strings{"OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: 4\r\n (null) empty-slot",
                       "OnStartBinding 0 no-binding", "OnDataAvailable 5 4 content-stream",
                       "OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: 9\r\n (null) empty-slot",
                       "OnStopBinding 0x00000000 no-text"}),
              callback.Calls());
}

TEST(ContentProvider, ARefusedNotificationReportsZeroWrittenButSucceeds) {
    TRecordingCallback callback;
    callback.DataResult = E_ABORT;
    {
        Provider p;
        p.provider->SetBindStatusCallback(&callback);
        EXPECT_EQ(0u, p.Write("refused"));
        EXPECT_EQ(S_OK, p.stream->Write("again", 5, nullptr));  // no count asked for
    }
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 7 content-stream",
                       "OnDataAvailable 5 5 content-stream", "OnStopBinding 0x00000000 no-text"}),
              callback.Calls());
}

TEST(ContentProvider, InterfacesAndUnsupportedStreamFunctions) {
    Provider p;
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, p.stream->QueryInterface(IID_IUnknown, &unknown));
    ComPtr<IStorage> storage;
    EXPECT_EQ(E_NOINTERFACE, p.stream->QueryInterface(IID_IStorage, &storage));
    EXPECT_EQ(E_NOINTERFACE, p.provider->QueryInterface(IID_IStream, &unknown));
    ComPtr<IContentProvider> again;
    EXPECT_EQ(S_OK, p.provider->QueryInterface(IID_IContentProvider, &again));

    char buffer[4];
    ULONG count = 0;
    LARGE_INTEGER move{};
    ULARGE_INTEGER position{};
    STATSTG stat{};
    EXPECT_EQ(E_NOTIMPL, p.stream->Read(buffer, 4, &count));
    EXPECT_EQ(E_NOTIMPL, p.stream->Seek(move, STREAM_SEEK_SET, &position));
    EXPECT_EQ(E_NOTIMPL, p.stream->CopyTo(nullptr, position, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, p.stream->Commit(0));
    EXPECT_EQ(E_NOTIMPL, p.stream->LockRegion(position, position, 0));
    EXPECT_EQ(E_NOTIMPL, p.stream->UnlockRegion(position, position, 0));
    EXPECT_EQ(E_NOTIMPL, p.stream->Stat(&stat, STATFLAG_NONAME));
    IStream* clone = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(E_NOTIMPL, p.stream->Clone(&clone));
    EXPECT_EQ(nullptr, clone);
    EXPECT_EQ(S_FALSE, p.provider->HasData());
}

TEST(ContentProvider, StopsOnceHoweverOftenItIsFinished) {
    TRecordingCallback callback;
    {
        Provider p;
        p.provider->SetBindStatusCallback(&callback);
        p.Write("abc");
        EXPECT_EQ(S_OK, p.provider->Finish());
        EXPECT_EQ(S_OK, p.provider->Finish());
    }  // the stream's end finishes it once more
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 3 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              callback.Calls());
}

TEST(ContentProvider, ARevertedStreamEndsTheRequestAsAFailureWhenItHappens) {
    const std::string failed = "OnStopBinding 0x800C0008 no-text";  // INET_E_DOWNLOAD_FAILURE
    struct Case {
        const char* Name;
        bool AttachFirst;
        const char* Written;
        Strings Calls;
    } cases[] = {
        {"after data, attached",
         true,
         "abc",
         {"OnStartBinding 0 no-binding", "OnDataAvailable 5 3 content-stream", failed}},
        {"after data, attached later",
         false,
         "abc",
         {"OnStartBinding 0 no-binding", "OnDataAvailable 5 3 content-stream", failed}},
        {"before any data, attached", true, nullptr, {"OnStartBinding 0 no-binding", failed}},
        {"before any data, attached later", false, nullptr, {"OnStartBinding 0 no-binding", failed}},
    };
    for (const Case& c : cases) {
        TRecordingCallback callback;
        {
            Provider p;
            if (c.AttachFirst) p.provider->SetBindStatusCallback(&callback);
            if (c.Written != nullptr) p.Write(c.Written);
            EXPECT_EQ(S_OK, p.stream->Revert());
            EXPECT_EQ(S_OK, p.stream->Revert());
            if (!c.AttachFirst) p.provider->SetBindStatusCallback(&callback);
        }  // the stream's end adds no second stop
        EXPECT_EQ(c.Calls, callback.Calls()) << c.Name;
        EXPECT_EQ(1, callback.References()) << c.Name;
    }
}

TEST(ContentProvider, TheLengthFromAnotherThreadWaitsForTheCallbackInProgress) {
    // The callback hears one thread at a time, the new length included: a
    // SetSize made during a data notification reaches it only afterwards.
    TRecordingCallback callback(true);
    Provider p;
    p.provider->SetBindStatusCallback(&callback);
    std::thread sizer;
    std::atomic<bool> sized{false};
    bool sizedDuringNotification = true;
    callback.OnData = [&] {
        if (sizer.joinable()) return;
        sizer = std::thread([&] {
            ULARGE_INTEGER size;
            size.QuadPart = 4;
            p.stream->SetSize(size);
            sized = true;
        });
        Sleep(300);
        sizedDuringNotification = sized.load();
    };
    p.Write("data");
    sizer.join();
    EXPECT_FALSE(sizedDuringNotification);
    EXPECT_EQ((Strings{kHeadersUnknownLength, "OnStartBinding 0 no-binding", "OnDataAvailable 5 4 content-stream",
                       "OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: 4\r\n (null) empty-slot"}),
              callback.Calls());
}

TEST(FakeHandleStreamPair, TellsTheControlThenClosesTheHandleAndFreesTheStream) {
    TFakeControl control;
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto stream = std::make_unique<TMemoryStream>();
    TStream* raw = stream.get();
    {
        TFakeHandleStreamPair pair(event, std::move(stream), &control);
        EXPECT_EQ(2, control.References());
    }
    EXPECT_EQ((Strings{"UnloadExternalResourceAsync"}), control.Calls());
    EXPECT_EQ(std::vector<TStream*>{raw}, control.Unloaded);
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(event, 0));  // the handle is closed
    EXPECT_EQ(1, control.References());
}

}  // namespace
}  // namespace tessaly::test
