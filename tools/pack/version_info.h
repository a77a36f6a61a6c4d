// The version resource (VS_VERSIONINFO) as a tree of keyed blocks: read from
// its bytes, its strings rewritten, written back. Portable.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::pack {

struct VersionBlock {
    std::u16string Key;
    uint16_t Type = 0;           // 1 text, 0 binary
    std::vector<uint8_t> Value;  // as stored; text values are UTF-16LE with their NUL
    std::vector<VersionBlock> Children;
};

// Reads the block tree; false when a length leaves the bytes or the root is no VS_VERSION_INFO.
bool ReadVersionInfo(std::span<const uint8_t> Bytes, VersionBlock* Out);

// The bytes of a block tree, every length and padding recomputed; empty when
// a block would be longer than its 16-bit length can say.
std::vector<uint8_t> WriteVersionInfo(const VersionBlock& Root);

// The four parts of a version, most significant first.
struct FourPartVersion {
    uint16_t Part[4] = {0, 0, 0, 0};
    std::string Text() const;
    bool operator<(const FourPartVersion& Other) const;
};

// The product and file versions of the fixed block; false when it is missing.
bool ProductVersion(const VersionBlock& Root, FourPartVersion* Out);
bool FileVersion(const VersionBlock& Root, FourPartVersion* Out);

// Sets them; false when the fixed block is missing.
bool SetProductVersion(VersionBlock& Root, const FourPartVersion& Version);
bool SetFileVersion(VersionBlock& Root, const FourPartVersion& Version);

// A version written as one to four numbers of 0 to 65535 between dots (or
// commas, as resource scripts write them); missing parts are 0. False for
// any other text.
bool ParseFourPartVersion(const std::string& Text, FourPartVersion* Out);

// Sets the string Key (UTF-16) to Value in every string table, adding it where missing.
// False when the tree has no string table.
bool SetVersionString(VersionBlock& Root, const std::u16string& Key, const std::u16string& Value);

// The strings of the first string table, in its order, as UTF-8 key and value.
std::vector<std::pair<std::string, std::string>> VersionStrings(const VersionBlock& Root);

// The value of string Key in the first string table that has it.
bool VersionString(const VersionBlock& Root, const std::u16string& Key, std::u16string* Value);

// UTF-8 to UTF-16 and back (a malformed byte stands for itself).
std::u16string Utf16FromUtf8(const std::string& Utf8);
std::string Utf8FromUtf16(const std::u16string& Text);

}  // namespace tessaly::pack
