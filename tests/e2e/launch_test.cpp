// The real tessaly.exe started again and again, as a user starts catalogs one
// after another: every start shows the window and the first frame, and every
// close ends with exit code 0. A race at start-up or at the end shows here as
// a crash once in many launches; some launches run with the machine busy
// beside them, which widens the windows such races need.
//
// TESSALY_LAUNCHES sets how many launches the test makes (a long hunt for a
// rare crash); the default fits the suite's time budget.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/player.h"
#include "swf/samples.h"
#include "swf/writer.h"

namespace tessaly::test {
namespace {

using swf::MovieWriter;
using swf::Rgba;

constexpr int kDefaultLaunches = 100;
constexpr DWORD kStartMs = 20000;
constexpr DWORD kExitMs = 15000;
constexpr int kBusyThreads = 2;
constexpr size_t kEndingAtOnce = 4;  // players closed and still ending

std::string Hex(DWORD Value) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%08lX", static_cast<unsigned long>(Value));
    return Text;
}

int Launches() {
    const char* Text = std::getenv("TESSALY_LAUNCHES");
    const int Count = Text != nullptr ? std::atoi(Text) : 0;
    return Count > 0 ? Count : kDefaultLaunches;
}

std::vector<uint8_t> Configuration() { return ConfigurationDocument(L"0", L"480", L"360", L"255", L"Launch"); }

// First movies of different kinds: text set in an outline font, shapes, a
// bitmap, and one that asks for a page at once.
std::vector<std::vector<StoredFile>> Catalogs() {
    std::vector<std::vector<StoredFile>> Result;
    {
        MovieWriter Movie(400, 300, 12);
        Movie.SetBackground({255, 255, 255, 255});
        const uint16_t Font = Movie.DefineFont(swf::BlockFont());
        Movie.Place(
            Movie.DefineText({0, 8000, 0, 6000}, {swf::BlockLine(Font, "TESSALY", 400, 400, 1400, {200, 0, 0, 255})}),
            1);
        Movie.ShowFrame();
        Result.push_back({{"VLMCONFIG.XML", Configuration()}, {"MAINMOVIE.SWF", Movie.Finish(true)}});
    }
    {
        MovieWriter Movie(400, 300, 30);
        Movie.SetBackground({20, 40, 90, 255});
        Movie.Place(Movie.DefineRectangle(40, 40, 200, 120, {200, 180, 20, 255}), 1);
        Movie.Place(Movie.DefineEllipse(300, 200, 60, 40, {160, 40, 40, 255}), 2);
        Movie.Stop();
        Movie.ShowFrame();
        Result.push_back({{"VLMCONFIG.XML", Configuration()}, {"MAINMOVIE.SWF", Movie.Finish(false)}});
    }
    {
        MovieWriter Movie(400, 300, 12);
        std::vector<Rgba> Pixels(32 * 32);
        for (size_t I = 0; I < Pixels.size(); ++I) Pixels[I] = {static_cast<uint8_t>(I * 7), 120, 60, 255};
        const uint16_t Bitmap = Movie.DefineLossless(32, 32, Pixels, false);
        Movie.Place(Movie.DefineBitmapRectangle(Bitmap, 50, 50, 128, 128, 32, 32), 1);
        Movie.ShowFrame();
        Result.push_back({{"VLMCONFIG.XML", Configuration()}, {"MAINMOVIE.SWF", Movie.Finish(true)}});
    }
    {
        MovieWriter Page(400, 300, 12);
        Page.Place(Page.DefineRectangle(10, 10, 100, 100, {0, 160, 0, 255}), 1);
        Page.ShowFrame();
        MovieWriter Movie(400, 300, 12);
        Movie.SetBackground({60, 60, 60, 255});
        Movie.GetUrl("http://localhost/page.swf", "_level1");
        Movie.Stop();
        Movie.ShowFrame();
        Result.push_back({{"VLMCONFIG.XML", Configuration()},
                          {"MAINMOVIE.SWF", Movie.Finish(true)},
                          {"page.swf", Page.Finish(true)}});
    }
    return Result;
}

// Threads that keep the processor busy while they live.
class BusyMachine {
  public:
    explicit BusyMachine(int Threads) {
        for (int I = 0; I < Threads; ++I) {
            threads_.emplace_back([this] {
                volatile uint32_t Sink = 0;
                while (!stop_) Sink = Sink * 1664525u + 1013904223u;
            });
        }
    }
    ~BusyMachine() {
        stop_ = true;
        for (auto& Thread : threads_) Thread.join();
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// One launch: the player started on a catalog, shown with its first frame,
// then closed. A closed player takes its time to end under Wine (a window
// that goes away waits for the display), so the next launch starts while it
// ends and its exit code is collected afterwards.
struct LaunchRecord {
    int Number = 0;
    std::unique_ptr<PlayerProcess> Player;
    std::string Failure;  // empty while all went well
};

// When a launch closes its player: once the first frame shows, or as soon as
// the window does (the start still under way: the movie streaming, the
// control being activated).
enum class TClose { AfterFirstFrame, AtOnce };

LaunchRecord Launch(int Number, const Catalog& Catalog, TClose When = TClose::AfterFirstFrame) {
    LaunchRecord Record;
    Record.Number = Number;
    const std::wstring Trace = Catalog.Folder().File(L"trace" + std::to_wstring(Number) + L".txt");
    Record.Player = std::make_unique<PlayerProcess>(Catalog.Path(), Trace);
    HWND Window = Record.Player->WaitForMainWindow(kStartMs);
    if (Window == nullptr) {
        const auto Code = Record.Player->WaitForExit(0);
        Record.Failure = Code ? "ended before its window showed, exit code " + Hex(*Code) : "no window";
        return Record;
    }
    // The first frame: the main movie has arrived whole and been read.
    if (When == TClose::AfterFirstFrame &&
        !WaitUntil(
            [&] {
                return FindTrace(ReadTrace(Trace), "movie", "", {{"layer", "0"}, {"state", "complete"}}).has_value();
            },
            kStartMs)) {
        Record.Failure = "never showed the main movie";
    }
    DeleteFileW(Trace.c_str());
    PostMessageW(Window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return Record;
}

// What the closed player's end adds to its record.
void CollectExit(LaunchRecord& Record) {
    const auto Code = Record.Player->WaitForExit(kExitMs);
    if (!Code) {
        Record.Failure += " did not end after its window was closed";
    } else if (*Code != 0) {
        Record.Failure += " ended with exit code " + Hex(*Code);
    }
    Record.Player.reset();
}

TEST(LaunchTest, EveryLaunchStartsAndEndsCleanly) {
    std::vector<std::unique_ptr<Catalog>> Packed;
    for (const auto& Files : Catalogs()) Packed.push_back(std::make_unique<Catalog>(Files));
    const int Count = Launches();
    int Failures = 0;
    std::deque<LaunchRecord> Ending;
    auto Collect = [&] {
        LaunchRecord& Oldest = Ending.front();
        CollectExit(Oldest);
        if (!Oldest.Failure.empty()) {
            ++Failures;
            ADD_FAILURE() << "launch " << Oldest.Number << ": " << Oldest.Failure;
        }
        Ending.pop_front();
    };
    const ULONGLONG Start = GetTickCount64();
    for (int I = 0; I < Count; ++I) {
        // Every other block of eight launches runs beside a busy machine.
        std::unique_ptr<BusyMachine> Load;
        if ((I / 8) % 2 == 1) Load = std::make_unique<BusyMachine>(kBusyThreads);
        // Every third launch is closed while it still starts.
        const TClose When = I % 3 == 2 ? TClose::AtOnce : TClose::AfterFirstFrame;
        Ending.push_back(Launch(I + 1, *Packed[static_cast<size_t>(I) % Packed.size()], When));
        while (Ending.size() > kEndingAtOnce || (!Ending.empty() && Ending.front().Player->WaitForExit(0))) Collect();
    }
    while (!Ending.empty()) Collect();
    std::printf("[ launches ] %d of %d launches failed, %.0f ms a launch\n", Failures, Count,
                static_cast<double>(GetTickCount64() - Start) / Count);
}

// A publisher's control is an order of magnitude larger than miniflash: the
// same control with 15 MiB of data and some 100,000 base relocations,
// embedded by the publisher's tool, maps, plays its first movie and ends
// cleanly.
TEST(LaunchTest, ACatalogPlaysWithAControlModuleOfRealSize) {
    const std::wstring Module = ProgramFolder() + L"\\miniflash_large.dll";
    ASSERT_GT(ReadFileBytes(Module).size(), size_t{15} << 20);
    const Catalog Catalog(Catalogs().front(), L"--control \"" + Module + L"\"");
    LaunchRecord Record = Launch(1, Catalog);
    CollectExit(Record);
    EXPECT_EQ("", Record.Failure);
}

}  // namespace
}  // namespace tessaly::test
