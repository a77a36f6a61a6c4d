// The package format appended to the player: stored files, a directory of
// 60-byte entries and a 13-byte footer. Portable: shared by the reader and tessaly-pack.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

// A signed PE ends with its certificate table (the security directory, whose
// "RVA" is a file offset); the signing tool pads the file to 8 bytes before it.
// A package appended before signing then lies right before the table.
inline constexpr uint64_t kMaxSignaturePadding = 7;
// The file bytes read to find the certificate table: the PE headers of every
// real image lie within them.
inline constexpr size_t kPeHeadProbe = 4096;

struct CertificateTable {
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

// The certificate table named by the PE headers in Head (the file's first
// bytes) when it ends a file of FileSize bytes; false for anything else.
bool FindCertificateTable(std::span<const uint8_t> Head, uint64_t FileSize, CertificateTable* Out);

// Reads exactly Out.size() bytes at Offset; false when it cannot.
using ReadAtFunction = std::function<bool(uint64_t Offset, std::span<uint8_t> Out)>;

// Where the package of a file of FileSize bytes ends. When the file's last
// bytes do not start with the footer's magic, a certificate table ends the
// file and a version-1 footer whose directory fits lies right before it
// (after at most kMaxSignaturePadding zero bytes), the package ends there;
// in every other case at the file's end, so every file that has a footer at
// its end is read exactly as before.
uint64_t LocatePackageEnd(uint64_t FileSize, const ReadAtFunction& Read);

// Parses the package of a whole file, found by LocatePackageEnd: footer, version 1 and directory.
Status ParsePackage(std::span<const uint8_t> File, Footer* OutFooter, std::vector<Entry>* OutEntries);

// Encoders for the packer. EncodeEntry takes at most kMaxNameLength bytes of name.
std::array<uint8_t, kFooterSize> EncodeFooter(uint32_t Count, uint32_t DataStart, uint16_t Version = kVersion);
std::array<uint8_t, kEntrySize> EncodeEntry(const Entry& Item);

}  // namespace tessaly::package
