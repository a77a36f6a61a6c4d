#include "swf/writer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessaly::swf {
namespace {

class BitWriter {
  public:
    void Bits(uint32_t Value, unsigned Count) {
        for (unsigned I = Count; I-- > 0;) {
            current_ = static_cast<uint8_t>(current_ | (((Value >> I) & 1u) << (7 - used_)));
            if (++used_ == 8) Flush();
        }
    }
    void Signed(int32_t Value, unsigned Count) { Bits(static_cast<uint32_t>(Value), Count); }
    void Align() {
        if (used_ > 0) Flush();
    }
    void U8(uint8_t V) {
        Align();
        bytes_.push_back(V);
    }
    void U16(uint16_t V) {
        U8(static_cast<uint8_t>(V));
        U8(static_cast<uint8_t>(V >> 8));
    }
    void Rgb(Rgba C) {
        U8(C.R);
        U8(C.G);
        U8(C.B);
    }
    void String(const std::string& Text) {
        for (char C : Text) U8(static_cast<uint8_t>(C));
        U8(0);
    }
    std::vector<uint8_t>& Bytes() {
        Align();
        return bytes_;
    }

  private:
    void Flush() {
        bytes_.push_back(current_);
        current_ = 0;
        used_ = 0;
    }
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    unsigned used_ = 0;
};

// Bits needed for a signed value (at least 1 plus sign).
unsigned SignedBits(int32_t Value) {
    unsigned Bits = 1;
    while (Value < -(int64_t(1) << (Bits - 1)) || Value >= (int64_t(1) << (Bits - 1))) ++Bits;
    return Bits;
}

unsigned SignedBits(std::initializer_list<int32_t> Values) {
    unsigned Bits = 1;
    for (int32_t V : Values) Bits = std::max(Bits, SignedBits(V));
    return Bits;
}

void WriteRect(BitWriter& W, int32_t XMin, int32_t XMax, int32_t YMin, int32_t YMax) {
    unsigned Bits = SignedBits({XMin, XMax, YMin, YMax});
    W.Bits(Bits, 5);
    for (int32_t V : {XMin, XMax, YMin, YMax}) W.Signed(V, Bits);
    W.Align();
}

int32_t Fixed16(double V) { return static_cast<int32_t>(std::lround(V * 65536.0)); }

void WriteMatrix(BitWriter& W, const Matrix& M) {
    // The scale and the rotate pairs are each optional: a flag, then a width and two 16.16 values.
    auto optionalPair = [&W](bool Present, double A, double B) {
        W.Bits(Present, 1);
        if (!Present) return;
        unsigned Bits = SignedBits({Fixed16(A), Fixed16(B)});
        W.Bits(Bits, 5);
        W.Signed(Fixed16(A), Bits);
        W.Signed(Fixed16(B), Bits);
    };
    optionalPair(M.ScaleX != 1 || M.ScaleY != 1, M.ScaleX, M.ScaleY);
    optionalPair(M.Skew0 != 0 || M.Skew1 != 0, M.Skew0, M.Skew1);
    unsigned Bits = (M.TranslateX == 0 && M.TranslateY == 0) ? 0 : SignedBits({M.TranslateX, M.TranslateY});
    W.Bits(Bits, 5);
    W.Signed(M.TranslateX, Bits);
    W.Signed(M.TranslateY, Bits);
    W.Align();
}

void WriteColor(BitWriter& W, Rgba C, int Version) {
    W.Rgb(C);
    if (Version >= 3) W.U8(C.A);
}

void AppendLe32(std::vector<uint8_t>& Out, uint32_t V) {
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

}  // namespace

MovieWriter::MovieWriter(int WidthPixels, int HeightPixels, double FrameRate, uint8_t Version)
    : width_(WidthPixels), height_(HeightPixels), rate_(FrameRate), version_(Version) {}

void MovieWriter::Tag(uint16_t Code, const std::vector<uint8_t>& Body) {
    if (Body.size() < 0x3F && Code != 2 && Code != 22 && Code != 32) {
        uint16_t Head = static_cast<uint16_t>((Code << 6) | Body.size());
        tags_.push_back(static_cast<uint8_t>(Head));
        tags_.push_back(static_cast<uint8_t>(Head >> 8));
    } else {
        uint16_t Head = static_cast<uint16_t>((Code << 6) | 0x3F);
        tags_.push_back(static_cast<uint8_t>(Head));
        tags_.push_back(static_cast<uint8_t>(Head >> 8));
        AppendLe32(tags_, static_cast<uint32_t>(Body.size()));
    }
    tags_.insert(tags_.end(), Body.begin(), Body.end());
}

void MovieWriter::RawTag(uint16_t Code, const std::vector<uint8_t>& Body) { Tag(Code, Body); }

void MovieWriter::SetBackground(Rgba Color) {
    BitWriter W;
    W.Rgb(Color);
    Tag(9, W.Bytes());
}

uint16_t MovieWriter::DefineShape(const ShapeDesign& Design) {
    if (Design.Path.empty() || Design.Path.front().Type != PathCommand::Kind::MoveTo)
        throw std::invalid_argument("a shape path starts with MoveTo");
    uint16_t Id = nextId_++;
    int32_t XMin = Design.Path[0].X, XMax = XMin, YMin = Design.Path[0].Y, YMax = YMin;
    for (const auto& C : Design.Path) {
        XMin = std::min({XMin, C.X, C.Type == PathCommand::Kind::CurveTo ? C.ControlX : C.X});
        XMax = std::max({XMax, C.X, C.Type == PathCommand::Kind::CurveTo ? C.ControlX : C.X});
        YMin = std::min({YMin, C.Y, C.Type == PathCommand::Kind::CurveTo ? C.ControlY : C.Y});
        YMax = std::max({YMax, C.Y, C.Type == PathCommand::Kind::CurveTo ? C.ControlY : C.Y});
    }
    int32_t Pad = Design.LineColor ? Design.LineWidth / 2 : 0;
    BitWriter W;
    W.U16(Id);
    WriteRect(W, XMin - Pad, XMax + Pad, YMin - Pad, YMax + Pad);
    W.U8(Design.Fill ? 1 : 0);
    if (Design.Fill) {
        W.U8(0x00);
        WriteColor(W, *Design.Fill, Design.Version);
    }
    W.U8(Design.LineColor ? 1 : 0);
    if (Design.LineColor) {
        W.U16(Design.LineWidth);
        WriteColor(W, *Design.LineColor, Design.Version);
    }
    unsigned FillBits = Design.Fill ? 1 : 0, LineBits = Design.LineColor ? 1 : 0;
    W.Bits(FillBits, 4);
    W.Bits(LineBits, 4);
    int32_t PenX = 0, PenY = 0;
    bool First = true;
    for (const auto& C : Design.Path) {
        switch (C.Type) {
            case PathCommand::Kind::MoveTo: {
                W.Bits(0, 1);
                unsigned Flags = 0x01 | (First && Design.Fill ? 0x04 : 0) | (First && Design.LineColor ? 0x08 : 0);
                W.Bits(Flags, 5);
                unsigned Bits = SignedBits({C.X, C.Y});
                W.Bits(Bits, 5);
                W.Signed(C.X, Bits);
                W.Signed(C.Y, Bits);
                if (Flags & 0x04) W.Bits(1, FillBits);
                if (Flags & 0x08) W.Bits(1, LineBits);
                First = false;
                break;
            }
            case PathCommand::Kind::LineTo: {
                int32_t Dx = C.X - PenX, Dy = C.Y - PenY;
                unsigned Bits = std::max(2u, SignedBits({Dx, Dy}));
                W.Bits(1, 1);
                W.Bits(1, 1);
                W.Bits(Bits - 2, 4);
                W.Bits(1, 1);  // general line
                W.Signed(Dx, Bits);
                W.Signed(Dy, Bits);
                break;
            }
            case PathCommand::Kind::CurveTo: {
                int32_t Cx = C.ControlX - PenX, Cy = C.ControlY - PenY;
                int32_t Ax = C.X - C.ControlX, Ay = C.Y - C.ControlY;
                unsigned Bits = std::max(2u, SignedBits({Cx, Cy, Ax, Ay}));
                W.Bits(1, 1);
                W.Bits(0, 1);
                W.Bits(Bits - 2, 4);
                for (int32_t V : {Cx, Cy, Ax, Ay}) W.Signed(V, Bits);
                break;
            }
        }
        PenX = C.X;
        PenY = C.Y;
    }
    W.Bits(0, 6);  // end of shape
    Tag(Design.Version == 1 ? 2 : Design.Version == 2 ? 22 : 32, W.Bytes());
    return Id;
}

uint16_t MovieWriter::DefineRectangle(int X, int Y, int Width, int Height, Rgba Fill) {
    int32_t L = X * 20, T = Y * 20, R = (X + Width) * 20, B = (Y + Height) * 20;
    ShapeDesign Design;
    Design.Fill = Fill;
    Design.Version = Fill.A == 255 ? 1 : 3;
    Design.Path = {{PathCommand::Kind::MoveTo, L, T},
                   {PathCommand::Kind::LineTo, R, T},
                   {PathCommand::Kind::LineTo, R, B},
                   {PathCommand::Kind::LineTo, L, B},
                   {PathCommand::Kind::LineTo, L, T}};
    return DefineShape(Design);
}

uint16_t MovieWriter::DefineEllipse(int CenterX, int CenterY, int RadiusX, int RadiusY, Rgba Fill) {
    ShapeDesign Design;
    Design.Fill = Fill;
    Design.Version = Fill.A == 255 ? 2 : 3;
    const double Pi = 3.14159265358979323846;
    auto At = [&](double Angle, double Reach) {
        return std::pair<int32_t, int32_t>{
            static_cast<int32_t>(std::lround((CenterX + RadiusX * Reach * std::cos(Angle)) * 20)),
            static_cast<int32_t>(std::lround((CenterY + RadiusY * Reach * std::sin(Angle)) * 20))};
    };
    auto [X0, Y0] = At(0, 1);
    Design.Path.push_back({PathCommand::Kind::MoveTo, X0, Y0});
    const double Reach = 1 / std::cos(Pi / 8);
    for (int I = 1; I <= 8; ++I) {
        auto [Cx, Cy] = At((I - 0.5) * Pi / 4, Reach);
        auto [X, Y] = I == 8 ? std::pair<int32_t, int32_t>{X0, Y0} : At(I * Pi / 4, 1);
        Design.Path.push_back({PathCommand::Kind::CurveTo, X, Y, Cx, Cy});
    }
    return DefineShape(Design);
}

void MovieWriter::Place(uint16_t CharacterId, uint16_t Depth, const Matrix& Transform) {
    BitWriter W;
    W.U8(0x02 | 0x04);
    W.U16(Depth);
    W.U16(CharacterId);
    WriteMatrix(W, Transform);
    Tag(26, W.Bytes());
}

void MovieWriter::PlaceObject1(uint16_t CharacterId, uint16_t Depth, const Matrix& Transform) {
    BitWriter W;
    W.U16(CharacterId);
    W.U16(Depth);
    WriteMatrix(W, Transform);
    Tag(4, W.Bytes());
}

void MovieWriter::MoveTo(uint16_t Depth, const Matrix& Transform) {
    BitWriter W;
    W.U8(0x01 | 0x04);
    W.U16(Depth);
    WriteMatrix(W, Transform);
    Tag(26, W.Bytes());
}

void MovieWriter::Remove(uint16_t Depth) {
    BitWriter W;
    W.U16(Depth);
    Tag(28, W.Bytes());
}

void MovieWriter::RemoveObject1(uint16_t CharacterId, uint16_t Depth) {
    BitWriter W;
    W.U16(CharacterId);
    W.U16(Depth);
    Tag(5, W.Bytes());
}

void MovieWriter::Stop() { actions_.push_back(0x07); }
void MovieWriter::Play() { actions_.push_back(0x06); }
void MovieWriter::NextFrame() { actions_.push_back(0x04); }
void MovieWriter::PrevFrame() { actions_.push_back(0x05); }

void MovieWriter::GotoFrame(uint16_t Frame) {
    actions_.insert(actions_.end(), {0x81, 2, 0, static_cast<uint8_t>(Frame), static_cast<uint8_t>(Frame >> 8)});
}

void MovieWriter::GetUrl(const std::string& Url, const std::string& Target) {
    size_t Length = Url.size() + Target.size() + 2;
    if (Length > 0xFFFF) throw std::invalid_argument("GetURL arguments too long");
    actions_.insert(actions_.end(), {0x83, static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8)});
    actions_.insert(actions_.end(), Url.begin(), Url.end());
    actions_.push_back(0);
    actions_.insert(actions_.end(), Target.begin(), Target.end());
    actions_.push_back(0);
}

void MovieWriter::Label(const std::string& Name) {
    BitWriter W;
    W.String(Name);
    Tag(43, W.Bytes());
}

void MovieWriter::FlushActions() {
    if (actions_.empty()) return;
    actions_.push_back(0);
    Tag(12, actions_);
    actions_.clear();
}

void MovieWriter::ShowFrame() {
    FlushActions();
    Tag(1, {});
    ++frames_;
}

std::vector<uint8_t> MovieWriter::Finish(bool Compressed) const {
    BitWriter Head;
    WriteRect(Head, 0, width_ * 20, 0, height_ * 20);
    Head.U16(static_cast<uint16_t>(std::lround(rate_ * 256)));
    Head.U16(frames_);
    std::vector<uint8_t> Body = Head.Bytes();
    Body.insert(Body.end(), tags_.begin(), tags_.end());
    Body.insert(Body.end(), {0, 0});  // End
    std::vector<uint8_t> File = {static_cast<uint8_t>(Compressed ? 'C' : 'F'), 'W', 'S', version_};
    AppendLe32(File, static_cast<uint32_t>(Body.size() + 8));
    if (!Compressed) {
        File.insert(File.end(), Body.begin(), Body.end());
        return File;
    }
    uLongf Size = compressBound(static_cast<uLong>(Body.size()));
    std::vector<uint8_t> Packed(Size);
    if (compress2(Packed.data(), &Size, Body.data(), static_cast<uLong>(Body.size()), 9) != Z_OK)
        throw std::runtime_error("zlib could not compress the movie");
    File.insert(File.end(), Packed.begin(), Packed.begin() + static_cast<std::ptrdiff_t>(Size));
    return File;
}

}  // namespace tessaly::swf
