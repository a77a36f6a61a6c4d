/*
 * Reads a version resource into a tree of VersionBlock nodes, edits it and writes it back.
 * ReadVersionInfo parses recursively from offset 0, since blocks pad to four bytes counted from
 * the resource's start, and WriteVersionInfo rebuilds that layout, filling in each block's length
 * after its children. The fixed version numbers sit in the root block's value at byte offsets 8
 * and 16; named strings are children of the tables under each StringFileInfo block.
 */
#include "version_info.h"

#include <algorithm>
#include <cstdio>

#include "base/checked.h"
#include "base/little_endian.h"
#include "base/utf8.h"
#include "text.h"

namespace tessaly::pack {

namespace {

// Nesting deeper than this fails the read, which bounds ReadBlock's recursion.
constexpr int kMaxDepth = 8;
constexpr uint32_t kFixedSignature = 0xFEEF04BDu;

size_t Align4(size_t Value) { return (Value + 3) & ~size_t{3}; }

// One block at Offset within Bytes (offsets count from the resource's start,
// to which the 32-bit padding is relative).
bool ReadBlock(std::span<const uint8_t> Bytes, size_t Offset, int Depth, VersionBlock* Out, size_t* End) {
    if (Depth > kMaxDepth || !RangeInside(Offset, 6, Bytes.size())) return false;
    const size_t Length = LoadLE16(Bytes.data() + Offset);
    const size_t ValueLength = LoadLE16(Bytes.data() + Offset + 2);
    VersionBlock Block;
    Block.Type = LoadLE16(Bytes.data() + Offset + 4);
    if (Length < 6 || !RangeInside(Offset, Length, Bytes.size())) return false;
    const size_t BlockEnd = Offset + Length;
    size_t At = Offset + 6;
    for (;;) {
        // The key is UTF-16 up to a zero unit that must lie inside the block. For a block at
        // offset 0 with key "A", the header ends at 6, the key and its zero end at 10, and the
        // value starts at Align4(10) = 12.
        if (At + 2 > BlockEnd) return false;
        const char16_t C = static_cast<char16_t>(LoadLE16(Bytes.data() + At));
        At += 2;
        if (C == 0) break;
        Block.Key += C;
    }
    At = Align4(At);
    // Type 1 marks text, whose ValueLength counts 16-bit units, so its byte count is twice that;
    // other types count bytes.
    const size_t ValueBytes = Block.Type == 1 ? ValueLength * 2 : ValueLength;
    if (ValueBytes > 0) {
        // Alignment can carry At past the block's end, so that is checked before the subtraction.
        if (At > BlockEnd || ValueBytes > BlockEnd - At) return false;
        Block.Value.assign(Bytes.begin() + static_cast<ptrdiff_t>(At),
                           Bytes.begin() + static_cast<ptrdiff_t>(At + ValueBytes));
        At += ValueBytes;
    }
    // Children follow while a six-byte header still fits; each is read within
    // Bytes.first(BlockEnd), so a child running past its parent fails the whole read.
    for (At = Align4(At); At + 6 <= BlockEnd; At = Align4(At)) {
        VersionBlock Child;
        size_t ChildEnd = 0;
        if (!ReadBlock(Bytes.first(BlockEnd), At, Depth + 1, &Child, &ChildEnd)) return false;
        Block.Children.push_back(std::move(Child));
        At = ChildEnd;
    }
    *Out = std::move(Block);
    *End = BlockEnd;
    return true;
}

void Put16(std::vector<uint8_t>& Out, uint16_t Value) {
    Out.push_back(static_cast<uint8_t>(Value));
    Out.push_back(static_cast<uint8_t>(Value >> 8));
}

void Pad4(std::vector<uint8_t>& Out) {
    while (Out.size() % 4) Out.push_back(0);
}

bool WriteBlock(const VersionBlock& Block, std::vector<uint8_t>& Out) {
    // Padding keeps the block on a four-byte boundary counted from the start of Out, so Out must
    // begin at the resource's start.
    Pad4(Out);
    const size_t Start = Out.size();
    // The length is a placeholder, filled in below once the value and every child are written.
    Put16(Out, 0);
    Put16(Out, static_cast<uint16_t>(Block.Type == 1 ? Block.Value.size() / 2 : Block.Value.size()));
    Put16(Out, Block.Type);
    for (char16_t C : Block.Key) Put16(Out, C);
    Put16(Out, 0);
    Pad4(Out);
    Out.insert(Out.end(), Block.Value.begin(), Block.Value.end());
    for (const auto& Child : Block.Children) {
        if (!WriteBlock(Child, Out)) return false;
    }
    // Every length is 16-bit.
    if (Out.size() - Start > 0xFFFF || Block.Value.size() > 0xFFFF) return false;
    StoreLE16(Out.data() + Start, static_cast<uint16_t>(Out.size() - Start));
    return true;
}

bool FixedVersion(const VersionBlock& Root, size_t At, FourPartVersion* Out) {
    if (Root.Value.size() < 52 || LoadLE32(Root.Value.data()) != kFixedSignature) return false;
    const uint32_t High = LoadLE32(Root.Value.data() + At), Low = LoadLE32(Root.Value.data() + At + 4);
    *Out = {{static_cast<uint16_t>(High >> 16), static_cast<uint16_t>(High), static_cast<uint16_t>(Low >> 16),
             static_cast<uint16_t>(Low)}};
    return true;
}

bool SetFixedVersion(VersionBlock& Root, size_t At, const FourPartVersion& Version) {
    if (Root.Value.size() < 52 || LoadLE32(Root.Value.data()) != kFixedSignature) return false;
    StoreLE32(Root.Value.data() + At, uint32_t{Version.Part[0]} << 16 | Version.Part[1]);
    StoreLE32(Root.Value.data() + At + 4, uint32_t{Version.Part[2]} << 16 | Version.Part[3]);
    return true;
}

// UTF-16 little-endian with a terminating zero unit, so a type 1 block's written length counts
// that terminator too.
std::vector<uint8_t> TextValue(const std::u16string& Text) {
    std::vector<uint8_t> Bytes;
    for (char16_t C : Text) Put16(Bytes, C);
    Put16(Bytes, 0);
    return Bytes;
}

}  // namespace

bool ReadVersionInfo(std::span<const uint8_t> Bytes, VersionBlock* Out) {
    size_t End = 0;
    VersionBlock Root;
    if (!ReadBlock(Bytes, 0, 0, &Root, &End) || Root.Key != u"VS_VERSION_INFO") return false;
    *Out = std::move(Root);
    return true;
}

std::vector<uint8_t> WriteVersionInfo(const VersionBlock& Root) {
    std::vector<uint8_t> Out;
    // A block or value too long for its 16-bit length yields an empty result instead of a partial
    // one.
    if (!WriteBlock(Root, Out)) Out.clear();
    return Out;
}

std::string FourPartVersion::Text() const {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%u.%u.%u.%u", Part[0], Part[1], Part[2], Part[3]);
    return Text;
}

bool FourPartVersion::operator<(const FourPartVersion& Other) const {
    return std::lexicographical_compare(Part, Part + 4, Other.Part, Other.Part + 4);
}

bool ProductVersion(const VersionBlock& Root, FourPartVersion* Out) { return FixedVersion(Root, 16, Out); }
bool FileVersion(const VersionBlock& Root, FourPartVersion* Out) { return FixedVersion(Root, 8, Out); }

bool SetProductVersion(VersionBlock& Root, const FourPartVersion& Version) {
    return SetFixedVersion(Root, 16, Version);
}
bool SetFileVersion(VersionBlock& Root, const FourPartVersion& Version) { return SetFixedVersion(Root, 8, Version); }

bool ParseFourPartVersion(const std::string& Text, FourPartVersion* Out) {
    FourPartVersion Version;
    size_t Part = 0, Digits = 0;
    uint32_t Value = 0;
    // The loop runs one step past the text, reading the end as a separator, so the last part is
    // stored too. Parts are split by '.' or ',' and each needs one to five digits and at most
    // 65535; "1.2" sets two parts and leaves the rest at their defaults, while "1..2", "70000" and
    // five parts fail.
    for (size_t I = 0; I <= Text.size(); ++I) {
        const char C = I < Text.size() ? Text[I] : '\0';
        if (C >= '0' && C <= '9') {
            Value = Value * 10 + static_cast<uint32_t>(C - '0');
            if (++Digits > 5 || Value > 0xFFFF) return false;
            continue;
        }
        if ((C != '.' && C != ',' && C != '\0') || Digits == 0 || Part == 4) return false;
        Version.Part[Part++] = static_cast<uint16_t>(Value);
        Value = 0;
        Digits = 0;
    }
    *Out = Version;
    return true;
}

bool SetVersionString(VersionBlock& Root, const std::u16string& Key, const std::u16string& Value) {
    bool Found = false;
    // Every string table of every StringFileInfo block gets the value, and a table lacking the key
    // gets it appended. The result tells whether any table was found; without one nothing is
    // added.
    for (auto& Info : Root.Children) {
        if (Info.Key != u"StringFileInfo") continue;
        for (auto& Table : Info.Children) {
            Found = true;
            auto It = std::find_if(Table.Children.begin(), Table.Children.end(),
                                   [&](const VersionBlock& S) { return S.Key == Key; });
            if (It == Table.Children.end()) {
                Table.Children.push_back({Key, 1, {}, {}});
                // push_back may reallocate, so the iterator is taken again from the new end.
                It = Table.Children.end() - 1;
            }
            It->Type = 1;
            It->Value = TextValue(Value);
        }
    }
    return Found;
}

namespace {

std::u16string TextOf(const VersionBlock& S) {
    std::u16string Value;
    for (size_t I = 0; I + 1 < S.Value.size(); I += 2) {
        char16_t C = static_cast<char16_t>(LoadLE16(S.Value.data() + I));
        if (C == 0) break;
        Value += C;
    }
    return Value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> VersionStrings(const VersionBlock& Root) {
    std::vector<std::pair<std::string, std::string>> Strings;
    for (const auto& Info : Root.Children) {
        // Only the first StringFileInfo block that has a table is read, and only that first table.
        if (Info.Key != u"StringFileInfo" || Info.Children.empty()) continue;
        for (const auto& S : Info.Children.front().Children)
            Strings.emplace_back(Utf8FromUtf16(S.Key), Utf8FromUtf16(TextOf(S)));
        break;
    }
    return Strings;
}

bool VersionString(const VersionBlock& Root, const std::u16string& Key, std::u16string* Value) {
    for (const auto& Info : Root.Children) {
        if (Info.Key != u"StringFileInfo") continue;
        for (const auto& Table : Info.Children) {
            for (const auto& S : Table.Children) {
                if (S.Key != Key) continue;
                *Value = TextOf(S);
                return true;
            }
        }
    }
    return false;
}

std::u16string Utf16FromUtf8(const std::string& Utf8) {
    std::u16string Out;
    for (char32_t C : DecodeUtf8(Utf8)) {
        // Code points from 0x10000 up become a surrogate pair: U+1F600 gives 0xF600 after the
        // subtraction, so 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (C >= 0x10000) {
            Out += static_cast<char16_t>(0xD800 + ((C - 0x10000) >> 10));
            Out += static_cast<char16_t>(0xDC00 + ((C - 0x10000) & 0x3FF));
        } else {
            Out += static_cast<char16_t>(C);
        }
    }
    return Out;
}

std::string Utf8FromUtf16(const std::u16string& Text) {
    std::string Out;
    for (size_t I = 0; I < Text.size(); ++I) {
        char32_t C = Text[I];
        // A high surrogate followed by a low one combines into one code point; any other unit, an
        // unpaired surrogate included, goes to AppendUtf8 on its own.
        if (C >= 0xD800 && C < 0xDC00 && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] < 0xE000) {
            C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
            ++I;
        }
        AppendUtf8(Out, C);
    }
    return Out;
}

}  // namespace tessaly::pack
