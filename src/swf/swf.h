// SWF movies: the portable reader of FWS and CWS files (header, the tags that
// miniflash draws and runs) and the geometry it draws; no Windows here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::swf {

struct Rgba {
    uint8_t R = 0, G = 0, B = 0, A = 255;
    bool operator==(const Rgba&) const = default;
};

// Coordinates are in twips (1/20 pixel), as in the file.
struct Rect {
    int32_t XMin = 0, XMax = 0, YMin = 0, YMax = 0;
    bool operator==(const Rect&) const = default;
};

struct Point {
    double X = 0, Y = 0;
};

// x' = ScaleX*x + Skew1*y + TranslateX; y' = Skew0*x + ScaleY*y + TranslateY.
struct Matrix {
    double ScaleX = 1, ScaleY = 1, Skew0 = 0, Skew1 = 0;
    int32_t TranslateX = 0, TranslateY = 0;
    Point Apply(Point P) const {
        return {ScaleX * P.X + Skew1 * P.Y + TranslateX, Skew0 * P.X + ScaleY * P.Y + TranslateY};
    }
};

// One fill style's area: closed contours of flattened edges (curves become lines).
struct FillRegion {
    Rgba Color;
    bool Solid = true;  // false for gradients and bitmaps, drawn in Color (their first colour)
    std::vector<std::vector<Point>> Contours;
};

// One line style's strokes: open polylines.
struct StrokeSet {
    uint16_t Width = 20;  // twips
    Rgba Color;
    std::vector<std::vector<Point>> Polylines;
};

struct Shape {
    uint16_t Id = 0;
    Rect Bounds;
    std::vector<FillRegion> Fills;
    std::vector<StrokeSet> Strokes;
};

// A change of the display list, in file order within a frame.
struct DisplayOp {
    enum class Kind { Place, Remove } Type = Kind::Place;
    uint16_t Depth = 0;
    bool Move = false;  // PlaceObject2 modifies the object already at Depth
    std::optional<uint16_t> CharacterId;
    std::optional<Matrix> Transform;
};

// The AVM1 actions that miniflash runs; others are skipped.
struct Action {
    enum class Kind { Stop, Play, NextFrame, PrevFrame, GotoFrame, GetUrl } Type = Kind::Stop;
    uint32_t Frame = 0;  // GotoFrame, counted from 0
    std::string Url;     // GetUrl
    std::string Target;  // GetUrl
};

struct Frame {
    std::vector<DisplayOp> Ops;
    std::vector<Action> Actions;
    std::string Label;
};

struct Header {
    bool Compressed = false;
    uint8_t Version = 0;
    uint32_t FileLength = 0;  // of the uncompressed movie, header included
    Rect FrameSize;
    double FrameRate = 0;  // frames per second
    uint16_t FrameCount = 0;
};

enum class Status {
    Complete,  // the whole movie was read
    Partial,   // more bytes are needed; the frames read so far are usable
    Invalid,   // not a movie, or a tag that cannot be read
};

struct Movie {
    Status State = Status::Partial;
    std::string Error;  // why the movie is Invalid
    Header Head;
    std::optional<Rgba> Background;
    std::map<uint16_t, Shape> Shapes;
    std::vector<Frame> Frames;  // complete frames only (each ended by ShowFrame)
    uint32_t TagCount = 0;
    uint32_t SkippedTags = 0;  // tags not drawn or run (ActionScript 3, fonts, sounds, ...)
};

// Limits that keep hostile files small.
constexpr uint32_t kMaxMovieBytes = 64u << 20;
constexpr size_t kMaxEdgesPerShape = 200000;

// Reads as much of a movie as Bytes holds. Bytes may be a prefix of the file
// (a download in progress): the result is then Partial with the complete
// frames so far. A compressed body is inflated as far as the prefix allows.
Movie ReadMovie(std::span<const uint8_t> Bytes);

// The uncompressed form of Bytes (the header rewritten to "FWS"), as far as
// Bytes allows; empty when Bytes does not start with a movie signature.
std::vector<uint8_t> Uncompress(std::span<const uint8_t> Bytes, bool* Complete = nullptr);

// The FNV-1a hash of the bytes, the one miniflash's trace and tests print.
uint32_t Fnv1a(std::span<const uint8_t> Bytes);
std::string HashText(std::span<const uint8_t> Bytes);  // eight lower-case hex digits

}  // namespace tessaly::swf
