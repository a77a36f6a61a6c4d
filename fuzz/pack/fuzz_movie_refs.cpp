// The scan of a movie for the names it asks for, over arbitrary bytes, and
// the resolution of every string it finds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "references.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tessaly::pack;
    const MovieStrings strings = ScanMovie(std::span<const uint8_t>(Data, Size));
    for (const auto& address : strings.Addresses) {
        if (auto name = PackageNameOf(address, true)) HasQueryOrFragment(*name);
    }
    for (const auto& text : strings.Strings) {
        if (auto name = PackageNameOf(text, false)) HasQueryOrFragment(*name);
    }
    return 0;
}
