/*
 * Tests the content provider pair: a write-only IStream that passes its bytes to a bind-status
 * callback attached through IContentProvider. Bytes written before the callback arrives are
 * buffered and delivered as one notification on attachment; each later write becomes its own
 * notification. Releasing the stream, Finish or Revert ends the binding once, with success or
 * failure, and SetSize announces Content-Length to callbacks that take headers. Calls from
 * different threads reach the callback one at a time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "content/content_provider.h"
#include "content/fakes.h"

using Microsoft::WRL::ComPtr;
using Strings = std::vector<std::string>;

namespace tessaly::test {
namespace {

// The header line sent when no size was set: -1 stands for an unknown length.
const std::string kHeadersUnknownLength = "OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: -1\r\n (null) empty-slot";

// Creates a provider with its paired stream; Write expects S_OK and returns the count the stream
// reports.
struct ProviderPair {
    ComPtr<IContentProvider> Provider;
    ComPtr<IStream> Stream;
    ProviderPair() { TContentProvider::Create(Provider, Stream); }

    ULONG Write(const std::string& Text) {
        // Starts non-zero, so a stream that left the count untouched would show up in the
        // expectations.
        ULONG Written = 12345;
        EXPECT_EQ(S_OK, Stream->Write(Text.data(), static_cast<ULONG>(Text.size()), &Written));
        return Written;
    }
};

TEST(ContentProvider, BuffersWritesUntilTheCallbackArrives) {
    TRecordingCallback Callback;
    {
        ProviderPair P;
        // S_FALSE until something has been written.
        EXPECT_EQ(S_FALSE, P.Provider->HasData());
        EXPECT_EQ(10u, P.Write(std::string(10, 'a')));
        EXPECT_EQ(20u, P.Write(std::string(20, 'b')));
        EXPECT_EQ(30u, P.Write(std::string(30, 'c')));
        EXPECT_EQ(S_OK, P.Provider->HasData());
        EXPECT_TRUE(Callback.Calls().empty());
        // Attaching delivers the buffered 10 + 20 + 30 = 60 bytes as a single notification.
        EXPECT_EQ(S_OK, P.Provider->SetBindStatusCallback(&Callback));
        EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 60 content-stream"}), Callback.Calls());
        EXPECT_EQ(Bytes(std::string(10, 'a') + std::string(20, 'b') + std::string(30, 'c')), Callback.Data());
        // Releasing the stream ends the binding while the provider is still alive.
        P.Stream.Reset();
        EXPECT_EQ(1, Callback.Stops());
    }
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 60 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              Callback.Calls());
    EXPECT_TRUE(Callback.AllCallsOn(GetCurrentThreadId()));
    // Once both sides are gone, the provider's references to the callback have been released.
    EXPECT_EQ(1, Callback.References());
}

TEST(ContentProvider, DeliversEachWriteAfterAttachmentAsItsOwnNotification) {
    TRecordingCallback Callback;
    {
        ProviderPair P;
        P.Provider->SetBindStatusCallback(&Callback);
        EXPECT_TRUE(Callback.Calls().empty());  // nothing before the first write
        EXPECT_EQ(3u, P.Write("one"));
        EXPECT_EQ(5u, P.Write("three"));
        EXPECT_EQ(1u, P.Write("4"));
    }
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 3 content-stream",
                       "OnDataAvailable 5 5 content-stream", "OnDataAvailable 5 1 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              Callback.Calls());
    EXPECT_EQ(Bytes("onethree4"), Callback.Data());
    EXPECT_EQ(1, Callback.References());
}

TEST(ContentProvider, FinishedBeforeAttachmentStopsAtAttachment) {
    TRecordingCallback Callback;
    ComPtr<IContentProvider> Provider;
    {
        ProviderPair P;
        P.Write("movie");
        // Only the provider is kept; the stream ends with the block, so the request is already
        // finished when the callback attaches.
        Provider = P.Provider;
    }
    // Attaching delivers the buffered data and then the pending stop together.
    EXPECT_EQ(S_OK, Provider->SetBindStatusCallback(&Callback));
    Provider.Reset();
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 5 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              Callback.Calls());
    EXPECT_EQ(1, Callback.References());
}

TEST(ContentProvider, SendsNothingWhenNothingWasWritten) {
    TRecordingCallback Callback(true);
    {
        ProviderPair P;
        P.Provider->SetBindStatusCallback(&Callback);
    }
    // With nothing written, neither headers, a start nor a stop are sent.
    EXPECT_TRUE(Callback.Calls().empty());
    EXPECT_EQ(1, Callback.References());
}

TEST(ContentProvider, SendsHeadersThroughHttpNegotiateBeforeStarting) {
    TRecordingCallback Negotiating(true);
    TRecordingCallback Plain(false);
    for (TRecordingCallback* Callback : {&Negotiating, &Plain}) {
        ProviderPair P;
        P.Provider->SetBindStatusCallback(Callback);
        // Only the callback made with true is sent the header line, before the start.
        P.Write("x");
    }
    EXPECT_EQ((Strings{kHeadersUnknownLength, "OnStartBinding 0 no-binding", "OnDataAvailable 5 1 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              Negotiating.Calls());
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 1 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              Plain.Calls());
}

TEST(ContentProvider, SetSizeAnnouncesTheLengthInTheHeaders) {
    TRecordingCallback Callback(true);
    {
        ProviderPair P;
        ULARGE_INTEGER Size;
        Size.QuadPart = 4;
        EXPECT_EQ(S_OK, P.Stream->SetSize(Size));  // no callback yet: only stored
        P.Provider->SetBindStatusCallback(&Callback);
        P.Write("data");
        Size.QuadPart = 0x100000009ull;  // only the low 32 bits reach the header line
        // A size set after attaching is announced at once as a new header response, following the
        // data already delivered.
        P.Stream->SetSize(Size);
    }
    EXPECT_EQ((Strings{"OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: 4\r\n (null) empty-slot",
                       "OnStartBinding 0 no-binding", "OnDataAvailable 5 4 content-stream",
                       "OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: 9\r\n (null) empty-slot",
                       "OnStopBinding 0x00000000 no-text"}),
              Callback.Calls());
}

TEST(ContentProvider, ARefusedNotificationReportsZeroWrittenButSucceeds) {
    TRecordingCallback Callback;
    Callback.DataResult = E_ABORT;
    {
        ProviderPair P;
        P.Provider->SetBindStatusCallback(&Callback);
        // The refused notification makes the stream report 0 bytes written, yet Write still
        // returns S_OK.
        EXPECT_EQ(0u, P.Write("refused"));
        EXPECT_EQ(S_OK, P.Stream->Write("again", 5, nullptr));  // no count asked for
    }
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 7 content-stream",
                       "OnDataAvailable 5 5 content-stream", "OnStopBinding 0x00000000 no-text"}),
              Callback.Calls());
}

TEST(ContentProvider, InterfacesAndUnsupportedStreamFunctions) {
    ProviderPair P;
    ComPtr<IUnknown> Unknown;
    EXPECT_EQ(S_OK, P.Stream->QueryInterface(IID_IUnknown, &Unknown));
    ComPtr<IStorage> Storage;
    EXPECT_EQ(E_NOINTERFACE, P.Stream->QueryInterface(IID_IStorage, &Storage));
    // The provider does not expose the stream interface; the two are separate objects.
    EXPECT_EQ(E_NOINTERFACE, P.Provider->QueryInterface(IID_IStream, &Unknown));
    ComPtr<IContentProvider> Again;
    EXPECT_EQ(S_OK, P.Provider->QueryInterface(kIidIContentProvider, &Again));

    char Buffer[4];
    ULONG Count = 0;
    LARGE_INTEGER Move{};
    ULARGE_INTEGER Position{};
    STATSTG Stat{};
    EXPECT_EQ(E_NOTIMPL, P.Stream->Read(Buffer, 4, &Count));
    EXPECT_EQ(E_NOTIMPL, P.Stream->Seek(Move, STREAM_SEEK_SET, &Position));
    EXPECT_EQ(E_NOTIMPL, P.Stream->CopyTo(nullptr, Position, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, P.Stream->Commit(0));
    EXPECT_EQ(E_NOTIMPL, P.Stream->LockRegion(Position, Position, 0));
    EXPECT_EQ(E_NOTIMPL, P.Stream->UnlockRegion(Position, Position, 0));
    EXPECT_EQ(E_NOTIMPL, P.Stream->Stat(&Stat, STATFLAG_NONAME));
    // Starts non-null to show that Clone clears its out parameter when it fails.
    IStream* Clone = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(E_NOTIMPL, P.Stream->Clone(&Clone));
    EXPECT_EQ(nullptr, Clone);
    EXPECT_EQ(S_FALSE, P.Provider->HasData());
}

TEST(ContentProvider, StopsOnceHoweverOftenItIsFinished) {
    TRecordingCallback Callback;
    {
        ProviderPair P;
        P.Provider->SetBindStatusCallback(&Callback);
        P.Write("abc");
        // Finish succeeds every time, but only the first call sends a stop.
        EXPECT_EQ(S_OK, P.Provider->Finish());
        EXPECT_EQ(S_OK, P.Provider->Finish());
    }  // the stream's end finishes it once more
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 3 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              Callback.Calls());
}

TEST(ContentProvider, ARevertedStreamEndsTheRequestAsAFailureWhenItHappens) {
    const std::string Failed = "OnStopBinding 0x800C0008 no-text";  // INET_E_DOWNLOAD_FAILURE
    struct Case {
        const char* Name;
        bool AttachFirst;
        const char* Written;
        Strings Calls;
    } Cases[] = {
        {"after data, attached",
         true,
         "abc",
         {"OnStartBinding 0 no-binding", "OnDataAvailable 5 3 content-stream", Failed}},
        {"after data, attached later",
         false,
         "abc",
         {"OnStartBinding 0 no-binding", "OnDataAvailable 5 3 content-stream", Failed}},
        {"before any data, attached", true, nullptr, {"OnStartBinding 0 no-binding", Failed}},
        {"before any data, attached later", false, nullptr, {"OnStartBinding 0 no-binding", Failed}},
    };
    for (const Case& C : Cases) {
        TRecordingCallback Callback;
        {
            ProviderPair P;
            if (C.AttachFirst) P.Provider->SetBindStatusCallback(&Callback);
            if (C.Written != nullptr) P.Write(C.Written);
            EXPECT_EQ(S_OK, P.Stream->Revert());
            // A second Revert also succeeds and adds nothing.
            EXPECT_EQ(S_OK, P.Stream->Revert());
            // Attaching after a revert still replays the start, any data and the failed stop.
            if (!C.AttachFirst) P.Provider->SetBindStatusCallback(&Callback);
        }  // the stream's end adds no second stop
        EXPECT_EQ(C.Calls, Callback.Calls()) << C.Name;
        EXPECT_EQ(1, Callback.References()) << C.Name;
    }
}

TEST(ContentProvider, TheLengthFromAnotherThreadWaitsForTheCallbackInProgress) {
    // The callback hears one thread at a time, the new length included: a
    // SetSize made during a data notification reaches it only afterwards.
    TRecordingCallback Callback(true);
    ProviderPair P;
    P.Provider->SetBindStatusCallback(&Callback);
    std::thread Sizer;
    std::atomic<bool> Sized{false};
    bool SizedDuringNotification = true;
    Callback.OnData = [&] {
        // Only the first notification starts the sizing thread.
        if (Sizer.joinable()) return;
        Sizer = std::thread([&] {
            ULARGE_INTEGER Size;
            Size.QuadPart = 4;
            P.Stream->SetSize(Size);
            Sized = true;
        });
        // Gives the other thread time to try SetSize while this notification is still running.
        Sleep(300);
        // Must still be false: SetSize cannot finish until this notification returns.
        SizedDuringNotification = Sized.load();
    };
    P.Write("data");
    Sizer.join();
    EXPECT_FALSE(SizedDuringNotification);
    // No stop is listed because P is still alive when the calls are read.
    EXPECT_EQ((Strings{kHeadersUnknownLength, "OnStartBinding 0 no-binding", "OnDataAvailable 5 4 content-stream",
                       "OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: 4\r\n (null) empty-slot"}),
              Callback.Calls());
}

TEST(FakeHandleStreamPair, TellsTheControlThenClosesTheHandleAndFreesTheStream) {
    TFakeControl Control;
    HANDLE Event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto Stream = std::make_unique<TMemoryStream>();
    TStream* Raw = Stream.get();
    {
        TFakeHandleStreamPair Pair(Event, std::move(Stream), &Control);
        // The pair holds its own reference on the control while alive.
        EXPECT_EQ(2, Control.References());
    }
    EXPECT_EQ((Strings{"UnloadExternalResourceAsync"}), Control.Calls());
    // The stream given to the pair is handed to the control when the pair ends.
    EXPECT_EQ(std::vector<TStream*>{Raw}, Control.Unloaded);
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(Event, 0));  // the handle is closed
    // Ending the pair released its reference on the control.
    EXPECT_EQ(1, Control.References());
}

}  // namespace
}  // namespace tessaly::test
