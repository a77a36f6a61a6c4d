#include "jpeg.h"

namespace tessaly::swf {
namespace {

// Marker codes (the byte after 0xFF).
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kTemporary = 0x01;  // TEM: no length follows

// Markers without a length: start and end of image, TEM and the restarts.
bool StandsAlone(uint8_t Code) {
    return Code == kStartOfImage || Code == kEndOfImage || Code == kTemporary || (Code >= 0xD0 && Code <= 0xD7);
}

// SOF0 to SOF15 but for DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool StartsFrame(uint8_t Code) { return Code >= 0xC0 && Code <= 0xCF && Code != 0xC4 && Code != 0xC8 && Code != 0xCC; }

uint32_t Big16(std::span<const uint8_t> Bytes, size_t At) { return uint32_t{Bytes[At]} << 8 | Bytes[At + 1]; }

}  // namespace

std::optional<JpegSize> JpegFrameSize(std::span<const uint8_t> Jpeg) {
    if (Jpeg.size() < 2 || Jpeg[0] != 0xFF || Jpeg[1] != kStartOfImage) return std::nullopt;
    size_t At = 2;
    while (At < Jpeg.size()) {
        if (Jpeg[At] != 0xFF) return std::nullopt;
        // Fill bytes: any number of 0xFF before the code.
        while (At < Jpeg.size() && Jpeg[At] == 0xFF) ++At;
        if (At >= Jpeg.size()) return std::nullopt;
        const uint8_t Code = Jpeg[At++];
        if (StandsAlone(Code)) continue;
        if (Code == kStartOfScan || Jpeg.size() - At < 2) return std::nullopt;
        const uint32_t Length = Big16(Jpeg, At);  // counts itself, not the marker
        if (Length < 2 || Jpeg.size() - At < Length) return std::nullopt;
        if (StartsFrame(Code)) {
            // Precision, height, width, then the components.
            if (Length < 7) return std::nullopt;
            JpegSize Size{Big16(Jpeg, At + 5), Big16(Jpeg, At + 3)};
            if (Size.Width == 0 || Size.Height == 0) return std::nullopt;
            return Size;
        }
        At += Length;
    }
    return std::nullopt;
}

}  // namespace tessaly::swf
