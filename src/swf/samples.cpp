#include "swf/samples.h"

#include <algorithm>
#include <cctype>

#include "base/little_endian.h"
#include "swf/tags.h"

namespace tessaly::swf {
namespace {

constexpr int32_t kCell = 128;  // font units per square: seven squares above the baseline
constexpr int kColumns = 5, kRows = 7;
constexpr int32_t kAdvance = 6 * kCell;

struct BlockGlyph {
    char Code;
    const char* Rows[kRows];
};

// One square per '#', rows from the top.
const BlockGlyph kGlyphs[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {'/', {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."}},
    {'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
    {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
    {'|', {"..#..", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}},
    {'\'', {"..#..", "..#..", ".....", ".....", ".....", ".....", "....."}},
};

size_t GlyphIndex(char C) {
    char Upper = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    for (size_t I = 0; I < std::size(kGlyphs); ++I)
        if (kGlyphs[I].Code == Upper) return I;
    return std::find_if(std::begin(kGlyphs), std::end(kGlyphs), [](const BlockGlyph& G) { return G.Code == '?'; }) -
           std::begin(kGlyphs);
}

// The em height of a run whose capitals are Height twips tall.
uint16_t EmHeight(uint16_t Height) { return static_cast<uint16_t>(Height * 1024 / (kRows * kCell)); }

std::vector<uint8_t> TwoFrames(bool Compressed) {
    MovieWriter W(200, 150, 12);
    W.SetBackground({250, 250, 240, 255});
    uint16_t Box = W.DefineRectangle(20, 20, 100, 60, {30, 90, 200, 255});
    W.Place(Box, 1);
    W.ShowFrame();
    W.MoveTo(1, Matrix{1, 1, 0, 0, 400, 200});
    W.Stop();
    W.ShowFrame();
    return W.Finish(Compressed);
}

// The header's file length, bytes 4 to 7.
void SetLength(std::vector<uint8_t>& Bytes, uint32_t Length) {
    if (Bytes.size() >= 8) StoreLE32(Bytes.data() + 4, Length);
}

}  // namespace

FontDesign BlockFont() {
    FontDesign F;
    F.Name = "Tessaly Blocks";
    F.Ascent = kRows * kCell;
    F.Descent = 128;
    for (const BlockGlyph& G : kGlyphs) {
        GlyphDesign Glyph;
        Glyph.Code = static_cast<uint8_t>(G.Code);
        Glyph.Advance = kAdvance;
        // Each row's runs of squares become one rectangle.
        for (int Row = 0; Row < kRows; ++Row) {
            for (int Column = 0; Column < kColumns;) {
                if (G.Rows[Row][Column] != '#') {
                    ++Column;
                    continue;
                }
                int End = Column;
                while (End < kColumns && G.Rows[Row][End] == '#') ++End;
                int32_t L = Column * kCell, R = End * kCell, T = (Row - kRows) * kCell, B = T + kCell;
                Glyph.Path.push_back({PathCommand::Kind::MoveTo, L, T});
                Glyph.Path.push_back({PathCommand::Kind::LineTo, R, T});
                Glyph.Path.push_back({PathCommand::Kind::LineTo, R, B});
                Glyph.Path.push_back({PathCommand::Kind::LineTo, L, B});
                Glyph.Path.push_back({PathCommand::Kind::LineTo, L, T});
                Column = End;
            }
        }
        F.Glyphs.push_back(std::move(Glyph));
    }
    return F;
}

TextRun BlockLine(uint16_t FontId, const std::string& Text, int32_t X, int32_t Y, uint16_t Height, Rgba Color) {
    TextRun Run;
    Run.FontId = FontId;
    Run.Height = EmHeight(Height);
    Run.Color = Color;
    Run.X = X;
    Run.Y = Y + Height;  // the baseline
    int32_t Advance = static_cast<int32_t>(int64_t{Run.Height} * kAdvance / 1024);
    for (char C : Text) Run.Glyphs.emplace_back(static_cast<uint32_t>(GlyphIndex(C)), Advance);
    return Run;
}

int32_t BlockLineWidth(const std::string& Text, uint16_t Height) {
    return static_cast<int32_t>(Text.size()) * static_cast<int32_t>(int64_t{EmHeight(Height)} * kAdvance / 1024);
}

std::vector<DamagedMovie> DamagedMovies() {
    auto Plain = TwoFrames(false), Packed = TwoFrames(true);
    std::vector<DamagedMovie> Out;
    auto Cut = [](std::vector<uint8_t> Bytes, size_t Length) {
        Bytes.resize(Length);
        return Bytes;
    };
    Out.push_back({"plain-cut-in-header", Cut(Plain, 5), "cut short inside its header"});
    Out.push_back({"plain-cut-in-a-tag", Cut(Plain, Plain.size() / 2), "cut short"});
    Out.push_back({"plain-cut-before-end", Cut(Plain, Plain.size() - 2), "cut short"});
    Out.push_back({"compressed-cut-in-body", Cut(Packed, Packed.size() * 3 / 5), "cut short"});
    Out.push_back({"compressed-cut-before-checksum", Cut(Packed, Packed.size() - 4), "before its checksum"});
    auto BadHeader = Packed;
    BadHeader[8] = 0x00;  // the zlib header's method and window
    Out.push_back({"compressed-bad-zlib-header", BadHeader, "compressed body is damaged"});
    auto BadBlock = Packed;
    BadBlock[10] = 0x07;  // the first deflate block: a final block of the reserved type
    Out.push_back({"compressed-bad-block", BadBlock, "compressed body is damaged"});
    auto BadMiddle = Packed;
    for (size_t I = BadMiddle.size() / 2; I < BadMiddle.size() / 2 + 6; ++I) BadMiddle[I] ^= 0x5A;
    Out.push_back({"compressed-corrupt-middle", BadMiddle, ""});
    auto BadSum = Packed;
    if (!BadSum.empty()) BadSum[BadSum.size() - 1] ^= 0xFF;
    Out.push_back({"compressed-wrong-checksum", BadSum, "checksum is wrong"});
    auto ShortPlain = Plain;
    SetLength(ShortPlain, static_cast<uint32_t>(Plain.size() - 2));
    Out.push_back({"plain-length-too-short", ShortPlain, "without its End tag"});
    auto ShortPacked = Packed;
    SetLength(ShortPacked, static_cast<uint32_t>(Plain.size() - 2));
    Out.push_back({"compressed-length-too-short", ShortPacked, "holds more than"});
    auto LongPlain = Plain;
    SetLength(LongPlain, static_cast<uint32_t>(Plain.size() + 100));
    Out.push_back({"plain-length-too-long", LongPlain, "cut short"});
    auto LongPacked = Packed;
    SetLength(LongPacked, static_cast<uint32_t>(Plain.size() + 100));
    Out.push_back({"compressed-length-too-long", LongPacked, "ends after"});
    auto Huge = Plain;
    SetLength(Huge, kMaxMovieBytes + 1);
    Out.push_back({"length-beyond-the-limit", Huge, "movie larger than"});
    MovieWriter NoFrame(100, 100, 12);
    NoFrame.SetBackground({1, 2, 3, 255});
    Out.push_back({"no-frame", NoFrame.Finish(true), "no complete frame"});
    Out.push_back({"not-a-movie", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "not a Flash movie"});
    Out.push_back({"empty", {}, "empty"});
    return Out;
}

std::vector<uint8_t> ActionScript3Movie() {
    MovieWriter W(200, 200, 24, 10);
    W.RawTag(kTagFileAttributes, {0x08, 0, 0, 0});
    W.SetBackground({0, 160, 80, 255});
    // DoABC: flags, a name, then a few bytes standing in for the byte code.
    W.RawTag(kTagDoAbc, {1, 0, 0, 0, 'f', 'r', 'a', 'm', 'e', '1', 0, 0x10, 0x00, 0x2E, 0x00});
    W.RawTag(kTagSymbolClass, {1, 0, 0, 0, 'M', 'a', 'i', 'n', 0});
    uint16_t Square = W.DefineRectangle(40, 40, 80, 80, {220, 20, 20, 255});
    W.Place(Square, 1);
    W.ShowFrame();
    return W.Finish(true);
}

}  // namespace tessaly::swf
