// Feeds arbitrary text to the external-call request reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "swf/invoke.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    tessaly::swf::ParseInvoke(std::string_view(reinterpret_cast<const char*>(Data), Size));
    return 0;
}
