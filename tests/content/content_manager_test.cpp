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

const std::string kPlaceholder = "file://46A10F369771449587DE913EFC0A258";
const std::string kStop = "OnStopBinding 0x00000000 no-text";

std::wstring InternalURL(int32_t Id, const std::wstring& Name) {
    return L"file:///Z:/FromMemory/" + std::wstring(kInternalPathMarker) + L"/" + std::to_wstring(Id) + L"/" + Name;
}

std::string Utf8(const std::wstring& Text) { return Narrow(Text.c_str()); }

using ContentManagerTest = ContentTest;

TEST_F(ContentManagerTest, AMovieStreamIsPlayedAtANewInternalPathAndServedOnce) {
    TFakeControl control;
    control.Base = L"Z:\\nowhere-at-all";
    const std::wstring path = MakeInternalPath(1);
    {
        auto writer = ContentManager->RegisterMovieStream(&control, false, -1);
        EXPECT_EQ((Strings{"PutMovie " + kPlaceholder, "PutMovie " + Utf8(path)}), control.Calls());
        EXPECT_EQ(4, writer->Write("FWS\x0a", 4));
        EXPECT_EQ(4, writer->Write("rest", 4));

        TRecordingCallback first;
        EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(path, &first).Result);
        EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 8 content-stream"}), first.Calls());
        writer->Write("!", 1);
        writer.reset();
        EXPECT_EQ(Bytes("FWS\x0arest!"), first.Data());
        EXPECT_EQ(1, first.Stops());
        EXPECT_TRUE(first.AllCallsOn(GetCurrentThreadId()));
        EXPECT_EQ(1, first.References());
    }
    // The registration served its request; the second goes to the control,
    // whose events supply nothing, and then to its base folder, which lacks it.
    TRecordingCallback second;
    second.BindFlags = 0;
    EXPECT_EQ(MK_E_NOSTORAGE, RequestURL(InternalURL(1, L"E4ED7C01D28A43418DBF2CB92CC35E56.swf"), &second).Result);
    EXPECT_EQ((Strings{"PutMovie " + kPlaceholder, "PutMovie " + Utf8(path),
                       "LoadExternalResourceEx E4ED7C01D28A43418DBF2CB92CC35E56.swf",
                       "LoadExternalResource E4ED7C01D28A43418DBF2CB92CC35E56.swf", "GetBase"}),
              control.Calls());
    ASSERT_FALSE(second.Calls().empty());
    EXPECT_EQ("GetBindInfo", second.Calls().front());  // the system moniker was asked
    EXPECT_TRUE(second.Data().empty());
    ContentManager->UnregisterControl(&control);
    EXPECT_EQ(1, control.References());
}

TEST_F(ContentManagerTest, ALayerMovieUsesLoadMovieAndNumbersGrow) {
    TFakeControl control;
    ContentManager->RegisterMovieStream(&control, true, 2).reset();
    ContentManager->RegisterMovieStream(&control, true, 2).reset();
    EXPECT_EQ((Strings{"LoadMovie 2 " + kPlaceholder, "LoadMovie 2 " + Utf8(MakeInternalPath(1)),
                       "LoadMovie 2 " + kPlaceholder, "LoadMovie 2 " + Utf8(MakeInternalPath(2))}),
              control.Calls());
    EXPECT_EQ(control.References(), 3);  // one registration per movie
    ContentManager->UnregisterControl(&control);
    EXPECT_EQ(1, control.References());
    EXPECT_EQ(nullptr, ContentManager->FindControl(1).Get());
}

TEST_F(ContentManagerTest, MovieDataIsCopiedWholeFromItsBeginning) {
    TFakeControl control;
    TMemoryStream data;
    data.WriteBuffer("whole movie", 11);  // the position stays at the end
    ContentManager->RegisterMovieData(&control, false, data, -1);
    EXPECT_EQ(11, data.Position());

    TRecordingCallback callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(MakeInternalPath(1), &callback).Result);
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 11 content-stream", kStop}), callback.Calls());
    EXPECT_EQ(Bytes("whole movie"), callback.Data());
    ContentManager->UnregisterControl(&control);
}

TEST_F(ContentManagerTest, AnEmptyMovieCompletesEmpty) {
    TFakeControl control;
    TMemoryStream empty;
    ContentManager->RegisterMovieData(&control, false, empty, -1);
    TRecordingCallback callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(MakeInternalPath(1), &callback).Result);
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 0 content-stream", kStop}), callback.Calls());
    ContentManager->UnregisterControl(&control);
}

TEST_F(ContentManagerTest, AnUnknownControlIdFails) {
    TRecordingCallback callback;
    EXPECT_EQ(E_FAIL, RequestURL(InternalURL(42, L"a.swf"), &callback).Result);
    EXPECT_TRUE(callback.Calls().empty());
    EXPECT_EQ(1, callback.References());
}

TEST_F(ContentManagerTest, TheControlsExtendedEventAnswersAndKeepsTheStream) {
    TFakeControl control;
    control.ExBytes = std::make_unique<std::vector<uint8_t>>(Bytes("from the event"));
    ContentManager->RegisterControl(5, &control);
    TRecordingCallback callback(true);
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(InternalURL(5, L"/img/a.png"), &callback).Result);
    EXPECT_EQ((Strings{"LoadExternalResourceEx img/a.png"}), control.Calls());  // one leading slash dropped
    EXPECT_EQ((Strings{"OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: -1\r\n (null) empty-slot",
                       "OnStartBinding 0 no-binding", "OnDataAvailable 5 14 content-stream", kStop}),
              callback.Calls());
    EXPECT_EQ(Bytes("from the event"), callback.Data());
    ContentManager->UnregisterControl(&control);
}

TEST_F(ContentManagerTest, ThePlainEventAnswersWhenItWritesSomething) {
    TFakeControl control;
    control.PlainBytes = std::make_unique<std::vector<uint8_t>>(Bytes("plain"));
    ContentManager->RegisterControl(3, &control);
    TRecordingCallback callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(InternalURL(3, L"a.txt"), &callback).Result);
    EXPECT_EQ((Strings{"LoadExternalResourceEx a.txt", "LoadExternalResource a.txt"}), control.Calls());
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 5 content-stream", kStop}), callback.Calls());
    ContentManager->UnregisterControl(&control);
}

TEST_F(ContentManagerTest, TheBaseFolderServesWhatTheEventsLack) {
    TempDir dir;
    const auto bytes = Pattern(5000);
    CreateDirectoryW(dir.File(L"img").c_str(), nullptr);
    WriteFileBytes(dir.File(L"img\\b.bin"), bytes);
    TFakeControl control;
    control.Base = dir.Path();
    ContentManager->RegisterControl(4, &control);
    TRecordingCallback callback;
    callback.BindFlags = 0;  // a synchronous bind of the system moniker
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(InternalURL(4, L"img/b.bin"), &callback).Result);
    EXPECT_EQ(bytes, callback.Data());
    EXPECT_EQ(1, callback.Stops());
    EXPECT_TRUE(callback.AllCallsOn(GetCurrentThreadId()));
    ContentManager->UnregisterControl(&control);
}

TEST_F(ContentManagerTest, TheBaseFolderNeverServesANameThatLeavesIt) {
    TempDir dir;
    CreateDirectoryW(dir.File(L"base").c_str(), nullptr);
    WriteFileBytes(dir.File(L"secret.txt"), Pattern(100));
    TFakeControl control;
    control.Base = dir.File(L"base");
    ContentManager->RegisterControl(6, &control);
    TRecordingCallback callback;
    callback.BindFlags = 0;
    EXPECT_EQ(MK_E_NOSTORAGE, RequestURL(InternalURL(6, L"../secret.txt"), &callback).Result);
    EXPECT_TRUE(callback.Calls().empty());
    EXPECT_TRUE(callback.Data().empty());
    ContentManager->UnregisterControl(&control);
}

TEST_F(ContentManagerTest, TheGlobalHandlerTakesPlainRequests) {
    std::vector<std::wstring> seen;
    SetGlobalResourceHandler([&](const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
        seen.push_back(URL);
        if (URL != L"http://localhost/a.swf") return;
        std::unique_ptr<TStream> kept = std::move(Stream);
        Handled = true;
        kept->Write("package bytes", 13);
    });
    TRecordingCallback callback;
    EXPECT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/a.swf", &callback).Result);
    EXPECT_EQ((std::vector<std::wstring>{L"http://localhost/a.swf"}), seen);
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 13 content-stream", kStop}), callback.Calls());
}

TEST_F(ContentManagerTest, DeclinedAndUnhandledRequestsGoToTheSystemMoniker) {
    TempDir dir;
    const auto bytes = Pattern(3000, 7);
    WriteFileBytes(dir.File(L"real.bin"), bytes);
    const std::wstring url = FileURL(dir.File(L"real.bin"));
    int declined = 0;
    for (bool withHandler : {false, true}) {
        SetGlobalResourceHandler({});
        if (withHandler) {
            SetGlobalResourceHandler([&](const std::wstring&, std::unique_ptr<TStream>&, bool&) { ++declined; });
        }
        TRecordingCallback callback;
        callback.BindFlags = 0;
        const TRequestResult request = RequestURL(url, &callback);
        EXPECT_EQ(MK_S_ASYNCHRONOUS, request.Result);
        EXPECT_EQ(bytes, callback.Data());
        EXPECT_EQ(1, callback.Stops());
        const Strings calls = callback.Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ("GetBindInfo", calls.front());  // the system binding, not a provider
        EXPECT_EQ(kStop, calls.back());
    }
    EXPECT_EQ(1, declined);
}

TEST_F(ContentManagerTest, ANameNobodyHasEndsWithNoStorage) {
    TempDir dir;
    TRecordingCallback callback;
    callback.BindFlags = 0;
    EXPECT_EQ(MK_E_NOSTORAGE, RequestURL(FileURL(dir.File(L"missing.bin")), &callback).Result);
    EXPECT_TRUE(callback.Data().empty());
}

TEST_F(ContentManagerTest, AnErrorInTheHandlerNeverEscapes) {
    SetGlobalResourceHandler([](const std::wstring&, std::unique_ptr<TStream>& Stream, bool& Handled) {
        Stream->Write("partial", 7);
        Handled = true;
        throw Exception("handler broke");
    });
    TRecordingCallback callback;
    EXPECT_EQ(E_FAIL, RequestURL(L"http://localhost/a.swf", &callback).Result);
    // What was written still completes: the stream the handler held went away.
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "OnDataAvailable 5 7 content-stream", kStop}), callback.Calls());
    EXPECT_EQ(1, callback.References());
}

TEST_F(ContentManagerTest, FindControlIsSafeAgainstRegistrationsOnOtherThreads) {
    TFakeControl control;
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::thread finder([&] {
        while (!stop) {
            if (ContentManager->FindControl(1)) ++found;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        ContentManager->RegisterControl(1000 + i, &control);
        if (i == 1000) ContentManager->RegisterControl(1, &control);
    }
    while (found == 0) Sleep(1);
    stop = true;
    finder.join();
    ContentManager->UnregisterControl(&control);
    EXPECT_EQ(1, control.References());
}

}  // namespace
}  // namespace tessaly::test
