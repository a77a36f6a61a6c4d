#include "swf/swf.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "base/checked.h"
#include "base/little_endian.h"

namespace tessaly::swf {
namespace {

enum TagCode : uint16_t {
    kEnd = 0,
    kShowFrame = 1,
    kDefineShape = 2,
    kPlaceObject = 4,
    kRemoveObject = 5,
    kSetBackgroundColor = 9,
    kDoAction = 12,
    kDefineShape2 = 22,
    kPlaceObject2 = 26,
    kRemoveObject2 = 28,
    kDefineShape3 = 32,
    kFrameLabel = 43,
};

struct ParseError {
    std::string Message;
};

// Reads bytes and bit fields from a span; every read is checked and a read
// past the end throws ParseError.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> Bytes) : bytes_(Bytes) {}

    size_t Position() const { return pos_; }
    size_t Remaining() const { return bytes_.size() - pos_; }
    bool AtEnd() const { return pos_ >= bytes_.size(); }

    uint8_t U8() {
        Align();
        Need(1);
        return bytes_[pos_++];
    }
    uint16_t U16() {
        uint16_t Low = U8();
        return static_cast<uint16_t>(Low | (U8() << 8));
    }
    uint32_t U32() {
        uint32_t Low = U16();
        return Low | (static_cast<uint32_t>(U16()) << 16);
    }
    std::span<const uint8_t> Bytes(size_t Count) {
        Align();
        Need(Count);
        auto Result = bytes_.subspan(pos_, Count);
        pos_ += Count;
        return Result;
    }
    void Skip(size_t Count) { Bytes(Count); }
    std::string String() {  // NUL-terminated
        Align();
        std::string Text;
        for (;;) {
            uint8_t C = U8();
            if (C == 0) return Text;
            Text.push_back(static_cast<char>(C));
        }
    }
    Rgba Rgb() {
        Rgba C;
        C.R = U8();
        C.G = U8();
        C.B = U8();
        return C;
    }
    Rgba RgbaColor() {
        Rgba C = Rgb();
        C.A = U8();
        return C;
    }

    uint32_t UBits(unsigned Count) {
        if (Count > 32) throw ParseError{"bit field wider than 32 bits"};
        uint32_t Value = 0;
        for (unsigned I = 0; I < Count; ++I) {
            if (bit_ == 0) {
                Need(1);
                current_ = bytes_[pos_++];
                bit_ = 8;
            }
            --bit_;
            Value = (Value << 1) | ((current_ >> bit_) & 1u);
        }
        return Value;
    }
    int32_t SBits(unsigned Count) {
        uint32_t Value = UBits(Count);
        if (Count > 0 && Count < 32 && (Value & (1u << (Count - 1)))) Value |= ~0u << Count;
        return static_cast<int32_t>(Value);
    }
    void Align() { bit_ = 0; }

    Rect ReadRect() {
        Align();
        unsigned Bits = UBits(5);
        Rect R;
        R.XMin = SBits(Bits);
        R.XMax = SBits(Bits);
        R.YMin = SBits(Bits);
        R.YMax = SBits(Bits);
        Align();
        return R;
    }
    Matrix ReadMatrix() {
        Align();
        Matrix M;
        if (UBits(1)) {
            unsigned Bits = UBits(5);
            M.ScaleX = SBits(Bits) / 65536.0;
            M.ScaleY = SBits(Bits) / 65536.0;
        }
        if (UBits(1)) {
            unsigned Bits = UBits(5);
            M.Skew0 = SBits(Bits) / 65536.0;
            M.Skew1 = SBits(Bits) / 65536.0;
        }
        unsigned Bits = UBits(5);
        M.TranslateX = SBits(Bits);
        M.TranslateY = SBits(Bits);
        Align();
        return M;
    }

  private:
    void Need(size_t Count) const {
        if (Count > bytes_.size() - pos_) throw ParseError{"unexpected end of data"};
    }
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    uint8_t current_ = 0;
    unsigned bit_ = 0;
};

// Geometry of one shape while its records are read.
struct Edge {
    uint32_t Fill0 = 0, Fill1 = 0, Line = 0;  // global style numbers, 0 = none
    std::vector<Point> Points;                // at least two; the ends lie on whole twips
};

struct StyleTables {
    std::vector<FillRegion> Fills;  // global, in the order the arrays appear
    std::vector<StrokeSet> Lines;
};

void SkipGradient(Reader& R, bool Alpha, bool Focal, Rgba* FirstColor) {
    R.Align();
    R.UBits(4);  // spread and interpolation modes
    unsigned Count = R.UBits(4);
    for (unsigned I = 0; I < Count; ++I) {
        R.U8();
        Rgba C = Alpha ? R.RgbaColor() : R.Rgb();
        if (I == 0) *FirstColor = C;
    }
    if (Focal) R.U16();
}

void ReadFillStyles(Reader& R, int ShapeVersion, StyleTables& Tables) {
    uint32_t Count = R.U8();
    if (Count == 0xFF && ShapeVersion >= 2) Count = R.U16();
    bool Alpha = ShapeVersion >= 3;
    for (uint32_t I = 0; I < Count; ++I) {
        FillRegion Fill;
        uint8_t Type = R.U8();
        if (Type == 0x00) {
            Fill.Color = Alpha ? R.RgbaColor() : R.Rgb();
        } else if (Type == 0x10 || Type == 0x12 || Type == 0x13) {
            R.ReadMatrix();
            SkipGradient(R, Alpha, Type == 0x13, &Fill.Color);
            Fill.Solid = false;
        } else if (Type >= 0x40 && Type <= 0x43) {
            R.U16();
            R.ReadMatrix();
            Fill.Solid = false;
            Fill.Color = {128, 128, 128, 255};
        } else {
            throw ParseError{"unknown fill style type"};
        }
        Tables.Fills.push_back(std::move(Fill));
    }
}

void ReadLineStyles(Reader& R, int ShapeVersion, StyleTables& Tables) {
    uint32_t Count = R.U8();
    if (Count == 0xFF && ShapeVersion >= 2) Count = R.U16();
    for (uint32_t I = 0; I < Count; ++I) {
        StrokeSet Line;
        Line.Width = R.U16();
        Line.Color = ShapeVersion >= 3 ? R.RgbaColor() : R.Rgb();
        Tables.Lines.push_back(std::move(Line));
    }
}

void FlattenCurve(Point From, Point Control, Point To, std::vector<Point>& Out) {
    double Length = std::hypot(Control.X - From.X, Control.Y - From.Y) + std::hypot(To.X - Control.X, To.Y - Control.Y);
    int Steps = std::clamp(static_cast<int>(Length / 100.0), 2, 16);
    for (int I = 1; I <= Steps; ++I) {
        double T = static_cast<double>(I) / Steps, U = 1 - T;
        Out.push_back({U * U * From.X + 2 * U * T * Control.X + T * T * To.X,
                       U * U * From.Y + 2 * U * T * Control.Y + T * T * To.Y});
    }
}

uint64_t PointKey(Point P) {
    auto X = static_cast<uint32_t>(static_cast<int32_t>(std::lround(P.X)));
    auto Y = static_cast<uint32_t>(static_cast<int32_t>(std::lround(P.Y)));
    return (static_cast<uint64_t>(X) << 32) | Y;
}

// Joins the edges of each fill style into closed contours: an edge bounds
// Fill1 on its own direction and Fill0 reversed.
void BuildContours(const std::vector<Edge>& Edges, std::vector<FillRegion>& Fills) {
    for (uint32_t Style = 1; Style <= Fills.size(); ++Style) {
        std::vector<std::vector<Point>> Pieces;
        for (const Edge& E : Edges) {
            if (E.Fill1 == Style) Pieces.push_back(E.Points);
            if (E.Fill0 == Style) Pieces.emplace_back(E.Points.rbegin(), E.Points.rend());
        }
        std::unordered_multimap<uint64_t, size_t> ByStart;
        for (size_t I = 0; I < Pieces.size(); ++I) ByStart.emplace(PointKey(Pieces[I].front()), I);
        std::vector<bool> Used(Pieces.size(), false);
        for (size_t First = 0; First < Pieces.size(); ++First) {
            if (Used[First]) continue;
            Used[First] = true;
            std::vector<Point> Contour = Pieces[First];
            uint64_t StartKey = PointKey(Contour.front());
            for (;;) {
                uint64_t EndKey = PointKey(Contour.back());
                if (EndKey == StartKey) break;
                auto [Begin, End] = ByStart.equal_range(EndKey);
                auto Next = std::find_if(Begin, End, [&](const auto& Entry) { return !Used[Entry.second]; });
                if (Next == End) break;  // left open; drawing closes it
                Used[Next->second] = true;
                const auto& Piece = Pieces[Next->second];
                Contour.insert(Contour.end(), Piece.begin() + 1, Piece.end());
            }
            Fills[Style - 1].Contours.push_back(std::move(Contour));
        }
    }
}

void BuildStrokes(const std::vector<Edge>& Edges, std::vector<StrokeSet>& Lines) {
    for (const Edge& E : Edges) {
        if (E.Line == 0 || E.Line > Lines.size()) continue;
        auto& Polylines = Lines[E.Line - 1].Polylines;
        if (!Polylines.empty() && PointKey(Polylines.back().back()) == PointKey(E.Points.front()) &&
            &E != &Edges.front() && (&E - 1)->Line == E.Line) {
            Polylines.back().insert(Polylines.back().end(), E.Points.begin() + 1, E.Points.end());
        } else {
            Polylines.push_back(E.Points);
        }
    }
}

Shape ReadShape(Reader& R, int ShapeVersion) {
    Shape S;
    S.Id = R.U16();
    S.Bounds = R.ReadRect();
    StyleTables Tables;
    ReadFillStyles(R, ShapeVersion, Tables);
    ReadLineStyles(R, ShapeVersion, Tables);
    uint32_t FillBase = 0, LineBase = 0;
    R.Align();
    unsigned FillBits = R.UBits(4), LineBits = R.UBits(4);

    std::vector<Edge> Edges;
    size_t PointCount = 0;
    uint32_t Fill0 = 0, Fill1 = 0, Line = 0;
    Point Pen;
    auto StyleNumber = [](uint32_t Local, uint32_t Base, size_t Total) -> uint32_t {
        if (Local == 0) return 0;
        uint64_t Global = static_cast<uint64_t>(Base) + Local;
        return Global <= Total ? static_cast<uint32_t>(Global) : 0;
    };
    for (;;) {
        if (R.UBits(1) == 0) {
            unsigned Flags = R.UBits(5);
            if (Flags == 0) break;
            if (Flags & 0x01) {
                unsigned Bits = R.UBits(5);
                Pen.X = R.SBits(Bits);
                Pen.Y = R.SBits(Bits);
            }
            uint32_t NewFill0 = Fill0, NewFill1 = Fill1, NewLine = Line;
            uint32_t LocalFill0 = 0, LocalFill1 = 0, LocalLine = 0;
            bool SetFill0 = Flags & 0x02, SetFill1 = Flags & 0x04, SetLine = Flags & 0x08;
            if (SetFill0) LocalFill0 = R.UBits(FillBits);
            if (SetFill1) LocalFill1 = R.UBits(FillBits);
            if (SetLine) LocalLine = R.UBits(LineBits);
            if (Flags & 0x10) {
                if (ShapeVersion < 2) throw ParseError{"new styles in DefineShape"};
                FillBase = static_cast<uint32_t>(Tables.Fills.size());
                LineBase = static_cast<uint32_t>(Tables.Lines.size());
                ReadFillStyles(R, ShapeVersion, Tables);
                ReadLineStyles(R, ShapeVersion, Tables);
                R.Align();
                FillBits = R.UBits(4);
                LineBits = R.UBits(4);
                NewFill0 = NewFill1 = NewLine = 0;
            }
            if (SetFill0) NewFill0 = StyleNumber(LocalFill0, FillBase, Tables.Fills.size());
            if (SetFill1) NewFill1 = StyleNumber(LocalFill1, FillBase, Tables.Fills.size());
            if (SetLine) NewLine = StyleNumber(LocalLine, LineBase, Tables.Lines.size());
            Fill0 = NewFill0;
            Fill1 = NewFill1;
            Line = NewLine;
            continue;
        }
        Edge E{Fill0, Fill1, Line, {Pen}};
        if (R.UBits(1)) {  // straight
            unsigned Bits = R.UBits(4) + 2;
            int32_t Dx = 0, Dy = 0;
            if (R.UBits(1)) {
                Dx = R.SBits(Bits);
                Dy = R.SBits(Bits);
            } else if (R.UBits(1)) {
                Dy = R.SBits(Bits);
            } else {
                Dx = R.SBits(Bits);
            }
            Pen = {Pen.X + Dx, Pen.Y + Dy};
            E.Points.push_back(Pen);
        } else {
            unsigned Bits = R.UBits(4) + 2;
            Point Control{Pen.X + R.SBits(Bits), Pen.Y + R.SBits(Bits)};
            Point Anchor{Control.X + R.SBits(Bits), Control.Y + R.SBits(Bits)};
            FlattenCurve(Pen, Control, Anchor, E.Points);
            Pen = Anchor;
        }
        PointCount += E.Points.size();
        if (Edges.size() >= kMaxEdgesPerShape || PointCount > 16 * kMaxEdgesPerShape)
            throw ParseError{"shape has too many edges"};
        if (Fill0 || Fill1 || Line) Edges.push_back(std::move(E));
    }
    BuildContours(Edges, Tables.Fills);
    BuildStrokes(Edges, Tables.Lines);
    S.Fills = std::move(Tables.Fills);
    S.Strokes = std::move(Tables.Lines);
    return S;
}

Action Simple(Action::Kind Type) {
    Action A;
    A.Type = Type;
    return A;
}

std::vector<Action> ReadActions(Reader& R) {
    std::vector<Action> Actions;
    while (!R.AtEnd()) {
        uint8_t Code = R.U8();
        if (Code == 0) break;
        std::span<const uint8_t> Data;
        if (Code >= 0x80) Data = R.Bytes(R.U16());
        Reader D(Data);
        switch (Code) {
            case 0x04:
                Actions.push_back(Simple(Action::Kind::NextFrame));
                break;
            case 0x05:
                Actions.push_back(Simple(Action::Kind::PrevFrame));
                break;
            case 0x06:
                Actions.push_back(Simple(Action::Kind::Play));
                break;
            case 0x07:
                Actions.push_back(Simple(Action::Kind::Stop));
                break;
            case 0x81: {
                Action A = Simple(Action::Kind::GotoFrame);
                A.Frame = D.U16();
                Actions.push_back(A);
                break;
            }
            case 0x83: {
                Action A = Simple(Action::Kind::GetUrl);
                A.Url = D.String();
                A.Target = D.String();
                Actions.push_back(std::move(A));
                break;
            }
            default:
                break;
        }
    }
    return Actions;
}

void ReadPlaceObject2(Reader& R, Frame& Current) {
    uint8_t Flags = R.U8();
    DisplayOp Op;
    Op.Depth = R.U16();
    Op.Move = Flags & 0x01;
    if (Flags & 0x02) Op.CharacterId = R.U16();
    if (Flags & 0x04) Op.Transform = R.ReadMatrix();
    // Colour transform, ratio, name, clip depth and clip actions are not used.
    Current.Ops.push_back(Op);
}

// Reads the tags of the body (after the frame count). Stops at the first
// tag that the bytes do not hold entirely.
void ReadTags(std::span<const uint8_t> Body, bool DataComplete, Movie& M) {
    Reader R(Body);
    Frame Current;
    for (;;) {
        if (R.Remaining() < 2) {
            M.State = DataComplete ? Status::Complete : Status::Partial;
            return;
        }
        uint16_t CodeAndLength = R.U16();
        uint16_t Code = CodeAndLength >> 6;
        uint32_t Length = CodeAndLength & 0x3F;
        if (Length == 0x3F) {
            if (R.Remaining() < 4) {
                M.State = DataComplete ? Status::Invalid : Status::Partial;
                if (DataComplete) M.Error = "truncated tag header";
                return;
            }
            Length = R.U32();
        }
        if (Length > R.Remaining()) {
            M.State = DataComplete ? Status::Invalid : Status::Partial;
            if (DataComplete) M.Error = "tag " + std::to_string(Code) + " runs past the end of the movie";
            return;
        }
        Reader Tag(R.Bytes(Length));
        ++M.TagCount;
        switch (Code) {
            case kEnd:
                M.State = Status::Complete;
                return;
            case kShowFrame:
                M.Frames.push_back(std::move(Current));
                Current = Frame{};
                break;
            case kSetBackgroundColor:
                M.Background = Tag.Rgb();
                break;
            case kDefineShape:
            case kDefineShape2:
            case kDefineShape3: {
                int Version = Code == kDefineShape ? 1 : Code == kDefineShape2 ? 2 : 3;
                Shape S = ReadShape(Tag, Version);
                M.Shapes[S.Id] = std::move(S);
                break;
            }
            case kPlaceObject: {
                DisplayOp Op;
                Op.CharacterId = Tag.U16();
                Op.Depth = Tag.U16();
                Op.Transform = Tag.ReadMatrix();
                Current.Ops.push_back(Op);
                break;
            }
            case kPlaceObject2:
                ReadPlaceObject2(Tag, Current);
                break;
            case kRemoveObject: {
                DisplayOp Op;
                Op.Type = DisplayOp::Kind::Remove;
                Tag.U16();
                Op.Depth = Tag.U16();
                Current.Ops.push_back(Op);
                break;
            }
            case kRemoveObject2: {
                DisplayOp Op;
                Op.Type = DisplayOp::Kind::Remove;
                Op.Depth = Tag.U16();
                Current.Ops.push_back(Op);
                break;
            }
            case kDoAction: {
                auto Actions = ReadActions(Tag);
                Current.Actions.insert(Current.Actions.end(), Actions.begin(), Actions.end());
                break;
            }
            case kFrameLabel:
                Current.Label = Tag.String();
                break;
            default:
                ++M.SkippedTags;
                break;
        }
    }
}

}  // namespace

std::vector<uint8_t> Uncompress(std::span<const uint8_t> Bytes, bool* Complete) {
    if (Complete) *Complete = false;
    if (Bytes.size() < 8 || Bytes[1] != 'W' || Bytes[2] != 'S' || (Bytes[0] != 'F' && Bytes[0] != 'C')) return {};
    uint32_t FileLength = LoadLE32(Bytes.data() + 4);
    uint32_t Wanted = std::min(FileLength, kMaxMovieBytes);
    if (Bytes[0] == 'F') {
        size_t Take = std::min<size_t>(Bytes.size(), Wanted);
        if (Complete) *Complete = Bytes.size() >= FileLength;
        return {Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Take)};
    }
    std::vector<uint8_t> Out(Bytes.begin(), Bytes.begin() + 8);
    Out[0] = 'F';
    if (Wanted <= 8) return Out;
    z_stream Z{};
    if (inflateInit(&Z) != Z_OK) return {};
    Z.next_in = const_cast<Bytef*>(Bytes.data() + 8);
    Z.avail_in = static_cast<uInt>(Bytes.size() - 8);
    // The output grows with what the input gives, never beyond the declared
    // length: a header cannot make the reader reserve memory on its own.
    int Result = Z_OK;
    while (Result == Z_OK && Out.size() < Wanted) {
        size_t Before = Out.size();
        size_t Chunk = std::min<size_t>(Wanted - Before, 64 * 1024);
        Out.resize(Before + Chunk);
        Z.next_out = Out.data() + Before;
        Z.avail_out = static_cast<uInt>(Chunk);
        Result = inflate(&Z, Z_SYNC_FLUSH);
        Out.resize(Before + Chunk - Z.avail_out);
        if (Z.avail_out == Chunk) break;  // no progress: the input is used up
    }
    inflateEnd(&Z);
    if (Complete) *Complete = Result == Z_STREAM_END || Out.size() >= Wanted;
    return Out;
}

Movie ReadMovie(std::span<const uint8_t> Bytes) {
    Movie M;
    if (Bytes.size() < 3) {
        M.State = Status::Partial;
        return M;
    }
    if (Bytes[1] != 'W' || Bytes[2] != 'S' || (Bytes[0] != 'F' && Bytes[0] != 'C')) {
        M.State = Status::Invalid;
        M.Error = "not a Flash movie (no FWS or CWS signature)";
        return M;
    }
    if (Bytes.size() < 8) {
        M.State = Status::Partial;
        return M;
    }
    bool DataComplete = false;
    std::vector<uint8_t> Plain = Uncompress(Bytes, &DataComplete);
    M.Head.Compressed = Bytes[0] == 'C';
    M.Head.Version = Bytes[3];
    M.Head.FileLength = LoadLE32(Bytes.data() + 4);
    if (M.Head.FileLength > kMaxMovieBytes || M.Head.FileLength < 8 || Plain.size() < 8) {
        M.State = Status::Invalid;
        M.Error = M.Head.FileLength < 8 || Plain.size() < 8
                      ? "declared movie length shorter than its header"
                      : "movie larger than " + std::to_string(kMaxMovieBytes) + " bytes";
        return M;
    }
    size_t BodyStart = 0;
    try {
        Reader R(std::span<const uint8_t>(Plain).subspan(8));
        M.Head.FrameSize = R.ReadRect();
        M.Head.FrameRate = R.U16() / 256.0;
        M.Head.FrameCount = R.U16();
        BodyStart = 8 + R.Position();
    } catch (const ParseError& Error) {
        M.State = DataComplete ? Status::Invalid : Status::Partial;
        if (DataComplete) M.Error = "movie header: " + Error.Message;
        return M;
    }
    try {
        ReadTags(std::span<const uint8_t>(Plain).subspan(BodyStart), DataComplete, M);
    } catch (const ParseError& Error) {
        M.State = Status::Invalid;
        M.Error = "tag " + std::to_string(M.TagCount) + ": " + Error.Message;
    }
    return M;
}

uint32_t Fnv1a(std::span<const uint8_t> Bytes) {
    uint32_t Hash = 2166136261u;
    for (uint8_t B : Bytes) {
        Hash ^= B;
        Hash *= 16777619u;
    }
    return Hash;
}

std::string HashText(std::span<const uint8_t> Bytes) {
    char Text[9];
    std::snprintf(Text, sizeof Text, "%08x", Fnv1a(Bytes));
    return Text;
}

}  // namespace tessaly::swf
