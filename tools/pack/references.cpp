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
        uint16_t v = static_cast<uint16_t>(bytes_[position_] | (bytes_[position_ + 1] << 8));
        position_ += 2;
        return v;
    }
    uint32_t U32() {
        uint32_t low = U16();
        return low | (static_cast<uint32_t>(U16()) << 16);
    }
    // ActionScript 3's variable-length unsigned integer: up to five bytes, seven bits each.
    uint32_t U30() {
        uint32_t value = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            uint8_t b = U8();
            value |= static_cast<uint32_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        return value;
    }
    std::span<const uint8_t> Take(uint64_t Count) {
        if (!Has(Count)) return {};
        auto out = bytes_.subspan(position_, static_cast<size_t>(Count));
        position_ += static_cast<size_t>(Count);
        return out;
    }
    bool Skip(uint64_t Count) {
        Take(Count);
        return !failed_;
    }
    std::string CString() {
        auto rest = bytes_.subspan(std::min(position_, bytes_.size()));
        auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
        if (nul == rest.end()) {
            failed_ = true;
            position_ = bytes_.size();
            return {};
        }
        std::string text(rest.begin(), nul);
        position_ += text.size() + 1;
        return text;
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
        uint32_t value = 0;
        for (unsigned i = 0; i < Count; ++i) {
            if (bit_ / 8 >= bytes_.size()) {
                failed_ = true;
                return 0;
            }
            value = (value << 1) | ((bytes_[static_cast<size_t>(bit_ / 8)] >> (7 - bit_ % 8)) & 1);
            ++bit_;
        }
        return value;
    }

    // MATRIX: optional scale and rotation pairs, then the translation pair.
    void Matrix() {
        for (int pair = 0; pair < 2; ++pair) {
            if (Bits(1)) {
                const unsigned width = Bits(5);
                Bits(width);
                Bits(width);
            }
        }
        const unsigned width = Bits(5);
        Bits(width);
        Bits(width);
        Align();
    }

    // CXFORMWITHALPHA: optional multiply and add terms, four each.
    void ColorTransform() {
        const bool add = Bits(1), multiply = Bits(1);
        const unsigned width = Bits(4);
        for (int i = 0; i < (add + multiply) * 4; ++i) Bits(width);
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
        Cursor c(Body);
        while (!c.AtEnd() && out_.Problem.empty()) {
            const uint16_t head = c.U16();
            uint32_t length = head & 0x3F;
            if (length == 0x3F) length = c.U32();
            const uint16_t code = head >> 6;
            auto body = c.Take(length);
            if (c.Failed()) return Stop("a tag runs past the end of the movie");
            if (code == 0) return;
            Tag(code, body, Depth);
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
                Cursor c(Body);
                c.U32();
                c.CString();
                if (!c.Failed()) Abc(Body.subspan(c.Position()));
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
        Cursor c(Body);
        const uint8_t flags = c.U8();
        const uint8_t more = Version3 ? c.U8() : 0;
        if (!(flags & 0x80)) return;
        c.U16();                                                                            // depth
        if (Version3 && ((more & 0x08) || ((more & 0x10) && (flags & 0x02)))) c.CString();  // class name
        if (flags & 0x02) c.U16();
        BitCursor bits(Body, c.Position());
        if (flags & 0x04) bits.Matrix();
        if (flags & 0x08) bits.ColorTransform();
        if (bits.Failed()) return Stop("a placement is cut short");
        Cursor rest(Body.subspan(bits.BytePosition()));
        if (flags & 0x10) rest.U16();
        if (flags & 0x20) rest.CString();
        if (flags & 0x40) rest.U16();
        if (Version3 && (more & 0x01)) return;
        if (Version3 && (more & 0x02)) rest.U8();     // blend mode
        if (Version3 && (more & 0x04)) rest.U8();     // bitmap cache
        if (Version3 && (more & 0x20)) rest.U8();     // visible
        if (Version3 && (more & 0x40)) rest.Skip(4);  // background colour
        // Event masks are 16-bit before version 6, 32-bit from then on.
        const bool wide = out_.Version >= 6;
        rest.U16();
        if (wide) {
            rest.U32();
        } else {
            rest.U16();
        }
        while (!rest.Failed() && !rest.AtEnd()) {
            const uint32_t events = wide ? rest.U32() : rest.U16();
            if (events == 0 || rest.Failed()) break;
            const uint32_t size = rest.U32();
            auto record = rest.Take(size);
            if (rest.Failed()) return Stop("a clip event's actions run past the placement");
            // A key-press event starts with its key code.
            const bool keyPress = wide && (events & 0x00020000u);
            if (keyPress && record.empty()) return Stop("a clip event's actions run past the placement");
            Actions(record.subspan(keyPress ? 1 : 0));
        }
        if (rest.Failed()) Stop("a placement is cut short");
    }

    void ButtonActions(std::span<const uint8_t> Body) {
        Cursor c(Body);
        c.U16();
        c.U8();
        const size_t field = c.Position();
        const uint16_t offset = c.U16();
        if (c.Failed() || offset == 0) return;
        size_t at = field + offset;
        while (at < Body.size()) {
            Cursor record(Body.subspan(at));
            const uint16_t size = record.U16();
            record.U16();
            if (record.Failed()) return Stop("a button's actions are cut short");
            const size_t end = size == 0 ? Body.size() - at : size;
            if (end < 4 || end > Body.size() - at) return Stop("a button's actions are cut short");
            Actions(Body.subspan(at + 4, end - 4));
            if (size == 0) break;
            at += size;
        }
    }

    void Actions(std::span<const uint8_t> Code) {
        Cursor c(Code);
        while (!c.AtEnd()) {
            const uint8_t action = c.U8();
            if (action == 0) return;
            if (action < 0x80) continue;
            const uint16_t length = c.U16();
            auto payload = c.Take(length);
            if (c.Failed()) return Stop("an action runs past the end of its code");
            Cursor p(payload);
            switch (action) {
                case 0x83: {  // GetURL: address, target
                    std::string address = p.CString();
                    if (!p.Failed()) Add(out_.Addresses, seenAddresses_, address);
                    break;
                }
                case 0x88: {  // ConstantPool
                    const uint16_t count = p.U16();
                    for (uint16_t i = 0; i < count && !p.Failed(); ++i) {
                        std::string text = p.CString();
                        if (!p.Failed()) Add(out_.Strings, seenStrings_, text);
                    }
                    break;
                }
                case 0x96:  // Push
                    Push(p);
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
                    std::string text = P.CString();
                    if (!P.Failed()) Add(out_.Strings, seenStrings_, text);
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
        Cursor c(Code);
        c.U16();
        c.U16();
        for (int kind = 0; kind < 2; ++kind) {
            const uint32_t count = c.U30();
            for (uint32_t i = 1; i < count && !c.Failed(); ++i) c.U30();
        }
        const uint32_t doubles = c.U30();
        if (doubles > 1) c.Skip(uint64_t{doubles - 1} * 8);
        const uint32_t strings = c.U30();
        for (uint32_t i = 1; i < strings && !c.Failed(); ++i) {
            auto text = c.Take(c.U30());
            if (!c.Failed()) Add(out_.Strings, seenStrings_, std::string(text.begin(), text.end()));
        }
        if (c.Failed()) Stop("ActionScript 3 code is cut short");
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
    const size_t slash = Name.find_last_of('/');
    const size_t dot = Name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0) return false;
    std::string extension = Name.substr(dot + 1);
    for (auto& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    static const std::set<std::string> kExtensions = {"swf",  "xml", "txt", "json", "css", "htm", "html", "jpg",
                                                      "jpeg", "png", "gif", "bmp",  "mp3", "wav", "flv",  "f4v",
                                                      "mp4",  "m4a", "m4v", "pdf",  "zip", "ttf", "csv",  "xsl"};
    return kExtensions.count(extension) != 0;
}

// "scheme:" before any '/': another protocol, or a command such as FSCommand.
bool HasScheme(const std::string& Text) {
    const size_t colon = Text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const size_t slash = Text.find('/');
    return slash == std::string::npos || colon < slash;
}

// A relative address resolved against "http://localhost/": "." and ".."
// steps are taken (".." never climbs above the root), the rest is kept.
std::string ResolveRelative(const std::string& Path) {
    const size_t tail = Path.find_first_of("?#");
    const std::string path = Path.substr(0, tail);
    const std::string rest = tail == std::string::npos ? "" : Path.substr(tail);
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const bool last = end == std::string::npos;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            if (last) parts.push_back("");
        } else if (part == ".") {
            if (last) parts.push_back("");
        } else if (!part.empty() || last) {
            parts.push_back(part);
        }
        if (last) break;
        start = end + 1;
    }
    std::string name;
    for (size_t i = 0; i < parts.size(); ++i) name += (i ? "/" : "") + parts[i];
    return name + rest;
}

}  // namespace

bool LooksLikeMovie(std::span<const uint8_t> Bytes) {
    return Bytes.size() >= 8 && (Bytes[0] == 'F' || Bytes[0] == 'C') && Bytes[1] == 'W' && Bytes[2] == 'S';
}

MovieStrings ScanMovie(std::span<const uint8_t> Bytes) {
    MovieStrings out;
    if (!LooksLikeMovie(Bytes)) {
        out.Problem = "not a movie";
        return out;
    }
    out.Version = Bytes[3];
    bool complete = false;
    const std::vector<uint8_t> plain = swf::Uncompress(Bytes, &complete);
    if (plain.size() < 9) {
        out.Problem = "the movie is cut short";
        return out;
    }
    // The stage rectangle: 5 bits giving the field width, then four fields.
    const size_t rectBits = 5 + 4 * static_cast<size_t>(plain[8] >> 3);
    const size_t bodyStart = 8 + (rectBits + 7) / 8 + 4;
    if (bodyStart > plain.size()) {
        out.Problem = "the movie is cut short";
        return out;
    }
    Scanner(out).Tags(std::span<const uint8_t>(plain).subspan(bodyStart), 0);
    if (out.Problem.empty() && !complete) out.Problem = "the movie is shorter than its header says";
    return out;
}

std::optional<std::string> PackageNameOf(const std::string& Text, bool IsAddress) {
    if (Text.compare(0, kLocalPrefixLength, kLocalPrefix) == 0) {
        std::string name = Text.substr(kLocalPrefixLength);
        // A string that ends in a folder is a base that code joins names to.
        if (!IsAddress && (name.empty() || name.back() == '/')) return std::nullopt;
        return name;
    }
    if (Text.empty() || HasScheme(Text) || Text[0] == '#' || Text.compare(0, 2, "//") == 0) return std::nullopt;
    for (unsigned char c : Text) {
        // Prose with a file name in it is no file name; an address may hold blanks.
        if (c < 0x20 || (c == ' ' && !IsAddress) || c == '\\' || c == '"' || c == '<' || c == '>' || c == '|' ||
            c == '*') {
            return std::nullopt;
        }
    }
    const std::string path = Text.substr(0, Text.find_first_of("?#"));
    if (!IsAddress && !HasFileExtension(path)) return std::nullopt;
    std::string name = ResolveRelative(Text);
    if (name.empty()) return std::nullopt;
    return name;
}

bool HasQueryOrFragment(const std::string& Name) { return Name.find_first_of("?#") != std::string::npos; }

}  // namespace tessaly::pack
