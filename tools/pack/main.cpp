// tessaly-pack: builds, lists, extracts and checks catalog executables.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "catalog.h"
#include "paths.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace tessaly::pack;

const char kUsage[] =
    "usage:\n"
    "  tessaly-pack pack PLAYER.exe INPUT... -o CATALOG.exe [--codepage N] [--replace]\n"
    "               [--control MODULE|none] [--icon FILE.ico] [--version-info KEY=VALUE]...\n"
    "  tessaly-pack list CATALOG.exe [--json] [--codepage N]\n"
    "  tessaly-pack extract CATALOG.exe [NAME...] -C DIR [--codepage N]\n"
    "  tessaly-pack check CATALOG.exe [--codepage N] [--strict]\n"
    "  tessaly-pack info CATALOG.exe\n"
    "  tessaly-pack config -o VLMCONFIG.XML [--title T] [--width W] [--height H] [--alpha A] [--state S]\n"
    "\n"
    "pack options for the player executable (the player is edited in the catalog only):\n"
    "  --control MODULE   embed this Flash control module (resource BDATA of type BIN), replacing the\n"
    "                     player's: a 32-bit x86 DLL exporting DllGetClassObject, with a version resource.\n"
    "                     Its product version is printed; one older than 9.0.28.0 is warned about (the\n"
    "                     player then never passes on the full-screen permission).\n"
    "  --control none     embed no control: the player uses the one installed on the system.\n"
    "  --icon FILE.ico    replace the main icon with every size in the icon file.\n"
    "  --version-info KEY=VALUE\n"
    "                     set a version string, KEY one of ProductName, FileDescription, CompanyName,\n"
    "                     LegalCopyright, FileVersion, ProductVersion; may be given several times.\n"
    "  A signed player loses its signature when packed: sign the catalog after packing. A catalog\n"
    "  signed after packing still plays and can be listed, extracted and checked.\n"
    "\n"
    "check reads every stored movie without running it and reports the files its code asks for\n"
    "(GetURL addresses, names with a file extension, \"http://localhost/\" addresses) that the\n"
    "package lacks; --strict makes these findings fail the check.\n"
    "info tells the player's version, the embedded control's version, the package's size and\n"
    "whether the catalog is signed.\n"
    "\n"
    "Names are stored in a Windows code page (1252 unless --codepage says otherwise).\n"
    "Exit status: 0 all is well, 1 a problem was found or an operation failed, 2 usage error.\n";

struct UsageError {
    std::string Message;
};

// Splits the arguments after the command into options (with their values) and operands.
class Arguments {
  public:
    explicit Arguments(std::vector<std::string> Args) : args_(std::move(Args)) {}

    // Consumes "--name VALUE" (or "-n VALUE"); returns whether it was there.
    bool Value(const char* Long, const char* Short, std::string* Out) {
        for (size_t I = 0; I < args_.size(); ++I) {
            if (args_[I] == Long || (Short && args_[I] == Short)) {
                if (I + 1 >= args_.size()) throw UsageError{std::string(Long) + " needs a value"};
                *Out = args_[I + 1];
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
    return isatty(2) != 0;
#endif
}

int Run(std::vector<std::string> Args) {
    if (Args.empty() || Args[0] == "--help" || Args[0] == "-h" || Args[0] == "help") {
        std::cout << kUsage;
        return Args.empty() ? 2 : 0;
    }
    const std::string Command = Args[0];
    Arguments A(std::vector<std::string>(Args.begin() + 1, Args.end()));
    Console Io{std::cout, std::cerr, StderrIsTerminal()};

    if (Command == "pack") {
        PackOptions Options;
        std::string Output;
        Options.CodePage = A.CodePage();
        Options.Replace = A.Flag("--replace");
        A.Value("--control", nullptr, &Options.Control);
        std::string Icon;
        if (A.Value("--icon", nullptr, &Icon)) Options.Icon = PathFromUtf8(Icon);
        for (std::string Pair; A.Value("--version-info", nullptr, &Pair);) Options.VersionInfo.push_back(Pair);
        if (Options.Control.empty() && A.Flag("--control")) throw UsageError{"--control needs a module or none"};
        if (!A.Value("--output", "-o", &Output)) throw UsageError{"pack needs -o CATALOG.exe"};
        auto Operands = A.Operands();
        if (Operands.size() < 2) throw UsageError{"pack needs a player and at least one input"};
        Options.Output = PathFromUtf8(Output);
        Options.Player = PathFromUtf8(Operands[0]);
        for (size_t I = 1; I < Operands.size(); ++I) Options.Inputs.push_back(PathFromUtf8(Operands[I]));
        return Pack(Options, Io);
    }
    if (Command == "list") {
        unsigned CodePage = A.CodePage();
        bool Json = A.Flag("--json");
        auto Operands = A.Operands();
        if (Operands.size() != 1) throw UsageError{"list takes one catalog"};
        return List(PathFromUtf8(Operands[0]), Json, CodePage, Io);
    }
    if (Command == "extract") {
        unsigned CodePage = A.CodePage();
        std::string Directory;
        if (!A.Value("--directory", "-C", &Directory)) throw UsageError{"extract needs -C DIR"};
        auto Operands = A.Operands();
        if (Operands.empty()) throw UsageError{"extract needs a catalog"};
        return Extract(PathFromUtf8(Operands[0]), std::vector<std::string>(Operands.begin() + 1, Operands.end()),
                       PathFromUtf8(Directory), CodePage, Io);
    }
    if (Command == "check") {
        unsigned CodePage = A.CodePage();
        bool Strict = A.Flag("--strict");
        auto Operands = A.Operands();
        if (Operands.size() != 1) throw UsageError{"check takes one catalog"};
        return Check(PathFromUtf8(Operands[0]), CodePage, Io, Strict);
    }
    if (Command == "info") {
        auto Operands = A.Operands();
        if (Operands.size() != 1) throw UsageError{"info takes one catalog"};
        return Info(PathFromUtf8(Operands[0]), Io);
    }
    if (Command == "config") {
        ConfigOptions Options;
        std::string Output;
        if (!A.Value("--output", "-o", &Output)) throw UsageError{"config needs -o VLMCONFIG.XML"};
        A.Value("--title", nullptr, &Options.Title);
        A.Value("--width", nullptr, &Options.Width);
        A.Value("--height", nullptr, &Options.Height);
        A.Value("--alpha", nullptr, &Options.Alpha);
        A.Value("--state", nullptr, &Options.State);
        if (!A.Operands().empty()) throw UsageError{"config takes no operands"};
        Options.Output = PathFromUtf8(Output);
        return Config(Options, Io);
    }
    throw UsageError{"unknown command " + Command};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> Args;
#ifdef _WIN32
    // The wide command line, so that names outside the ANSI code page survive.
    (void)argv;
    int Count = 0;
    wchar_t** Wide = CommandLineToArgvW(GetCommandLineW(), &Count);
    for (int I = 1; Wide != nullptr && I < Count; ++I) {
        int Length = WideCharToMultiByte(CP_UTF8, 0, Wide[I], -1, nullptr, 0, nullptr, nullptr);
        std::string Arg(static_cast<size_t>(Length > 0 ? Length - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, Wide[I], -1, Arg.data(), Length, nullptr, nullptr);
        Args.push_back(Arg);
    }
    LocalFree(Wide);
    SetConsoleOutputCP(CP_UTF8);
#else
    Args.assign(argv + 1, argv + argc);
#endif
    (void)argc;
    try {
        return Run(Args);
    } catch (const UsageError& Error) {
        std::cerr << "tessaly-pack: " << Error.Message << "\n\n" << kUsage;
        return 2;
    } catch (const std::exception& Error) {
        std::cerr << "tessaly-pack: " << Error.what() << "\n";
        return 1;
    }
}
