// The checks that pack (before it writes) and check (on a catalog) share, by
// the rules the player starts with: the player executable, the two files
// every catalog stores, the configuration document, the main movie's kind of
// code and the names the stored movies ask for. Portable.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "findings.h"
#include "player_image.h"

namespace tessaly::pack {

// A problem when Image is no 32-bit x86 Windows GUI executable (a DLL, a
// console program, another machine, no PE file at all); a warning when it
// is one but not Tessaly's player. Subject names the player in messages.
void CheckPlayerImage(std::span<const uint8_t> Image, const std::string& Subject, Findings& Found);

// A file of the package as the checks read it.
struct PackageFile {
    std::string Name;     // UTF-8, as the player looks it up (letter case aside)
    std::string Subject;  // the file as messages name it
    uint64_t Size = 0;
    // Reads the file's first Count bytes (Count <= Size) into Bytes.
    std::function<bool(size_t Count, std::vector<uint8_t>* Bytes)> Read;
};

// Checks the package's files: MAINMOVIE.SWF and VLMCONFIG.XML stored (else
// a problem about Package), the configuration as the player reads it, an
// ActionScript 3 main movie under miniflash, and the names movies ask for
// that no file answers. Names in movies older than version 6 are in CodePage.
void CheckPackageFiles(const std::vector<PackageFile>& Files, const std::string& Package, EmbeddedControl Control,
                       unsigned CodePage, Findings& Found);

// The configuration document by the rules the player reads it with
// (package/form_rules.h): problems stop the player at start, warnings are
// values it changes or that make an unusable window.
void CheckConfigurationDocument(std::span<const uint8_t> Document, const std::string& Subject, Findings& Found);

}  // namespace tessaly::pack
