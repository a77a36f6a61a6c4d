// tessaly.exe as a user meets it, under Wine on the test display: catalogs
// packed by tessaly-pack, the player's window, its message boxes, the pixels
// it shows, its exit code, and what miniflash received (its trace).
#include <gtest/gtest.h>

#include "base/strings.h"
#include "e2e/player.h"
#include "swf/swf.h"
#include "swf/tags.h"
#include "swf/writer.h"

namespace tessaly::test {
namespace {

using swf::MovieWriter;
using swf::Rgba;

constexpr DWORD kExitMs = 15000;

std::vector<uint8_t> ShippedConfiguration(const std::wstring& Title = L"Test Catalog") {
    return ConfigurationDocument(L"0", L"640", L"480", L"255", Title);
}

// A one-frame movie of one colour with a centred rectangle of another.
std::vector<uint8_t> ColourMovie(Rgba Background, Rgba Centre) {
    MovieWriter movie(400, 300, 12);
    movie.SetBackground(Background);
    movie.Place(movie.DefineRectangle(150, 100, 100, 100, Centre), 1);
    movie.Stop();
    movie.ShowFrame();
    return movie.Finish(true);
}

// A movie whose first frame sends GetURL(Url, Target) and stops.
std::vector<uint8_t> GetUrlMovie(const std::string& Url, const std::string& Target) {
    MovieWriter movie(400, 300, 12);
    movie.SetBackground({20, 20, 20, 255});
    movie.GetUrl(Url, Target);
    movie.Stop();
    movie.ShowFrame();
    return movie.Finish(false);
}

std::wstring TraceFile(const Catalog& C) { return C.Folder().File(L"trace.txt"); }

// Waits until the trace holds a record; the records read last are kept in Trace.
bool WaitForTrace(const std::wstring& File, const std::string& Kind, const std::string& Name,
                  const std::map<std::string, std::string>& Values, std::vector<TraceRecord>* Trace = nullptr) {
    std::vector<TraceRecord> records;
    const bool found = WaitUntil([&] {
        records = ReadTrace(File);
        return FindTrace(records, Kind, Name, Values).has_value();
    });
    if (Trace) *Trace = std::move(records);
    return found;
}

void CloseAndExpectExit(const PlayerProcess& Player, HWND Window, DWORD ExpectedCode = 0) {
    PostMessageW(Window, WM_SYSCOMMAND, SC_CLOSE, 0);
    auto code = Player.WaitForExit(kExitMs);
    ASSERT_TRUE(code.has_value()) << "the player did not end after its window was closed";
    EXPECT_EQ(ExpectedCode, *code);
}

TEST(PlayerTest, ConfigurationShapesTheWindow) {
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const struct {
        const char* Name;
        std::vector<uint8_t> Document;
        int Width;  // 0: not looked at
        bool Layered;
        BYTE Alpha;
        bool Maximized;
        std::wstring Title;
    } cases[] = {
        {"wider than the screen", ConfigurationDocument(L"0", L"5000", L"300", L"255", L"Wide"), screenWidth, false,
         255, false, L"Wide"},
        {"300 wide", ConfigurationDocument(L"0", L"300", L"250", L"255", L"Narrow"), 300, false, 255, false, L"Narrow"},
        {"alpha 100 becomes 128", ConfigurationDocument(L"0", L"400", L"300", L"100", L"A"), 400, true, 128, false,
         L"A"},
        {"alpha 254", ConfigurationDocument(L"0", L"400", L"300", L"254", L"B"), 400, true, 254, false, L"B"},
        {"state 1 maximizes", ConfigurationDocument(L"1", L"400", L"300", L"255", L"M"), 0, false, 255, true, L"M"},
        {"state 2 stays normal", ConfigurationDocument(L"2", L"400", L"300", L"255", L"N"), 400, false, 255, false,
         L"N"},
        {"Unicode title",
         ConfigurationDocument(L"0", L"400", L"300", L"255",
                               L"\u039a\u03b1\u03c4\u03ac\u03bb\u03bf\u03b3\u03bf\u03c2 \u76ee\u9304"),
         400, false, 255, false, L"\u039a\u03b1\u03c4\u03ac\u03bb\u03bf\u03b3\u03bf\u03c2 \u76ee\u9304"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Catalog catalog(
            {{"VLMCONFIG.XML", c.Document}, {"MAINMOVIE.SWF", ColourMovie({0, 0, 90, 255}, {0, 90, 0, 255})}});
        PlayerProcess player(catalog.Path());
        HWND window = player.WaitForMainWindow();
        ASSERT_NE(nullptr, window);
        EXPECT_TRUE(WaitUntil([&] { return WindowText(window) == c.Title; })) << WideToUtf8(WindowText(window));
        RECT bounds{};
        GetWindowRect(window, &bounds);
        if (c.Width != 0) {
            EXPECT_EQ(c.Width, bounds.right - bounds.left);
        }
        EXPECT_EQ(c.Maximized, IsZoomed(window) != FALSE);
        const bool layered = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
        EXPECT_EQ(c.Layered, layered);
        if (c.Layered) {
            BYTE alpha = 0;
            DWORD flags = 0;
            ASSERT_TRUE(GetLayeredWindowAttributes(window, nullptr, &alpha, &flags));
            EXPECT_TRUE(flags & LWA_ALPHA);
            EXPECT_EQ(c.Alpha, alpha);
        }
        CloseAndExpectExit(player, window);
    }
}

TEST(PlayerTest, AFailedStartClosesTheWindowWithExitCodeOne) {
    const struct {
        const char* Name;
        std::vector<StoredFile> Files;
    } cases[] = {
        {"no FormTitle",
         {{"VLMCONFIG.XML", ConfigurationDocument(L"0", L"400", L"300", L"255", std::nullopt)},
          {"MAINMOVIE.SWF", ColourMovie({0, 0, 90, 255}, {0, 90, 0, 255})}}},
        {"malformed document", {{"VLMCONFIG.XML", {'<', 'V', 'L', 'M'}}}},
        {"no VLMCONFIG.XML", {{"MAINMOVIE.SWF", ColourMovie({0, 0, 90, 255}, {0, 90, 0, 255})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Catalog catalog(c.Files);
        PlayerProcess player(catalog.Path());
        // A message box would hold the process: ending by itself shows there was none.
        auto code = player.WaitForExit(kExitMs);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(1u, *code);
    }
    TempDir dir;
    PlayerProcess bare(Catalog::BarePlayer(dir));
    auto code = bare.WaitForExit(kExitMs);
    ASSERT_TRUE(code.has_value()) << "an executable without a package";
    EXPECT_EQ(1u, *code);
}

TEST(PlayerTest, PlaysTheMainMovieAndItsPagesFromThePackage) {
    MovieWriter main(400, 300, 12);
    main.SetBackground({10, 60, 10, 255});
    main.GetUrl("http://localhost/page01.swf", "_level1");
    main.Stop();
    main.ShowFrame();
    const std::vector<uint8_t> mainMovie = main.Finish(true);
    const std::vector<uint8_t> page = ColourMovie({200, 200, 200, 255}, {200, 0, 0, 255});
    Catalog catalog({{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", mainMovie}, {"page01.swf", page}});
    PlayerProcess player(catalog.Path(), TraceFile(catalog));
    HWND window = player.WaitForMainWindow();
    ASSERT_NE(nullptr, window);

    std::vector<TraceRecord> trace;
    ASSERT_TRUE(
        WaitForTrace(TraceFile(catalog), "received", "", {{"layer", "1"}, {"hash", swf::HashText(page)}}, &trace));
    EXPECT_TRUE(FindTrace(trace, "request", "", {{"layer", "0"}, {"url", "http://localhost/MAINMOVIE.SWF"}}));
    EXPECT_TRUE(
        FindTrace(trace, "received", "",
                  {{"layer", "0"}, {"bytes", std::to_string(mainMovie.size())}, {"hash", swf::HashText(mainMovie)}}));
    EXPECT_TRUE(FindTrace(trace, "movie", "", {{"layer", "1"}, {"state", "complete"}}));
    CloseAndExpectExit(player, window);
}

TEST(PlayerTest, PlaysWithTheControlModuleThePublisherEmbeds) {
    // A copy of miniflash stands for the publisher's own module.
    TempDir modules;
    const std::wstring module = modules.File(L"publisher-flash.ocx");
    ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\miniflash.dll").c_str(), module.c_str(), FALSE));
    const std::vector<uint8_t> mainMovie = ColourMovie({10, 60, 10, 255}, {60, 10, 10, 255});
    Catalog catalog({{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", mainMovie}},
                    L"--control \"" + module + L"\"");
    PlayerProcess player(catalog.Path(), TraceFile(catalog));
    HWND window = player.WaitForMainWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_TRUE(WaitForTrace(TraceFile(catalog), "received", "", {{"layer", "0"}, {"hash", swf::HashText(mainMovie)}}));
    CloseAndExpectExit(player, window);
}

TEST(PlayerTest, WithoutAnEmbeddedOrRegisteredControlTheWindowStaysBlank) {
    Catalog catalog({{"VLMCONFIG.XML", ShippedConfiguration(L"Blank")},
                     {"MAINMOVIE.SWF", ColourMovie({10, 60, 10, 255}, {60, 10, 10, 255})}},
                    L"--control none");
    PlayerProcess player(catalog.Path(), TraceFile(catalog));
    HWND window = player.WaitForMainWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(window) == L"Blank"; }));
    RECT client{};
    GetClientRect(window, &client);
    // The blank control fills the window in the system's window colour.
    EXPECT_TRUE(WaitUntil(
        [&] { return ClientPixel(window, client.right / 2, client.bottom / 2) == GetSysColor(COLOR_WINDOW); }));
    EXPECT_TRUE(ReadTrace(TraceFile(catalog)).empty()) << "no Flash control ran";
    CloseAndExpectExit(player, window);
}

TEST(PlayerTest, ShowsTheMovieOnTheScreen) {
    const Rgba background{200, 40, 40, 255}, centre{40, 40, 200, 255};
    Catalog catalog({{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", ColourMovie(background, centre)}});
    PlayerProcess player(catalog.Path(), TraceFile(catalog));
    HWND window = player.WaitForMainWindow();
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(WaitForTrace(TraceFile(catalog), "movie", "", {{"layer", "0"}, {"state", "complete"}}));
    RECT client{};
    GetClientRect(window, &client);
    const COLORREF expectedCentre = RGB(centre.R, centre.G, centre.B);
    const COLORREF expectedEdge = RGB(background.R, background.G, background.B);
    EXPECT_TRUE(WaitUntil([&] { return ClientPixel(window, client.right / 2, client.bottom / 2) == expectedCentre; }))
        << std::hex << ClientPixel(window, client.right / 2, client.bottom / 2);
    EXPECT_EQ(expectedEdge, ClientPixel(window, client.right / 2, 4)) << std::hex;
    CloseAndExpectExit(player, window);
}

TEST(PlayerTest, AnswersRequestsByTheirName) {
    const std::vector<uint8_t> page = ColourMovie({1, 2, 3, 255}, {4, 5, 6, 255});
    const struct {
        const char* Name;
        std::string Url;
        std::optional<std::wstring> BoxText;  // nullopt: served or declined without a box
        bool Served;
    } cases[] = {
        {"names compare without regard to case", "http://localhost/mainmovie.swf", std::nullopt, true},
        {"the prefix is case-sensitive", "HTTP://localhost/page.swf", std::nullopt, false},
        {"a query stays part of the name", "http://localhost/Page3.swf?x=1", L"File \"Page3.swf?x=1\" not found!",
         false},
        {"the empty name", "http://localhost/", L"File \"\" not found!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> main = GetUrlMovie(c.Url, "_level1");
        Catalog catalog({{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", main}, {"page.swf", page}});
        PlayerProcess player(catalog.Path(), TraceFile(catalog));
        HWND window = player.WaitForMainWindow();
        ASSERT_NE(nullptr, window);
        if (c.BoxText) {
            HWND box = player.WaitForMessageBox();
            ASSERT_NE(nullptr, box);
            EXPECT_EQ(L"Error", WindowText(box));
            EXPECT_EQ(*c.BoxText, MessageBoxText(box));
            DismissMessageBox(box);
        }
        std::vector<TraceRecord> trace;
        ASSERT_TRUE(WaitForTrace(TraceFile(catalog), "received", "", {{"layer", "1"}}, &trace));
        auto received = FindTrace(trace, "received", "", {{"layer", "1"}});
        if (c.Served) {
            EXPECT_EQ(swf::HashText(main), received->Values["hash"]);
        } else {
            EXPECT_NE("0x0", received->Values["result"]);
            EXPECT_EQ(nullptr, player.WaitForMessageBox(0));
        }
        CloseAndExpectExit(player, window);
    }
}

TEST(PlayerTest, CarriesOutTheMoviesCommands) {
    {
        SCOPED_TRACE("QUIT in capitals ends the program");
        Catalog catalog(
            {{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", GetUrlMovie("FSCommand:QUIT", "")}});
        PlayerProcess player(catalog.Path());
        auto code = player.WaitForExit(kExitMs);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(0u, *code);
    }
    {
        SCOPED_TRACE("quit with a blank does nothing");
        Catalog catalog(
            {{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", GetUrlMovie("FSCommand:quit ", "")}});
        PlayerProcess player(catalog.Path(), TraceFile(catalog));
        HWND window = player.WaitForMainWindow();
        ASSERT_NE(nullptr, window);
        ASSERT_TRUE(WaitForTrace(TraceFile(catalog), "event", "FSCommand", {{"command", "quit "}}));
        EXPECT_TRUE(player.StillRunningAfter(500));
        CloseAndExpectExit(player, window);
    }
}

// The test's own document type, opened by the shell with shell-recorder.exe.
class RecordingShellHandler {
  public:
    RecordingShellHandler() {
        const std::wstring command = L"\"" + ProgramFolder() + L"\\shell-recorder.exe\" \"%1\"";
        Set(L".tessalytest", L"TessalyTest.Document");
        Set(L"TessalyTest.Document\\shell\\open\\command", command);
    }
    ~RecordingShellHandler() {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"TessalyTest.Document");
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L".tessalytest");
    }

  private:
    static void Set(const std::wstring& Key, const std::wstring& Value) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 &key, nullptr));
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                       static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
};

TEST(PlayerTest, OpenHandsTheDocumentToTheShell) {
    RecordingShellHandler handler;
    TempDir documents;
    const std::wstring document = documents.File(L"Price list.tessalytest");
    WriteFileBytes(document, {'x'});
    const std::wstring record = documents.File(L"record.txt");
    SetEnvironmentVariableW(L"TESSALY_SHELL_RECORD", record.c_str());
    Catalog catalog({{"VLMCONFIG.XML", ShippedConfiguration()},
                     {"MAINMOVIE.SWF", GetUrlMovie("FSCommand:OPEN", WideToAnsi(document))}});
    PlayerProcess player(catalog.Path());
    SetEnvironmentVariableW(L"TESSALY_SHELL_RECORD", nullptr);
    HWND window = player.WaitForMainWindow();
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(WaitUntil([&] {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        return GetFileAttributesExW(record.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0;
    })) << "the shell started no handler";
    const std::vector<uint8_t> bytes = ReadFileBytes(record);
    const std::wstring line(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    EXPECT_NE(std::wstring::npos, line.find(L"Price list.tessalytest")) << WideToUtf8(line);
    CloseAndExpectExit(player, window);
}

TEST(PlayerTest, AFlashCallIsShownToTheUser) {
    swf::ScriptWriter script;
    script
        .Push({swf::PushString("Hello & welcome"), swf::PushString("greet"), swf::PushNumber(2),
               swf::PushString("flash")})
        .Op(swf::kActionGetVariable)
        .Push({swf::PushString("external")})
        .Op(swf::kActionGetMember)
        .Push({swf::PushString("ExternalInterface")})
        .Op(swf::kActionGetMember)
        .Push({swf::PushString("call")})
        .Op(swf::kActionCallMethod)
        .Op(swf::kActionPop)
        .Op(swf::kActionStop);
    MovieWriter movie(400, 300, 12);
    movie.SetBackground({20, 20, 20, 255});
    movie.Actions(script);
    movie.ShowFrame();
    Catalog catalog({{"VLMCONFIG.XML", ShippedConfiguration()}, {"MAINMOVIE.SWF", movie.Finish(false)}});
    PlayerProcess player(catalog.Path());
    HWND window = player.WaitForMainWindow();
    ASSERT_NE(nullptr, window);
    HWND box = player.WaitForMessageBox();
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(L"Msg", WindowText(box));
    EXPECT_EQ(
        L"<invoke name=\"greet\" returntype=\"xml\"><arguments><string>Hello &amp; welcome</string></arguments>"
        L"</invoke>",
        MessageBoxText(box));
    DismissMessageBox(box);
    CloseAndExpectExit(player, window);
}

TEST(PlayerTest, QuitWhileAStoredFileStreamsEndsCleanly) {
    MovieWriter main(400, 300, 30);
    main.SetBackground({0, 0, 0, 255});
    main.GetUrl("http://localhost/big.swf", "_level1");
    main.ShowFrame();
    main.GetUrl("FSCommand:quit", "");
    main.Stop();
    main.ShowFrame();
    Catalog catalog({{"VLMCONFIG.XML", ShippedConfiguration()},
                     {"MAINMOVIE.SWF", main.Finish(true)},
                     {"big.swf", Pattern(50u << 20, 5)}});
    PlayerProcess player(catalog.Path(), TraceFile(catalog));
    auto code = player.WaitForExit(kExitMs);
    ASSERT_TRUE(code.has_value()) << "the player did not end while a file streamed";
    EXPECT_EQ(0u, *code);
    auto trace = ReadTrace(TraceFile(catalog));
    EXPECT_TRUE(FindTrace(trace, "request", "", {{"layer", "1"}, {"url", "http://localhost/big.swf"}}));
}

}  // namespace
}  // namespace tessaly::test
