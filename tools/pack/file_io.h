// The bytes of files as tessaly-pack reads and copies them. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

namespace tessaly::pack {

namespace fs = std::filesystem;

// The buffer size for copying files.
inline constexpr size_t kCopyBlock = 1 << 20;

// Reads exactly Out.size() bytes at Offset (none: only the seek); false when it cannot.
bool ReadAt(std::ifstream& File, uint64_t Offset, std::span<uint8_t> Out);

// Reads exactly Size bytes at Offset into Bytes.
bool ReadAt(std::ifstream& File, uint64_t Offset, std::vector<uint8_t>* Bytes, size_t Size);

// The whole file, when it is below the size the player reads.
bool ReadWholeFile(const fs::path& Path, std::vector<uint8_t>* Bytes);

// Copies Count bytes from In's position to Out's through Buffer.
bool CopyBytes(std::ifstream& In, std::ofstream& Out, uint64_t Count, std::vector<char>& Buffer);

}  // namespace tessaly::pack
