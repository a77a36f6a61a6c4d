// Fuzzes the package footer and directory parser with whole files.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "package/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tessaly::package;
    std::span<const uint8_t> File(Data, Size);
    Footer Parsed;
    std::vector<Entry> Entries;
    const uint64_t End = LocatePackageEnd(Size, [&](uint64_t Offset, std::span<uint8_t> Out) {
        if (Offset > Size || Out.size() > Size - Offset) return false;
        std::memcpy(Out.data(), Data + Offset, Out.size());
        return true;
    });
    // The package ends at the file's end, or before a table that ends the file.
    if (End > Size || (End != Size && End + 8 > Size)) __builtin_trap();
    if (ParsePackage(File, &Parsed, &Entries) == Status::Ok) {
        for (const auto& Item : Entries) {
            if (Item.Name.size() > kMaxNameLength) __builtin_trap();
            auto Encoded = EncodeEntry(Item);
            std::vector<Entry> Again;
            if (!ParseDirectory(Encoded, 1, &Again) || Again[0].Name != Item.Name) __builtin_trap();
        }
    }
    if (Size >= 12) {
        uint64_t FileSize = 0;
        uint32_t Count = 0;
        for (int I = 0; I < 8; ++I) FileSize |= uint64_t{Data[I]} << (8 * I);
        for (int I = 0; I < 4; ++I) Count |= uint32_t{Data[8 + I]} << (8 * I);
        uint64_t Offset = 0;
        if (LocateDirectory(FileSize, Count, &Offset) &&
            Offset + uint64_t{Count} * kEntrySize + kFooterSize != FileSize) {
            __builtin_trap();
        }
    }
    return 0;
}
