// The real tessaly.exe held to its limits under Wine: a thousand pages loaded
// one after another with the process's handles, window objects and private
// bytes watched from outside; damaged catalogs that must end the player by
// itself with its own exit code; faults while a file streams.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/handles.h"
#include "base/strings.h"
#include "e2e/player.h"
#include "swf/swf.h"
#include "swf/tags.h"
#include "swf/writer.h"

namespace tessaly::test {
namespace {

using swf::MovieWriter;
using swf::Rgba;
using swf::ScriptWriter;

constexpr DWORD kExitMs = 15000;

std::vector<uint8_t> ShippedConfiguration() { return ConfigurationDocument(L"0", L"640", L"480", L"255", L"Soak"); }

std::wstring TraceFile(const TempDir& Dir) { return Dir.File(L"trace.txt"); }

size_t CountTrace(const std::vector<TraceRecord>& Trace, const std::string& Kind,
                  const std::map<std::string, std::string>& Values) {
    return static_cast<size_t>(std::count_if(Trace.begin(), Trace.end(), [&](const TraceRecord& Record) {
        if (Record.Kind != Kind) return false;
        for (const auto& [key, value] : Values) {
            auto found = Record.Values.find(key);
            if (found == Record.Values.end() || found->second != value) return false;
        }
        return true;
    }));
}

// ---- The player's resources, seen from this process ----

struct ResourceLevel {
    DWORD Handles = 0;
    DWORD GdiObjects = 0;   // 0 where the system does not count them for another process
    DWORD UserObjects = 0;  // GetGuiResources, or the process's windows where it reports none
    SIZE_T PrivateBytes = 0;
};

struct WindowCount {
    DWORD ProcessId;
    DWORD Count;
};

BOOL CALLBACK CountWindow(HWND Window, LPARAM Parameter) {
    auto* count = reinterpret_cast<WindowCount*>(Parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(Window, &owner);
    if (owner != count->ProcessId) return TRUE;
    ++count->Count;
    EnumChildWindows(Window, CountWindow, Parameter);
    return TRUE;
}

// The windows of a process: top-level ones with their children, and its message-only windows.
DWORD ProcessWindows(DWORD ProcessId) {
    WindowCount count{ProcessId, 0};
    EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&count));
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
         window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == ProcessId) ++count.Count;
    }
    return count.Count;
}

// Opens the player's process and reads its resource levels. Wine reports no
// handle count for a process, so each handle value is asked for by
// duplicating it into this process.
class ResourceProbe {
  public:
    explicit ResourceProbe(DWORD ProcessId)
        : id_(ProcessId),
          process_(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, ProcessId)) {}

    bool Opened() const { return static_cast<bool>(process_); }

    ResourceLevel Read() const {
        ResourceLevel level;
        for (uintptr_t value = 4; value < 0x10000; value += 4) {
            HANDLE copy = nullptr;
            if (DuplicateHandle(process_.Get(), reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS)) {
                ++level.Handles;
                CloseHandle(copy);
            }
        }
        level.GdiObjects = GetGuiResources(process_.Get(), GR_GDIOBJECTS);
        level.UserObjects = GetGuiResources(process_.Get(), GR_USEROBJECTS);
        if (level.UserObjects == 0) level.UserObjects = ProcessWindows(id_);
        PROCESS_MEMORY_COUNTERS_EX memory{};
        memory.cb = sizeof memory;
        if (GetProcessMemoryInfo(process_.Get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
            level.PrivateBytes = memory.PrivateUsage != 0 ? memory.PrivateUsage : memory.PagefileUsage;
        }
        return level;
    }

  private:
    DWORD id_;
    UniqueKernelHandle process_;
};

// ---- The soak: a thousand pages into _level1 ----

constexpr int kSoakPages = 1000;
constexpr int kCheckpointEvery = 100;
constexpr int kPauseFrames = 90;  // three seconds at the movie's rate: the pause in which a sample is taken

// A page with something of each kind the control draws and keeps: shapes, a
// bitmap and a button.
std::vector<uint8_t> SoakPage() {
    MovieWriter page(400, 300, 30);
    page.SetBackground({230, 230, 210, 255});
    page.Place(page.DefineRectangle(20, 20, 200, 120, {30, 90, 160, 255}), 1);
    page.Place(page.DefineEllipse(300, 200, 60, 40, {160, 40, 40, 255}), 2);
    std::vector<Rgba> pixels(16 * 16);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = {static_cast<uint8_t>(i), 100, 200, 255};
    const uint16_t bitmap = page.DefineLossless(16, 16, pixels, false);
    page.Place(page.DefineBitmapRectangle(bitmap, 250, 20, 64, 64, 16, 16), 3);
    page.Stop();
    page.ShowFrame();
    return page.Finish(true);
}

// The main movie: a three-frame sprite whose second frame runs the soak's step
// once per frame and whose third sends it back to the second. Each step loads
// the next page into _level1; after every hundredth it waits kPauseFrames
// frames ("pause" and "resume" in the trace); after the last it stops ("done").
std::vector<uint8_t> SoakMainMovie() {
    using namespace swf;
    MovieWriter main(400, 300, 30);
    main.SetBackground({0, 0, 0, 255});
    const uint16_t driver = main.BeginSprite();
    main.Actions(ScriptWriter()
                     .Push({PushString("n"), PushNumber(0)})
                     .Op(kActionSetVariable)
                     .Push({PushString("c"), PushNumber(0)})
                     .Op(kActionSetVariable)
                     .Push({PushString("w"), PushNumber(0)})
                     .Op(kActionSetVariable));
    main.ShowFrame();
    ScriptWriter step;
    step.Push({PushString("w")})
        .Op(kActionGetVariable)
        .Push({PushNumber(0)})
        .Op(kActionGreater)
        .If("wait")
        .Push({PushString("n")})
        .Op(kActionGetVariable)
        .Push({PushNumber(kSoakPages)})
        .Op(kActionEquals2)
        .If("done")
        .Push({PushString("n"), PushString("n")})
        .Op(kActionGetVariable)
        .Op(kActionIncrement)
        .Op(kActionSetVariable)
        .GetUrl("http://localhost/page.swf", "_level1")
        .Push({PushString("c"), PushString("c")})
        .Op(kActionGetVariable)
        .Op(kActionIncrement)
        .Op(kActionSetVariable)
        .Push({PushString("c")})
        .Op(kActionGetVariable)
        .Push({PushNumber(kCheckpointEvery)})
        .Op(kActionEquals2)
        .Op(kActionNot)
        .If("end")
        .Push({PushString("c"), PushNumber(0)})
        .Op(kActionSetVariable)
        .Push({PushString("w"), PushNumber(kPauseFrames)})
        .Op(kActionSetVariable)
        .Push({PushString("pause")})
        .Op(kActionTrace)
        .Jump("end")
        .Mark("wait")
        .Push({PushString("w"), PushString("w")})
        .Op(kActionGetVariable)
        .Op(kActionDecrement)
        .Op(kActionSetVariable)
        .Push({PushString("w")})
        .Op(kActionGetVariable)
        .Push({PushNumber(0)})
        .Op(kActionEquals2)
        .Op(kActionNot)
        .If("end")
        .Push({PushString("resume")})
        .Op(kActionTrace)
        .Jump("end")
        .Mark("done")
        .Push({PushString("done")})
        .Op(kActionTrace)
        .Op(kActionStop)
        .Mark("end");
    main.Actions(step);
    main.ShowFrame();
    main.GotoFrame(1);
    main.Play();
    main.ShowFrame();
    main.EndSprite();
    main.Place(driver, 1);
    main.Stop();
    main.ShowFrame();
    return main.Finish(true);
}

std::string Describe(const ResourceLevel& Level) {
    char text[160];
    std::snprintf(text, sizeof text, "handles %lu, GDI %lu, USER %lu, private %.1f MiB",
                  static_cast<unsigned long>(Level.Handles), static_cast<unsigned long>(Level.GdiObjects),
                  static_cast<unsigned long>(Level.UserObjects), static_cast<double>(Level.PrivateBytes) / 1048576.0);
    return text;
}

TEST(ReliabilityTest, AThousandPagesLeaveTheResourcesAtTheirLevel) {
    TempDir dir;
    const std::vector<uint8_t> page = SoakPage();
    Catalog catalog({{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", SoakMainMovie()}, {"page.swf", page}});
    const std::wstring trace = TraceFile(catalog.Folder());
    PlayerProcess player(catalog.Path(), trace);
    HWND window = player.WaitForMainWindow();
    ASSERT_NE(nullptr, window);
    ResourceProbe probe(player.Id());
    ASSERT_TRUE(probe.Opened());

    // One sample per checkpoint, taken while the movie pauses with every page it asked for received.
    struct Sample {
        int Pages;
        ResourceLevel Level;
    };
    std::vector<Sample> samples;
    const int checkpoints = kSoakPages / kCheckpointEvery;
    for (int checkpoint = 1; checkpoint <= checkpoints; ++checkpoint) {
        const size_t pages = static_cast<size_t>(checkpoint * kCheckpointEvery);
        std::vector<TraceRecord> records;
        ASSERT_TRUE(WaitUntil(
            [&] {
                records = ReadTrace(trace);
                return CountTrace(records, "trace", {{"message", "pause"}}) >= static_cast<size_t>(checkpoint) &&
                       CountTrace(records, "received", {{"layer", "1"}}) >= pages;
            },
            120000))
            << "checkpoint " << checkpoint << ": " << CountTrace(records, "received", {{"layer", "1"}})
            << " pages received";
        const ResourceLevel level = probe.Read();
        records = ReadTrace(trace);
        // A sample taken after the pause ended may hold a page in flight: it is left out.
        if (CountTrace(records, "trace", {{"message", "resume"}}) >= static_cast<size_t>(checkpoint)) continue;
        EXPECT_EQ(pages, CountTrace(records, "request", {{"layer", "1"}}));
        samples.push_back({checkpoint * kCheckpointEvery, level});
        std::printf("[ soak     ] %4d pages: %s\n", checkpoint * kCheckpointEvery, Describe(level).c_str());
    }
    std::vector<TraceRecord> records;
    ASSERT_TRUE(WaitUntil(
        [&] {
            records = ReadTrace(trace);
            return CountTrace(records, "trace", {{"message", "done"}}) == 1;
        },
        60000));
    EXPECT_EQ(static_cast<size_t>(kSoakPages), CountTrace(records, "request", {{"layer", "1"}}));
    EXPECT_EQ(static_cast<size_t>(kSoakPages), CountTrace(records, "received", {{"layer", "1"}, {"result", "0x0"}}));
    EXPECT_EQ(static_cast<size_t>(kSoakPages),
              CountTrace(records, "received", {{"layer", "1"}, {"hash", swf::HashText(page)}}));
    const ResourceLevel last = probe.Read();
    std::printf("[ soak     ] done:       %s\n", Describe(last).c_str());
    samples.push_back({kSoakPages, last});
    ASSERT_GE(samples.size(), 6u) << "too few checkpoints could be sampled inside their pause";
    ASSERT_GT(samples.front().Level.Handles, 0u) << "the handle probe sees nothing";
    ASSERT_GT(samples.front().Level.PrivateBytes, 0u) << "no private bytes reported";

    // The level is the one after the first pages (the first sample); later
    // samples may wander around it but never climb away with the pages.
    // A leak of one handle or window in ten pages, or of 2 KiB a page, fails.
    const ResourceLevel& base = samples.front().Level;
    const int laterPages = samples.back().Pages - samples.front().Pages;
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.Pages);
        EXPECT_LE(sample.Level.Handles, base.Handles + 8) << Describe(sample.Level);
        EXPECT_LE(sample.Level.UserObjects, base.UserObjects + 4) << Describe(sample.Level);
        if (base.GdiObjects != 0) EXPECT_LE(sample.Level.GdiObjects, base.GdiObjects + 16) << Describe(sample.Level);
    }
    EXPECT_LE(last.PrivateBytes, base.PrivateBytes + static_cast<SIZE_T>(laterPages) * 2048)
        << "from " << Describe(base) << " to " << Describe(last);
    // Steady growth: every sample above the one before it.
    size_t climbs = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].Level.PrivateBytes > samples[i - 1].Level.PrivateBytes + 64 * 1024) ++climbs;
    }
    EXPECT_LT(climbs, samples.size() - 1) << "private bytes grew at every checkpoint";

    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    auto code = player.WaitForExit(kExitMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(0u, *code);
}

}  // namespace
}  // namespace tessaly::test
