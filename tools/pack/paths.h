// Paths: UTF-8 names of files on every platform, and where a stored name may
// safely be written. Portable.
#pragma once

#include <filesystem>
#include <string>

namespace tessaly::pack {

namespace fs = std::filesystem;

// A path from a UTF-8 string and back, on every platform.
fs::path PathFromUtf8(const std::string& Text);
std::string PathToUtf8(const fs::path& Path);

// A path as messages name it.
inline std::string Quote(const fs::path& Path) { return PathToUtf8(Path); }

// True when a stored name can be written under a folder without leaving it.
bool SafeRelativeName(const std::string& Utf8);

// The first link (symbolic link, junction or other reparse point: writing
// through it could land anywhere) met on the way from Directory down to
// Directory/Name, if any.
bool PassesThroughLink(const fs::path& Directory, const std::string& Name, fs::path* Link);

}  // namespace tessaly::pack
