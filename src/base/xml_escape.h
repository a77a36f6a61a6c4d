// Text written into XML (attribute values and element content alike): the one
// escaping routine of the player, miniflash and tessaly-pack. Portable.
#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// Text with &, <, >, " and ' written as entities; other bytes (UTF-8 or an
// 8-bit code page) pass unchanged.
inline std::string EscapeXml(std::string_view Text) {
    std::string escaped;
    escaped.reserve(Text.size());
    for (char c : Text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace tessaly
