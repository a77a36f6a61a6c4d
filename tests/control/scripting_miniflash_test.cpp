// The control's scripting surface with miniflash mapped by the player's own
// loader: events while a movie loads, FSCommand from a movie, the FlashCall
// marker answered through SetReturnValue, and movies from streams.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "base/thread.h"
#include "content/content_manager.h"
#include "control/kavx.h"
#include "unit/unit.h"
#include "support/fixtures.h"
#include "swf/swf.h"
#include "swf/writer.h"
#include "ui/application.h"
#include "ui/form.h"

namespace tessaly::test {
namespace {

using Strings = std::vector<std::wstring>;

// A movie of Frames frames whose first frame runs Actions.
std::vector<uint8_t> Movie(int Frames, const std::function<void(swf::MovieWriter&)>& Actions = {}) {
    // The Actions callback runs before Stop, so its actions sit in the first frame ahead of the
    // stop. Each of the Frames ShowFrame calls then adds one frame, so Movie(3) gives the
    // "frames=3" that the tests read back from the trace.
    swf::MovieWriter Writer(320, 240, 30);
    Writer.SetBackground({0, 96, 160});
    if (Actions) Actions(Writer);
    Writer.Stop();
    for (int Frame = 0; Frame < Frames; ++Frame) Writer.ShowFrame();
    return Writer.Finish(true);
}

// The unit-level state that the player starts before its control, miniflash
// as the code provider's module, and one control placed in a form.
class ScriptingWithMiniflash : public testing::Test {
  protected:
    // The trace variable is set before the unit and the control exist, so whatever they load can
    // see it from the start. TearDown clears it only after the unit is gone.
    void SetUp() override {
        tracePath_ = dir_.File(L"trace.txt");
        SetEnvironmentVariableW(L"MINIFLASH_TRACE", tracePath_.c_str());
        // The test program carries miniflash as its resource BDATA, as the player does.
        unit_ = std::make_unique<TPlayerControlUnit>(GetModuleHandleW(nullptr));
        // Every exception that reaches the application is counted, and TearDown expects the count
        // to be zero, so an exception raised inside the control fails the test even when the test
        // body passed.
        application_.OnException = [this](TObject&, std::exception_ptr) { ++exceptions_; };
        form_ = std::make_unique<TForm>(nullptr);
        form_->SetBounds(0, 0, 400, 300);
        // The form gets its window before the control is parented to it, so the control is placed
        // into a form that already has a handle.
        form_->HandleNeeded();
        control_ = std::make_unique<TKAVX>(nullptr);
        control_->SetParent(form_.get());
        // A fatal failure here makes gtest skip the test body, so no test runs against a control
        // without a Flash object.
        ASSERT_NE(control_->FlashObject(), nullptr);
    }
    // Objects are destroyed in the reverse order of creation: the control goes first, while its
    // form and the unit still exist, and the unit goes last.
    void TearDown() override {
        control_.reset();
        form_.reset();
        unit_.reset();
        SetEnvironmentVariableW(L"MINIFLASH_TRACE", nullptr);
        EXPECT_EQ(exceptions_, 0);
    }

    // The whole trace file is read again on every call and split into lines. PumpUntil predicates
    // call this repeatedly, so they always see lines appended since the last poll.
    std::vector<std::string> Trace() const {
        auto Bytes = ReadFileBytes(tracePath_);
        std::istringstream Text(std::string(Bytes.begin(), Bytes.end()));
        std::vector<std::string> Lines;
        for (std::string Line; std::getline(Text, Line);) Lines.push_back(Line);
        return Lines;
    }
    // rfind(Start, 0) == 0 is a prefix test, so "movie layer=0 state=complete" also matches the
    // longer line that ends in "frames=3".
    bool TraceHas(const std::string& Start) const {
        for (const auto& Line : Trace())
            if (Line.rfind(Start, 0) == 0) return true;
        return false;
    }
    // Builds the exact trace line for a delivered movie. For example, layer 0 with 100 bytes gives
    // "received layer=0 bytes=100 hash=<HashText> result=0x0", so both the size and the content of
    // what arrived are checked.
    static std::string Received(int Layer, const std::vector<uint8_t>& Bytes) {
        return "received layer=" + std::to_string(Layer) + " bytes=" + std::to_string(Bytes.size()) +
               " hash=" + swf::HashText(Bytes) + " result=0x0";
    }
    // Pumps window messages until Done holds, passing a limit of 5000 along. The tests assert the
    // result, so a movie that never completes fails instead of hanging.
    bool PumpUntil(const std::function<bool()>& Done) { return PumpMessagesUntil(Done, 5000); }

    TempDir dir_;
    std::wstring tracePath_;
    std::unique_ptr<TPlayerControlUnit> unit_;
    TApplication application_;
    std::unique_ptr<TForm> form_;
    std::unique_ptr<TKAVX> control_;
    int exceptions_ = 0;
};

// The stream is left positioned at its end, so a full Received line proves that SetMovieFromStream
// copies from the first byte. The position check afterwards proves that it restores the caller's
// position.
TEST_F(ScriptingWithMiniflash, AMovieFromAStreamAtItsEndPlaysWholeWithReadyStateAndProgress) {
    Strings Events;
    // Events must name the control itself as sender. A handler that got another object would fail
    // here.
    control_->OnReadyStateChange = [&](TObject& Sender, int32_t State) {
        EXPECT_EQ(&Sender, static_cast<TObject*>(control_.get()));
        Events.push_back(L"ReadyState " + std::to_wstring(State));
    };
    control_->OnProgress = [&](TObject&, int32_t Percent) {
        Events.push_back(L"Progress " + std::to_wstring(Percent));
    };
    const auto Bytes = Movie(3);
    TMemoryStream Stream;
    Stream.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));  // the position stays at the end
    control_->SetMovieFromStream(Stream);
    EXPECT_EQ(Stream.Position(), static_cast<int64_t>(Bytes.size()));
    // Waiting for the completion line comes first; the later checks read the same trace and would
    // race the player without it.
    ASSERT_TRUE(PumpUntil([&] { return TraceHas("movie layer=0 state=complete"); }));
    EXPECT_TRUE(TraceHas(Received(0, Bytes)));
    EXPECT_TRUE(TraceHas("movie layer=0 state=complete frames=3"));
    EXPECT_EQ(control_->TotalFrames(), 3);
    EXPECT_EQ(control_->ReadyState(), 4);
    ASSERT_FALSE(Events.empty());
    // ReadyState 4 must be the final event, while Progress 100 only has to appear somewhere in the
    // sequence.
    EXPECT_EQ(Events.back(), L"ReadyState 4");
    EXPECT_NE(std::find(Events.begin(), Events.end(), L"Progress 100"), Events.end());
}

// A getURL whose target begins "FSCommand:" must reach OnFSCommand with the prefix removed. Here
// it gives exactly one pair, command "quit" and args "now".
TEST_F(ScriptingWithMiniflash, AMoviesFSCommandArrivesAsCommandThenArgs) {
    std::vector<std::pair<std::wstring, std::wstring>> Commands;
    control_->OnFSCommand = [&](TObject&, const std::wstring& Command, const std::wstring& Args) {
        Commands.emplace_back(Command, Args);
    };
    TMemoryStream Stream;
    const auto Bytes = Movie(1, [](swf::MovieWriter& W) { W.GetUrl("FSCommand:quit", "now"); });
    Stream.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    control_->SetMovieFromStream(Stream);
    ASSERT_TRUE(PumpUntil([&] { return !Commands.empty(); }));
    EXPECT_EQ(Commands, (std::vector<std::pair<std::wstring, std::wstring>>{{L"quit", L"now"}}));
}

// Wraps Request as the single string argument of a flashCall invocation in the XML form that
// CallFunction passes to the movie.
std::wstring FlashCallRequest(const std::wstring& Request) {
    return L"<invoke name=\"flashCall\" returntype=\"xml\"><arguments><string>" + Request +
           L"</string></arguments></invoke>";
}

// A request that contains the marker is answered by the control through SetReturnValue.
// CallFunction then returns kFlashCallReply, and OnFlashCall is never called.
TEST_F(ScriptingWithMiniflash, AMarkedFlashCallIsAnsweredAndAnotherReachesTheHandler) {
    Strings Requests;
    control_->OnFlashCall = [&](TObject&, const std::wstring& Request) { Requests.push_back(Request); };
    const std::wstring Marked = std::wstring(L"ask ") + kFlashCallMarker + L" now";
    EXPECT_EQ(control_->CallFunction(FlashCallRequest(Marked)), kFlashCallReply);
    EXPECT_TRUE(TraceHas("return value=<string>{242DF42C-A9ED-4209-B1E2-FD3633BAEEE7}</string>"));
    EXPECT_TRUE(Requests.empty());

    // The same request with one letter of the marker in capitals.
    std::wstring Changed = Marked;
    // Capitalising one letter must defeat the match, so the marker comparison is case sensitive.
    // The handler then gets the inner request text, not the XML, and with no reply set
    // CallFunction returns "<undefined/>".
    Changed.replace(Changed.find(L"417a"), 4, L"417A");
    EXPECT_EQ(control_->CallFunction(FlashCallRequest(Changed)), L"<undefined/>");
    EXPECT_EQ(Requests, Strings{Changed});
}

// A stream opened with OpenMovieStream is fed from a second thread in two halves to check that a
// movie arriving in pieces from another thread plays whole.
TEST_F(ScriptingWithMiniflash, AMovieWrittenFromAnotherThreadPlays) {
    const auto Bytes = Movie(2);
    auto Writer = control_->OpenMovieStream();
    ASSERT_TRUE(Writer);
    std::atomic<bool> Done{false};
    // The writer is moved into the thread, so its release, which ends the movie, happens on the
    // producer thread. That work is then carried out on the main thread, which keeps pumping
    // meanwhile.
    std::thread Producer([&, Out = std::move(Writer)]() mutable {
        const auto Half = static_cast<int32_t>(Bytes.size() / 2);
        Out->WriteBuffer(Bytes.data(), Half);
        Out->WriteBuffer(Bytes.data() + Half, static_cast<int32_t>(Bytes.size()) - Half);
        Out.reset();  // the end of the movie, carried out on the main thread
        Done = true;
    });
    // The result is kept rather than asserted at once. An ASSERT before join would leave a
    // joinable std::thread behind, and its destructor calls std::terminate.
    const bool Played = PumpUntil([&] { return TraceHas("movie layer=0 state=complete"); });
    // The main thread keeps pumping until the producer reports Done and only then joins, so work
    // the writer hands to the main thread can still run.
    PumpUntil([&] { return Done.load(); });
    Producer.join();
    ASSERT_TRUE(Played);
    EXPECT_TRUE(TraceHas(Received(0, Bytes)));
    EXPECT_TRUE(TraceHas("movie layer=0 state=complete frames=2"));
}

// The layer is loaded only after the main movie has completed in layer 0. The layer-2 lines then
// show that a stream loaded into a layer plays there with its own frame count of 4.
TEST_F(ScriptingWithMiniflash, ALayerFromAStreamPlaysInThatLayer) {
    TMemoryStream Main, Layer;
    const auto MainBytes = Movie(1);
    const auto LayerBytes = Movie(4);
    Main.WriteBuffer(MainBytes.data(), static_cast<int32_t>(MainBytes.size()));
    Layer.WriteBuffer(LayerBytes.data(), static_cast<int32_t>(LayerBytes.size()));
    control_->SetMovieFromStream(Main);
    ASSERT_TRUE(PumpUntil([&] { return TraceHas("movie layer=0 state=complete"); }));
    control_->LoadLayerFromStream(2, Layer);
    ASSERT_TRUE(PumpUntil([&] { return TraceHas("movie layer=2 state=complete"); }));
    EXPECT_TRUE(TraceHas(Received(2, LayerBytes)));
    EXPECT_TRUE(TraceHas("movie layer=2 state=complete frames=4"));
}

}  // namespace
}  // namespace tessaly::test
