// JPEG frame headers: the size of the image a JPEG holds, read from its
// start-of-frame marker before anything is decoded (portable).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tessaly::swf {

struct JpegSize {
    uint32_t Width = 0, Height = 0;
    bool operator==(const JpegSize&) const = default;
};

// The width and height of the first frame header of Jpeg (from its start-of-
// image marker; an end-and-start pair between tables and image is passed
// over); none when no frame header comes before the first scan or the end of
// the bytes, or when it gives no height or no width.
std::optional<JpegSize> JpegFrameSize(std::span<const uint8_t> Jpeg);

}  // namespace tessaly::swf
