// tessaly-pack: builds, lists, extracts and checks catalog executables.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "catalog.h"
#include "paths.h"
#include "player_image.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace tessaly::pack;

// Each command's usage: its synopsis, then what it does and its options.
struct CommandHelp {
    // The name that Run and the help command match against exactly.
    const char* Name;
    const char* Synopsis;
    const char* Details;
};

// The general usage lists the commands in this order.
const CommandHelp kCommands[] = {
    {"pack",
     "tessaly-pack pack PLAYER.exe INPUT... -o CATALOG.exe [--codepage N] [--replace] [--strict]\n"
     "                  [--control MODULE|none] [--icon FILE.ico] [--version-info KEY=VALUE]...",
     "Builds a catalog: the player with the inputs (files, or folders whose files are stored under\n"
     "their paths inside them) appended. Nothing is written when the catalog could not play: the\n"
     "player must be a 32-bit Windows GUI program, the inputs must hold MAINMOVIE.SWF and a\n"
     "VLMCONFIG.XML the player accepts. Warnings (listed) do not stop it unless --strict is given.\n"
     "\n"
     "  --replace          the player may be a catalog: its package is replaced.\n"
     "  --strict           warnings fail the command as problems do.\n"
     "  --control MODULE   embed this Flash control module (resource BDATA of type BIN), replacing the\n"
     "                     player's: a 32-bit x86 DLL exporting DllGetClassObject, with a version resource.\n"
     "                     Its product version is printed; one older than 9.0.28.0 is warned about (the\n"
     "                     player then never passes on the full-screen permission).\n"
     "  --control none     embed no control: the player uses the one installed on the system.\n"
     "  --icon FILE.ico    replace the main icon with every size in the icon file.\n"
     "  --version-info KEY=VALUE\n"
     "                     set a version string, KEY one of the keys below; may be given several times.\n"
     "                     FileVersion and ProductVersion written as up to four numbers (1.2.3.4) set\n"
     "                     the binary versions too, which Windows shows and installers compare.\n"
     "  The player is edited in the catalog only; its resources are rebuilt as one section.\n"
     "  A signed player loses its signature when packed: sign the catalog after packing. A catalog\n"
     "  signed after packing still plays and can be listed, extracted and checked.\n"
     "  Names are stored in a Windows code page (1252 unless --codepage says otherwise)."},
    {"list", "tessaly-pack list CATALOG.exe [--json] [--codepage N]",
     "Lists the stored files: offset, size and name; --json writes a JSON array for build scripts."},
    {"extract", "tessaly-pack extract CATALOG.exe [NAME...] -C DIR [--codepage N]",
     "Writes the stored files (or the named ones) into DIR, under their stored paths."},
    {"check", "tessaly-pack check CATALOG.exe [--codepage N] [--strict] [--json]",
     "Checks a catalog as the player will meet it: the player executable, the package's layout,\n"
     "MAINMOVIE.SWF and VLMCONFIG.XML (by the rules the player reads it with), and every stored\n"
     "movie, read without running it, for the files its code asks for (GetURL addresses, names with\n"
     "a file extension, \"http://localhost/\" addresses) that the package lacks. Problems fail the\n"
     "check; warnings are listed, and fail it under --strict. --json writes the findings as JSON."},
    {"info", "tessaly-pack info CATALOG.exe [--json]",
     "Tells the player's versions (binary and strings), the embedded control's version, the\n"
     "package's size and whether the catalog is signed; --json writes the same as JSON."},
    {"config", "tessaly-pack config -o VLMCONFIG.XML [--title T] [--width W] [--height H] [--alpha A] [--state S]",
     "Writes a configuration document the player reads (UTF-16).\n"
     "  --title T    the window's title (default \"Tessaly Standalone Player\")\n"
     "  --width W    the window's width in pixels, 1 or more (default 880; the screen's width at most)\n"
     "  --height H   the window's height in pixels, 1 or more (default 600; the screen's height at most)\n"
     "  --alpha A    the window's opacity, 0 to 255 (default 255, opaque; below 128 the player uses 128)\n"
     "  --state S    0 a normal window (default), 1 maximized, 2 normal as well"},
    {"help", "tessaly-pack help [COMMAND]", "Prints the usage of every command, or of one."},
};

// These statuses match Run and main: 2 for usage errors, 1 for failures, including exceptions
// caught in main.
const char kExitStatus[] = "Exit status: 0 all is well, 1 a problem was found or an operation failed, 2 usage error.\n";

// A linear search by exact name; returns null for an unknown command.
const CommandHelp* FindCommand(const std::string& Name) {
    for (const auto& C : kCommands) {
        if (Name == C.Name) return &C;
    }
    return nullptr;
}

void PrintHelp(std::ostream& Out) {
    Out << "tessaly-pack " << TESSALY_PACK_VERSION
        << ": builds, lists, extracts and checks Tessaly catalog executables.\n\nusage:\n";
    for (const auto& C : kCommands) Out << "  " << C.Synopsis << "\n";
    Out << "\n'tessaly-pack COMMAND --help' tells more about a command.\n" << kExitStatus;
}

void PrintCommandHelp(const CommandHelp& Command, std::ostream& Out) {
    Out << "usage: " << Command.Synopsis << "\n\n" << Command.Details << "\n";
    // Only pack's help adds the list of editable keys, built at run time by
    // EditableVersionKeyList.
    if (std::string(Command.Name) == "pack") {
        Out << "  --version-info keys: " << EditableVersionKeyList() << ".\n";
    }
    Out << "\n" << kExitStatus;
}

bool IsHelpFlag(const std::string& Arg) {
#ifdef _WIN32
    // "/?" counts as a help flag only on Windows.
    if (Arg == "/?") return true;
#endif
    return Arg == "--help" || Arg == "-h";
}

// Splits the arguments after the command into options (with their values) and operands.
class Arguments {
  public:
    // Each accessor removes what it consumes. So Operands sees only what no accessor claimed, and
    // a command must read all its options before it calls Operands.
    explicit Arguments(std::vector<std::string> Args) : args_(std::move(Args)) {}

    // Consumes "--name VALUE" (or "-n VALUE"); returns whether it was there.
    bool Value(const char* Long, const char* Short, std::string* Out) {
        // Only the first occurrence is taken. A repeated option stays behind for the next call,
        // which is how several --version-info values are collected.
        for (size_t I = 0; I < args_.size(); ++I) {
            if (args_[I] == Long || (Short && args_[I] == Short)) {
                // The exception reaches Run, which prints the message and returns 2.
                if (I + 1 >= args_.size()) throw UsageError{std::string(Long) + " needs a value"};
                *Out = args_[I + 1];
                // Both the option and its value are removed.
                args_.erase(args_.begin() + static_cast<long>(I), args_.begin() + static_cast<long>(I) + 2);
                return true;
            }
        }
        return false;
    }
    bool Flag(const char* Long) {
        for (size_t I = 0; I < args_.size(); ++I) {
            if (args_[I] == Long) {
                args_.erase(args_.begin() + static_cast<long>(I));
                return true;
            }
        }
        return false;
    }
    unsigned CodePage() {
        std::string Text;
        // Without --codepage the default applies. "1252" is accepted; "", "12a", "0" and "70000"
        // all throw.
        if (!Value("--codepage", nullptr, &Text)) return kDefaultCodePage;
        char* End = nullptr;
        unsigned long Value = std::strtoul(Text.c_str(), &End, 10);
        if (Text.empty() || *End != '\0' || Value == 0 || Value > 65535) {
            throw UsageError{"--codepage takes a code page number such as 1252"};
        }
        return static_cast<unsigned>(Value);
    }
    // What is left must be operands.
    std::vector<std::string> Operands() const {
        for (const auto& A : args_) {
            // Any leftover word that starts with '-' and is longer than one character is an
            // unknown option. A lone "-" passes as an operand.
            if (A.size() > 1 && A[0] == '-') throw UsageError{"unknown option " + A};
        }
        return args_;
    }

  private:
    std::vector<std::string> args_;
};

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    // File descriptor 2 is stderr; the result goes into Console for the commands.
    return isatty(2) != 0;
#endif
}

// Runs Command with the arguments after it; a usage error propagates.
int RunCommand(const std::string& Command, Arguments& A, Console& Io) {
    // Every branch reads its options before Operands, because Operands rejects any option still
    // left.
    if (Command == "pack") {
        PackOptions Options;
        std::string Output;
        Options.CodePage = A.CodePage();
        Options.Replace = A.Flag("--replace");
        if (A.Flag("--strict")) Options.Mode = Strictness::Strict;
        A.Value("--control", nullptr, &Options.Control);
        std::string Icon;
        if (A.Value("--icon", nullptr, &Icon)) Options.Icon = PathFromUtf8(Icon);
        // Repeats until no --version-info remains, keeping the values in command-line order.
        for (std::string Pair; A.Value("--version-info", nullptr, &Pair);) Options.VersionInfo.push_back(Pair);
        if (!A.Value("--output", "-o", &Output)) throw UsageError{"pack needs -o CATALOG.exe"};
        auto Operands = A.Operands();
        // The first operand is the player; every later one is an input.
        if (Operands.size() < 2) throw UsageError{"pack needs a player and at least one input"};
        Options.Output = PathFromUtf8(Output);
        Options.Player = PathFromUtf8(Operands[0]);
        for (size_t I = 1; I < Operands.size(); ++I) Options.Inputs.push_back(PathFromUtf8(Operands[I]));
        return Pack(Options, Io);
    }
    if (Command == "list") {
        unsigned CodePage = A.CodePage();
        const Output Form = A.Flag("--json") ? Output::Json : Output::Text;
        auto Operands = A.Operands();
        if (Operands.size() != 1) throw UsageError{"list takes one catalog"};
        return List(PathFromUtf8(Operands[0]), Form, CodePage, Io);
    }
    if (Command == "extract") {
        unsigned CodePage = A.CodePage();
        std::string Directory;
        if (!A.Value("--directory", "-C", &Directory)) throw UsageError{"extract needs -C DIR"};
        auto Operands = A.Operands();
        if (Operands.empty()) throw UsageError{"extract needs a catalog"};
        // The operands after the catalog name the files to extract; an empty list is passed on
        // when none are named.
        return Extract(PathFromUtf8(Operands[0]), std::vector<std::string>(Operands.begin() + 1, Operands.end()),
                       PathFromUtf8(Directory), CodePage, Io);
    }
    if (Command == "check") {
        CheckOptions Options;
        Options.CodePage = A.CodePage();
        if (A.Flag("--strict")) Options.Mode = Strictness::Strict;
        if (A.Flag("--json")) Options.Form = Output::Json;
        auto Operands = A.Operands();
        if (Operands.size() != 1) throw UsageError{"check takes one catalog"};
        return Check(PathFromUtf8(Operands[0]), Options, Io);
    }
    if (Command == "info") {
        const Output Form = A.Flag("--json") ? Output::Json : Output::Text;
        auto Operands = A.Operands();
        if (Operands.size() != 1) throw UsageError{"info takes one catalog"};
        return Info(PathFromUtf8(Operands[0]), Form, Io);
    }
    if (Command == "config") {
        ConfigOptions Options;
        std::string Output;
        if (!A.Value("--output", "-o", &Output)) throw UsageError{"config needs -o VLMCONFIG.XML"};
        A.Value("--title", nullptr, &Options.Title);
        // Width, height, alpha and state are passed on as text; Config parses them.
        A.Value("--width", nullptr, &Options.Width);
        A.Value("--height", nullptr, &Options.Height);
        A.Value("--alpha", nullptr, &Options.Alpha);
        A.Value("--state", nullptr, &Options.State);
        if (!A.Operands().empty()) throw UsageError{"config takes no operands"};
        Options.Output = PathFromUtf8(Output);
        return Config(Options, Io);
    }
    // Run has already rejected names missing from kCommands, so this is reached only for a listed
    // name that has no branch above.
    throw UsageError{"unknown command " + Command};
}

int Run(const std::vector<std::string>& Args) {
    // No arguments at all: the general usage goes to stderr, with status 2.
    if (Args.empty()) {
        PrintHelp(std::cerr);
        return 2;
    }
    const std::string& Command = Args[0];
    // --version is recognized only as the first argument.
    if (Command == "--version") {
        std::cout << "tessaly-pack " << TESSALY_PACK_VERSION << "\n";
        return 0;
    }
    if (IsHelpFlag(Command) || (Command == "help" && Args.size() == 1)) {
        PrintHelp(std::cout);
        return 0;
    }
    if (Command == "help") {
        const CommandHelp* Help = FindCommand(Args[1]);
        if (Help == nullptr) {
            std::cerr << "tessaly-pack: unknown command " << Args[1] << "; run 'tessaly-pack --help'\n";
            return 2;
        }
        PrintCommandHelp(*Help, std::cout);
        return 0;
    }
    const CommandHelp* Help = FindCommand(Command);
    if (Help == nullptr) {
        std::cerr << "tessaly-pack: unknown command " << Command << "; run 'tessaly-pack --help'\n";
        return 2;
    }
    // A help flag anywhere after a known command prints that command's usage and runs nothing.
    if (std::any_of(Args.begin() + 1, Args.end(), IsHelpFlag)) {
        PrintCommandHelp(*Help, std::cout);
        return 0;
    }
    Arguments A(std::vector<std::string>(Args.begin() + 1, Args.end()));
    Console Io{std::cout, std::cerr, StderrIsTerminal()};
    // Only UsageError is caught here; any other exception goes on to main.
    try {
        return RunCommand(Command, A, Io);
    } catch (const UsageError& Error) {
        std::cerr << "tessaly-pack: " << Error.Message << "\nrun 'tessaly-pack " << Command
                  << " --help' for its usage\n";
        return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> Args;
#ifdef _WIN32
    // The wide command line, so that names outside the ANSI code page survive.
    (void)argv;
    int Count = 0;
    // Element 0 is the program name and is skipped, just as argv + 1 is on other platforms.
    wchar_t** Wide = CommandLineToArgvW(GetCommandLineW(), &Count);
    for (int I = 1; Wide != nullptr && I < Count; ++I) {
        // The first call only measures the length, terminator included, which is why the string is
        // sized Length - 1.
        int Length = WideCharToMultiByte(CP_UTF8, 0, Wide[I], -1, nullptr, 0, nullptr, nullptr);
        std::string Arg(static_cast<size_t>(Length > 0 ? Length - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, Wide[I], -1, Arg.data(), Length, nullptr, nullptr);
        Args.push_back(Arg);
    }
    LocalFree(Wide);
    // Console output is set to UTF-8 so that the UTF-8 names and messages display correctly.
    SetConsoleOutputCP(CP_UTF8);
#else
    Args.assign(argv + 1, argv + argc);
#endif
    (void)argc;
    try {
        return Run(Args);
    } catch (const std::exception& Error) {
        std::cerr << "tessaly-pack: " << Error.what() << "\n";
        return 1;
    }
}
