// The real tessaly.exe held to its limits under Wine: a thousand pages loaded
// one after another with the process's handles, window objects and private
// bytes watched from outside; damaged catalogs, which end the player by itself
// with exit code 1 or play what is left, without a crash or a stray message
// box; damaged control modules; files replaced while they stream.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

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
    std::snprintf(text, sizeof text, "handles %lu, GDI %lu, USER %lu, private %.0f KiB",
                  static_cast<unsigned long>(Level.Handles), static_cast<unsigned long>(Level.GdiObjects),
                  static_cast<unsigned long>(Level.UserObjects), static_cast<double>(Level.PrivateBytes) / 1024.0);
    return text;
}

TEST(ReliabilityTest, AThousandPagesLeaveTheResourcesAtTheirLevel) {
    const std::vector<uint8_t> page = SoakPage();
    Catalog catalog(
        {{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", SoakMainMovie()}, {"page.swf", page}});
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
        if (base.GdiObjects != 0) {
            EXPECT_LE(sample.Level.GdiObjects, base.GdiObjects + 16) << Describe(sample.Level);
        }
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

// ---- Damaged catalogs ----

uint32_t LoadLE32(const std::vector<uint8_t>& Bytes, size_t At) {
    return static_cast<uint32_t>(Bytes.at(At)) | static_cast<uint32_t>(Bytes.at(At + 1)) << 8 |
           static_cast<uint32_t>(Bytes.at(At + 2)) << 16 | static_cast<uint32_t>(Bytes.at(At + 3)) << 24;
}

void StoreLE32(std::vector<uint8_t>& Bytes, size_t At, uint32_t Value) {
    for (int i = 0; i < 4; ++i) Bytes.at(At + i) = static_cast<uint8_t>(Value >> (8 * i));
}

// Where the footer, its count and each directory entry lie in a packed catalog.
constexpr size_t kFooter = 13, kEntry = 60;
size_t FooterAt(const std::vector<uint8_t>& Bytes) { return Bytes.size() - kFooter; }
uint32_t EntryCount(const std::vector<uint8_t>& Bytes) { return LoadLE32(Bytes, FooterAt(Bytes) + 5); }
size_t EntryAt(const std::vector<uint8_t>& Bytes, uint32_t Index) {
    return FooterAt(Bytes) - size_t{EntryCount(Bytes)} * kEntry + Index * kEntry;
}
size_t EntryNamed(const std::vector<uint8_t>& Bytes, const char* Name) {
    for (uint32_t i = 0; i < EntryCount(Bytes); ++i) {
        const size_t at = EntryAt(Bytes, i);
        if (std::strncmp(reinterpret_cast<const char*>(&Bytes[at + 8]), Name, 52) == 0) return at;
    }
    throw std::runtime_error(std::string("no entry ") + Name);
}

BOOL CALLBACK FirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD Language, LONG_PTR Found) {
    *reinterpret_cast<WORD*>(Found) = Language;
    return FALSE;
}

// The player with its Flash control module (resource BDATA of type BIN) replaced by Module.
void ReplaceControlModule(const std::wstring& Player, const std::vector<uint8_t>& Module) {
    WORD language = 0;
    {
        UniqueModule image(LoadLibraryExW(Player.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        ASSERT_TRUE(image);
        EnumResourceLanguagesW(image.Get(), L"BIN", L"BDATA", FirstLanguage, reinterpret_cast<LONG_PTR>(&language));
    }
    HANDLE update = BeginUpdateResourceW(Player.c_str(), FALSE);
    ASSERT_NE(nullptr, update);
    ASSERT_TRUE(UpdateResourceW(update, L"BIN", L"BDATA", language, const_cast<uint8_t*>(Module.data()),
                                static_cast<DWORD>(Module.size())));
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
}

std::vector<uint8_t> ControlModuleOf(const std::wstring& Player) {
    UniqueModule image(LoadLibraryExW(Player.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!image) return {};
    HRSRC found = FindResourceW(image.Get(), L"BDATA", L"BIN");
    if (found == nullptr) return {};
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(image.Get(), found)));
    return std::vector<uint8_t>(bytes, bytes + SizeofResource(image.Get(), found));
}

// How one run of a catalog went: the exit code when the player ended by
// itself, the message boxes it showed ("title: text", each dismissed), and
// the exit code after its window was closed when it played instead.
struct RunOutcome {
    std::optional<DWORD> EndedWith;
    std::optional<DWORD> ClosedWith;
    std::vector<std::wstring> Boxes;
    std::vector<TraceRecord> Trace;
};

// A catalog that plays is closed once the request of AwaitLayer has ended.
RunOutcome RunCatalog(const std::wstring& Executable, const std::wstring& Trace, const std::string& AwaitLayer = "0") {
    RunOutcome outcome;
    PlayerProcess player(Executable, Trace);
    HWND window = nullptr;
    const ULONGLONG deadline = GetTickCount64() + kExitMs;
    while (GetTickCount64() < deadline) {
        if (auto code = player.WaitForExit(20)) {
            outcome.EndedWith = code;
            outcome.Trace = ReadTrace(Trace);
            return outcome;
        }
        if (HWND box = player.WaitForMessageBox(0)) {
            outcome.Boxes.push_back(WindowText(box) + L": " + MessageBoxText(box));
            DismissMessageBox(box);
            WaitUntil([&] { return !IsWindowVisible(box); }, 5000);
            continue;
        }
        // Playing: the window is up and the awaited request has ended, well or not.
        if (window == nullptr) window = player.WaitForMainWindow(0);
        if (window != nullptr && FindTrace(ReadTrace(Trace), "received", "", {{"layer", AwaitLayer}})) break;
    }
    if (window == nullptr) return outcome;  // neither ended nor played: a hang
    // A message box about what was asked has time to show.
    WaitUntil([&] { return player.WaitForMessageBox(0) != nullptr; }, 1000);
    if (HWND box = player.WaitForMessageBox(0)) {
        outcome.Boxes.push_back(WindowText(box) + L": " + MessageBoxText(box));
        DismissMessageBox(box);
    }
    outcome.Trace = ReadTrace(Trace);
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    outcome.ClosedWith = player.WaitForExit(kExitMs);
    return outcome;
}

// A small playable catalog: the main movie loads page.swf into _level1.
std::vector<StoredFile> PlayableFiles() {
    MovieWriter main(400, 300, 12);
    main.SetBackground({10, 60, 10, 255});
    main.GetUrl("http://localhost/page.swf", "_level1");
    main.Stop();
    main.ShowFrame();
    return {{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", main.Finish(true)}, {"page.swf", SoakPage()}};
}

std::wstring PackWith(const TempDir& Dir, const std::wstring& Player, const std::vector<StoredFile>& Files) {
    const std::wstring content = Dir.File(L"content");
    CreateDirectoryW(content.c_str(), nullptr);
    for (const auto& file : Files) WriteFileBytes(content + L"\\" + AnsiToWide(file.Name), file.Data);
    const std::wstring catalog = Dir.File(L"packed.exe");
    const DWORD code = RunProgram(L"\"" + ProgramFolder() + L"\\tessaly-pack.exe\" pack \"" + Player + L"\" \"" +
                                  content + L"\" -o \"" + catalog + L"\"");
    if (code != 0) throw std::runtime_error("tessaly-pack could not pack the catalog");
    return catalog;
}

enum class Expect { EndsWithOne, Plays };

TEST(ReliabilityTest, DamagedCatalogsEndByThemselvesOrPlay) {
    const std::vector<uint8_t> notXml = Pattern(300, 17);
    const struct {
        const char* Name;
        std::vector<StoredFile> Files;
        std::function<void(std::vector<uint8_t>&)> Damage;  // on the packed catalog's bytes
        Expect Outcome;
        std::string FailedLayer;  // Plays: the layer whose request ends as a failure
    } cases[] = {
        {"footer cut", PlayableFiles(), [](auto& B) { B.resize(B.size() - 5); }, Expect::EndsWithOne, ""},
        {"footer of another version", PlayableFiles(), [](auto& B) { B[FooterAt(B) + 3] = 2; }, Expect::EndsWithOne,
         ""},
        {"directory count too large", PlayableFiles(), [](auto& B) { StoreLE32(B, FooterAt(B) + 5, 0x7FFFFFFF); },
         Expect::EndsWithOne, ""},
        {"the configuration's offset past the end", PlayableFiles(),
         [](auto& B) { StoreLE32(B, EntryNamed(B, "VLMCONFIG.XML"), 0xFFFFFF00u); }, Expect::EndsWithOne, ""},
        {"the configuration's size past the end", PlayableFiles(),
         [](auto& B) { StoreLE32(B, EntryNamed(B, "VLMCONFIG.XML") + 4, 0x7FFFFFF0u); }, Expect::EndsWithOne, ""},
        {"names without terminator", PlayableFiles(),
         [](auto& B) {
             for (uint32_t i = 0; i < EntryCount(B); ++i) std::memset(&B[EntryAt(B, i) + 8], 'A', 52);
         },
         Expect::EndsWithOne, ""},
        {"a configuration that is not XML",
         {{"VLMCONFIG.XML", notXml}, {"MAINMOVIE.SWF", PlayableFiles()[1].Data}},
         {},
         Expect::EndsWithOne,
         ""},
        {"an empty package", PlayableFiles(),
         [](auto& B) {
             const uint32_t start = LoadLE32(B, FooterAt(B) + 9);
             std::vector<uint8_t> footer(B.end() - kFooter, B.end());
             B.resize(start);
             StoreLE32(footer, 5, 0);
             B.insert(B.end(), footer.begin(), footer.end());
         },
         Expect::EndsWithOne, ""},
        {"the main movie's offset past the end", PlayableFiles(),
         [](auto& B) { StoreLE32(B, EntryNamed(B, "MAINMOVIE.SWF"), 0xFFFFFF00u); }, Expect::Plays, "0"},
        {"a page longer in the directory than in the file", PlayableFiles(),
         [](auto& B) {
             const size_t entry = EntryNamed(B, "page.swf");
             StoreLE32(B, entry + 4, static_cast<uint32_t>(B.size()) - LoadLE32(B, entry) + 1000);
         },
         Expect::Plays, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Catalog catalog(c.Files);
        std::wstring executable = catalog.Path();
        if (c.Damage) {
            std::vector<uint8_t> bytes = ReadFileBytes(catalog.Path());
            c.Damage(bytes);
            executable = catalog.Folder().File(L"damaged.exe");
            WriteFileBytes(executable, bytes);
        }
        const RunOutcome outcome =
            RunCatalog(executable, TraceFile(catalog.Folder()), c.FailedLayer.empty() ? "0" : c.FailedLayer);
        std::wstring boxes;
        for (const auto& box : outcome.Boxes) boxes += box + L"; ";
        EXPECT_TRUE(outcome.Boxes.empty()) << WideToUtf8(boxes);
        if (c.Outcome == Expect::EndsWithOne) {
            ASSERT_TRUE(outcome.EndedWith.has_value()) << "did not end by itself";
            EXPECT_EQ(1u, *outcome.EndedWith) << std::hex << *outcome.EndedWith;
            EXPECT_FALSE(FindTrace(outcome.Trace, "request")) << "the control was asked for a movie";
        } else {
            ASSERT_FALSE(outcome.EndedWith.has_value()) << "ended with " << std::hex << *outcome.EndedWith;
            ASSERT_TRUE(outcome.ClosedWith.has_value()) << "neither played nor ended";
            EXPECT_EQ(0u, *outcome.ClosedWith);
            auto received = FindTrace(outcome.Trace, "received", "", {{"layer", c.FailedLayer}});
            ASSERT_TRUE(received.has_value());
            EXPECT_NE("0x0", received->Values["result"]) << "a damaged file was delivered as whole";
        }
    }
}

// A control module that cannot be mapped leaves the player without a Flash
// object: its window shows blank, without a message, and closes normally.
TEST(ReliabilityTest, ADamagedControlModuleLeavesABlankWindowThatCloses) {
    TempDir dir;
    const std::wstring bare = Catalog::BarePlayer(dir);
    const std::vector<uint8_t> module = ControlModuleOf(bare);
    ASSERT_GT(module.size(), 4096u);
    const struct {
        const char* Name;
        std::vector<uint8_t> Module;
    } cases[] = {
        {"cut in half", std::vector<uint8_t>(module.begin(), module.begin() + module.size() / 2)},
        {"cut inside its headers", std::vector<uint8_t>(module.begin(), module.begin() + 300)},
        {"not a DLL", Pattern(64 * 1024, 23)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir folder;
        const std::wstring player = Catalog::BarePlayer(folder);
        ReplaceControlModule(player, c.Module);
        ASSERT_EQ(c.Module, ControlModuleOf(player));
        const std::wstring catalog = PackWith(folder, player, PlayableFiles());
        PlayerProcess process(catalog, TraceFile(folder));
        HWND window = process.WaitForMainWindow();
        ASSERT_NE(nullptr, window) << "no window; exit code " << process.WaitForExit(0).value_or(0);
        DWORD_PTR answer = 0;
        EXPECT_NE(0, SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer))
            << "the window does not answer";
        EXPECT_EQ(nullptr, process.WaitForMessageBox(1000));
        // No Flash object: nothing of miniflash ever ran.
        EXPECT_TRUE(ReadTrace(TraceFile(folder)).empty());
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        auto code = process.WaitForExit(kExitMs);
        ASSERT_TRUE(code.has_value()) << "the blank player did not end after its window was closed";
        EXPECT_EQ(0u, *code) << std::hex << *code;
    }
}

// ---- Faults while playing ----

constexpr int kReplacementRounds = 30;
constexpr int kQuietFrames = 120;

// A main movie whose sprite, once per round, loads big.swf into _level1 and
// three frames later, while it still streams (16 MiB take at least 160 chunk
// pauses), page.swf into the same layer;
// each round ends with "round" in the trace, the last with "done".
std::vector<uint8_t> ReplacingMainMovie() {
    using namespace swf;
    MovieWriter main(400, 300, 30);
    main.SetBackground({0, 0, 0, 255});
    const uint16_t driver = main.BeginSprite();
    main.Actions(ScriptWriter().Push({PushString("r"), PushNumber(0)}).Op(kActionSetVariable));
    main.ShowFrame();
    main.Actions(ScriptWriter()
                     .Push({PushString("r")})
                     .Op(kActionGetVariable)
                     .Push({PushNumber(kReplacementRounds)})
                     .Op(kActionEquals2)
                     .If("done")
                     .Push({PushString("r"), PushString("r")})
                     .Op(kActionGetVariable)
                     .Op(kActionIncrement)
                     .Op(kActionSetVariable)
                     .GetUrl("http://localhost/big.swf", "_level1")
                     .Jump("end")
                     .Mark("done")
                     .Push({PushString("done")})
                     .Op(kActionTrace)
                     .Op(kActionStop)
                     .Mark("end"));
    main.ShowFrame();
    main.ShowFrame();
    main.ShowFrame();
    main.GetUrl("http://localhost/page.swf", "_level1");
    main.ShowFrame();
    main.ShowFrame();
    main.Actions(ScriptWriter().Push({PushString("round")}).Op(kActionTrace));
    main.GotoFrame(1);
    main.Play();
    main.ShowFrame();
    main.EndSprite();
    // Before the rounds, one page and four quiet seconds ("quiet" after the first).
    const uint16_t waiter = main.BeginSprite();
    main.GetUrl("http://localhost/page.swf", "_level1");
    for (int frame = 0; frame < kQuietFrames; ++frame) {
        if (frame == 30) main.Actions(ScriptWriter().Push({PushString("quiet")}).Op(kActionTrace));
        main.ShowFrame();
    }
    main.Place(driver, 1);
    main.Stop();
    main.ShowFrame();
    main.EndSprite();
    main.Place(waiter, 1);
    main.Stop();
    main.ShowFrame();
    return main.Finish(true);
}

TEST(ReliabilityTest, APageReplacedWhileItStreamsLeavesNothingBehind) {
    const std::vector<uint8_t> page = SoakPage();
    Catalog catalog({{"VLMCONFIG.XML", ShippedConfiguration()},
                     {"MAINMOVIE.SWF", ReplacingMainMovie()},
                     {"big.swf", Pattern(16u << 20, 3)},
                     {"page.swf", page}});
    const std::wstring trace = TraceFile(catalog.Folder());
    PlayerProcess player(catalog.Path(), trace);
    HWND window = player.WaitForMainWindow();
    ASSERT_NE(nullptr, window);
    ResourceProbe probe(player.Id());
    ASSERT_TRUE(probe.Opened());

    // The level with one page shown and nothing streaming, before the rounds.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return FindTrace(ReadTrace(trace), "trace", "", {{"message", "quiet"}}).has_value();
        },
        30000));
    const ResourceLevel early = probe.Read();
    ASSERT_FALSE(FindTrace(ReadTrace(trace), "request", "", {{"url", "http://localhost/big.swf"}}))
        << "the rounds began before the quiet level was read";
    std::vector<TraceRecord> records;
    ASSERT_TRUE(WaitUntil(
        [&] {
            records = ReadTrace(trace);
            return CountTrace(records, "trace", {{"message", "done"}}) == 1 &&
                   CountTrace(records, "received", {{"layer", "1"}}) >= static_cast<size_t>(2 * kReplacementRounds + 1);
        },
        120000))
        << CountTrace(records, "received", {{"layer", "1"}}) << " of " << 2 * kReplacementRounds + 1
        << " requests ended";
    // The last file's thread may still be ending: its handles go within a few
    // seconds (and a few of the system's own may stay).
    ResourceLevel late;
    WaitUntil(
        [&] {
            late = probe.Read();
            return late.Handles <= early.Handles;
        },
        5000);
    // The rounds in which page.swf was asked for before big.swf had ended.
    int replacedWhileStreaming = 0;
    {
        size_t pagesAsked = 0, bigEnded = 0;
        for (const auto& record : records) {
            const auto url = record.Values.find("url");
            if (url == record.Values.end()) continue;
            if (record.Kind == "request" && url->second == "http://localhost/page.swf") {
                if (pagesAsked > 0 && bigEnded < pagesAsked) ++replacedWhileStreaming;  // not the first page
                ++pagesAsked;
            } else if (record.Kind == "received" && url->second == "http://localhost/big.swf") {
                ++bigEnded;
            }
        }
    }
    std::printf(
        "[ replace  ] before:       %s\n[ replace  ] after %d rounds: %s\n[ replace  ] %d of %d pages "
        "replaced a file still streaming\n",
        Describe(early).c_str(), kReplacementRounds, Describe(late).c_str(), replacedWhileStreaming,
        kReplacementRounds);
    EXPECT_GE(replacedWhileStreaming, kReplacementRounds / 2);
    // Every page arrived whole, whatever happened to the file it replaced.
    EXPECT_EQ(static_cast<size_t>(kReplacementRounds + 1),
              CountTrace(records, "received", {{"layer", "1"}, {"hash", swf::HashText(page)}}));
    EXPECT_LE(late.Handles, early.Handles + 8) << Describe(early) << " -> " << Describe(late);
    EXPECT_LE(late.UserObjects, early.UserObjects + 4) << Describe(early) << " -> " << Describe(late);
    if (early.GdiObjects != 0) {
        EXPECT_LE(late.GdiObjects, early.GdiObjects + 16);
    }
    // One abandoned file of 16 MiB is 450 MiB over the rounds if the copies are kept.
    EXPECT_LE(late.PrivateBytes, early.PrivateBytes + (8u << 20)) << Describe(early) << " -> " << Describe(late);
    EXPECT_EQ(nullptr, player.WaitForMessageBox(0));

    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    auto code = player.WaitForExit(kExitMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(0u, *code);
}

}  // namespace
}  // namespace tessaly::test
