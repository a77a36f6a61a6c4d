// The player's image made ready for a catalog: its signature stripped and
// the control module, icon and version strings the options ask for put in;
// and the header checksum of the catalog written at the end. Portable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "catalog.h"
#include "findings.h"

namespace tessaly::pack {

namespace fs = std::filesystem;

// Throws a UsageError for a --version-info argument that is no KEY=VALUE
// with a key the player's version resource may be given.
void CheckVersionInfoArguments(const PackOptions& Options);

// Strips the player's signature and applies the edits the options ask for
// to its PE image; an old control module is a warning in Found. Checksum
// says whether the header checksum must be written for the catalog.
bool PreparePlayer(const PackOptions& Options, std::vector<uint8_t>& Image, bool* Checksum, Findings& Found,
                   Console& Io);

// Writes the header checksum of the whole catalog file (whose image is Image) into it.
bool WriteCatalogChecksum(const fs::path& Catalog, const std::vector<uint8_t>& Image);

}  // namespace tessaly::pack
