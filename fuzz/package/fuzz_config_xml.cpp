// Fuzzes the configuration document checker of tessaly-pack.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    tessaly::pack::XmlRoot root;
    std::string error;
    if (tessaly::pack::ParseXmlRoot(std::span<const uint8_t>(Data, Size), &root, &error)) {
        if (root.Name.empty()) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
