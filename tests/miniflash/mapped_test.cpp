// miniflash mapped from its bytes by the player's own loader (the code
// provider over a stream, every import offered to the interception table),
// hosted by the test container and fed through the player's moniker and
// content manager: the module runs without TLS callbacks, without thread
// notifications and without the system knowing it.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/stream.h"
#include "container.h"
#include "content/content_manager.h"
#include "isolation/cursor_menu_hooks.h"
#include "isolation/unit_state.h"
#include "support/fixtures.h"
#include "swf/swf.h"
#include "swf/writer.h"
#include "unit/code_provider.h"

namespace miniflash::test {
namespace {

constexpr uint32_t kVersion1015214 = 0x0A01340E;
const std::wstring kLocalhost = L"http://localhost/";

std::vector<uint8_t> ModuleBytes() {
    wchar_t Path[MAX_PATH];
    DWORD Length = GetModuleFileNameW(nullptr, Path, MAX_PATH);
    std::wstring Folder(Path, Length);
    Folder.resize(Folder.find_last_of(L'\\') + 1);
    return tessaly::test::ReadFileBytes(Folder + L"miniflash.dll");
}

// Lets a writer thread go on one chunk at a time.
class Gate {
  public:
    void Open(size_t Chunks = 1) {
        {
            const std::lock_guard<std::mutex> Lock(mutex_);
            open_ += Chunks;
        }
        opened_.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> Lock(mutex_);
        ++waiting_;
        opened_.wait(Lock, [this] { return open_ > 0; });
        --open_;
        --waiting_;
    }
    // How many writers wait at the gate now.
    size_t Waiting() {
        const std::lock_guard<std::mutex> Lock(mutex_);
        return waiting_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    size_t open_ = 0;
    size_t waiting_ = 0;
};

// The unit-level state the player starts before its control, a package route
// that answers "http://localhost/" from Files on threads of its own, and the
// code provider over the module's bytes.
class MappedControl : public testing::Test {
  protected:
    void SetUp() override {
        tracePath_ = dir_.File(L"trace.txt");
        SetEnvironmentVariableW(L"MINIFLASH_TRACE", tracePath_.c_str());
        state_.ClassNameMap = std::make_unique<tessaly::TMapString2String>();
        state_.ContentManager = std::make_unique<tessaly::TContentManager>();
        state_.ContentManager->SetGlobalResourceHandler([this](const std::wstring& Url,
                                                               std::unique_ptr<tessaly::TStream>& Stream,
                                                               bool& Handled) { Serve(Url, Stream, Handled); });
        state_.ContentManager->SetSystemURLMonikers(tessaly::LookUpSystemURLMonikers(LoadLibraryW(L"urlmon.dll")));
        state_.SoundLock = std::make_unique<tessaly::TCriticalSection>();
        state_.WaveSampleSizes = std::make_unique<tessaly::TMapCardinal2Cardinal>();
        state_.SavedCursors = std::make_unique<tessaly::TSavedCursors>();
        installation_.emplace(state_);
        bytes_ = ModuleBytes();
        ASSERT_FALSE(bytes_.empty());
        tessaly::TMemoryViewStream Stream(bytes_.data(), bytes_.size());
        provider_ = std::make_unique<tessaly::TFlashOCXCodeProviderBasedOnStream>(&Stream);
    }
    void TearDown() override {
        host_.Close();
        gate_.Open(1000);  // whatever a test left waiting
        PumpUntil([&] { return finished_ == writers_.size(); });
        for (auto& Writer : writers_) Writer.join();
        provider_.reset();  // the module is detached and unmapped
        installation_.reset();
        SetEnvironmentVariableW(L"MINIFLASH_TRACE", nullptr);
    }

    // Writes the file in two chunks from a thread of its own and frees the
    // stream at the end, the way the package's streaming threads answer. A
    // file in gatedChunks_ comes in that many chunks, each after the first
    // when the test opens the gate.
    void Serve(const std::wstring& Url, std::unique_ptr<tessaly::TStream>& Stream, bool& Handled) {
        if (Url.rfind(kLocalhost, 0) != 0) return;
        const std::wstring Name = Url.substr(kLocalhost.size());
        auto File = files_.find(Name);
        if (File == files_.end()) return;
        requests_.push_back(Url);
        const auto Gated = gatedChunks_.find(Name);
        const size_t Count = Gated == gatedChunks_.end() ? 2 : Gated->second;
        writers_.emplace_back(
            [this, Bytes = File->second, Out = std::move(Stream), Count, Wait = Gated != gatedChunks_.end()]() mutable {
                for (size_t I = 0; I < Count; ++I) {
                    if (Wait && I > 0) gate_.Pass();
                    const size_t From = Bytes.size() * I / Count, To = Bytes.size() * (I + 1) / Count;
                    Out->Write(Bytes.data() + From, static_cast<int32_t>(To - From));
                }
                Out.reset();
                ++finished_;
            });
        Handled = true;
    }

    bool TraceHas(const std::string& Start) {
        auto Bytes = tessaly::test::ReadFileBytes(tracePath_);
        std::istringstream Text(std::string(Bytes.begin(), Bytes.end()));
        for (std::string Line; std::getline(Text, Line);)
            if (Line.rfind(Start, 0) == 0) return true;
        return false;
    }
    bool HasEvent(const std::string& Event) const {
        return std::find(host_.Events.begin(), host_.Events.end(), Event) != host_.Events.end();
    }

    std::map<std::wstring, std::vector<uint8_t>> files_;
    std::map<std::wstring, size_t> gatedChunks_;
    Gate gate_;
    std::vector<std::wstring> requests_;

    tessaly::test::TempDir dir_;
    std::wstring tracePath_;
    std::vector<uint8_t> bytes_;
    std::vector<std::thread> writers_;
    std::atomic<size_t> finished_{0};
    tessaly::TUnitState state_;
    std::optional<tessaly::TUnitStateInstallation> installation_;
    std::unique_ptr<tessaly::TFlashOCXCodeProviderBasedOnStream> provider_;
    TestContainer host_;
};

TEST_F(MappedControl, IsCreatedActivatedAndPlaysPackagedMoviesWithEvents) {
    ASSERT_NE(provider_->Loader, nullptr);
    void* Image = provider_->Loader->ImageBase();
    ASSERT_NE(Image, nullptr);
    HMODULE Known = nullptr;
    EXPECT_FALSE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(Image), &Known))
        << "the system does not know the mapped module";
    EXPECT_EQ(static_cast<uint32_t>(provider_->GetVersion()), kVersion1015214);

    IOleObject* Object = nullptr;
    ASSERT_EQ(provider_->CreateInstance(IID_IOleObject, reinterpret_cast<void**>(&Object)), S_OK);
    ASSERT_NE(Object, nullptr);
    host_.Connect(Object);
    long Version = 0;
    ASSERT_EQ(host_.Flash()->FlashVersion(&Version), S_OK);
    EXPECT_EQ((Version >> 16) & 0xFF, 10);

    host_.Activate();
    EXPECT_EQ(host_.Calls, (std::vector<std::string>{"CanInPlaceActivate", "OnInPlaceActivate", "GetWindow",
                                                     "GetWindowContext", "ShowObject"}));
    HWND Window = host_.ControlWindow();
    ASSERT_NE(Window, nullptr);
    EXPECT_EQ(GetParent(Window), host_.Parent());
    wchar_t Class[128] = {};
    GetClassNameW(Window, Class, 128);
    EXPECT_EQ(std::wstring(Class).rfind(L"KAVX_MiniflashStage_", 0), 0u)
        << "the window class was registered through the player's table: " << Class;
    // Messages reach the control through a window procedure written at run
    // time into memory that the table's FlushInstructionCache made executable.
    EXPECT_TRUE(TraceHas("api FlushInstructionCache "));

    // The cursor is built from the image's own resources.
    EXPECT_EQ(SendMessageW(Window, WM_SETCURSOR, reinterpret_cast<WPARAM>(Window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
              TRUE);
    EXPECT_EQ(state_.SavedCursors->Count(), 1u);
    EXPECT_TRUE(TraceHas("api LoadCursorA id=101 result=ok"));

    tessaly::swf::MovieWriter Main(320, 240, 30);
    Main.GetUrl("page.swf", "_level1");
    Main.GetUrl("FSCommand:mapped", "yes");
    Main.Stop();
    Main.ShowFrame();
    tessaly::swf::MovieWriter Page(320, 240, 30);
    Page.SetBackground({0, 96, 160});
    Page.Place(Page.DefineRectangle(40, 40, 100, 80, {250, 200, 0}), 1);
    Page.ShowFrame();
    Page.ShowFrame();
    files_[L"main.swf"] = Main.Finish(true);
    files_[L"page.swf"] = Page.Finish(true);

    BSTR Url = SysAllocString((kLocalhost + L"main.swf").c_str());
    ASSERT_EQ(host_.Flash()->put_Movie(Url), S_OK);
    SysFreeString(Url);
    ASSERT_TRUE(PumpUntil([&] { return TraceHas("movie layer=1 "); }));
    EXPECT_EQ(requests_, (std::vector<std::wstring>{kLocalhost + L"main.swf", kLocalhost + L"page.swf"}));
    for (int Layer : {0, 1}) {
        const auto& Bytes = files_[Layer == 0 ? L"main.swf" : L"page.swf"];
        EXPECT_TRUE(TraceHas("received layer=" + std::to_string(Layer) + " bytes=" + std::to_string(Bytes.size()) +
                             " hash=" + tessaly::swf::HashText(Bytes) + " result=0x0"))
            << "layer " << Layer;
    }
    EXPECT_TRUE(TraceHas("movie layer=1 state=complete frames=2"));
    EXPECT_TRUE(HasEvent("ReadyStateChange(0)"));
    EXPECT_TRUE(HasEvent("ReadyStateChange(4)"));
    EXPECT_TRUE(HasEvent("Progress(100)"));
    EXPECT_TRUE(HasEvent("FSCommand(mapped,yes)"));
    long Frames = 0;
    EXPECT_EQ(host_.Flash()->get_TotalFrames(&Frames), S_OK);
    EXPECT_EQ(Frames, 1);

    // The menu comes from the image; the table's TrackPopupMenu takes its
    // last four items before the host's own trimming sees it.
    MenuWatcher::counts_.clear();
    MenuWatcher::previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MenuWatcher::Proc)));
    SendMessageW(Window, WM_CONTEXTMENU, 0, -1);
    SetWindowLongPtrW(Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MenuWatcher::previous_));
    EXPECT_EQ(MenuWatcher::counts_, (std::vector<int>{13, 9}));
    EXPECT_TRUE(TraceHas("api LoadMenuA id=201 result=ok"));

    host_.Close();
    EXPECT_FALSE(IsWindow(Window));
    auto CanUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(provider_->Loader->FindExport("DllCanUnloadNow"));
    ASSERT_NE(CanUnloadNow, nullptr);
    EXPECT_EQ(CanUnloadNow(), S_OK) << "every object of the module is gone";
}

// The host closes the object from an FSCommand of a frame script while a
// level still streams: the rest of that script, the download and every event
// end with the close, and the host's calls run no script until the object is
// activated again.
TEST_F(MappedControl, ClosingEndsTheRunningScriptTheStreamingLevelAndTheEvents) {
    IOleObject* Object = nullptr;
    ASSERT_EQ(provider_->CreateInstance(IID_IOleObject, reinterpret_cast<void**>(&Object)), S_OK);
    host_.Connect(Object);
    host_.Activate();

    tessaly::swf::MovieWriter Main(320, 240, 30);
    Main.GetUrl("slow.swf", "_level1");
    Main.Stop();
    Main.ShowFrame();
    Main.GetUrl("FSCommand:close", "");
    Main.GetUrl("other.swf", "_level2");
    Main.GetUrl("FSCommand:after", "");
    Main.Stop();
    Main.ShowFrame();
    tessaly::swf::MovieWriter Page(320, 240, 30);
    Page.Place(Page.DefineRectangle(40, 40, 100, 80, {250, 200, 0}), 1);
    Page.ShowFrame();
    Page.ShowFrame();
    files_[L"main.swf"] = Main.Finish(false);
    files_[L"slow.swf"] = Page.Finish(false);
    files_[L"other.swf"] = files_[L"slow.swf"];
    gatedChunks_[L"slow.swf"] = 2;  // its second half waits for the gate

    BSTR Url = SysAllocString((kLocalhost + L"main.swf").c_str());
    ASSERT_EQ(host_.Flash()->put_Movie(Url), S_OK);
    SysFreeString(Url);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("ReadyStateChange(4)") && gate_.Waiting() == 1; }));
    PumpUntil([] { return false; }, 200);  // the first half reaches the control

    size_t EventsAtClose = 0;
    host_.OnEvent = [&](const std::string& Event) {
        if (Event != "FSCommand(close,)") return;
        EventsAtClose = host_.Events.size();
        EXPECT_EQ(host_.Object()->Close(OLECLOSE_NOSAVE), S_OK);
    };
    ASSERT_EQ(host_.Flash()->Play(), S_OK);  // the frame timer runs the second frame's script
    ASSERT_TRUE(PumpUntil([&] { return EventsAtClose != 0; }));
    gate_.Open();
    ASSERT_TRUE(PumpUntil([&] { return finished_ == writers_.size(); }));
    PumpUntil([] { return false; }, 300);

    EXPECT_EQ(
        std::vector<std::string>(host_.Events.begin() + static_cast<std::ptrdiff_t>(EventsAtClose), host_.Events.end()),
        std::vector<std::string>{})
        << "no event after the close";
    EXPECT_EQ(requests_, (std::vector<std::wstring>{kLocalhost + L"main.swf", kLocalhost + L"slow.swf"}));
    EXPECT_FALSE(TraceHas("movie layer=1 ")) << "the level that streamed was not read after the close";
    EXPECT_EQ(host_.Flash()->GotoFrame(1), E_UNEXPECTED);
    EXPECT_EQ(host_.Flash()->TCallFrame(nullptr, 1), E_UNEXPECTED);
    EXPECT_EQ(host_.Events.size(), EventsAtClose);

    // Activated again, it runs again: the first frame asks for its level anew.
    host_.OnEvent = nullptr;
    host_.Activate();
    ASSERT_EQ(host_.Flash()->GotoFrame(0), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return requests_.size() == 3; }));
    EXPECT_EQ(requests_.back(), kLocalhost + L"slow.swf");
}

// A movie is read as its chunks arrive: its first frame shows (ReadyState 3)
// while the rest still streams, each chunk fires Progress, and the movie
// claims to be whole (ReadyState 4, Progress 100) only once its last chunk is in.
TEST_F(MappedControl, AStreamedMovieShowsItsFirstFrameEarlyAndIsWholeOnlyAtItsEnd) {
    IOleObject* Object = nullptr;
    ASSERT_EQ(provider_->CreateInstance(IID_IOleObject, reinterpret_cast<void**>(&Object)), S_OK);
    host_.Connect(Object);
    host_.Activate();
    tessaly::swf::MovieWriter Page(320, 240, 30);
    Page.SetBackground({0, 96, 160});
    Page.Place(Page.DefineRectangle(40, 40, 100, 80, {250, 200, 0}), 1);
    Page.ShowFrame();
    // DefineBinaryData: a character id, four reserved bytes, the bulk that the second frame waits for.
    std::vector<uint8_t> Bulk = tessaly::test::Pattern(256 * 1024, 5);
    std::fill(Bulk.begin(), Bulk.begin() + 6, uint8_t{0});
    Page.RawTag(87, Bulk);
    Page.ShowFrame();
    constexpr size_t kChunks = 4;
    files_[L"stream.swf"] = Page.Finish(true);
    gatedChunks_[L"stream.swf"] = kChunks;
    auto Progresses = [&] {
        return std::count_if(host_.Events.begin(), host_.Events.end(),
                             [](const std::string& E) { return E.rfind("Progress(", 0) == 0; });
    };

    BSTR Url = SysAllocString((kLocalhost + L"stream.swf").c_str());
    ASSERT_EQ(host_.Flash()->put_Movie(Url), S_OK);
    SysFreeString(Url);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent("ReadyStateChange(3)"); })) << "the first chunk holds the first frame";
    for (size_t Chunk = 1; Chunk < kChunks; ++Chunk) {
        SCOPED_TRACE(testing::Message() << "before chunk " << Chunk + 1);
        long State = 0, Percent = 100;
        host_.Flash()->get_ReadyState(&State);
        host_.Flash()->PercentLoaded(&Percent);
        EXPECT_EQ(State, 3);
        EXPECT_LT(Percent, 100);
        EXPECT_FALSE(HasEvent("Progress(100)"));
        const auto Before = Progresses();
        gate_.Open();
        EXPECT_TRUE(PumpUntil([&] { return Progresses() > Before; })) << "each chunk fires Progress";
    }
    ASSERT_TRUE(PumpUntil([&] { return TraceHas("movie layer=0 "); }));
    EXPECT_TRUE(TraceHas("movie layer=0 state=complete frames=2 "));
    EXPECT_EQ(host_.Events.back(), "ReadyStateChange(4)");
    EXPECT_TRUE(HasEvent("Progress(100)"));
}

}  // namespace
}  // namespace miniflash::test
