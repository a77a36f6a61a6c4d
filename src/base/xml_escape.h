// Text written into XML (attribute values and element content alike) and
// read back out of it: the five predefined entities, the one escaping
// routine and the one decoder of the player, miniflash and tessaly-pack. Portable.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

struct XmlEntity {
    char Character;
    std::string_view Name;  // as in "&Name;"
};
inline constexpr XmlEntity kXmlEntities[] = {{'&', "amp"}, {'<', "lt"}, {'>', "gt"}, {'"', "quot"}, {'\'', "apos"}};

// Text with &, <, >, " and ' written as entities; other bytes (UTF-8 or an
// 8-bit code page) pass unchanged.
inline std::string EscapeXml(std::string_view Text) {
    std::string Escaped;
    Escaped.reserve(Text.size());
    for (char C : Text) {
        const XmlEntity* Entity = nullptr;
        for (const auto& Candidate : kXmlEntities) {
            if (Candidate.Character == C) Entity = &Candidate;
        }
        if (Entity == nullptr) {
            Escaped += C;
        } else {
            Escaped.append("&").append(Entity->Name).append(";");
        }
    }
    return Escaped;
}

// The character a predefined entity stands for, by its name ("amp" for
// "&amp;"); 0 for any other name.
constexpr char XmlEntityCharacter(std::string_view Name) {
    for (const auto& Entity : kXmlEntities) {
        if (Entity.Name == Name) return Entity.Character;
    }
    return 0;
}

// When Text starts with a reference to a predefined entity ("&amp;", ...),
// its length, with the character it stands for in *Out; 0 when it starts
// with none. Text of any character type.
template <typename Char>
size_t MatchXmlEntity(std::basic_string_view<Char> Text, Char* Out) {
    if (Text.empty() || Text[0] != Char('&')) return 0;
    for (const auto& Entity : kXmlEntities) {
        const size_t Length = Entity.Name.size() + 2;
        if (Text.size() < Length || Text[Length - 1] != Char(';')) continue;
        bool Same = true;
        for (size_t I = 0; I < Entity.Name.size() && Same; ++I) Same = Text[1 + I] == Char(Entity.Name[I]);
        if (!Same) continue;
        *Out = Char(Entity.Character);
        return Length;
    }
    return 0;
}

// Text with each reference to a predefined entity replaced by its character;
// nothing when a '&' starts no such reference.
inline std::optional<std::string> UnescapeXml(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size();) {
        if (Text[I] != '&') {
            Out += Text[I++];
            continue;
        }
        char Character = 0;
        const size_t Length = MatchXmlEntity(Text.substr(I), &Character);
        if (Length == 0) return std::nullopt;
        Out += Character;
        I += Length;
    }
    return Out;
}

}  // namespace tessaly
