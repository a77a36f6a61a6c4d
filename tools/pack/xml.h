// A small well-formedness checker for configuration documents: decodes UTF-8
// or UTF-16 (by byte-order mark), parses the whole document and returns the
// root element's name and attributes. Portable; fuzzed.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace tessaly::pack {

struct XmlRoot {
    std::string Name;                               // UTF-8
    std::map<std::string, std::string> Attributes;  // UTF-8, entities resolved
    std::string Encoding;                           // "UTF-16LE", "UTF-16BE" or "UTF-8"
    bool HasByteOrderMark = false;
    std::string DeclaredEncoding;  // from <?xml ... encoding="..."?>, if any
};

// Parses Document; on error returns false and sets Error to "line L, column C: problem".
bool ParseXmlRoot(std::span<const uint8_t> Document, XmlRoot* Root, std::string* Error);

}  // namespace tessaly::pack
