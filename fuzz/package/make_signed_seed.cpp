// Writes a seed for the package fuzz target: a small PE whose certificate
// table ends the file, with a package and 5 bytes of padding before the
// table, so that the search before a signature is reached from the start.
//   make_signed_seed <output file>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "package/format.h"

namespace {

void Put32(std::vector<uint8_t>& Bytes, size_t At, uint32_t Value) {
    for (int i = 0; i < 4; ++i) Bytes[At + i] = static_cast<uint8_t>(Value >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_signed_seed <output file>\n");
        return 2;
    }
    using namespace tessaly::package;
    std::vector<uint8_t> file(256, 0);
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 0x3C, 64);
    std::memcpy(file.data() + 64, "PE\0\0", 4);
    file[64 + 20] = 224;  // optional header size
    file[88] = 0x0B;      // PE32
    file[89] = 0x01;
    file[88 + 92] = 16;  // directories
    const char data[] = "MAINMOVIE";
    file.insert(file.end(), data, data + 9);
    auto entry = EncodeEntry({"MAINMOVIE.SWF", 256, 9});
    file.insert(file.end(), entry.begin(), entry.end());
    auto footer = EncodeFooter(1, 256);
    file.insert(file.end(), footer.begin(), footer.end());
    file.resize(file.size() + 5, 0);
    const size_t table = file.size();
    file.resize(table + 24, 0x30);
    Put32(file, 88 + 96 + 32, static_cast<uint32_t>(table));
    Put32(file, 88 + 96 + 36, 24);
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
