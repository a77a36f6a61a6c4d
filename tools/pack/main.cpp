// tessaly-pack: builds, lists, extracts and checks catalog executables.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "catalog.h"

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
    std::string message;
};

// Splits the arguments after the command into options (with their values) and operands.
class Arguments {
  public:
    explicit Arguments(std::vector<std::string> Args) : args_(std::move(Args)) {}

    // Consumes "--name VALUE" (or "-n VALUE"); returns whether it was there.
    bool Value(const char* Long, const char* Short, std::string* Out) {
        for (size_t i = 0; i < args_.size(); ++i) {
            if (args_[i] == Long || (Short && args_[i] == Short)) {
                if (i + 1 >= args_.size()) throw UsageError{std::string(Long) + " needs a value"};
                *Out = args_[i + 1];
                args_.erase(args_.begin() + static_cast<long>(i), args_.begin() + static_cast<long>(i) + 2);
                return true;
            }
        }
        return false;
    }
    bool Flag(const char* Long) {
        for (size_t i = 0; i < args_.size(); ++i) {
            if (args_[i] == Long) {
                args_.erase(args_.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    }
    unsigned CodePage() {
        std::string text;
        if (!Value("--codepage", nullptr, &text)) return kDefaultCodePage;
        char* end = nullptr;
        unsigned long value = std::strtoul(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value == 0 || value > 65535) {
            throw UsageError{"--codepage takes a code page number such as 1252"};
        }
        return static_cast<unsigned>(value);
    }
    // What is left must be operands.
    std::vector<std::string> Operands() const {
        for (const auto& a : args_) {
            if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option " + a};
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

int Run(std::vector<std::string> args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << kUsage;
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    Arguments a(std::vector<std::string>(args.begin() + 1, args.end()));
    Console io{std::cout, std::cerr, StderrIsTerminal()};

    if (command == "pack") {
        PackOptions options;
        std::string output;
        options.CodePage = a.CodePage();
        options.Replace = a.Flag("--replace");
        a.Value("--control", nullptr, &options.Control);
        std::string icon;
        if (a.Value("--icon", nullptr, &icon)) options.Icon = PathFromUtf8(icon);
        for (std::string pair; a.Value("--version-info", nullptr, &pair);) options.VersionInfo.push_back(pair);
        if (options.Control.empty() && a.Flag("--control")) throw UsageError{"--control needs a module or none"};
        if (!a.Value("--output", "-o", &output)) throw UsageError{"pack needs -o CATALOG.exe"};
        auto operands = a.Operands();
        if (operands.size() < 2) throw UsageError{"pack needs a player and at least one input"};
        options.Output = PathFromUtf8(output);
        options.Player = PathFromUtf8(operands[0]);
        for (size_t i = 1; i < operands.size(); ++i) options.Inputs.push_back(PathFromUtf8(operands[i]));
        return Pack(options, io);
    }
    if (command == "list") {
        unsigned codePage = a.CodePage();
        bool json = a.Flag("--json");
        auto operands = a.Operands();
        if (operands.size() != 1) throw UsageError{"list takes one catalog"};
        return List(PathFromUtf8(operands[0]), json, codePage, io);
    }
    if (command == "extract") {
        unsigned codePage = a.CodePage();
        std::string directory;
        if (!a.Value("--directory", "-C", &directory)) throw UsageError{"extract needs -C DIR"};
        auto operands = a.Operands();
        if (operands.empty()) throw UsageError{"extract needs a catalog"};
        return Extract(PathFromUtf8(operands[0]), std::vector<std::string>(operands.begin() + 1, operands.end()),
                       PathFromUtf8(directory), codePage, io);
    }
    if (command == "check") {
        unsigned codePage = a.CodePage();
        bool strict = a.Flag("--strict");
        auto operands = a.Operands();
        if (operands.size() != 1) throw UsageError{"check takes one catalog"};
        return Check(PathFromUtf8(operands[0]), codePage, io, strict);
    }
    if (command == "info") {
        auto operands = a.Operands();
        if (operands.size() != 1) throw UsageError{"info takes one catalog"};
        return Info(PathFromUtf8(operands[0]), io);
    }
    if (command == "config") {
        ConfigOptions options;
        std::string output;
        if (!a.Value("--output", "-o", &output)) throw UsageError{"config needs -o VLMCONFIG.XML"};
        a.Value("--title", nullptr, &options.Title);
        a.Value("--width", nullptr, &options.Width);
        a.Value("--height", nullptr, &options.Height);
        a.Value("--alpha", nullptr, &options.Alpha);
        a.Value("--state", nullptr, &options.State);
        if (!a.Operands().empty()) throw UsageError{"config takes no operands"};
        options.Output = PathFromUtf8(output);
        return Config(options, io);
    }
    throw UsageError{"unknown command " + command};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    // The wide command line, so that names outside the ANSI code page survive.
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) {
        int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), length, nullptr, nullptr);
        args.push_back(arg);
    }
    LocalFree(wide);
    SetConsoleOutputCP(CP_UTF8);
#else
    args.assign(argv + 1, argv + argc);
#endif
    (void)argc;
    try {
        return Run(args);
    } catch (const UsageError& error) {
        std::cerr << "tessaly-pack: " << error.message << "\n\n" << kUsage;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "tessaly-pack: " << error.what() << "\n";
        return 1;
    }
}
