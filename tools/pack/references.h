// The file names a movie refers to, found without running it: GetURL
// addresses, the strings of constant pools and pushes in AVM1 actions, and
// the string constants of ActionScript 3 code; and how the player resolves
// each to a package name. Portable; reads only the bytes it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::pack {

struct MovieStrings {
    uint8_t Version = 0;                 // SWF version: below 6 strings are in the ANSI code page, else UTF-8
    std::vector<std::string> Addresses;  // GetURL addresses, in order of appearance, each once
    std::vector<std::string> Strings;    // other strings of the code, in order of appearance, each once
    uint32_t RuntimeNames = 0;           // GetURL2 actions whose address is built at run time
    std::string Problem;                 // why the scan stopped early, if it did
};

// True when Bytes start like a movie the scan can read ("FWS" or "CWS").
bool LooksLikeMovie(std::span<const uint8_t> Bytes);

// Collects the strings of a movie's code. Stops at the first tag or action
// that leaves its bounds and says so in Problem, keeping what it found.
MovieStrings ScanMovie(std::span<const uint8_t> Bytes);

// The package name that a string of a movie makes the player ask for, or
// nothing when it does not look like a file of the package. A GetURL address
// counts whenever it is relative or starts with "http://localhost/"; other
// strings count when they start with "http://localhost/" (case-sensitive) and
// do not end in a folder, or are relative names with a file extension the
// movies load. Relative names
// resolve against the main movie's folder, the package's root.
std::optional<std::string> PackageNameOf(const std::string& Text, bool IsAddress);

// True when a package name carries a query ('?') or fragment ('#'), which the
// player keeps as part of the name it looks up.
bool HasQueryOrFragment(const std::string& Name);

}  // namespace tessaly::pack
