// The scan of a movie for the names it asks for, over arbitrary bytes, and
// the resolution of every string it finds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "references.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tessaly::pack;
    const MovieStrings Strings = ScanMovie(std::span<const uint8_t>(Data, Size));
    for (const auto& Address : Strings.Addresses) {
        if (auto Name = PackageNameOf(Address, true)) HasQueryOrFragment(*Name);
    }
    for (const auto& Text : Strings.Strings) {
        if (auto Name = PackageNameOf(Text, false)) HasQueryOrFragment(*Name);
    }
    return 0;
}
