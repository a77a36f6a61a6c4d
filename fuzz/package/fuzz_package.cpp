// Fuzzes the package's read sequence (the one the player and tessaly-pack run) with whole files.
#include <cstddef>
#include <cstdint>
#include <span>

#include "package/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tessaly::package;
    const ReadAtFunction Read = ReadFromMemory(std::span<const uint8_t>(Data, Size));
    const uint64_t End = LocatePackageEnd(Size, Read);
    // The package ends at the file's end, or before a table that ends the file.
    if (End > Size || (End != Size && End + 8 > Size)) __builtin_trap();
    Package Parsed;
    if (ReadPackage(Size, Read, &Parsed) == Status::Ok) {
        if (Parsed.End != End ||
            Parsed.DirectoryOffset + uint64_t{Parsed.Tail.Count} * kEntrySize + kFooterSize != End) {
            __builtin_trap();
        }
        for (const auto& Item : Parsed.Entries) {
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
