// Little-endian integers in bytes from outside (package, PE image, SWF): the one
// reader that the portable cores share. Portable; callers check the range first.
#pragma once

#include <cstdint>

namespace tessaly {

inline uint16_t LoadLE16(const uint8_t* Bytes) { return static_cast<uint16_t>(Bytes[0] | (Bytes[1] << 8)); }

inline uint32_t LoadLE32(const uint8_t* Bytes) {
    return static_cast<uint32_t>(Bytes[0]) | (static_cast<uint32_t>(Bytes[1]) << 8) |
           (static_cast<uint32_t>(Bytes[2]) << 16) | (static_cast<uint32_t>(Bytes[3]) << 24);
}

inline void StoreLE16(uint8_t* Bytes, uint16_t Value) {
    Bytes[0] = static_cast<uint8_t>(Value);
    Bytes[1] = static_cast<uint8_t>(Value >> 8);
}

inline void StoreLE32(uint8_t* Bytes, uint32_t Value) {
    for (int I = 0; I < 4; ++I) Bytes[I] = static_cast<uint8_t>(Value >> (8 * I));
}

}  // namespace tessaly
