// Text written into XML (attribute values and element content alike): the one
// escaping routine of the player, miniflash and tessaly-pack. Portable.
#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// Text with &, <, >, " and ' written as entities; other bytes (UTF-8 or an
// 8-bit code page) pass unchanged.
inline std::string EscapeXml(std::string_view Text) {
    std::string Escaped;
    Escaped.reserve(Text.size());
    for (char C : Text) {
        switch (C) {
            case '&':
                Escaped += "&amp;";
                break;
            case '<':
                Escaped += "&lt;";
                break;
            case '>':
                Escaped += "&gt;";
                break;
            case '"':
                Escaped += "&quot;";
                break;
            case '\'':
                Escaped += "&apos;";
                break;
            default:
                Escaped += C;
        }
    }
    return Escaped;
}

}  // namespace tessaly
