/*
 * Escapes byte by byte. Quotes, backslashes and bytes below 0x20 are escaped; every other byte,
 * including UTF-8 sequences, is copied as it is.
 */
#include "json.h"

#include <cstdio>

namespace tessaly::pack {

std::string JsonString(const std::string& Text) {
    std::string Out = "\"";
    for (unsigned char C : Text) {
        if (C == '"' || C == '\\') {
            Out += '\\';
            Out += static_cast<char>(C);
        } else if (C < 0x20) {
            char Hex[8];
            std::snprintf(Hex, sizeof Hex, "\\u%04x", C);
            Out += Hex;
        } else {
            Out += static_cast<char>(C);
        }
    }
    return Out + "\"";
}

}  // namespace tessaly::pack
