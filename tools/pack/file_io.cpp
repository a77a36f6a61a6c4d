/*
 * Provides positioned reads and block copying on file streams for the commands. ReadAt clears the
 * stream's error state before every seek, so a failed earlier read does not spoil the next one. A
 * read succeeds only when it returns exactly the number of bytes asked for.
 */
#include "file_io.h"

#include <algorithm>

#include "package/format.h"

namespace tessaly::pack {

bool ReadAt(std::ifstream& File, uint64_t Offset, std::span<uint8_t> Out) {
    File.clear();
    File.seekg(static_cast<std::streamoff>(Offset));
    // An empty span reads nothing and reports only whether the seek left the stream good.
    if (Out.empty()) return static_cast<bool>(File);
    File.read(reinterpret_cast<char*>(Out.data()), static_cast<std::streamsize>(Out.size()));
    return File.gcount() == static_cast<std::streamsize>(Out.size());
}

bool ReadAt(std::ifstream& File, uint64_t Offset, std::vector<uint8_t>* Bytes, size_t Size) {
    Bytes->resize(Size);
    return ReadAt(File, Offset, std::span<uint8_t>(*Bytes));
}

bool ReadWholeFile(const fs::path& Path, std::vector<uint8_t>* Bytes) {
    std::error_code Error;
    const uint64_t Size = fs::file_size(Path, Error);
    std::ifstream File(Path, std::ios::binary);
    // Files of kMaxFileSize or more are refused, as the player would refuse them.
    if (Error || !File || Size >= package::kMaxFileSize) return false;
    return ReadAt(File, 0, Bytes, static_cast<size_t>(Size));
}

bool CopyBytes(std::ifstream& In, std::ofstream& Out, uint64_t Count, std::vector<char>& Buffer) {
    while (Count > 0) {
        auto Piece = static_cast<std::streamsize>(std::min<uint64_t>(Count, Buffer.size()));
        In.read(Buffer.data(), Piece);
        // A short read, e.g. at end of file, fails the whole copy.
        if (In.gcount() != Piece) return false;
        Out.write(Buffer.data(), Piece);
        if (!Out) return false;
        Count -= static_cast<uint64_t>(Piece);
    }
    return true;
}

}  // namespace tessaly::pack
