// The tag reading that the movie reader (movie_reader.cpp) builds on: a tag's
// header, and one tag of the movie's own timeline read into the movie. Kept
// inside src/swf.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "swf/reader.h"
#include "swf/swf.h"

namespace tessaly::swf {

struct TagHeader {
    uint16_t Code = 0;
    uint32_t Length = 0;
};

// The next tag's header, or nothing when the bytes end inside it.
std::optional<TagHeader> NextTag(Reader& R);

// What reading the movie's timeline carries from one tag to the next.
struct TimelineState {
    Frame Current;             // the frame whose ShowFrame has not come yet
    uint64_t BitmapBytes = 0;  // the pixels the movie's bitmaps hold so far
};

// Reads one whole tag of the movie's timeline (the End tag excepted) into M;
// a character keeps its first definition, so what was read stays valid as
// the movie grows. Throws ParseError for a tag that cannot be read.
void ReadMovieTag(uint16_t Code, std::span<const uint8_t> Body, TimelineState& State, Movie& M);

}  // namespace tessaly::swf
