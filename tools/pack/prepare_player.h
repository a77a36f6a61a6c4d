// The player's image made ready for a catalog: its signature stripped and
// the control module, icon and version strings the options ask for put in;
// and the header checksum of the catalog written at the end. Portable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "catalog.h"

namespace tessaly::pack {

namespace fs = std::filesystem;

// Strips the player's signature and applies the edits the options ask for
// (an image that is no PE file is left alone when none is asked for).
// Checksum says whether the header checksum must be written for the catalog.
bool PreparePlayer(const PackOptions& Options, std::vector<uint8_t>& Image, bool* Checksum, Console& Io);

// Writes the header checksum of the whole catalog file (whose image is Image) into it.
bool WriteCatalogChecksum(const fs::path& Catalog, const std::vector<uint8_t>& Image);

}  // namespace tessaly::pack
