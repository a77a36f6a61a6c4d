// The real tessaly.exe measured under Wine, as a user meets it:
//   startup     process start to the main movie's first frame on the screen,
//               against a bare window of ours (start to first paint)
//   pageturn    a click on the demo toolbar's Next to the next page on the
//               screen, for pages of 100 KiB and 5 MiB, and the share of the
//               pauses between chunks in it
//   smoothness  the player's main thread answering a sent message while 16
//               requests of 4 MiB stream, against the same when idle
//   memory      peak private bytes while a 256 MiB stored file streams into
//               the control, against the file's size and the idle player
// Every figure is the median of several runs; the spread (lowest, highest) follows it.
//
//   bench_player [startup|pageturn|smoothness|memory ...]    default: all
#include <windows.h>

#include <psapi.h>

#include "../clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/strings.h"
#include "e2e/player.h"
#include "package/package.h"
#include "swf/swf.h"
#include "swf/writer.h"

namespace {

using namespace tessaly;
using namespace tessaly::test;
using bench::Now;
using swf::MovieWriter;
using swf::Rgba;

constexpr int kRuns = 7;
constexpr double kGiveUpSeconds = 60;

// The lowest, the median and the highest of some figures.
struct Spread {
    double Low = 0, Median = 0, High = 0;
};

Spread SpreadOf(std::vector<double> Values) {
    if (Values.empty()) return {};
    std::sort(Values.begin(), Values.end());
    const size_t n = Values.size();
    const double median = n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
    return {Values.front(), median, Values.back()};
}

double Percentile(std::vector<double> Values, double Share) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    const size_t index = std::min(Values.size() - 1, static_cast<size_t>(std::ceil(Share * Values.size())) - 1);
    return Values[index];
}

void PrintSpread(const char* What, const Spread& S, const char* Unit) {
    std::printf("  %-56s %9.1f %s  (%.1f .. %.1f)\n", What, S.Median, Unit, S.Low, S.High);
}

std::vector<uint8_t> Configuration(const wchar_t* Width, const wchar_t* Height) {
    return ConfigurationDocument(L"0", Width, Height, L"255", L"Bench Catalog");
}

// The colour of the screen at a point of the client area, as RGB.
bool PixelIs(HWND Window, POINT At, COLORREF Colour) { return ClientPixel(Window, At.x, At.y) == Colour; }

COLORREF ToColour(Rgba C) { return RGB(C.R, C.G, C.B); }

// Where a point of a stage of StageWidth x StageHeight pixels is shown in the
// window's client area: scaled to fit whole and centred.
POINT StagePoint(HWND Window, int StageWidth, int StageHeight, int X, int Y) {
    RECT client{};
    GetClientRect(Window, &client);
    const double scale =
        std::min(static_cast<double>(client.right) / StageWidth, static_cast<double>(client.bottom) / StageHeight);
    const double left = (client.right - StageWidth * scale) / 2, top = (client.bottom - StageHeight * scale) / 2;
    return {static_cast<LONG>(std::lround(left + X * scale)), static_cast<LONG>(std::lround(top + Y * scale))};
}

// Spins until Condition holds or the time is up; true when it held. The
// polling is tight on purpose: the moment it first holds is the figure.
template <typename Condition>
bool SpinUntil(Condition&& Holds, double Seconds = kGiveUpSeconds) {
    const double end = Now() + Seconds;
    while (!Holds()) {
        if (Now() > end) return false;
        SwitchToThread();
    }
    return true;
}

HWND SpinForMainWindow(const PlayerProcess& Player) {
    HWND window = nullptr;
    SpinUntil([&] { return (window = Player.WaitForMainWindow(0)) != nullptr; });
    return window;
}

void Close(const PlayerProcess& Player, HWND Window) {
    if (Window != nullptr) PostMessageW(Window, WM_SYSCOMMAND, SC_CLOSE, 0);
    Player.WaitForExit(20000);
}

std::wstring Beside(const std::wstring& Name) { return ProgramFolder() + L"\\" + Name; }

// The milliseconds each pause between chunks takes here, on average.
double PauseMilliseconds() {
    constexpr int kPauses = 200;
    const double start = Now();
    for (int i = 0; i < kPauses; ++i) TContentProviderThread::Pause(1);
    return (Now() - start) * 1000 / kPauses;
}

int Chunks(size_t Size) {
    return static_cast<int>((Size + TContentProviderThread::ChunkSize - 1) / TContentProviderThread::ChunkSize);
}

// ---- start-up ----

void StartUp() {
    std::printf("start-up: process start to the first frame on the screen, %d runs each\n", kRuns);
    const Rgba background{30, 60, 160, 255}, centre{220, 180, 20, 255};
    MovieWriter movie(400, 300, 12);
    movie.SetBackground(background);
    movie.Place(movie.DefineRectangle(100, 75, 200, 150, centre), 1);
    movie.Stop();
    movie.ShowFrame();
    Catalog catalog({{"VLMCONFIG.XML", Configuration(L"640", L"480")}, {"MAINMOVIE.SWF", movie.Finish(true)}});

    // Start to a window showing Colour at its centre, in milliseconds; negative when it never did.
    auto firstPaint = [](const std::wstring& Program, COLORREF Colour) {
        const double start = Now();
        PlayerProcess process(Program);
        HWND window = nullptr;
        const bool shown = SpinUntil([&] {
            if (window == nullptr) window = process.WaitForMainWindow(0);
            if (window == nullptr) return false;
            RECT client{};
            GetClientRect(window, &client);
            return PixelIs(window, {client.right / 2, client.bottom / 2}, Colour);
        });
        const double elapsed = (Now() - start) * 1000;
        Close(process, window);
        return shown ? elapsed : -1.0;
    };

    // One unmeasured start of each, so that neither pays alone for a cold cache.
    firstPaint(Beside(L"bare_window.exe"), RGB(10, 200, 120));
    firstPaint(catalog.Path(), ToColour(centre));
    std::vector<double> bare, player;
    for (int run = 0; run < kRuns; ++run) {
        const double b = firstPaint(Beside(L"bare_window.exe"), RGB(10, 200, 120));
        const double p = firstPaint(catalog.Path(), ToColour(centre));
        if (b > 0) bare.push_back(b);
        if (p > 0) player.push_back(p);
    }
    if (bare.empty() || player.empty()) {
        std::printf("  a program never showed its first frame\n");
        return;
    }
    const Spread b = SpreadOf(bare), p = SpreadOf(player);
    PrintSpread("bare window, start to first paint", b, "ms");
    PrintSpread("player, start to the main movie's first frame", p, "ms");
    std::printf("  ratio player / bare window: %.2f (goal <= 1.5)\n", p.Median / b.Median);
}

// ---- page turn ----

// Pages 1 to Count of the demo's names, each a panel of its own colour (so a
// turn shows as a change of colour) and a data tag that brings it to Size
// bytes: in the first frame (the page shows once all of it has arrived) or
// after it (the first frame shows while the rest streams).
std::vector<StoredFile> Pages(int Count, size_t Size, bool BulkFirst, std::vector<Rgba>& Colours) {
    auto page = [BulkFirst](Rgba Colour, size_t Padding, uint32_t Seed) {
        MovieWriter movie(800, 600, 12);
        const uint16_t panel = movie.DefineRectangle(20, 80, 760, 450, Colour);
        // DefineBinaryData: a character id, four reserved bytes, the data.
        std::vector<uint8_t> data = Pattern(Padding + 6, Seed);
        std::memset(data.data(), 0, 6);
        data[0] = 100;
        if (BulkFirst) movie.RawTag(87, data);
        movie.Place(panel, 1);
        movie.Stop();
        movie.ShowFrame();
        if (!BulkFirst) movie.RawTag(87, data);
        return movie.Finish(false);
    };
    std::vector<StoredFile> pages;
    for (int number = 1; number <= Count; ++number) {
        const Rgba colour{static_cast<uint8_t>(40 + number * 30), static_cast<uint8_t>(200 - number * 25),
                          static_cast<uint8_t>(number % 2 ? 60 : 180), 255};
        Colours.push_back(colour);
        const size_t bare = page(colour, 0, number).size();
        char name[32];
        std::snprintf(name, sizeof name, "page%02d.swf", number);
        pages.push_back({name, page(colour, Size > bare ? Size - bare : 0, number)});
    }
    return pages;
}

// The demo's main movie as swfgen writes it.
std::vector<uint8_t> DemoMainMovie(const TempDir& Dir) {
    const std::wstring folder = Dir.File(L"demo");
    const std::wstring command = L"\"" + Beside(L"swfgen.exe") + L"\" demo \"" + folder + L"\"";
    if (RunProgram(command) != 0) throw std::runtime_error("swfgen could not write the demo");
    return ReadFileBytes(folder + L"\\MAINMOVIE.SWF");
}

// A click as the mouse gives it, at a point of the client area: the window
// under it hears the move, the press and the release.
void Click(HWND Window, POINT At) {
    POINT screen = At;
    ClientToScreen(Window, &screen);
    HWND target = WindowFromPoint(screen);
    if (target == nullptr) target = Window;
    POINT local = screen;
    ScreenToClient(target, &local);
    const LPARAM where = MAKELPARAM(local.x, local.y);
    PostMessageW(target, WM_MOUSEMOVE, 0, where);
    PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(target, WM_LBUTTONUP, 0, where);
}

void PageTurn() {
    constexpr int kPages = 6;  // five turns a run
    const double pause = PauseMilliseconds();
    std::printf("page turn: a click on Next to the next page on the screen, %d runs of %d turns\n", 3, kPages - 1);
    TempDir scratch;
    const std::vector<uint8_t> mainMovie = DemoMainMovie(scratch);
    const struct {
        size_t Size;
        bool BulkFirst;
    } kinds[] = {{size_t{100} << 10, true}, {size_t{5} << 20, true}, {size_t{5} << 20, false}};
    for (const auto& kind : kinds) {
        const size_t size = kind.Size;
        std::vector<Rgba> colours;
        std::vector<StoredFile> files = Pages(kPages, size, kind.BulkFirst, colours);
        files.push_back({"VLMCONFIG.XML", Configuration(L"880", L"600")});
        files.push_back({"MAINMOVIE.SWF", mainMovie});
        Catalog catalog(files);
        std::vector<double> turns;
        bool failed = false;
        for (int run = 0; run < 3 && !failed; ++run) {
            PlayerProcess player(catalog.Path());
            HWND window = SpinForMainWindow(player);
            if (window == nullptr) {
                failed = true;
                break;
            }
            const POINT panel = StagePoint(window, 800, 600, 400, 300);
            const POINT next = StagePoint(window, 800, 600, 320, 569);
            if (!SpinUntil([&] { return PixelIs(window, panel, ToColour(colours[0])); })) failed = true;
            for (int page = 1; page < kPages && !failed; ++page) {
                const double start = Now();
                Click(window, next);
                if (!SpinUntil([&] { return PixelIs(window, panel, ToColour(colours[page])); }, 20)) {
                    failed = true;
                    break;
                }
                turns.push_back((Now() - start) * 1000);
            }
            Close(player, window);
        }
        char what[80];
        std::snprintf(what, sizeof what, "page of %zu KiB (%d chunks), %s", size >> 10, Chunks(size),
                      kind.BulkFirst ? "all in frame 1" : "frame 1 first");
        if (failed || turns.empty()) {
            std::printf("  %s: the next page never showed\n", what);
            continue;
        }
        const Spread s = SpreadOf(turns);
        PrintSpread(what, s, "ms");
        // A page that shows before its end has waited only for the chunks before its first frame.
        const double pauses = (kind.BulkFirst ? Chunks(size) : 1) * pause;
        std::printf("  %-56s %9.1f ms  = %.2f of the turn\n", "  of it in pauses between chunks", pauses,
                    pauses / s.Median);
    }
    std::printf("  one pause between chunks measures %.3f ms here\n", pause);
}

// ---- smoothness ----

// A main movie that requests each named file into its own level, 1 upwards.
std::vector<uint8_t> RequestingMainMovie(const std::vector<std::string>& Names) {
    MovieWriter main(400, 300, 30);
    main.SetBackground({0, 0, 0, 255});
    for (size_t i = 0; i < Names.size(); ++i) {
        main.GetUrl("http://localhost/" + Names[i], "_level" + std::to_string(i + 1));
    }
    main.Stop();
    main.ShowFrame();
    return main.Finish(true);
}

void Smoothness() {
    constexpr int kRequests = 16;
    constexpr size_t kSize = 4u << 20;
    std::printf("smoothness: the player's main thread answering a sent message (round trip), %d runs\n", 5);
    std::vector<std::string> names;
    std::vector<StoredFile> files = {{"VLMCONFIG.XML", Configuration(L"640", L"480")}};
    for (int i = 1; i <= kRequests; ++i) {
        names.push_back("stream" + std::to_string(i) + ".bin");
        files.push_back({names.back(), Pattern(kSize, i)});
    }
    files.push_back({"MAINMOVIE.SWF", RequestingMainMovie(names)});
    Catalog catalog(files);
    const std::wstring trace = catalog.Folder().File(L"trace.txt");

    // One round trip to the window's thread, in milliseconds; negative when it timed out.
    auto roundTrip = [](HWND Window) {
        const double start = Now();
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(Window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result)) return -1.0;
        return (Now() - start) * 1000;
    };

    std::vector<double> streaming, idle, streamSeconds;
    for (int run = 0; run < 5; ++run) {
        DeleteFileW(trace.c_str());
        const double start = Now();
        PlayerProcess player(catalog.Path(), trace);
        HWND window = SpinForMainWindow(player);
        if (window == nullptr) break;
        // Samples until every request has ended; they count as taken while
        // streaming from the first check that saw all 16 requested.
        std::vector<double> pending;
        bool requested = false;
        for (int sample = 0;; ++sample) {
            const double t = roundTrip(window);
            if (t >= 0) pending.push_back(t);
            if (sample % 8 == 0) {
                const auto records = ReadTrace(trace);
                if (!requested && FindTrace(records, "request", "", {{"layer", std::to_string(kRequests)}})) {
                    requested = true;
                    pending.clear();
                }
                size_t received = 0;
                for (const auto& r : records)
                    received += r.Kind == "received" && r.Values.count("layer") && r.Values.at("layer") != "0";
                if (requested && received >= kRequests) break;
            }
            if (Now() - start > kGiveUpSeconds) break;
            Sleep(1);
        }
        streamSeconds.push_back(Now() - start);
        streaming.insert(streaming.end(), pending.begin(), pending.end());
        // The same player idle: the movies are loaded, nothing streams.
        const double idleEnd = Now() + 1.0;
        while (Now() < idleEnd) {
            const double t = roundTrip(window);
            if (t >= 0) idle.push_back(t);
            Sleep(1);
        }
        Close(player, window);
    }
    if (streaming.empty() || idle.empty()) {
        std::printf("  no samples\n");
        return;
    }
    auto line = [](const char* What, const std::vector<double>& Samples) {
        std::printf("  %-34s p50 %7.2f  p99 %7.2f  max %7.2f ms  (%zu samples)\n", What, Percentile(Samples, 0.5),
                    Percentile(Samples, 0.99), *std::max_element(Samples.begin(), Samples.end()), Samples.size());
    };
    line("idle", idle);
    line("while 16 x 4 MiB stream", streaming);
    std::printf("  ratio p99 streaming / idle: %.2f; p99 while streaming %.2f ms (goal <= 16)\n",
                Percentile(streaming, 0.99) / Percentile(idle, 0.99), Percentile(streaming, 0.99));
    const Spread s = SpreadOf(streamSeconds);
    std::printf("  start to the last request's end: %.2f s (%.2f .. %.2f)\n", s.Median, s.Low, s.High);
}

// ---- memory ----

double PrivateMiB(HANDLE Process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(Process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) {
        return 0;
    }
    // The private commit; Wine leaves PrivateUsage at 0.
    return static_cast<double>(counters.PagefileUsage) / (1 << 20);
}

// A movie of Size bytes that streams as a long movie does: its first frame
// comes first, the rest is one data tag.
std::vector<uint8_t> BigMovie(size_t Size) {
    MovieWriter movie(400, 300, 12);
    movie.Place(movie.DefineRectangle(50, 50, 300, 200, {90, 30, 140, 255}), 1);
    movie.Stop();
    movie.ShowFrame();
    std::vector<uint8_t> bytes = movie.Finish(false);
    bytes.resize(bytes.size() - 2);  // the end tag, written again below
    const size_t data = Size - bytes.size() - 6 - 2;
    // DefineBinaryData in the long form: code and length, a character id, four reserved bytes, the data.
    const uint32_t length = static_cast<uint32_t>(data);
    const uint16_t code = (87 << 6) | 0x3F;
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(code >> (8 * i)));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
    for (const uint8_t b : {100, 0, 0, 0, 0, 0}) bytes.push_back(b);
    const size_t start = bytes.size();
    bytes.resize(start + data - 6);
    uint32_t state = 7;
    for (size_t i = start; i < bytes.size(); ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(state >> 16);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    const uint32_t total = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    return bytes;
}

void Memory() {
    constexpr size_t kSize = 256u << 20;
    const int kMemoryRuns = GetEnvironmentVariableW(L"BENCH_RUNS", nullptr, 0) ? 1 : 3;
    std::printf("memory: private bytes while a 256 MiB stored file streams into the control, %d runs\n", 3);
    // The main movie waits a second on its first frames (so the idle player
    // can be measured), then asks for the big movie.
    MovieWriter main(400, 300, 10);
    main.SetBackground({0, 0, 0, 255});
    for (int i = 0; i < 10; ++i) main.ShowFrame();
    main.GetUrl("http://localhost/big.swf", "_level1");
    main.Stop();
    main.ShowFrame();
    Catalog catalog({{"VLMCONFIG.XML", Configuration(L"640", L"480")},
                     {"MAINMOVIE.SWF", main.Finish(true)},
                     {"big.swf", BigMovie(kSize)}});
    const std::wstring trace = catalog.Folder().File(L"trace.txt");

    std::vector<double> peaks, idles, ends;
    for (int run = 0; run < kMemoryRuns; ++run) {
        DeleteFileW(trace.c_str());
        PlayerProcess player(catalog.Path(), trace);
        HWND window = SpinForMainWindow(player);
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, player.Id());
        if (window == nullptr || process == nullptr) {
            if (process) CloseHandle(process);
            std::printf("  the player did not start\n");
            return;
        }
        double idle = 0, peak = 0;
        bool done = false;
        const double start = Now();
        while (!done && Now() - start < kGiveUpSeconds) {
            const auto records = ReadTrace(trace);
            const double now = PrivateMiB(process);
            if (!FindTrace(records, "request", "", {{"layer", "1"}})) {
                idle = now;  // the last figure before the request
            } else {
                peak = std::max(peak, now);
                done = FindTrace(records, "received", "", {{"layer", "1"}}).has_value();
            }
            Sleep(5);
        }
        PROCESS_MEMORY_COUNTERS_EX counters{};
        counters.cb = sizeof counters;
        GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
        // The system's own peak covers moments between the samples.
        peak = std::max(peak, static_cast<double>(counters.PeakPagefileUsage) / (1 << 20));
        if (!done) {
            std::printf("  run %d: the stream did not end; the control's trace:\n", run + 1);
            for (const auto& record : ReadTrace(trace)) {
                if (record.Kind == "api") continue;
                std::printf("    %s %s", record.Kind.c_str(), record.Name.c_str());
                for (const auto& [key, value] : record.Values) std::printf(" %s=%s", key.c_str(), value.c_str());
                std::printf("\n");
            }
        }
        if (done) {
            peaks.push_back(peak);
            idles.push_back(idle);
            ends.push_back(PrivateMiB(process));
        }
        CloseHandle(process);
        Close(player, window);
    }
    if (peaks.empty()) {
        std::printf("  the stream never ended\n");
        return;
    }
    const Spread idle = SpreadOf(idles), peak = SpreadOf(peaks), end = SpreadOf(ends);
    PrintSpread("idle player (main movie shown)", idle, "MiB");
    PrintSpread("peak while streaming", peak, "MiB");
    PrintSpread("after the stream ended", end, "MiB");
    std::printf("  peak above idle: %.1f MiB = %.2f x the file's %zu MiB\n", peak.Median - idle.Median,
                (peak.Median - idle.Median) / static_cast<double>(kSize >> 20), kSize >> 20);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::set<std::string> chosen;
    for (int i = 1; i < argc; ++i) chosen.insert(WideToUtf8(argv[i]));
    auto wanted = [&](const char* Name) { return chosen.empty() || chosen.count(Name) > 0; };
    try {
        if (wanted("startup")) StartUp();
        if (wanted("pageturn")) PageTurn();
        if (wanted("smoothness")) Smoothness();
        if (wanted("memory")) Memory();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_player: %s\n", error.what());
        return 1;
    }
    return 0;
}
