/*
 * Drives the content manager through the unit-state fixture by issuing URL requests and checking
 * what fake controls and recording callbacks receive. Movies registered as streams or data get
 * internal paths numbered per registration, and each such path serves one request. Later requests
 * for a control id ask its extended resource event, then its plain event, then the files under its
 * base folder. A global handler can answer plain URLs before the system moniker does. Reference
 * counts are checked after unregistering, to show that registrations and requests release what
 * they held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/errors.h"
#include "base/thread.h"
#include "content/content_test.h"
#include "content/fakes.h"
#include "content/request.h"
#include "support/fixtures.h"

using Microsoft::WRL::ComPtr;
using Strings = std::vector<std::string>;

namespace tessaly::test {
namespace {

// The control is told to load this text before the real internal path; tests only compare it.
const std::string kPlaceholder = "file://46A10F369771449587DE913EFC0A258";
// The recorded form of a successful end of binding, shared by many expectations.
const std::string kStop = "OnStopBinding 0x00000000 no-text";

// Builds the URL form of an internal path for control Id and resource Name.
std::wstring InternalURL(int32_t Id, const std::wstring& Name) {
    return L"file:///Z:/FromMemory/" + std::wstring(kInternalPathMarker) + L"/" + std::to_wstring(Id) + L"/" + Name;
}

std::string Utf8(const std::wstring& Text) { return Narrow(Text.c_str()); }

using ContentManagerTest = ContentTest;

TEST_F(ContentManagerTest, AMovieStreamIsPlayedAtANewInternalPathAndServedOnce) {
    TFakeControl Control;
    Control.Base = L"Z:\\nowhere-at-all";
    const std::wstring Path = MakeInternalPath(1);
    {
        auto Writer = contentManager_->RegisterMovieStream(&Control, false, -1);
        // Registering puts the placeholder into the control first and then the new internal path.
        EXPECT_EQ((Strings{"PutMovie " + kPlaceholder, "PutMovie " + Utf8(Path)}), Control.Calls());
        EXPECT_EQ(4, Writer->Write("FWS\x0a", 4));
        EXPECT_EQ(4, Writer->Write("rest", 4));

        TRecordingCallback First;
        EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(Path, &First).Result);
        // The 8 bytes written before the request arrive as one notification; the byte written
        // later arrives on its own.
        EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 8 content-stream"}), First.Calls());
        Writer->Write("!", 1);
        // Releasing the writer ends the stream, which produces the single stop checked below.
        Writer.reset();
        EXPECT_EQ(Bytes("FWS\x0arest!"), First.Data());
        EXPECT_EQ(1, First.Stops());
        // Every callback call was made on the test thread, even for data written after the
        // request.
        EXPECT_TRUE(First.AllCallsOn(GetCurrentThreadId()));
        EXPECT_EQ(1, First.References());
    }
    // The registration served its request; the second goes to the control,
    // whose events supply nothing, and then to its base folder, which lacks it.
    TRecordingCallback Second;
    Second.BindFlags = 0;
    // The registration for id 1 was used up by the first request, so this name falls through to
    // the control's events and a base folder that does not exist.
    EXPECT_EQ(MK_E_NOSTORAGE, RequestURL(InternalURL(1, L"E4ED7C01D28A43418DBF2CB92CC35E56.swf"), &Second).Result);
    EXPECT_EQ((Strings{"PutMovie " + kPlaceholder, "PutMovie " + Utf8(Path),
                       "LoadExternalResourceEx E4ED7C01D28A43418DBF2CB92CC35E56.swf",
                       "LoadExternalResource E4ED7C01D28A43418DBF2CB92CC35E56.swf", "GetBase"}),
              Control.Calls());
    ASSERT_FALSE(Second.Calls().empty());
    EXPECT_EQ("GetBindInfo", Second.Calls().front());  // the system moniker was asked
    EXPECT_TRUE(Second.Data().empty());
    contentManager_->UnregisterControl(&Control);
    // Unregistering drops every reference the manager held on the control.
    EXPECT_EQ(1, Control.References());
}

TEST_F(ContentManagerTest, ALayerMovieUsesLoadMovieAndNumbersGrow) {
    TFakeControl Control;
    contentManager_->RegisterMovieStream(&Control, true, 2).reset();
    // The second registration gets path 2, so numbers keep growing instead of being reused.
    contentManager_->RegisterMovieStream(&Control, true, 2).reset();
    EXPECT_EQ((Strings{"LoadMovie 2 " + kPlaceholder, "LoadMovie 2 " + Utf8(MakeInternalPath(1)),
                       "LoadMovie 2 " + kPlaceholder, "LoadMovie 2 " + Utf8(MakeInternalPath(2))}),
              Control.Calls());
    EXPECT_EQ(Control.References(), 3);  // one registration per movie
    contentManager_->UnregisterControl(&Control);
    EXPECT_EQ(1, Control.References());
    // Once the control is unregistered, id 1 no longer resolves.
    EXPECT_EQ(nullptr, contentManager_->FindControl(1).Get());
}

TEST_F(ContentManagerTest, MovieDataIsCopiedWholeFromItsBeginning) {
    TFakeControl Control;
    TMemoryStream Data;
    Data.WriteBuffer("whole movie", 11);  // the position stays at the end
    contentManager_->RegisterMovieData(&Control, false, Data, -1);
    // Registration copies the data without moving the caller's stream position.
    EXPECT_EQ(11, Data.Position());

    TRecordingCallback Callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(MakeInternalPath(1), &Callback).Result);
    // All 11 bytes arrive although the source position was at the end, so the copy starts from the
    // beginning.
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 11 content-stream", kStop}), Callback.Calls());
    EXPECT_EQ(Bytes("whole movie"), Callback.Data());
    contentManager_->UnregisterControl(&Control);
}

TEST_F(ContentManagerTest, AnEmptyMovieCompletesEmpty) {
    TFakeControl Control;
    TMemoryStream Empty;
    contentManager_->RegisterMovieData(&Control, false, Empty, -1);
    TRecordingCallback Callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(MakeInternalPath(1), &Callback).Result);
    // An empty movie still starts, reports 0 bytes and stops.
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 0 content-stream", kStop}), Callback.Calls());
    contentManager_->UnregisterControl(&Control);
}

TEST_F(ContentManagerTest, AnUnknownControlIdFails) {
    TRecordingCallback Callback;
    // Id 42 was never registered, so the request fails at once and the manager neither calls nor
    // keeps the callback.
    EXPECT_EQ(E_FAIL, RequestURL(InternalURL(42, L"a.swf"), &Callback).Result);
    EXPECT_TRUE(Callback.Calls().empty());
    EXPECT_EQ(1, Callback.References());
}

TEST_F(ContentManagerTest, TheControlsExtendedEventAnswersAndKeepsTheStream) {
    TFakeControl Control;
    Control.ExBytes = std::make_unique<std::vector<uint8_t>>(Bytes("from the event"));
    contentManager_->RegisterControl(5, &Control);
    // With true, the callback also takes the header response, which arrives before binding starts.
    TRecordingCallback Callback(true);
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(InternalURL(5, L"/img/a.png"), &Callback).Result);
    EXPECT_EQ((Strings{"LoadExternalResourceEx img/a.png"}), Control.Calls());  // one leading slash dropped
    // Content-Length -1 marks a length that was never given.
    EXPECT_EQ((Strings{"OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: -1\r\n (null) empty-slot",
                       "OnStartBinding 0 no-binding", "OnDataAvailable 5 14 content-stream", kStop}),
              Callback.Calls());
    EXPECT_EQ(Bytes("from the event"), Callback.Data());
    contentManager_->UnregisterControl(&Control);
}

TEST_F(ContentManagerTest, ThePlainEventAnswersWhenItWritesSomething) {
    TFakeControl Control;
    Control.PlainBytes = std::make_unique<std::vector<uint8_t>>(Bytes("plain"));
    contentManager_->RegisterControl(3, &Control);
    TRecordingCallback Callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(InternalURL(3, L"a.txt"), &Callback).Result);
    // The extended event supplied nothing, so the plain event was asked next and answered because
    // it wrote bytes.
    EXPECT_EQ((Strings{"LoadExternalResourceEx a.txt", "LoadExternalResource a.txt"}), Control.Calls());
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 5 content-stream", kStop}), Callback.Calls());
    contentManager_->UnregisterControl(&Control);
}

TEST_F(ContentManagerTest, TheBaseFolderServesWhatTheEventsLack) {
    TempDir Dir;
    const auto Bytes = Pattern(5000);
    CreateDirectoryW(Dir.File(L"img").c_str(), nullptr);
    WriteFileBytes(Dir.File(L"img\\b.bin"), Bytes);
    TFakeControl Control;
    Control.Base = Dir.Path();
    contentManager_->RegisterControl(4, &Control);
    TRecordingCallback Callback;
    Callback.BindFlags = 0;  // a synchronous bind of the system moniker
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(InternalURL(4, L"img/b.bin"), &Callback).Result);
    // All 5000 bytes of img\b.bin under the base folder arrive; the URL's forward slash maps to
    // the folder separator.
    EXPECT_EQ(Bytes, Callback.Data());
    EXPECT_EQ(1, Callback.Stops());
    EXPECT_TRUE(Callback.AllCallsOn(GetCurrentThreadId()));
    contentManager_->UnregisterControl(&Control);
}

TEST_F(ContentManagerTest, TheBaseFolderNeverServesANameThatLeavesIt) {
    TempDir Dir;
    CreateDirectoryW(Dir.File(L"base").c_str(), nullptr);
    WriteFileBytes(Dir.File(L"secret.txt"), Pattern(100));
    TFakeControl Control;
    Control.Base = Dir.File(L"base");
    contentManager_->RegisterControl(6, &Control);
    TRecordingCallback Callback;
    Callback.BindFlags = 0;
    // The name would resolve outside the base folder, so the request is refused without any
    // callback call.
    EXPECT_EQ(MK_E_NOSTORAGE, RequestURL(InternalURL(6, L"../secret.txt"), &Callback).Result);
    EXPECT_TRUE(Callback.Calls().empty());
    EXPECT_TRUE(Callback.Data().empty());
    contentManager_->UnregisterControl(&Control);
}

TEST_F(ContentManagerTest, TheGlobalHandlerTakesPlainRequests) {
    std::vector<std::wstring> Seen;
    // Taking the stream and setting Handled claims the request; returning without doing so leaves
    // it for the system moniker.
    SetGlobalResourceHandler([&](const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
        Seen.push_back(URL);
        if (URL != L"http://localhost/a.swf") return;
        // The moved stream is released when the handler returns, which ends the binding and
        // produces the stop.
        std::unique_ptr<TStream> Kept = std::move(Stream);
        Handled = true;
        Kept->Write("package bytes", 13);
    });
    TRecordingCallback Callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/a.swf", &Callback).Result);
    EXPECT_EQ((std::vector<std::wstring>{L"http://localhost/a.swf"}), Seen);
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 13 content-stream", kStop}), Callback.Calls());
}

TEST_F(ContentManagerTest, DeclinedAndUnhandledRequestsGoToTheSystemMoniker) {
    TempDir Dir;
    const auto Bytes = Pattern(3000, 7);
    WriteFileBytes(Dir.File(L"real.bin"), Bytes);
    const std::wstring Url = FileURL(Dir.File(L"real.bin"));
    int Declined = 0;
    // One pass with no handler and one with a handler that leaves Handled false; both must reach
    // the system moniker.
    for (bool WithHandler : {false, true}) {
        // Clears the handler left by the previous pass.
        SetGlobalResourceHandler({});
        if (WithHandler) {
            SetGlobalResourceHandler([&](const std::wstring&, std::unique_ptr<TStream>&, bool&) { ++Declined; });
        }
        TRecordingCallback Callback;
        Callback.BindFlags = 0;
        const TRequestResult Request = RequestURL(Url, &Callback);
        EXPECT_EQ(MK_S_ASYNCHRONOUS, Request.Result);
        EXPECT_EQ(Bytes, Callback.Data());
        EXPECT_EQ(1, Callback.Stops());
        const Strings Calls = Callback.Calls();
        ASSERT_FALSE(Calls.empty());
        EXPECT_EQ("GetBindInfo", Calls.front());  // the system binding, not a provider
        EXPECT_EQ(kStop, Calls.back());
    }
    // Only the second pass installs the handler, so it ran exactly once.
    EXPECT_EQ(1, Declined);
}

TEST_F(ContentManagerTest, ANameNobodyHasEndsWithNoStorage) {
    TempDir Dir;
    TRecordingCallback Callback;
    Callback.BindFlags = 0;
    // The file does not exist, so the system moniker's MK_E_NOSTORAGE comes back.
    EXPECT_EQ(MK_E_NOSTORAGE, RequestURL(FileURL(Dir.File(L"missing.bin")), &Callback).Result);
    EXPECT_TRUE(Callback.Data().empty());
}

TEST_F(ContentManagerTest, AnErrorInTheHandlerNeverEscapes) {
    SetGlobalResourceHandler([](const std::wstring&, std::unique_ptr<TStream>& Stream, bool& Handled) {
        Stream->Write("partial", 7);
        Handled = true;
        throw Exception("handler broke");
    });
    TRecordingCallback Callback;
    // The handler's exception turns into E_FAIL for the request.
    EXPECT_EQ(E_FAIL, RequestURL(L"http://localhost/a.swf", &Callback).Result);
    // What was written still completes: the stream the handler held went away.
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 7 content-stream", kStop}), Callback.Calls());
    // The manager kept no reference to the callback after the failure.
    EXPECT_EQ(1, Callback.References());
}

TEST_F(ContentManagerTest, FindControlIsSafeAgainstRegistrationsOnOtherThreads) {
    TFakeControl Control;
    std::atomic<bool> Stop{false};
    std::atomic<int> Found{0};
    std::thread Finder([&] {
        while (!Stop) {
            // These lookups run while the main thread keeps adding registrations.
            if (contentManager_->FindControl(1)) ++Found;
        }
    });
    for (int I = 0; I < 2000; ++I) {
        contentManager_->RegisterControl(1000 + I, &Control);
        // Id 1 appears partway through the registrations, and the loop below waits until the
        // finder has seen it.
        if (I == 1000) contentManager_->RegisterControl(1, &Control);
    }
    while (Found == 0) Sleep(1);
    Stop = true;
    Finder.join();
    contentManager_->UnregisterControl(&Control);
    EXPECT_EQ(1, Control.References());
}

}  // namespace
}  // namespace tessaly::test
