// A catalog's package as tessaly-pack's commands read it: its footer and
// directory, read from the file's tail (or from right before the certificate
// table of a catalog signed after packing), and the stored names in a code page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog.h"
#include "package/format.h"

namespace tessaly::pack {

namespace fs = std::filesystem;

struct CatalogFile {
    uint64_t Size = 0;         // of the whole file
    package::Package Package;  // the package as read
};

// Reads the package of the file; false with the reason in Problem.
bool ReadCatalogFile(const fs::path& Catalog, CatalogFile* Out, std::string* Problem);

// The preamble of list, extract and check: the catalog's package, or a
// message naming the catalog and the problem.
bool ReadCatalogFileOrReport(const fs::path& Catalog, CatalogFile* Out, Console& Io);

// A stored name in UTF-8, decoded from the code page; bytes it cannot decode as \xNN.
std::string DisplayName(const std::string& Stored, unsigned CodePage);

// The first entry whose name equals Utf8Name regardless of case, as the player looks names up; null when none does.
const package::Entry* FindEntry(const std::vector<package::Entry>& Entries, const std::string& Utf8Name,
                                unsigned CodePage);

}  // namespace tessaly::pack
