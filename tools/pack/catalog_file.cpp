/*
 * Reads a catalog's package and turns each failure into a message. The size comes from the
 * filesystem, and package::ReadPackage reads through a callback that calls ReadAt on one open
 * stream. DisplayName and FindEntry let commands show and look up stored names. Both decode
 * through the given code page, so a lookup matches only a name that decodes, or escapes, to the
 * same text once case is folded.
 */
#include "catalog_file.h"

#include <cstdio>
#include <fstream>
#include <ostream>

#include "file_io.h"
#include "paths.h"
#include "text.h"

namespace tessaly::pack {

namespace {

// What tessaly-pack says when ReadPackage stops at a step.
std::string ReadProblem(package::Status Status, const package::Package& Package) {
    switch (Status) {
        case package::Status::Ok:
            break;
        case package::Status::NoFooter:
        case package::Status::NotAFooter:
            return "carries no catalog files: it is a player (or another file), not a packed catalog; make a "
                   "catalog with 'tessaly-pack pack'";
        case package::Status::UnsupportedVersion:
            return "package version " + std::to_string(Package.Tail.Version) + " is not supported (" +
                   std::to_string(package::kVersion) + " expected)";
        case package::Status::DirectoryOutside:
            return "directory of " + std::to_string(Package.Tail.Count) + " entries does not fit in the file";
        case package::Status::DirectoryUnreadable:
            return "cannot read the directory";
    }
    // Reached for Ok, which ReadCatalogFile never passes, and for any value not listed above.
    return {};
}

}  // namespace

bool ReadCatalogFile(const fs::path& Catalog, CatalogFile* Out, std::string* Problem) {
    std::error_code Error;
    const uint64_t Size = fs::file_size(Catalog, Error);
    if (Error) {
        *Problem = "cannot read: " + Error.message();
        return false;
    }
    std::ifstream File(Catalog, std::ios::binary);
    if (!File) {
        *Problem = "cannot open";
        return false;
    }
    // The package is filled into a local and moved into Out only on success, so Out is untouched
    // on any failure.
    CatalogFile Read;
    Read.Size = Size;
    // The lambda captures File by reference, so it is valid only during this call.
    const package::Status Status = package::ReadPackage(
        Size, [&](uint64_t Offset, std::span<uint8_t> Into) { return ReadAt(File, Offset, Into); }, &Read.Package);
    if (Status != package::Status::Ok) {
        *Problem = ReadProblem(Status, Read.Package);
        return false;
    }
    *Out = std::move(Read);
    return true;
}

bool ReadCatalogFileOrReport(const fs::path& Catalog, CatalogFile* Out, Console& Io) {
    std::string Problem;
    if (ReadCatalogFile(Catalog, Out, &Problem)) return true;
    Io.Err << Quote(Catalog) << ": " << Problem << "\n";
    return false;
}

std::string DisplayName(const std::string& Stored, unsigned CodePage) {
    std::string Utf8;
    if (DecodeFromCodePage(Stored, CodePage, &Utf8)) return Utf8;
    std::string Escaped;
    for (unsigned char C : Stored) {
        // Printable ASCII is kept as is. Control bytes and bytes of 0x80 or more become \xNN, e.g.
        // byte 0xE9 becomes "\xE9", so the result is always printable.
        if (C < 0x80 && C >= 0x20) {
            Escaped += static_cast<char>(C);
        } else {
            char Hex[8];
            // "\xNN" plus its terminator takes 5 bytes, which fits in Hex.
            std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
            Escaped += Hex;
        }
    }
    return Escaped;
}

const package::Entry* FindEntry(const std::vector<package::Entry>& Entries, const std::string& Utf8Name,
                                unsigned CodePage) {
    // Each entry's name is decoded and folded on every call, a linear scan. The first match wins,
    // the same rule the player's index follows.
    std::u32string Key = FoldCase(Utf8Name);
    for (const auto& Entry : Entries) {
        if (FoldCase(DisplayName(Entry.Name, CodePage)) == Key) return &Entry;
    }
    return nullptr;
}

}  // namespace tessaly::pack
