// The byte and bit reader of SWF data: little-endian integers, strings,
// bit fields and the records built of them (rectangle, matrix, colour
// transform). The movie reader and tessaly-pack's scan of movies share it.
// Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/little_endian.h"
#include "swf/swf.h"

namespace tessaly::swf {

// What a read past the end, or a field the reader refuses, throws.
struct ParseError {
    std::string Message;
};

// Reads bytes and bit fields from a span; every read is checked and a read
// past the end throws ParseError, leaving the position where it was (a
// NUL-terminated string's bytes excepted).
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
        Align();
        Need(2);
        const uint16_t Value = LoadLE16(bytes_.data() + pos_);
        pos_ += 2;
        return Value;
    }
    uint32_t U32() {
        Align();
        Need(4);
        const uint32_t Value = LoadLE32(bytes_.data() + pos_);
        pos_ += 4;
        return Value;
    }
    // EncodedU32 (ActionScript 3's u30 too): up to five bytes, seven bits
    // each, the low ones first, while the high bit is set.
    uint32_t EncodedU32() {
        uint32_t Value = 0;
        for (int Shift = 0; Shift < 35; Shift += 7) {
            const uint8_t Byte = U8();
            Value |= static_cast<uint32_t>(Byte & 0x7F) << Shift;
            if (!(Byte & 0x80)) break;
        }
        return Value;
    }
    int16_t S16() { return static_cast<int16_t>(U16()); }
    std::span<const uint8_t> Rest() { return Bytes(Remaining()); }
    std::span<const uint8_t> Bytes(uint64_t Count) {
        Align();
        Need(Count);
        auto Result = bytes_.subspan(pos_, static_cast<size_t>(Count));
        pos_ += static_cast<size_t>(Count);
        return Result;
    }
    void Skip(uint64_t Count) { Bytes(Count); }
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

    // CXFORM, or CXFORMWITHALPHA with Alpha.
    ColorTransform ReadColorTransform(bool Alpha) {
        Align();
        ColorTransform C;
        bool HasAdd = UBits(1), HasMul = UBits(1);
        unsigned Bits = UBits(4);
        if (HasMul) {
            C.MulR = SBits(Bits) / 256.0;
            C.MulG = SBits(Bits) / 256.0;
            C.MulB = SBits(Bits) / 256.0;
            if (Alpha) C.MulA = SBits(Bits) / 256.0;
        }
        if (HasAdd) {
            C.AddR = SBits(Bits);
            C.AddG = SBits(Bits);
            C.AddB = SBits(Bits);
            if (Alpha) C.AddA = SBits(Bits);
        }
        Align();
        return C;
    }

  private:
    void Need(uint64_t Count) const {
        if (Count > bytes_.size() - pos_) throw ParseError{"unexpected end of data"};
    }
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    uint8_t current_ = 0;
    unsigned bit_ = 0;
};

}  // namespace tessaly::swf
