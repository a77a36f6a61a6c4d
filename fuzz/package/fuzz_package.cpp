// Fuzzes the package footer and directory parser with whole files.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "package/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tessaly::package;
    std::span<const uint8_t> file(Data, Size);
    Footer footer;
    std::vector<Entry> entries;
    const uint64_t end = LocatePackageEnd(Size, [&](uint64_t Offset, std::span<uint8_t> Out) {
        if (Offset > Size || Out.size() > Size - Offset) return false;
        std::memcpy(Out.data(), Data + Offset, Out.size());
        return true;
    });
    // The package ends at the file's end, or before a table that ends the file.
    if (end > Size || (end != Size && end + 8 > Size)) __builtin_trap();
    if (ParsePackage(file, &footer, &entries) == Status::Ok) {
        for (const auto& entry : entries) {
            if (entry.Name.size() > kMaxNameLength) __builtin_trap();
            auto encoded = EncodeEntry(entry);
            std::vector<Entry> again;
            if (!ParseDirectory(encoded, 1, &again) || again[0].Name != entry.Name) __builtin_trap();
        }
    }
    if (Size >= 12) {
        uint64_t fileSize = 0;
        uint32_t count = 0;
        for (int i = 0; i < 8; ++i) fileSize |= uint64_t{Data[i]} << (8 * i);
        for (int i = 0; i < 4; ++i) count |= uint32_t{Data[8 + i]} << (8 * i);
        uint64_t offset = 0;
        if (LocateDirectory(fileSize, count, &offset) &&
            offset + uint64_t{count} * kEntrySize + kFooterSize != fileSize) {
            __builtin_trap();
        }
    }
    return 0;
}
