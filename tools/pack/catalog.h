// The commands of tessaly-pack on catalog files: pack, list, extract, check,
// info and config, one file each. Each returns the exit status (0 all is
// well, 1 a problem) and writes its messages, which name the file and the
// problem, to Err.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace tessaly::pack {

namespace fs = std::filesystem;

inline constexpr unsigned kDefaultCodePage = 1252;

// Whether warnings fail the command as problems do (--strict).
enum class Strictness { Lenient, Strict };
// Whether a command answers in JSON for build scripts.
enum class Output { Text, Json };

// A command line the tool cannot act on: main says so in one line and exits 2.
struct UsageError {
    std::string Message;
};

struct Console {
    std::ostream& Out;
    std::ostream& Err;
    bool Progress = false;  // a progress line on Err while packing
};

struct PackOptions {
    fs::path Player;
    std::vector<fs::path> Inputs;
    fs::path Output;
    unsigned CodePage = kDefaultCodePage;
    bool Replace = false;
    std::string Control;                   // a module to embed, "none" to embed none, empty to keep the player's
    fs::path Icon;                         // an .ico file for the main icon, or empty
    std::vector<std::string> VersionInfo;  // KEY=VALUE (UTF-8)
    Strictness Mode = Strictness::Lenient;
};

struct CheckOptions {
    unsigned CodePage = kDefaultCodePage;
    Strictness Mode = Strictness::Lenient;
    Output Form = Output::Text;
};

struct ConfigOptions {
    fs::path Output;
    std::string Title = "Tessaly Standalone Player";  // UTF-8
    std::string Width = "880", Height = "600", Alpha = "255", State = "0";
};

int Pack(const PackOptions& Options, Console& Io);
int List(const fs::path& Catalog, Output Form, unsigned CodePage, Console& Io);
int Extract(const fs::path& Catalog, const std::vector<std::string>& Names, const fs::path& Directory,
            unsigned CodePage, Console& Io);
int Check(const fs::path& Catalog, const CheckOptions& Options, Console& Io);
int Info(const fs::path& Catalog, Output Form, Console& Io);
int Config(const ConfigOptions& Options, Console& Io);

// The configuration document's bytes: UTF-16LE with a byte-order mark.
std::string ConfigDocument(const ConfigOptions& Options);

}  // namespace tessaly::pack
