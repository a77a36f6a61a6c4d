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
    for (int I = 0; I < 4; ++I) Bytes[At + I] = static_cast<uint8_t>(Value >> (8 * I));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_signed_seed <output file>\n");
        return 2;
    }
    using namespace tessaly::package;
    std::vector<uint8_t> File(256, 0);
    File[0] = 'M';
    File[1] = 'Z';
    Put32(File, 0x3C, 64);
    std::memcpy(File.data() + 64, "PE\0\0", 4);
    File[64 + 20] = 224;  // optional header size
    File[88] = 0x0B;      // PE32
    File[89] = 0x01;
    File[88 + 92] = 16;  // directories
    const char Data[] = "MAINMOVIE";
    File.insert(File.end(), Data, Data + 9);
    auto Entry = EncodeEntry({"MAINMOVIE.SWF", 256, 9});
    File.insert(File.end(), Entry.begin(), Entry.end());
    auto Footer = EncodeFooter(1, 256);
    File.insert(File.end(), Footer.begin(), Footer.end());
    File.resize(File.size() + 5, 0);
    const size_t Table = File.size();
    File.resize(Table + 24, 0x30);
    Put32(File, 88 + 96 + 32, static_cast<uint32_t>(Table));
    Put32(File, 88 + 96 + 36, 24);
    FILE* Out = std::fopen(argv[1], "wb");
    if (Out == nullptr) return 1;
    const bool Ok = std::fwrite(File.data(), 1, File.size(), Out) == File.size();
    return std::fclose(Out) == 0 && Ok ? 0 : 1;
}
