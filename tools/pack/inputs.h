// The files tessaly-pack stores: the inputs' files, found in folders in
// natural order, and the names they are stored under. Portable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog.h"

namespace tessaly::pack {

namespace fs = std::filesystem;

struct StoredInput {
    fs::path Source;
    std::string Name;    // UTF-8, '/' between folders
    std::string Stored;  // in the code page
    uint64_t Size = 0;
};

// The files of the options' inputs, each a file itself or a folder's files
// in natural order of their paths inside it; none of them the output.
bool CollectInputs(const PackOptions& Options, std::vector<StoredInput>* Out, Console& Io);

// Writes each input's name in the code page into Stored; false, after saying
// so for every one, when a name cannot be written there, is longer than a
// directory entry holds, or differs from an earlier one only in letter case.
bool NameInputs(unsigned CodePage, std::vector<StoredInput>& Inputs, Console& Io);

}  // namespace tessaly::pack
