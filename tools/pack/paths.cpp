/*
 * Converts paths to and from UTF-8 through std::u8string, and judges stored names before they are
 * written under a folder. SafeRelativeName refuses, on every platform, names Windows could not
 * hold and names that would leave the folder. PassesThroughLink tests Directory/Name one component
 * at a time, so a link at any depth is found.
 */
#include "paths.h"

#include <cctype>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tessaly::pack {

fs::path PathFromUtf8(const std::string& Text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(Text.data()), Text.size()));
}

std::string PathToUtf8(const fs::path& Path) {
    std::u8string Text = Path.u8string();
    return std::string(reinterpret_cast<const char*>(Text.data()), Text.size());
}

namespace {

// Windows opens a device, not a file, for these names with any extension.
bool IsDeviceName(const std::string& Part) {
    // Only the part before the first dot is compared, trailing spaces dropped and without regard
    // to case. "com1.txt" and "Nul .x" both count.
    std::string Stem = Part.substr(0, Part.find('.'));
    while (!Stem.empty() && Stem.back() == ' ') Stem.pop_back();
    for (auto& C : Stem) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    if (Stem == "CON" || Stem == "PRN" || Stem == "AUX" || Stem == "NUL" || Stem == "CONIN$" || Stem == "CONOUT$") {
        return true;
    }
    // COM and LPT need exactly one more character: a digit, or one of three two-byte suffixes.
    // "COM" alone and "COM10" are plain names.
    if (Stem.size() < 4 || (Stem.compare(0, 3, "COM") != 0 && Stem.compare(0, 3, "LPT") != 0)) return false;
    const std::string Number = Stem.substr(3);
    return (Number.size() == 1 && Number[0] >= '0' && Number[0] <= '9') || Number == "\xC2\xB9" ||
           Number == "\xC2\xB2" || Number == "\xC2\xB3";
}

// A symbolic link, junction or other reparse point: writing through it could
// land anywhere.
bool IsLink(const fs::path& Path) {
#ifdef _WIN32
    DWORD Attributes = GetFileAttributesW(Path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    std::error_code Error;
    return fs::is_symlink(fs::symlink_status(Path, Error));
#endif
}

}  // namespace

bool PassesThroughLink(const fs::path& Directory, const std::string& Name, fs::path* Link) {
    fs::path At = Directory;
    // Directory itself is never tested, only each prefix below it.
    for (const auto& Part : PathFromUtf8(Name)) {
        At /= Part;
        if (IsLink(At)) {
            *Link = At;
            return true;
        }
    }
    return false;
}

bool SafeRelativeName(const std::string& Utf8) {
    if (Utf8.empty() || Utf8.front() == '/') return false;
    for (unsigned char C : Utf8) {
        if (C < 0x20 || C == '\\' || C == ':' || C == '*' || C == '?' || C == '"' || C == '<' || C == '>' || C == '|') {
            return false;
        }
    }
    size_t Start = 0;
    // Splitting at every '/', end included, gives an empty part for "a//b" or a trailing slash,
    // and such names are refused.
    while (Start <= Utf8.size()) {
        size_t End = Utf8.find('/', Start);
        if (End == std::string::npos) End = Utf8.size();
        std::string Part = Utf8.substr(Start, End - Start);
        if (Part.empty() || Part == "." || Part == ".." || Part.back() == '.' || Part.back() == ' ' ||
            IsDeviceName(Part)) {
            return false;
        }
        Start = End + 1;
    }
    return true;
}

}  // namespace tessaly::pack
