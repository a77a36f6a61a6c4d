#include "references.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "package/catalog_names.h"
#include "swf/reader.h"
#include "swf/swf.h"

namespace tessaly::pack {

namespace {

constexpr int kMaxSpriteDepth = 4;
constexpr size_t kMaxNameLength = 1024;

using swf::ParseError;
using swf::Reader;

class Scanner {
  public:
    explicit Scanner(MovieStrings& Out) : out_(Out) {}

    void Tags(std::span<const uint8_t> Body, int Depth) {
        Reader R(Body);
        while (!R.AtEnd() && out_.Problem.empty()) {
            uint16_t Code = 0;
            std::span<const uint8_t> TagBody;
            try {
                const uint16_t Head = R.U16();
                uint32_t Length = Head & 0x3F;
                if (Length == 0x3F) Length = R.U32();
                Code = Head >> 6;
                TagBody = R.Bytes(Length);
            } catch (const ParseError&) {
                return Stop("a tag runs past the end of the movie");
            }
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
                Reader R(Body);
                try {
                    R.U32();
                    R.String();
                } catch (const ParseError&) {
                    break;
                }
                Abc(Body.subspan(R.Position()));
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
        if (Body.empty()) return;
        Reader R(Body);
        const uint8_t Flags = R.U8();
        if (!(Flags & 0x80)) return;
        const uint8_t More = Version3 && Body.size() >= 2 ? Body[1] : 0;
        const bool Filters = Version3 && (More & 0x01);
        // The fields before the matrix. A field cut short leaves the reader
        // where the field began, and the fields after it are not read, but
        // for the class name, which is looked for all the same; the matrix
        // and the colour transform are read from where the reader stopped.
        bool Whole = true;
        try {
            if (Version3) R.U8();
            R.U16();  // depth
        } catch (const ParseError&) {
            Whole = false;
        }
        if (Version3 && ((More & 0x08) || ((More & 0x10) && (Flags & 0x02)))) {
            try {
                R.String();  // class name
            } catch (const ParseError&) {
                Whole = false;
            }
        }
        if (Whole && (Flags & 0x02)) {
            try {
                R.U16();  // character
            } catch (const ParseError&) {
                Whole = false;
            }
        }
        try {
            if (Flags & 0x04) R.ReadMatrix();
            if (Flags & 0x08) R.ReadColorTransform(true);
        } catch (const ParseError&) {
            return Stop("a placement is cut short");
        }
        if (Filters) return;
        if (!Whole) return Stop("a placement is cut short");
        // Event masks are 16-bit before version 6, 32-bit from then on.
        const bool Wide = out_.Version >= 6;
        try {
            if (Flags & 0x10) R.U16();
            if (Flags & 0x20) R.String();
            if (Flags & 0x40) R.U16();
            if (Version3 && (More & 0x02)) R.U8();     // blend mode
            if (Version3 && (More & 0x04)) R.U8();     // bitmap cache
            if (Version3 && (More & 0x20)) R.U8();     // visible
            if (Version3 && (More & 0x40)) R.Skip(4);  // background colour
            R.U16();
            if (Wide) {
                R.U32();
            } else {
                R.U16();
            }
        } catch (const ParseError&) {
            return Stop("a placement is cut short");
        }
        while (!R.AtEnd()) {
            uint32_t Events = 0;
            try {
                Events = Wide ? R.U32() : R.U16();
            } catch (const ParseError&) {
                return Stop("a placement is cut short");
            }
            if (Events == 0) break;
            std::span<const uint8_t> Record;
            try {
                const uint32_t Size = R.U32();
                Record = R.Bytes(Size);
            } catch (const ParseError&) {
                return Stop("a clip event's actions run past the placement");
            }
            // A key-press event starts with its key code.
            const bool KeyPress = Wide && (Events & 0x00020000u);
            if (KeyPress && Record.empty()) return Stop("a clip event's actions run past the placement");
            Actions(Record.subspan(KeyPress ? 1 : 0));
        }
    }

    void ButtonActions(std::span<const uint8_t> Body) {
        size_t Field = 0;
        uint16_t Offset = 0;
        try {
            Reader R(Body);
            R.U16();
            R.U8();
            Field = R.Position();
            Offset = R.U16();
        } catch (const ParseError&) {
            return;
        }
        if (Offset == 0) return;
        size_t At = Field + Offset;
        while (At < Body.size()) {
            uint16_t Size = 0;
            try {
                Reader Record(Body.subspan(At));
                Size = Record.U16();
                Record.U16();
            } catch (const ParseError&) {
                return Stop("a button's actions are cut short");
            }
            const size_t End = Size == 0 ? Body.size() - At : Size;
            if (End < 4 || End > Body.size() - At) return Stop("a button's actions are cut short");
            Actions(Body.subspan(At + 4, End - 4));
            if (Size == 0) break;
            At += Size;
        }
    }

    void Actions(std::span<const uint8_t> Code) {
        Reader R(Code);
        while (!R.AtEnd()) {
            const uint8_t Action = R.U8();
            if (Action == 0) return;
            // GetURL2 takes its address and target from the stack: strings
            // pushed right before it give them, anything else builds them.
            const bool AfterStringPair = pushedStrings_ >= 2;
            if (Action != 0x96) pushedStrings_ = 0;
            if (Action < 0x80) continue;
            std::span<const uint8_t> Payload;
            try {
                Payload = R.Bytes(R.U16());
            } catch (const ParseError&) {
                return Stop("an action runs past the end of its code");
            }
            // What cannot be read of a payload is passed over.
            try {
                Reader P(Payload);
                switch (Action) {
                    case 0x83:  // GetURL: address, target
                        Add(out_.Addresses, seenAddresses_, P.String());
                        break;
                    case 0x88:  // ConstantPool
                        for (uint16_t Count = P.U16(), I = 0; I < Count; ++I)
                            Add(out_.Strings, seenStrings_, P.String());
                        break;
                    case 0x96:  // Push
                        Push(P);
                        break;
                    case 0x9A:  // GetURL2
                        if (!AfterStringPair) ++out_.RuntimeNames;
                        break;
                    default:
                        break;
                }
            } catch (const ParseError&) {
            }
        }
    }

    void Push(Reader& P) {
        while (!P.AtEnd()) {
            const uint8_t Type = P.U8();
            // Strings on top of the stack, literal or from the constant pool (two are enough).
            const bool IsString = Type == 0 || Type == 8 || Type == 9;
            pushedStrings_ = IsString ? static_cast<uint8_t>(std::min(pushedStrings_ + 1, 2)) : 0;
            switch (Type) {
                case 0:
                    Add(out_.Strings, seenStrings_, P.String());
                    break;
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
        try {
            Reader R(Code);
            R.U16();
            R.U16();
            for (int Kind = 0; Kind < 2; ++Kind) {
                const uint32_t Count = R.EncodedU32();
                for (uint32_t I = 1; I < Count; ++I) R.EncodedU32();
            }
            const uint32_t Doubles = R.EncodedU32();
            if (Doubles > 1) R.Skip(uint64_t{Doubles - 1} * 8);
            const uint32_t Strings = R.EncodedU32();
            for (uint32_t I = 1; I < Strings; ++I) {
                auto Text = R.Bytes(R.EncodedU32());
                Add(out_.Strings, seenStrings_, std::string(Text.begin(), Text.end()));
            }
        } catch (const ParseError&) {
            Stop("ActionScript 3 code is cut short");
        }
    }

    void Add(std::vector<std::string>& List, std::set<std::string>& Seen, const std::string& Text) {
        if (!Text.empty() && Text.size() <= kMaxNameLength && Seen.insert(Text).second) List.push_back(Text);
    }

    void Stop(const char* Why) {
        if (out_.Problem.empty()) out_.Problem = Why;
    }

    MovieStrings& out_;
    std::set<std::string> seenAddresses_, seenStrings_;
    uint8_t pushedStrings_ = 0;  // consecutive strings last pushed, up to two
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
    // After the 8 bytes of signature, version and length: the stage
    // rectangle, the frame rate and the frame count.
    size_t BodyStart = 8;
    try {
        Reader Header(std::span<const uint8_t>(Plain).subspan(std::min<size_t>(BodyStart, Plain.size())));
        Header.ReadRect();
        Header.U16();
        Header.U16();
        BodyStart += Header.Position();
    } catch (const ParseError&) {
        Out.Problem = "the movie is cut short";
        return Out;
    }
    Scanner(Out).Tags(std::span<const uint8_t>(Plain).subspan(BodyStart), 0);
    if (Out.Problem.empty() && !Complete) Out.Problem = "the movie is shorter than its header says";
    return Out;
}

std::optional<std::string> PackageNameOf(const std::string& Text, bool IsAddress) {
    const std::string_view Prefix = package::kPackageUrl.Text();
    if (Text.compare(0, Prefix.size(), Prefix) == 0) {
        std::string Name = Text.substr(Prefix.size());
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
