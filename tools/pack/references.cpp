#include "references.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "base/checked.h"
#include "swf/swf.h"

namespace tessaly::pack {

namespace {

constexpr char kLocalPrefix[] = "http://localhost/";
constexpr size_t kLocalPrefixLength = sizeof kLocalPrefix - 1;
constexpr int kMaxSpriteDepth = 4;
constexpr size_t kMaxNameLength = 1024;

// Bounds-checked little-endian reads over one span; a read past the end sets Failed.
class Cursor {
  public:
    explicit Cursor(std::span<const uint8_t> Bytes) : bytes_(Bytes) {}

    bool Failed() const { return failed_; }
    bool AtEnd() const { return position_ >= bytes_.size(); }
    size_t Position() const { return position_; }
    size_t Size() const { return bytes_.size(); }

    uint8_t U8() { return Has(1) ? bytes_[position_++] : 0; }
    uint16_t U16() {
        if (!Has(2)) return 0;
        uint16_t V = static_cast<uint16_t>(bytes_[position_] | (bytes_[position_ + 1] << 8));
        position_ += 2;
        return V;
    }
    uint32_t U32() {
        uint32_t Low = U16();
        return Low | (static_cast<uint32_t>(U16()) << 16);
    }
    // ActionScript 3's variable-length unsigned integer: up to five bytes, seven bits each.
    uint32_t U30() {
        uint32_t Value = 0;
        for (int Shift = 0; Shift < 35; Shift += 7) {
            uint8_t B = U8();
            Value |= static_cast<uint32_t>(B & 0x7F) << Shift;
            if (!(B & 0x80)) break;
        }
        return Value;
    }
    std::span<const uint8_t> Take(uint64_t Count) {
        if (!Has(Count)) return {};
        auto Out = bytes_.subspan(position_, static_cast<size_t>(Count));
        position_ += static_cast<size_t>(Count);
        return Out;
    }
    bool Skip(uint64_t Count) {
        Take(Count);
        return !failed_;
    }
    std::string CString() {
        auto Rest = bytes_.subspan(std::min(position_, bytes_.size()));
        auto Nul = std::find(Rest.begin(), Rest.end(), uint8_t{0});
        if (Nul == Rest.end()) {
            failed_ = true;
            position_ = bytes_.size();
            return {};
        }
        std::string Text(Rest.begin(), Nul);
        position_ += Text.size() + 1;
        return Text;
    }

  private:
    bool Has(uint64_t Count) {
        if (failed_ || !RangeInside(position_, Count, bytes_.size())) {
            failed_ = true;
            return false;
        }
        return true;
    }

    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    bool failed_ = false;
};

// Bit fields of a placement (most significant bit first), bounds-checked.
class BitCursor {
  public:
    BitCursor(std::span<const uint8_t> Bytes, size_t BytePosition) : bytes_(Bytes), bit_(uint64_t{BytePosition} * 8) {
        if (BytePosition > Bytes.size()) failed_ = true;
    }

    bool Failed() const { return failed_; }
    // The next whole byte after the fields read.
    size_t BytePosition() const { return static_cast<size_t>(std::min<uint64_t>((bit_ + 7) / 8, bytes_.size())); }

    uint32_t Bits(unsigned Count) {
        uint32_t Value = 0;
        for (unsigned I = 0; I < Count; ++I) {
            if (bit_ / 8 >= bytes_.size()) {
                failed_ = true;
                return 0;
            }
            Value = (Value << 1) | ((bytes_[static_cast<size_t>(bit_ / 8)] >> (7 - bit_ % 8)) & 1);
            ++bit_;
        }
        return Value;
    }

    // MATRIX: optional scale and rotation pairs, then the translation pair.
    void Matrix() {
        for (int Pair = 0; Pair < 2; ++Pair) {
            if (Bits(1)) {
                const unsigned Width = Bits(5);
                Bits(Width);
                Bits(Width);
            }
        }
        const unsigned Width = Bits(5);
        Bits(Width);
        Bits(Width);
        Align();
    }

    // CXFORMWITHALPHA: optional multiply and add terms, four each.
    void ColorTransform() {
        const bool Add = Bits(1), Multiply = Bits(1);
        const unsigned Width = Bits(4);
        for (int I = 0; I < (Add + Multiply) * 4; ++I) Bits(Width);
        Align();
    }

  private:
    void Align() { bit_ = (bit_ + 7) / 8 * 8; }

    std::span<const uint8_t> bytes_;
    uint64_t bit_;
    bool failed_ = false;
};

class Scanner {
  public:
    explicit Scanner(MovieStrings& Out) : out_(Out) {}

    void Tags(std::span<const uint8_t> Body, int Depth) {
        Cursor C(Body);
        while (!C.AtEnd() && out_.Problem.empty()) {
            const uint16_t Head = C.U16();
            uint32_t Length = Head & 0x3F;
            if (Length == 0x3F) Length = C.U32();
            const uint16_t Code = Head >> 6;
            auto TagBody = C.Take(Length);
            if (C.Failed()) return Stop("a tag runs past the end of the movie");
            if (Code == 0) return;
            Tag(Code, TagBody, Depth);
        }
    }

  private:
    void Tag(uint16_t Code, std::span<const uint8_t> Body, int Depth) {
        switch (Code) {
            case 12:  // DoAction
                Actions(Body);
                break;
            case 59:  // DoInitAction: the sprite's id, then actions
                if (Body.size() >= 2) Actions(Body.subspan(2));
                break;
            case 39:  // DefineSprite: id, frame count, then tags of its own
                if (Depth >= kMaxSpriteDepth) return Stop("sprites nested too deeply");
                if (Body.size() >= 4) Tags(Body.subspan(4), Depth + 1);
                break;
            case 34:  // DefineButton2
                ButtonActions(Body);
                break;
            case 26:  // PlaceObject2: clip event actions after the placement
            case 70:  // PlaceObject3
                ClipActions(Body, Code == 70);
                break;
            case 72:  // DoABC without flags and name
                Abc(Body);
                break;
            case 82: {  // DoABC: flags, name, then the code
                Cursor C(Body);
                C.U32();
                C.CString();
                if (!C.Failed()) Abc(Body.subspan(C.Position()));
                break;
            }
            default:
                break;
        }
    }

    // Steps over a placement's optional fields to the clip event records,
    // each an event mask, a size and actions. A placement with filters is
    // left alone: their list has no length of its own.
    void ClipActions(std::span<const uint8_t> Body, bool Version3) {
        Cursor C(Body);
        const uint8_t Flags = C.U8();
        const uint8_t More = Version3 ? C.U8() : 0;
        if (!(Flags & 0x80)) return;
        C.U16();                                                                            // depth
        if (Version3 && ((More & 0x08) || ((More & 0x10) && (Flags & 0x02)))) C.CString();  // class name
        if (Flags & 0x02) C.U16();
        BitCursor Bits(Body, C.Position());
        if (Flags & 0x04) Bits.Matrix();
        if (Flags & 0x08) Bits.ColorTransform();
        if (Bits.Failed()) return Stop("a placement is cut short");
        Cursor Rest(Body.subspan(Bits.BytePosition()));
        if (Flags & 0x10) Rest.U16();
        if (Flags & 0x20) Rest.CString();
        if (Flags & 0x40) Rest.U16();
        if (Version3 && (More & 0x01)) return;
        if (Version3 && (More & 0x02)) Rest.U8();     // blend mode
        if (Version3 && (More & 0x04)) Rest.U8();     // bitmap cache
        if (Version3 && (More & 0x20)) Rest.U8();     // visible
        if (Version3 && (More & 0x40)) Rest.Skip(4);  // background colour
        // Event masks are 16-bit before version 6, 32-bit from then on.
        const bool Wide = out_.Version >= 6;
        Rest.U16();
        if (Wide) {
            Rest.U32();
        } else {
            Rest.U16();
        }
        while (!Rest.Failed() && !Rest.AtEnd()) {
            const uint32_t Events = Wide ? Rest.U32() : Rest.U16();
            if (Events == 0 || Rest.Failed()) break;
            const uint32_t Size = Rest.U32();
            auto Record = Rest.Take(Size);
            if (Rest.Failed()) return Stop("a clip event's actions run past the placement");
            // A key-press event starts with its key code.
            const bool KeyPress = Wide && (Events & 0x00020000u);
            if (KeyPress && Record.empty()) return Stop("a clip event's actions run past the placement");
            Actions(Record.subspan(KeyPress ? 1 : 0));
        }
        if (Rest.Failed()) Stop("a placement is cut short");
    }

    void ButtonActions(std::span<const uint8_t> Body) {
        Cursor C(Body);
        C.U16();
        C.U8();
        const size_t Field = C.Position();
        const uint16_t Offset = C.U16();
        if (C.Failed() || Offset == 0) return;
        size_t At = Field + Offset;
        while (At < Body.size()) {
            Cursor Record(Body.subspan(At));
            const uint16_t Size = Record.U16();
            Record.U16();
            if (Record.Failed()) return Stop("a button's actions are cut short");
            const size_t End = Size == 0 ? Body.size() - At : Size;
            if (End < 4 || End > Body.size() - At) return Stop("a button's actions are cut short");
            Actions(Body.subspan(At + 4, End - 4));
            if (Size == 0) break;
            At += Size;
        }
    }

    void Actions(std::span<const uint8_t> Code) {
        Cursor C(Code);
        while (!C.AtEnd()) {
            const uint8_t Action = C.U8();
            if (Action == 0) return;
            if (Action < 0x80) continue;
            const uint16_t Length = C.U16();
            auto Payload = C.Take(Length);
            if (C.Failed()) return Stop("an action runs past the end of its code");
            Cursor P(Payload);
            switch (Action) {
                case 0x83: {  // GetURL: address, target
                    std::string Address = P.CString();
                    if (!P.Failed()) Add(out_.Addresses, seenAddresses_, Address);
                    break;
                }
                case 0x88: {  // ConstantPool
                    const uint16_t Count = P.U16();
                    for (uint16_t I = 0; I < Count && !P.Failed(); ++I) {
                        std::string Text = P.CString();
                        if (!P.Failed()) Add(out_.Strings, seenStrings_, Text);
                    }
                    break;
                }
                case 0x96:  // Push
                    Push(P);
                    break;
                default:
                    break;
            }
        }
    }

    void Push(Cursor& P) {
        while (!P.AtEnd() && !P.Failed()) {
            switch (P.U8()) {
                case 0: {
                    std::string Text = P.CString();
                    if (!P.Failed()) Add(out_.Strings, seenStrings_, Text);
                    break;
                }
                case 1:  // float
                case 7:  // integer
                    P.Skip(4);
                    break;
                case 4:  // register
                case 5:  // boolean
                case 8:  // constant, 8-bit index
                    P.Skip(1);
                    break;
                case 6:  // double
                    P.Skip(8);
                    break;
                case 9:  // constant, 16-bit index
                    P.Skip(2);
                    break;
                case 2:  // null
                case 3:  // undefined
                    break;
                default:
                    return;  // an unknown type: the rest of the push cannot be read
            }
        }
    }

    // The constant pool of ActionScript 3 code: integers, unsigned integers
    // and doubles are skipped to reach the strings.
    void Abc(std::span<const uint8_t> Code) {
        Cursor C(Code);
        C.U16();
        C.U16();
        for (int Kind = 0; Kind < 2; ++Kind) {
            const uint32_t Count = C.U30();
            for (uint32_t I = 1; I < Count && !C.Failed(); ++I) C.U30();
        }
        const uint32_t Doubles = C.U30();
        if (Doubles > 1) C.Skip(uint64_t{Doubles - 1} * 8);
        const uint32_t Strings = C.U30();
        for (uint32_t I = 1; I < Strings && !C.Failed(); ++I) {
            auto Text = C.Take(C.U30());
            if (!C.Failed()) Add(out_.Strings, seenStrings_, std::string(Text.begin(), Text.end()));
        }
        if (C.Failed()) Stop("ActionScript 3 code is cut short");
    }

    void Add(std::vector<std::string>& List, std::set<std::string>& Seen, const std::string& Text) {
        if (!Text.empty() && Text.size() <= kMaxNameLength && Seen.insert(Text).second) List.push_back(Text);
    }

    void Stop(const char* Why) {
        if (out_.Problem.empty()) out_.Problem = Why;
    }

    MovieStrings& out_;
    std::set<std::string> seenAddresses_, seenStrings_;
};

// The extensions of the files movies load: movies, data, pictures, sound, video, pages.
bool HasFileExtension(const std::string& Name) {
    const size_t Slash = Name.find_last_of('/');
    const size_t Dot = Name.find_last_of('.');
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash) || Dot == 0) return false;
    std::string Extension = Name.substr(Dot + 1);
    for (auto& Ch : Extension) Ch = static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
    static const std::set<std::string> kExtensions = {"swf",  "xml", "txt", "json", "css", "htm", "html", "jpg",
                                                      "jpeg", "png", "gif", "bmp",  "mp3", "wav", "flv",  "f4v",
                                                      "mp4",  "m4a", "m4v", "pdf",  "zip", "ttf", "csv",  "xsl"};
    return kExtensions.count(Extension) != 0;
}

// "scheme:" before any '/': another protocol, or a command such as FSCommand.
bool HasScheme(const std::string& Text) {
    const size_t Colon = Text.find(':');
    if (Colon == std::string::npos || Colon == 0) return false;
    const size_t Slash = Text.find('/');
    return Slash == std::string::npos || Colon < Slash;
}

// A relative address resolved against "http://localhost/": "." and ".."
// steps are taken (".." never climbs above the root), the rest is kept.
std::string ResolveRelative(const std::string& Path) {
    const size_t Tail = Path.find_first_of("?#");
    const std::string Bare = Path.substr(0, Tail);
    const std::string Rest = Tail == std::string::npos ? "" : Path.substr(Tail);
    std::vector<std::string> Parts;
    size_t Start = 0;
    for (;;) {
        const size_t End = Bare.find('/', Start);
        const std::string Part = Bare.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        const bool Last = End == std::string::npos;
        if (Part == "..") {
            if (!Parts.empty()) Parts.pop_back();
            if (Last) Parts.push_back("");
        } else if (Part == ".") {
            if (Last) Parts.push_back("");
        } else if (!Part.empty() || Last) {
            Parts.push_back(Part);
        }
        if (Last) break;
        Start = End + 1;
    }
    std::string Name;
    for (size_t I = 0; I < Parts.size(); ++I) Name += (I ? "/" : "") + Parts[I];
    return Name + Rest;
}

}  // namespace

bool LooksLikeMovie(std::span<const uint8_t> Bytes) {
    return Bytes.size() >= 8 && (Bytes[0] == 'F' || Bytes[0] == 'C') && Bytes[1] == 'W' && Bytes[2] == 'S';
}

MovieStrings ScanMovie(std::span<const uint8_t> Bytes) {
    MovieStrings Out;
    if (!LooksLikeMovie(Bytes)) {
        Out.Problem = "not a movie";
        return Out;
    }
    Out.Version = Bytes[3];
    bool Complete = false;
    const std::vector<uint8_t> Plain = swf::Uncompress(Bytes, &Complete);
    if (Plain.size() < 9) {
        Out.Problem = "the movie is cut short";
        return Out;
    }
    // The stage rectangle: 5 bits giving the field width, then four fields.
    const size_t RectBits = 5 + 4 * static_cast<size_t>(Plain[8] >> 3);
    const size_t BodyStart = 8 + (RectBits + 7) / 8 + 4;
    if (BodyStart > Plain.size()) {
        Out.Problem = "the movie is cut short";
        return Out;
    }
    Scanner(Out).Tags(std::span<const uint8_t>(Plain).subspan(BodyStart), 0);
    if (Out.Problem.empty() && !Complete) Out.Problem = "the movie is shorter than its header says";
    return Out;
}

std::optional<std::string> PackageNameOf(const std::string& Text, bool IsAddress) {
    if (Text.compare(0, kLocalPrefixLength, kLocalPrefix) == 0) {
        std::string Name = Text.substr(kLocalPrefixLength);
        // A string that ends in a folder is a base that code joins names to.
        if (!IsAddress && (Name.empty() || Name.back() == '/')) return std::nullopt;
        return Name;
    }
    if (Text.empty() || HasScheme(Text) || Text[0] == '#' || Text.compare(0, 2, "//") == 0) return std::nullopt;
    for (unsigned char C : Text) {
        // Prose with a file name in it is no file name; an address may hold blanks.
        if (C < 0x20 || (C == ' ' && !IsAddress) || C == '\\' || C == '"' || C == '<' || C == '>' || C == '|' ||
            C == '*') {
            return std::nullopt;
        }
    }
    const std::string Path = Text.substr(0, Text.find_first_of("?#"));
    if (!IsAddress && !HasFileExtension(Path)) return std::nullopt;
    std::string Name = ResolveRelative(Text);
    if (Name.empty()) return std::nullopt;
    return Name;
}

bool HasQueryOrFragment(const std::string& Name) { return Name.find_first_of("?#") != std::string::npos; }

}  // namespace tessaly::pack
