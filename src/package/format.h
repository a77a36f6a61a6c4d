// The package format appended to the player: stored files, a directory of
// 60-byte entries and a 13-byte footer; and the one sequence that reads it.
// Portable: shared by the player's reader, tessaly-pack and the fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::package {

// The footer: the magic, then the version, the number of entries and where
// the stored files start, at these offsets.
inline constexpr uint64_t kFooterSize = 13;
inline constexpr char kMagic[3] = {'V', 'B', 'D'};
inline constexpr size_t kFooterVersionField = 3, kFooterCountField = 5, kFooterDataStartField = 9;
// A directory entry: the stored file's offset and size, then its name.
inline constexpr uint64_t kEntrySize = 60;
inline constexpr size_t kEntryOffsetField = 0, kEntrySizeField = 4, kEntryNameField = 8;
inline constexpr size_t kNameFieldSize = 52;
inline constexpr size_t kMaxNameLength = 51;  // the 52nd byte never belongs to the name
// The version the packer writes and the only one the readers accept.
inline constexpr uint16_t kVersion = 1;
inline constexpr bool IsSupportedVersion(uint16_t Version) { return Version == kVersion; }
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

// Reads a footer from exactly kFooterSize bytes; false without the magic.
// The version is returned, not judged.
bool ParseFooter(std::span<const uint8_t> Bytes, Footer* Out);

// The file position of the directory of Count entries in a file of FileSize
// bytes; false when the directory does not fit between the start and the footer.
bool LocateDirectory(uint64_t FileSize, uint32_t Count, uint64_t* Offset);

// Reads Count entries from exactly Count * kEntrySize bytes.
bool ParseDirectory(std::span<const uint8_t> Bytes, uint32_t Count, std::vector<Entry>* Out);

// Reads exactly Out.size() bytes at Offset; false when it cannot.
using ReadAtFunction = std::function<bool(uint64_t Offset, std::span<uint8_t> Out)>;

// A ReadAtFunction over bytes in memory (which must outlive it).
ReadAtFunction ReadFromMemory(std::span<const uint8_t> Bytes);

// A signed PE ends with its certificate table; the signing tool pads the file
// to 8 bytes before it. A package appended before signing then lies right
// before the table, after at most this many zero bytes.
inline constexpr uint64_t kMaxSignaturePadding = 7;

// Where the package of a file of FileSize bytes ends. When the file's last
// bytes do not start with the footer's magic, a certificate table ends the
// file and a footer of a supported version whose directory fits lies right
// before it (after at most kMaxSignaturePadding zero bytes), the package ends
// there; in every other case at the file's end, so every file that has a
// footer at its end is read exactly as before.
uint64_t LocatePackageEnd(uint64_t FileSize, const ReadAtFunction& Read);

// A package as read from its file.
struct Package {
    uint64_t End = 0;              // where the footer ends: the file's end, or before a signature
    uint64_t DirectoryOffset = 0;  // where the directory starts (and the stored files must end)
    Footer Tail;
    std::vector<Entry> Entries;
};

// Why a file carries no package we read, in the order ReadPackage looks.
enum class Status {
    Ok,
    NoFooter,             // the package's end leaves no room for a footer, or its bytes cannot be read
    NotAFooter,           // the footer's bytes lack the magic
    UnsupportedVersion,   // a footer of a version we do not read
    DirectoryOutside,     // the directory does not fit between the file's start and the footer
    DirectoryUnreadable,  // the directory's bytes cannot be read
};

// The read sequence of every reader: the package's end (LocatePackageEnd),
// its footer, its version and its directory. Out receives what was read,
// as far as the sequence went (the footer of an unsupported version, say).
Status ReadPackage(uint64_t FileSize, const ReadAtFunction& Read, Package* Out);

// Encoders for the packer. EncodeEntry takes at most kMaxNameLength bytes of name.
std::array<uint8_t, kFooterSize> EncodeFooter(uint32_t Count, uint32_t DataStart, uint16_t Version = kVersion);
std::array<uint8_t, kEntrySize> EncodeEntry(const Entry& Item);

}  // namespace tessaly::package
