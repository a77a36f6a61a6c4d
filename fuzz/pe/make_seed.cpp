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
    Image Pe(0xA00);
    Pe.Text(0, "MZ");
    Pe.U32(0x3C, 0x40);
    Pe.Text(0x40, "PE");
    Pe.U16(0x44, 0x014C);  // machine
    Pe.U16(0x46, 2);       // sections
    Pe.U16(0x54, 0xE0);    // optional header size
    const size_t Opt = 0x58;
    Pe.U16(Opt, 0x010B);
    Pe.U32(Opt + 28, 0x10000000);  // ImageBase
    Pe.U32(Opt + 56, 0x3000);      // SizeOfImage
    Pe.U32(Opt + 60, 0x200);       // SizeOfHeaders
    Pe.U32(Opt + 92, 16);
    const uint32_t Directories[][2] = {{0x1000, 0x60}, {0x1100, 0x28}, {0x1200, 0x100}, {0, 0}, {0, 0}, {0x2000, 0x0C}};
    for (uint32_t I = 0; I < 6; ++I) {
        Pe.U32(Opt + 96 + 8 * I, Directories[I][0]);
        Pe.U32(Opt + 100 + 8 * I, Directories[I][1]);
    }
    const size_t Sections = Opt + 0xE0;
    Pe.Text(Sections, ".data");
    Pe.U32(Sections + 8, 0x600);
    Pe.U32(Sections + 12, kDataRva);
    Pe.U32(Sections + 16, 0x600);
    Pe.U32(Sections + 20, kData);
    Pe.Text(Sections + 40, ".reloc");
    Pe.U32(Sections + 48, 0x0C);
    Pe.U32(Sections + 52, kRelocRva);
    Pe.U32(Sections + 56, 0x200);
    Pe.U32(Sections + 60, kReloc);

    // Exports: one name, "DllGetClassObject", for the function at 0x1010.
    Pe.U32(At(0x1000) + 24, 1);
    Pe.U32(At(0x1000) + 28, 0x1040);
    Pe.U32(At(0x1000) + 32, 0x1044);
    Pe.U32(At(0x1000) + 36, 0x1048);
    Pe.U32(At(0x1040), 0x1010);
    Pe.U32(At(0x1044), 0x1050);
    Pe.Text(At(0x1050), "DllGetClassObject");

    // Imports: kernel32.dll, Sleep by name and ordinal 5.
    Pe.U32(At(0x1100), 0x1140);
    Pe.U32(At(0x1100) + 12, 0x1180);
    Pe.U32(At(0x1100) + 16, 0x1160);
    for (uint32_t Table : {0x1140u, 0x1160u}) {
        Pe.U32(At(Table), 0x11A0);
        Pe.U32(At(Table) + 4, 0x80000005);
    }
    Pe.Text(At(0x1180), "kernel32.dll");
    Pe.Text(At(0x11A0) + 2, "Sleep");

    // Resources: type 16, identifier 1, language 0 -> the version block at 0x1400.
    const uint32_t Root = 0x1200;
    const uint32_t Levels[] = {0, 0x18, 0x30};
    const uint32_t Ids[] = {16, 1, 0};
    for (int Level = 0; Level < 3; ++Level) {
        uint32_t Dir = At(Root + Levels[Level]);
        Pe.U16(Dir + 14, 1);
        Pe.U32(Dir + 16, Ids[Level]);
        Pe.U32(Dir + 20, Level < 2 ? (0x80000000u | Levels[Level + 1]) : 0x48);
    }
    Pe.U32(At(Root + 0x48), 0x1400);
    Pe.U32(At(Root + 0x48) + 4, 0x5C);
    Pe.U32(At(0x1400) + 40, 0xFEEF04BD);
    Pe.U32(At(0x1400) + 40 + 16, 0x000A0001);
    Pe.U32(At(0x1400) + 40 + 20, 0x0034000E);

    // Relocations: one block for page 0x1000, a HIGHLOW entry and padding.
    Pe.U32(At(0x2000), 0x1000);
    Pe.U32(At(0x2000) + 4, 0x0C);
    Pe.U16(At(0x2000) + 8, 0x3010);

    std::FILE* Out = std::fopen(argv[1], "wb");
    if (Out == nullptr) return 1;
    bool Written = std::fwrite(Pe.Bytes().data(), 1, Pe.Bytes().size(), Out) == Pe.Bytes().size();
    return std::fclose(Out) == 0 && Written ? 0 : 1;
}
