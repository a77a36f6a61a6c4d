// The package format appended to the player: stored files, a directory of
// 60-byte entries and a 13-byte footer. Portable: shared by the reader and tessaly-pack.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaly::package {

inline constexpr uint64_t kFooterSize = 13;
inline constexpr uint64_t kEntrySize = 60;
inline constexpr size_t kNameFieldSize = 52;
inline constexpr size_t kMaxNameLength = 51;  // the 52nd byte never belongs to the name
inline constexpr uint16_t kVersion = 1;
inline constexpr char kMagic[3] = {'V', 'B', 'D'};
// The reader and the packer handle files below this size.
inline constexpr uint64_t kMaxFileSize = 0x80000000ull;

struct Footer {
    uint16_t Version = 0;
    uint32_t Count = 0;
    uint32_t DataStart = 0;
};

struct Entry {
    std::string Name;  // 8-bit, ANSI code page
    uint32_t Offset = 0;
    uint32_t Size = 0;
};

enum class Status {
    Ok,
    Corrupt,             // wrong magic, or a directory that does not fit
    UnsupportedVersion,  // a footer of another version
};

// Reads a footer from exactly kFooterSize bytes. The version is returned, not judged.
Status ParseFooter(std::span<const uint8_t> Bytes, Footer* Out);

// The file position of the directory of Count entries in a file of FileSize
// bytes; false when the directory does not fit between the start and the footer.
bool LocateDirectory(uint64_t FileSize, uint32_t Count, uint64_t* Offset);

// Reads Count entries from exactly Count * kEntrySize bytes.
bool ParseDirectory(std::span<const uint8_t> Bytes, uint32_t Count, std::vector<Entry>* Out);

// Parses the package at the tail of a whole file: footer, version 1 and directory.
Status ParsePackage(std::span<const uint8_t> File, Footer* OutFooter, std::vector<Entry>* OutEntries);

// Encoders for the packer. EncodeEntry takes at most kMaxNameLength bytes of name.
std::array<uint8_t, kFooterSize> EncodeFooter(uint32_t Count, uint32_t DataStart, uint16_t Version = kVersion);
std::array<uint8_t, kEntrySize> EncodeEntry(const Entry& Item);

}  // namespace tessaly::package
