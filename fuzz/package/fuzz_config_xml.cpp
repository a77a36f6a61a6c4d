// Fuzzes the configuration document checker of tessaly-pack.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    tessaly::pack::XmlRoot Root;
    std::string Error;
    if (tessaly::pack::ParseXmlRoot(std::span<const uint8_t>(Data, Size), &Root, &Error)) {
        // A parse that succeeds must leave a root element name; an empty name traps, so the fuzzer
        // reports the input.
        if (Root.Name.empty()) __builtin_trap();
    } else if (Error.empty()) {
        // A parse that fails must say why, so an empty error also traps.
        __builtin_trap();
    }
    return 0;
}
