// Writes a small, complete x86 PE image (headers, two sections, exports,
// imports by name and by ordinal, a version resource, relocations) as the
// fuzz target's seed, so that no binary file is kept with the sources.
//   make_seed <output file>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

class Image {
  public:
    explicit Image(size_t Size) : bytes_(Size, 0) {}
    void U16(size_t At, uint16_t V) { std::memcpy(&bytes_[At], &V, 2); }
    void U32(size_t At, uint32_t V) { std::memcpy(&bytes_[At], &V, 4); }
    void Text(size_t At, const char* S) { std::memcpy(&bytes_[At], S, std::strlen(S) + 1); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// File layout: headers in 0x200 bytes, .data (RVA 0x1000) at 0x200, .reloc (RVA 0x2000) at 0x800.
constexpr uint32_t kData = 0x200, kDataRva = 0x1000, kReloc = 0x800, kRelocRva = 0x2000;
constexpr uint32_t At(uint32_t Rva) { return Rva >= kRelocRva ? kReloc + (Rva - kRelocRva) : kData + (Rva - kDataRva); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Image pe(0xA00);
    pe.Text(0, "MZ");
    pe.U32(0x3C, 0x40);
    pe.Text(0x40, "PE");
    pe.U16(0x44, 0x014C);  // machine
    pe.U16(0x46, 2);       // sections
    pe.U16(0x54, 0xE0);    // optional header size
    const size_t opt = 0x58;
    pe.U16(opt, 0x010B);
    pe.U32(opt + 28, 0x10000000);  // ImageBase
    pe.U32(opt + 56, 0x3000);      // SizeOfImage
    pe.U32(opt + 60, 0x200);       // SizeOfHeaders
    pe.U32(opt + 92, 16);
    const uint32_t directories[][2] = {{0x1000, 0x60}, {0x1100, 0x28}, {0x1200, 0x100}, {0, 0}, {0, 0}, {0x2000, 0x0C}};
    for (uint32_t i = 0; i < 6; ++i) {
        pe.U32(opt + 96 + 8 * i, directories[i][0]);
        pe.U32(opt + 100 + 8 * i, directories[i][1]);
    }
    const size_t sections = opt + 0xE0;
    pe.Text(sections, ".data");
    pe.U32(sections + 8, 0x600);
    pe.U32(sections + 12, kDataRva);
    pe.U32(sections + 16, 0x600);
    pe.U32(sections + 20, kData);
    pe.Text(sections + 40, ".reloc");
    pe.U32(sections + 48, 0x0C);
    pe.U32(sections + 52, kRelocRva);
    pe.U32(sections + 56, 0x200);
    pe.U32(sections + 60, kReloc);

    // Exports: one name, "DllGetClassObject", for the function at 0x1010.
    pe.U32(At(0x1000) + 24, 1);
    pe.U32(At(0x1000) + 28, 0x1040);
    pe.U32(At(0x1000) + 32, 0x1044);
    pe.U32(At(0x1000) + 36, 0x1048);
    pe.U32(At(0x1040), 0x1010);
    pe.U32(At(0x1044), 0x1050);
    pe.Text(At(0x1050), "DllGetClassObject");

    // Imports: kernel32.dll, Sleep by name and ordinal 5.
    pe.U32(At(0x1100), 0x1140);
    pe.U32(At(0x1100) + 12, 0x1180);
    pe.U32(At(0x1100) + 16, 0x1160);
    for (uint32_t table : {0x1140u, 0x1160u}) {
        pe.U32(At(table), 0x11A0);
        pe.U32(At(table) + 4, 0x80000005);
    }
    pe.Text(At(0x1180), "kernel32.dll");
    pe.Text(At(0x11A0) + 2, "Sleep");

    // Resources: type 16, identifier 1, language 0 -> the version block at 0x1400.
    const uint32_t root = 0x1200;
    const uint32_t levels[] = {0, 0x18, 0x30};
    const uint32_t ids[] = {16, 1, 0};
    for (int level = 0; level < 3; ++level) {
        uint32_t dir = At(root + levels[level]);
        pe.U16(dir + 14, 1);
        pe.U32(dir + 16, ids[level]);
        pe.U32(dir + 20, level < 2 ? (0x80000000u | levels[level + 1]) : 0x48);
    }
    pe.U32(At(root + 0x48), 0x1400);
    pe.U32(At(root + 0x48) + 4, 0x5C);
    pe.U32(At(0x1400) + 40, 0xFEEF04BD);
    pe.U32(At(0x1400) + 40 + 16, 0x000A0001);
    pe.U32(At(0x1400) + 40 + 20, 0x0034000E);

    // Relocations: one block for page 0x1000, a HIGHLOW entry and padding.
    pe.U32(At(0x2000), 0x1000);
    pe.U32(At(0x2000) + 4, 0x0C);
    pe.U16(At(0x2000) + 8, 0x3010);

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    bool written = std::fwrite(pe.Bytes().data(), 1, pe.Bytes().size(), out) == pe.Bytes().size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
