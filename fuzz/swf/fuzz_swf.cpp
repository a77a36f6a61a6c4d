// Feeds arbitrary bytes to the SWF reader, whole and as a download prefix,
// and to the action reader on its own.
#include <cstddef>
#include <cstdint>
#include <span>

#include "swf/swf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::span<const uint8_t> Bytes(Data, Size);
    tessaly::swf::ReadMovie(Bytes);
    tessaly::swf::ReadMovie(Bytes, true);
    tessaly::swf::ReadMovie(Bytes.first(Size / 2));
    tessaly::swf::ReadScript(Bytes);
    return 0;
}
