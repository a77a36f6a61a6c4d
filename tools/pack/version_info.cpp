#include "version_info.h"

#include <algorithm>
#include <cstdio>

#include "base/checked.h"
#include "pe_file.h"
#include "text.h"

namespace tessaly::pack {

namespace {

using pe::Read16;
using pe::Read32;

constexpr int kMaxDepth = 8;
constexpr uint32_t kFixedSignature = 0xFEEF04BDu;

size_t Align4(size_t Value) { return (Value + 3) & ~size_t{3}; }

// One block at Offset within Bytes (offsets count from the resource's start,
// to which the 32-bit padding is relative).
bool ReadBlock(std::span<const uint8_t> Bytes, size_t Offset, int Depth, VersionBlock* Out, size_t* End) {
    if (Depth > kMaxDepth || !RangeInside(Offset, 6, Bytes.size())) return false;
    const size_t length = Read16(Bytes, Offset);
    const size_t valueLength = Read16(Bytes, Offset + 2);
    VersionBlock block;
    block.Type = Read16(Bytes, Offset + 4);
    if (length < 6 || !RangeInside(Offset, length, Bytes.size())) return false;
    const size_t end = Offset + length;
    size_t at = Offset + 6;
    for (;;) {
        if (at + 2 > end) return false;
        const char16_t c = static_cast<char16_t>(Read16(Bytes, at));
        at += 2;
        if (c == 0) break;
        block.Key += c;
    }
    at = Align4(at);
    const size_t valueBytes = block.Type == 1 ? valueLength * 2 : valueLength;
    if (valueBytes > 0) {
        if (at > end || valueBytes > end - at) return false;
        block.Value.assign(Bytes.begin() + static_cast<ptrdiff_t>(at),
                           Bytes.begin() + static_cast<ptrdiff_t>(at + valueBytes));
        at += valueBytes;
    }
    for (at = Align4(at); at + 6 <= end; at = Align4(at)) {
        VersionBlock child;
        size_t childEnd = 0;
        if (!ReadBlock(Bytes.first(end), at, Depth + 1, &child, &childEnd)) return false;
        block.Children.push_back(std::move(child));
        at = childEnd;
    }
    *Out = std::move(block);
    *End = end;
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
    Pad4(Out);
    const size_t start = Out.size();
    Put16(Out, 0);
    Put16(Out, static_cast<uint16_t>(Block.Type == 1 ? Block.Value.size() / 2 : Block.Value.size()));
    Put16(Out, Block.Type);
    for (char16_t c : Block.Key) Put16(Out, c);
    Put16(Out, 0);
    Pad4(Out);
    Out.insert(Out.end(), Block.Value.begin(), Block.Value.end());
    for (const auto& child : Block.Children) {
        if (!WriteBlock(child, Out)) return false;
    }
    // Every length is 16-bit.
    if (Out.size() - start > 0xFFFF || Block.Value.size() > 0xFFFF) return false;
    pe::Write16(Out, start, static_cast<uint16_t>(Out.size() - start));
    return true;
}

bool FixedVersion(const VersionBlock& Root, size_t At, FourPartVersion* Out) {
    if (Root.Value.size() < 52 || Read32(Root.Value, 0) != kFixedSignature) return false;
    const uint32_t high = Read32(Root.Value, At), low = Read32(Root.Value, At + 4);
    *Out = {{static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high), static_cast<uint16_t>(low >> 16),
             static_cast<uint16_t>(low)}};
    return true;
}

std::vector<uint8_t> TextValue(const std::u16string& Text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : Text) Put16(bytes, c);
    Put16(bytes, 0);
    return bytes;
}

}  // namespace

bool ReadVersionInfo(std::span<const uint8_t> Bytes, VersionBlock* Out) {
    size_t end = 0;
    VersionBlock root;
    if (!ReadBlock(Bytes, 0, 0, &root, &end) || root.Key != u"VS_VERSION_INFO") return false;
    *Out = std::move(root);
    return true;
}

std::vector<uint8_t> WriteVersionInfo(const VersionBlock& Root) {
    std::vector<uint8_t> out;
    if (!WriteBlock(Root, out)) out.clear();
    return out;
}

std::string FourPartVersion::Text() const {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", Part[0], Part[1], Part[2], Part[3]);
    return text;
}

bool FourPartVersion::operator<(const FourPartVersion& Other) const {
    return std::lexicographical_compare(Part, Part + 4, Other.Part, Other.Part + 4);
}

bool ProductVersion(const VersionBlock& Root, FourPartVersion* Out) { return FixedVersion(Root, 16, Out); }
bool FileVersion(const VersionBlock& Root, FourPartVersion* Out) { return FixedVersion(Root, 8, Out); }

bool SetVersionString(VersionBlock& Root, const std::u16string& Key, const std::u16string& Value) {
    bool found = false;
    for (auto& info : Root.Children) {
        if (info.Key != u"StringFileInfo") continue;
        for (auto& table : info.Children) {
            found = true;
            auto it = std::find_if(table.Children.begin(), table.Children.end(),
                                   [&](const VersionBlock& s) { return s.Key == Key; });
            if (it == table.Children.end()) {
                table.Children.push_back({Key, 1, {}, {}});
                it = table.Children.end() - 1;
            }
            it->Type = 1;
            it->Value = TextValue(Value);
        }
    }
    return found;
}

bool VersionString(const VersionBlock& Root, const std::u16string& Key, std::u16string* Value) {
    for (const auto& info : Root.Children) {
        if (info.Key != u"StringFileInfo") continue;
        for (const auto& table : info.Children) {
            for (const auto& s : table.Children) {
                if (s.Key != Key) continue;
                Value->clear();
                for (size_t i = 0; i + 1 < s.Value.size(); i += 2) {
                    char16_t c = static_cast<char16_t>(Read16(s.Value, i));
                    if (c == 0) break;
                    *Value += c;
                }
                return true;
            }
        }
    }
    return false;
}

std::u16string Utf16FromUtf8(const std::string& Utf8) {
    std::u16string out;
    for (char32_t c : DecodeUtf8(Utf8)) {
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string Utf8FromUtf16(const std::u16string& Text) {
    std::string out;
    auto put = [&](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (size_t i = 0; i < Text.size(); ++i) {
        char32_t c = Text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
            ++i;
        }
        put(c);
    }
    return out;
}

}  // namespace tessaly::pack
