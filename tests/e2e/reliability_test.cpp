// The real tessaly.exe held to its limits under Wine: a thousand pages loaded
// one after another with the process's handles, window objects and private
// bytes watched from outside; hostile movies stopped by their budgets while
// the player keeps answering; damaged catalogs, which end the player by itself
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
#include "swf/samples.h"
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
            auto Found = Record.Values.find(key);
            if (Found == Record.Values.end() || Found->second != value) return false;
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
    auto* Count = reinterpret_cast<WindowCount*>(Parameter);
    DWORD Owner = 0;
    GetWindowThreadProcessId(Window, &Owner);
    if (Owner != Count->ProcessId) return TRUE;
    ++Count->Count;
    EnumChildWindows(Window, CountWindow, Parameter);
    return TRUE;
}

// The windows of a process: top-level ones with their children, and its message-only windows.
DWORD ProcessWindows(DWORD ProcessId) {
    WindowCount Count{ProcessId, 0};
    EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&Count));
    for (HWND Window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); Window != nullptr;
         Window = FindWindowExW(HWND_MESSAGE, Window, nullptr, nullptr)) {
        DWORD Owner = 0;
        GetWindowThreadProcessId(Window, &Owner);
        if (Owner == ProcessId) ++Count.Count;
    }
    return Count.Count;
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
        ResourceLevel Level;
        for (uintptr_t Value = 4; Value < 0x10000; Value += 4) {
            HANDLE Copy = nullptr;
            if (DuplicateHandle(process_.Get(), reinterpret_cast<HANDLE>(Value), GetCurrentProcess(), &Copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS)) {
                ++Level.Handles;
                CloseHandle(Copy);
            }
        }
        Level.GdiObjects = GetGuiResources(process_.Get(), GR_GDIOBJECTS);
        Level.UserObjects = GetGuiResources(process_.Get(), GR_USEROBJECTS);
        if (Level.UserObjects == 0) Level.UserObjects = ProcessWindows(id_);
        Level.PrivateBytes = PrivateBytes();
        return Level;
    }

    // The private bytes alone: quick enough to read many times a second.
    SIZE_T PrivateBytes() const {
        PROCESS_MEMORY_COUNTERS_EX Memory{};
        Memory.cb = sizeof Memory;
        if (!GetProcessMemoryInfo(process_.Get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&Memory), sizeof Memory))
            return 0;
        return Memory.PrivateUsage != 0 ? Memory.PrivateUsage : Memory.PagefileUsage;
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
    MovieWriter Page(400, 300, 30);
    Page.SetBackground({230, 230, 210, 255});
    Page.Place(Page.DefineRectangle(20, 20, 200, 120, {30, 90, 160, 255}), 1);
    Page.Place(Page.DefineEllipse(300, 200, 60, 40, {160, 40, 40, 255}), 2);
    std::vector<Rgba> Pixels(16 * 16);
    for (size_t I = 0; I < Pixels.size(); ++I) Pixels[I] = {static_cast<uint8_t>(I), 100, 200, 255};
    const uint16_t Bitmap = Page.DefineLossless(16, 16, Pixels, false);
    Page.Place(Page.DefineBitmapRectangle(Bitmap, 250, 20, 64, 64, 16, 16), 3);
    Page.Stop();
    Page.ShowFrame();
    return Page.Finish(true);
}

// The main movie: a three-frame sprite whose second frame runs the soak's step
// once per frame and whose third sends it back to the second. Each step loads
// the next page into _level1; after every hundredth it waits kPauseFrames
// frames ("pause" and "resume" in the trace); after the last it stops ("done").
std::vector<uint8_t> SoakMainMovie() {
    using namespace swf;
    MovieWriter Main(400, 300, 30);
    Main.SetBackground({0, 0, 0, 255});
    const uint16_t Driver = Main.BeginSprite();
    Main.Actions(ScriptWriter()
                     .Push({PushString("n"), PushNumber(0)})
                     .Op(kActionSetVariable)
                     .Push({PushString("c"), PushNumber(0)})
                     .Op(kActionSetVariable)
                     .Push({PushString("w"), PushNumber(0)})
                     .Op(kActionSetVariable));
    Main.ShowFrame();
    ScriptWriter Step;
    Step.Push({PushString("w")})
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
    Main.Actions(Step);
    Main.ShowFrame();
    Main.GotoFrame(1);
    Main.Play();
    Main.ShowFrame();
    Main.EndSprite();
    Main.Place(Driver, 1);
    Main.Stop();
    Main.ShowFrame();
    return Main.Finish(true);
}

std::string Describe(const ResourceLevel& Level) {
    char Text[160];
    std::snprintf(Text, sizeof Text, "handles %lu, GDI %lu, USER %lu, private %.0f KiB",
                  static_cast<unsigned long>(Level.Handles), static_cast<unsigned long>(Level.GdiObjects),
                  static_cast<unsigned long>(Level.UserObjects), static_cast<double>(Level.PrivateBytes) / 1024.0);
    return Text;
}

TEST(ReliabilityTest, AThousandPagesLeaveTheResourcesAtTheirLevel) {
    const std::vector<uint8_t> Page = SoakPage();
    Catalog Catalog(
        {{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", SoakMainMovie()}, {"page.swf", Page}});
    const std::wstring Trace = TraceFile(Catalog.Folder());
    PlayerProcess Player(Catalog.Path(), Trace);
    HWND Window = Player.WaitForMainWindow();
    ASSERT_NE(nullptr, Window);
    ResourceProbe Probe(Player.Id());
    ASSERT_TRUE(Probe.Opened());

    // One sample per checkpoint, taken while the movie pauses with every page it asked for received.
    struct Sample {
        int Pages;
        ResourceLevel Level;
    };
    std::vector<Sample> Samples;
    const int Checkpoints = kSoakPages / kCheckpointEvery;
    for (int Checkpoint = 1; Checkpoint <= Checkpoints; ++Checkpoint) {
        const size_t Pages = static_cast<size_t>(Checkpoint * kCheckpointEvery);
        std::vector<TraceRecord> Records;
        ASSERT_TRUE(WaitUntil(
            [&] {
                Records = ReadTrace(Trace);
                return CountTrace(Records, "trace", {{"message", "pause"}}) >= static_cast<size_t>(Checkpoint) &&
                       CountTrace(Records, "received", {{"layer", "1"}}) >= Pages;
            },
            120000))
            << "checkpoint " << Checkpoint << ": " << CountTrace(Records, "received", {{"layer", "1"}})
            << " pages received";
        const ResourceLevel Level = Probe.Read();
        Records = ReadTrace(Trace);
        // A sample taken after the pause ended may hold a page in flight: it is left out.
        if (CountTrace(Records, "trace", {{"message", "resume"}}) >= static_cast<size_t>(Checkpoint)) continue;
        EXPECT_EQ(Pages, CountTrace(Records, "request", {{"layer", "1"}}));
        Samples.push_back({Checkpoint * kCheckpointEvery, Level});
        std::printf("[ soak     ] %4d pages: %s\n", Checkpoint * kCheckpointEvery, Describe(Level).c_str());
    }
    std::vector<TraceRecord> Records;
    ASSERT_TRUE(WaitUntil(
        [&] {
            Records = ReadTrace(Trace);
            return CountTrace(Records, "trace", {{"message", "done"}}) == 1;
        },
        60000));
    EXPECT_EQ(static_cast<size_t>(kSoakPages), CountTrace(Records, "request", {{"layer", "1"}}));
    EXPECT_EQ(static_cast<size_t>(kSoakPages), CountTrace(Records, "received", {{"layer", "1"}, {"result", "0x0"}}));
    EXPECT_EQ(static_cast<size_t>(kSoakPages),
              CountTrace(Records, "received", {{"layer", "1"}, {"hash", swf::HashText(Page)}}));
    const ResourceLevel Last = Probe.Read();
    std::printf("[ soak     ] done:       %s\n", Describe(Last).c_str());
    Samples.push_back({kSoakPages, Last});
    ASSERT_GE(Samples.size(), 6u) << "too few checkpoints could be sampled inside their pause";
    ASSERT_GT(Samples.front().Level.Handles, 0u) << "the handle probe sees nothing";
    ASSERT_GT(Samples.front().Level.PrivateBytes, 0u) << "no private bytes reported";

    // The level is the one after the first pages (the first sample); later
    // samples may wander around it but never climb away with the pages.
    // A leak of one handle or window in ten pages, or of 2 KiB a page, fails.
    const ResourceLevel& Base = Samples.front().Level;
    const int LaterPages = Samples.back().Pages - Samples.front().Pages;
    for (const Sample& Sample : Samples) {
        SCOPED_TRACE(Sample.Pages);
        EXPECT_LE(Sample.Level.Handles, Base.Handles + 8) << Describe(Sample.Level);
        EXPECT_LE(Sample.Level.UserObjects, Base.UserObjects + 4) << Describe(Sample.Level);
        if (Base.GdiObjects != 0) {
            EXPECT_LE(Sample.Level.GdiObjects, Base.GdiObjects + 16) << Describe(Sample.Level);
        }
    }
    EXPECT_LE(Last.PrivateBytes, Base.PrivateBytes + static_cast<SIZE_T>(LaterPages) * 2048)
        << "from " << Describe(Base) << " to " << Describe(Last);
    // Steady growth: every sample above the one before it.
    size_t Climbs = 0;
    for (size_t I = 1; I < Samples.size(); ++I) {
        if (Samples[I].Level.PrivateBytes > Samples[I - 1].Level.PrivateBytes + 64 * 1024) ++Climbs;
    }
    EXPECT_LT(Climbs, Samples.size() - 1) << "private bytes grew at every checkpoint";

    PostMessageW(Window, WM_SYSCOMMAND, SC_CLOSE, 0);
    auto Code = Player.WaitForExit(kExitMs);
    ASSERT_TRUE(Code.has_value());
    EXPECT_EQ(0u, *Code);
}

// ---- Hostile movies ----

// The player registers the control's window classes under names of its own,
// which end with a suffix of the run.
BOOL CALLBACK FindNotice(HWND Child, LPARAM Found) {
    if (WindowClass(Child).find(L"MiniflashNotice") == std::wstring::npos) return TRUE;
    *reinterpret_cast<HWND*>(Found) = Child;
    return FALSE;
}

// The text of the control's notice inside a window of the player, or nothing.
std::string NoticeText(HWND Window) {
    HWND Notice = nullptr;
    EnumChildWindows(Window, FindNotice, reinterpret_cast<LPARAM>(&Notice));
    return Notice ? WideToUtf8(WindowText(Notice)) : std::string();
}

// The last lines of a trace, for a failure's message.
std::string TraceTail(const std::wstring& File) {
    const auto Records = ReadTrace(File);
    std::string Out;
    for (size_t I = Records.size() > 12 ? Records.size() - 12 : 0; I < Records.size(); ++I) {
        Out += Records[I].Kind + " " + Records[I].Name;
        for (const auto& [Key, Value] : Records[I].Values) Out += " " + Key + "=" + Value;
        Out += "\n";
    }
    return Out;
}

// Each hostile movie as a catalog's main movie. While it runs, the player
// answers a sent message within a second every time, its private bytes stay
// under 512 MiB and its notice names the budget that stopped the movie; its
// window closed, it ends with exit code 0 within five seconds.
TEST(ReliabilityTest, HostileMoviesAreStoppedWhileThePlayerKeepsAnswering) {
    constexpr DWORD kAnswerMs = 1000, kWatchMs = 5000, kCloseMs = 5000;
    constexpr SIZE_T kMostPrivateBytes = SIZE_T{512} << 20;
    for (const swf::HostileMovie& Movie : swf::HostileMovies()) {
        SCOPED_TRACE(Movie.Name + ": " + Movie.Attack);
        Catalog Catalog({{"VLMCONFIG.XML", ShippedConfiguration()},
                         {"MAINMOVIE.SWF", Movie.Bytes},
                         {swf::kFloodAddress, Movie.Bytes}});
        const std::wstring Trace = TraceFile(Catalog.Folder());
        PlayerProcess Player(Catalog.Path(), Trace);
        HWND Window = Player.WaitForMainWindow();
        ASSERT_NE(nullptr, Window);
        ResourceProbe Probe(Player.Id());
        ASSERT_TRUE(Probe.Opened());

        SIZE_T Most = 0;
        ULONGLONG Slowest = 0;
        std::string Notice;
        const ULONGLONG Until = GetTickCount64() + kWatchMs;
        while (GetTickCount64() < Until) {
            DWORD_PTR Answer = 0;
            const ULONGLONG Sent = GetTickCount64();
            const bool Answered = SendMessageTimeoutW(Window, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerMs, &Answer) != 0;
            Slowest = std::max(Slowest, GetTickCount64() - Sent);
            ASSERT_TRUE(Answered) << "no answer within " << kAnswerMs << " ms";
            Most = std::max(Most, Probe.PrivateBytes());
            if (Notice.find(Movie.Notice) == std::string::npos) Notice = NoticeText(Window);
            Sleep(100);
        }
        std::printf("[ hostile  ] %-15s slowest answer %4llu ms, private bytes at most %6.1f MiB\n", Movie.Name.c_str(),
                    Slowest, static_cast<double>(Most) / (1 << 20));
        std::fflush(stdout);
        EXPECT_GT(Most, 0u) << "no private bytes reported";
        EXPECT_LT(Most, kMostPrivateBytes);
        EXPECT_NE(Notice.find(Movie.Notice), std::string::npos) << "notice: " << Notice << "\n" << TraceTail(Trace);

        PostMessageW(Window, WM_CLOSE, 0, 0);
        auto Code = Player.WaitForExit(kCloseMs);
        ASSERT_TRUE(Code.has_value()) << "still running " << kCloseMs << " ms after WM_CLOSE\n" << TraceTail(Trace);
        EXPECT_EQ(0u, *Code);
    }
}

// ---- Damaged catalogs ----

uint32_t LoadLE32(const std::vector<uint8_t>& Bytes, size_t At) {
    return static_cast<uint32_t>(Bytes.at(At)) | static_cast<uint32_t>(Bytes.at(At + 1)) << 8 |
           static_cast<uint32_t>(Bytes.at(At + 2)) << 16 | static_cast<uint32_t>(Bytes.at(At + 3)) << 24;
}

void StoreLE32(std::vector<uint8_t>& Bytes, size_t At, uint32_t Value) {
    for (int I = 0; I < 4; ++I) Bytes.at(At + I) = static_cast<uint8_t>(Value >> (8 * I));
}

// Where the footer, its count and each directory entry lie in a packed catalog.
constexpr size_t kFooter = 13, kEntry = 60;
size_t FooterAt(const std::vector<uint8_t>& Bytes) { return Bytes.size() - kFooter; }
uint32_t EntryCount(const std::vector<uint8_t>& Bytes) { return LoadLE32(Bytes, FooterAt(Bytes) + 5); }
size_t EntryAt(const std::vector<uint8_t>& Bytes, uint32_t Index) {
    return FooterAt(Bytes) - size_t{EntryCount(Bytes)} * kEntry + Index * kEntry;
}
size_t EntryNamed(const std::vector<uint8_t>& Bytes, const char* Name) {
    for (uint32_t I = 0; I < EntryCount(Bytes); ++I) {
        const size_t At = EntryAt(Bytes, I);
        if (std::strncmp(reinterpret_cast<const char*>(&Bytes[At + 8]), Name, 52) == 0) return At;
    }
    throw std::runtime_error(std::string("no entry ") + Name);
}

BOOL CALLBACK FirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD Language, LONG_PTR Found) {
    *reinterpret_cast<WORD*>(Found) = Language;
    return FALSE;
}

// The player with its Flash control module (resource BDATA of type BIN) replaced by Module.
void ReplaceControlModule(const std::wstring& Player, const std::vector<uint8_t>& Module) {
    WORD Language = 0;
    {
        UniqueModule Image(LoadLibraryExW(Player.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        ASSERT_TRUE(Image);
        EnumResourceLanguagesW(Image.Get(), L"BIN", L"BDATA", FirstLanguage, reinterpret_cast<LONG_PTR>(&Language));
    }
    HANDLE Update = BeginUpdateResourceW(Player.c_str(), FALSE);
    ASSERT_NE(nullptr, Update);
    ASSERT_TRUE(UpdateResourceW(Update, L"BIN", L"BDATA", Language, const_cast<uint8_t*>(Module.data()),
                                static_cast<DWORD>(Module.size())));
    ASSERT_TRUE(EndUpdateResourceW(Update, FALSE));
}

std::vector<uint8_t> ControlModuleOf(const std::wstring& Player) {
    UniqueModule Image(LoadLibraryExW(Player.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!Image) return {};
    HRSRC Found = FindResourceW(Image.Get(), L"BDATA", L"BIN");
    if (Found == nullptr) return {};
    const auto* Bytes = static_cast<const uint8_t*>(LockResource(LoadResource(Image.Get(), Found)));
    return std::vector<uint8_t>(Bytes, Bytes + SizeofResource(Image.Get(), Found));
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
    RunOutcome Outcome;
    PlayerProcess Player(Executable, Trace);
    HWND Window = nullptr;
    const ULONGLONG Deadline = GetTickCount64() + kExitMs;
    while (GetTickCount64() < Deadline) {
        if (auto Code = Player.WaitForExit(20)) {
            Outcome.EndedWith = Code;
            Outcome.Trace = ReadTrace(Trace);
            return Outcome;
        }
        if (HWND Box = Player.WaitForMessageBox(0)) {
            Outcome.Boxes.push_back(WindowText(Box) + L": " + MessageBoxText(Box));
            DismissMessageBox(Box);
            WaitUntil([&] { return !IsWindowVisible(Box); }, 5000);
            continue;
        }
        // Playing: the window is up and the awaited request has ended, well or not.
        if (Window == nullptr) Window = Player.WaitForMainWindow(0);
        if (Window != nullptr && FindTrace(ReadTrace(Trace), "received", "", {{"layer", AwaitLayer}})) break;
    }
    if (Window == nullptr) return Outcome;  // neither ended nor played: a hang
    // A message box about what was asked has time to show.
    WaitUntil([&] { return Player.WaitForMessageBox(0) != nullptr; }, 1000);
    if (HWND Box = Player.WaitForMessageBox(0)) {
        Outcome.Boxes.push_back(WindowText(Box) + L": " + MessageBoxText(Box));
        DismissMessageBox(Box);
    }
    Outcome.Trace = ReadTrace(Trace);
    PostMessageW(Window, WM_SYSCOMMAND, SC_CLOSE, 0);
    Outcome.ClosedWith = Player.WaitForExit(kExitMs);
    return Outcome;
}

// A small playable catalog: the main movie loads page.swf into _level1.
std::vector<StoredFile> PlayableFiles() {
    MovieWriter Main(400, 300, 12);
    Main.SetBackground({10, 60, 10, 255});
    Main.GetUrl("http://localhost/page.swf", "_level1");
    Main.Stop();
    Main.ShowFrame();
    return {{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", Main.Finish(true)}, {"page.swf", SoakPage()}};
}

std::wstring PackWith(const TempDir& Dir, const std::wstring& Player, const std::vector<StoredFile>& Files) {
    const std::wstring Content = Dir.File(L"content");
    CreateDirectoryW(Content.c_str(), nullptr);
    for (const auto& File : Files) WriteFileBytes(Content + L"\\" + AnsiToWide(File.Name), File.Data);
    const std::wstring Catalog = Dir.File(L"packed.exe");
    const DWORD Code = RunProgram(L"\"" + ProgramFolder() + L"\\tessaly-pack.exe\" pack \"" + Player + L"\" \"" +
                                  Content + L"\" -o \"" + Catalog + L"\"");
    if (Code != 0) throw std::runtime_error("tessaly-pack could not pack the catalog");
    return Catalog;
}

enum class Expect { EndsWithOne, Plays };

TEST(ReliabilityTest, DamagedCatalogsEndByThemselvesOrPlay) {
    const std::vector<uint8_t> NotXml = Pattern(300, 17);
    const struct {
        const char* Name;
        std::vector<StoredFile> Files;
        std::function<void(std::vector<uint8_t>&)> Damage;  // on the packed catalog's bytes
        Expect Outcome;
        std::string FailedLayer;  // Plays: the layer whose request ends as a failure
    } Cases[] = {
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
             for (uint32_t I = 0; I < EntryCount(B); ++I) std::memset(&B[EntryAt(B, I) + 8], 'A', 52);
         },
         Expect::EndsWithOne, ""},
        {"a configuration that is not XML",
         {{"VLMCONFIG.XML", NotXml}, {"MAINMOVIE.SWF", PlayableFiles()[1].Data}},
         {},
         Expect::EndsWithOne,
         ""},
        {"an empty package", PlayableFiles(),
         [](auto& B) {
             const uint32_t Start = LoadLE32(B, FooterAt(B) + 9);
             std::vector<uint8_t> Footer(B.end() - kFooter, B.end());
             B.resize(Start);
             StoreLE32(Footer, 5, 0);
             B.insert(B.end(), Footer.begin(), Footer.end());
         },
         Expect::EndsWithOne, ""},
        {"the main movie's offset past the end", PlayableFiles(),
         [](auto& B) { StoreLE32(B, EntryNamed(B, "MAINMOVIE.SWF"), 0xFFFFFF00u); }, Expect::Plays, "0"},
        {"a page longer in the directory than in the file", PlayableFiles(),
         [](auto& B) {
             const size_t Entry = EntryNamed(B, "page.swf");
             StoreLE32(B, Entry + 4, static_cast<uint32_t>(B.size()) - LoadLE32(B, Entry) + 1000);
         },
         Expect::Plays, "1"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // By hand: tessaly-pack refuses to write a configuration that is not XML.
        Catalog Catalog(C.Files, Packing::ByHand);
        std::wstring Executable = Catalog.Path();
        if (C.Damage) {
            std::vector<uint8_t> Bytes = ReadFileBytes(Catalog.Path());
            C.Damage(Bytes);
            Executable = Catalog.Folder().File(L"damaged.exe");
            WriteFileBytes(Executable, Bytes);
        }
        const RunOutcome Outcome =
            RunCatalog(Executable, TraceFile(Catalog.Folder()), C.FailedLayer.empty() ? "0" : C.FailedLayer);
        std::wstring Boxes;
        for (const auto& Box : Outcome.Boxes) Boxes += Box + L"; ";
        EXPECT_TRUE(Outcome.Boxes.empty()) << WideToUtf8(Boxes);
        if (C.Outcome == Expect::EndsWithOne) {
            ASSERT_TRUE(Outcome.EndedWith.has_value()) << "did not end by itself";
            EXPECT_EQ(1u, *Outcome.EndedWith) << std::hex << *Outcome.EndedWith;
            EXPECT_FALSE(FindTrace(Outcome.Trace, "request")) << "the control was asked for a movie";
        } else {
            ASSERT_FALSE(Outcome.EndedWith.has_value()) << "ended with " << std::hex << *Outcome.EndedWith;
            ASSERT_TRUE(Outcome.ClosedWith.has_value()) << "neither played nor ended";
            EXPECT_EQ(0u, *Outcome.ClosedWith);
            auto Received = FindTrace(Outcome.Trace, "received", "", {{"layer", C.FailedLayer}});
            ASSERT_TRUE(Received.has_value());
            EXPECT_NE("0x0", Received->Values["result"]) << "a damaged file was delivered as whole";
        }
    }
}

// A control module that cannot be mapped leaves the player without a Flash
// object: its window shows blank, without a message, and closes normally.
TEST(ReliabilityTest, ADamagedControlModuleLeavesABlankWindowThatCloses) {
    TempDir Dir;
    const std::wstring Bare = Catalog::BarePlayer(Dir);
    const std::vector<uint8_t> Module = ControlModuleOf(Bare);
    ASSERT_GT(Module.size(), 4096u);
    const struct {
        const char* Name;
        std::vector<uint8_t> Module;
    } Cases[] = {
        {"cut in half", std::vector<uint8_t>(Module.begin(), Module.begin() + Module.size() / 2)},
        {"cut inside its headers", std::vector<uint8_t>(Module.begin(), Module.begin() + 300)},
        {"not a DLL", Pattern(64 * 1024, 23)},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TempDir Folder;
        const std::wstring Player = Catalog::BarePlayer(Folder);
        ReplaceControlModule(Player, C.Module);
        ASSERT_EQ(C.Module, ControlModuleOf(Player));
        const std::wstring Catalog = PackWith(Folder, Player, PlayableFiles());
        PlayerProcess Process(Catalog, TraceFile(Folder));
        HWND Window = Process.WaitForMainWindow();
        ASSERT_NE(nullptr, Window) << "no window; exit code " << Process.WaitForExit(0).value_or(0);
        DWORD_PTR Answer = 0;
        EXPECT_NE(0, SendMessageTimeoutW(Window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &Answer))
            << "the window does not answer";
        EXPECT_EQ(nullptr, Process.WaitForMessageBox(1000));
        // No Flash object: nothing of miniflash ever ran.
        EXPECT_TRUE(ReadTrace(TraceFile(Folder)).empty());
        PostMessageW(Window, WM_SYSCOMMAND, SC_CLOSE, 0);
        auto Code = Process.WaitForExit(kExitMs);
        ASSERT_TRUE(Code.has_value()) << "the blank player did not end after its window was closed";
        EXPECT_EQ(0u, *Code) << std::hex << *Code;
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
    MovieWriter Main(400, 300, 30);
    Main.SetBackground({0, 0, 0, 255});
    const uint16_t Driver = Main.BeginSprite();
    Main.Actions(ScriptWriter().Push({PushString("r"), PushNumber(0)}).Op(kActionSetVariable));
    Main.ShowFrame();
    Main.Actions(ScriptWriter()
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
    Main.ShowFrame();
    Main.ShowFrame();
    Main.ShowFrame();
    Main.GetUrl("http://localhost/page.swf", "_level1");
    Main.ShowFrame();
    Main.ShowFrame();
    Main.Actions(ScriptWriter().Push({PushString("round")}).Op(kActionTrace));
    Main.GotoFrame(1);
    Main.Play();
    Main.ShowFrame();
    Main.EndSprite();
    // Before the rounds, one page and four quiet seconds ("quiet" after the first).
    const uint16_t Waiter = Main.BeginSprite();
    Main.GetUrl("http://localhost/page.swf", "_level1");
    for (int Frame = 0; Frame < kQuietFrames; ++Frame) {
        if (Frame == 30) Main.Actions(ScriptWriter().Push({PushString("quiet")}).Op(kActionTrace));
        Main.ShowFrame();
    }
    Main.Place(Driver, 1);
    Main.Stop();
    Main.ShowFrame();
    Main.EndSprite();
    Main.Place(Waiter, 1);
    Main.Stop();
    Main.ShowFrame();
    return Main.Finish(true);
}

TEST(ReliabilityTest, APageReplacedWhileItStreamsLeavesNothingBehind) {
    const std::vector<uint8_t> Page = SoakPage();
    Catalog Catalog({{"VLMCONFIG.XML", ShippedConfiguration()},
                     {"MAINMOVIE.SWF", ReplacingMainMovie()},
                     {"big.swf", Pattern(16u << 20, 3)},
                     {"page.swf", Page}});
    const std::wstring Trace = TraceFile(Catalog.Folder());
    PlayerProcess Player(Catalog.Path(), Trace);
    HWND Window = Player.WaitForMainWindow();
    ASSERT_NE(nullptr, Window);
    ResourceProbe Probe(Player.Id());
    ASSERT_TRUE(Probe.Opened());

    // The level with one page shown and nothing streaming, before the rounds.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return FindTrace(ReadTrace(Trace), "trace", "", {{"message", "quiet"}}).has_value();
        },
        30000));
    const ResourceLevel Early = Probe.Read();
    ASSERT_FALSE(FindTrace(ReadTrace(Trace), "request", "", {{"url", "http://localhost/big.swf"}}))
        << "the rounds began before the quiet level was read";
    std::vector<TraceRecord> Records;
    ASSERT_TRUE(WaitUntil(
        [&] {
            Records = ReadTrace(Trace);
            return CountTrace(Records, "trace", {{"message", "done"}}) == 1 &&
                   CountTrace(Records, "received", {{"layer", "1"}}) >= static_cast<size_t>(2 * kReplacementRounds + 1);
        },
        120000))
        << CountTrace(Records, "received", {{"layer", "1"}}) << " of " << 2 * kReplacementRounds + 1
        << " requests ended";
    // The last file's thread may still be ending: its handles go within a few
    // seconds (and a few of the system's own may stay).
    ResourceLevel Late;
    WaitUntil(
        [&] {
            Late = Probe.Read();
            return Late.Handles <= Early.Handles;
        },
        5000);
    // The rounds in which page.swf was asked for before big.swf had ended.
    int ReplacedWhileStreaming = 0;
    {
        size_t PagesAsked = 0, BigEnded = 0;
        for (const auto& Record : Records) {
            const auto Url = Record.Values.find("url");
            if (Url == Record.Values.end()) continue;
            if (Record.Kind == "request" && Url->second == "http://localhost/page.swf") {
                if (PagesAsked > 0 && BigEnded < PagesAsked) ++ReplacedWhileStreaming;  // not the first page
                ++PagesAsked;
            } else if (Record.Kind == "received" && Url->second == "http://localhost/big.swf") {
                ++BigEnded;
            }
        }
    }
    std::printf(
        "[ replace  ] before:       %s\n[ replace  ] after %d rounds: %s\n[ replace  ] %d of %d pages "
        "replaced a file still streaming\n",
        Describe(Early).c_str(), kReplacementRounds, Describe(Late).c_str(), ReplacedWhileStreaming,
        kReplacementRounds);
    EXPECT_GE(ReplacedWhileStreaming, kReplacementRounds / 2);
    // Every page arrived whole, whatever happened to the file it replaced.
    EXPECT_EQ(static_cast<size_t>(kReplacementRounds + 1),
              CountTrace(Records, "received", {{"layer", "1"}, {"hash", swf::HashText(Page)}}));
    EXPECT_LE(Late.Handles, Early.Handles + 8) << Describe(Early) << " -> " << Describe(Late);
    EXPECT_LE(Late.UserObjects, Early.UserObjects + 4) << Describe(Early) << " -> " << Describe(Late);
    if (Early.GdiObjects != 0) {
        EXPECT_LE(Late.GdiObjects, Early.GdiObjects + 16);
    }
    // One abandoned file of 16 MiB is 450 MiB over the rounds if the copies are kept.
    EXPECT_LE(Late.PrivateBytes, Early.PrivateBytes + (8u << 20)) << Describe(Early) << " -> " << Describe(Late);
    EXPECT_EQ(nullptr, Player.WaitForMessageBox(0));

    PostMessageW(Window, WM_SYSCOMMAND, SC_CLOSE, 0);
    auto Code = Player.WaitForExit(kExitMs);
    ASSERT_TRUE(Code.has_value());
    EXPECT_EQ(0u, *Code);
}

}  // namespace
}  // namespace tessaly::test
