#include "xml.h"

#include <vector>

namespace tessaly::pack {

namespace {

constexpr size_t kMaxDepth = 1000;

// Decodes the document into code points; false on a malformed sequence.
bool Decode(std::span<const uint8_t> Bytes, XmlRoot* Root, std::u32string* Out, std::string* Error) {
    size_t i = 0;
    bool utf16 = false;
    bool bigEndian = false;
    if (Bytes.size() >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE) {
        utf16 = true;
        i = 2;
        Root->HasByteOrderMark = true;
    } else if (Bytes.size() >= 2 && Bytes[0] == 0xFE && Bytes[1] == 0xFF) {
        utf16 = bigEndian = true;
        i = 2;
        Root->HasByteOrderMark = true;
    } else if (Bytes.size() >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF) {
        i = 3;
        Root->HasByteOrderMark = true;
    } else if (Bytes.size() >= 2 && Bytes[0] == '<' && Bytes[1] == 0) {
        utf16 = true;
    } else if (Bytes.size() >= 2 && Bytes[0] == 0 && Bytes[1] == '<') {
        utf16 = bigEndian = true;
    }
    Root->Encoding = utf16 ? (bigEndian ? "UTF-16BE" : "UTF-16LE") : "UTF-8";
    Out->clear();
    if (utf16) {
        if ((Bytes.size() - i) % 2 != 0) {
            *Error = "odd number of bytes in a UTF-16 document";
            return false;
        }
        auto unit = [&](size_t at) -> char32_t {
            return bigEndian ? char32_t(Bytes[at] << 8 | Bytes[at + 1]) : char32_t(Bytes[at + 1] << 8 | Bytes[at]);
        };
        for (; i < Bytes.size(); i += 2) {
            char32_t c = unit(i);
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 3 >= Bytes.size()) {
                    *Error = "truncated UTF-16 surrogate pair";
                    return false;
                }
                char32_t low = unit(i + 2);
                if (low < 0xDC00 || low > 0xDFFF) {
                    *Error = "invalid UTF-16 surrogate pair";
                    return false;
                }
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                *Error = "invalid UTF-16 surrogate";
                return false;
            }
            Out->push_back(c);
        }
        return true;
    }
    while (i < Bytes.size()) {
        uint8_t b = Bytes[i];
        size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (length == 0 || length > Bytes.size() - i) {
            *Error = "invalid UTF-8";
            return false;
        }
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < length; ++k) {
            if ((Bytes[i + k] & 0xC0) != 0x80) {
                *Error = "invalid UTF-8";
                return false;
            }
            c = (c << 6) | (Bytes[i + k] & 0x3F);
        }
        static const char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            *Error = "invalid UTF-8";
            return false;
        }
        Out->push_back(c);
        i += length;
    }
    return true;
}

void AppendUtf8(std::string& Out, char32_t c) {
    if (c < 0x80) {
        Out += static_cast<char>(c);
    } else if (c < 0x800) {
        Out += static_cast<char>(0xC0 | (c >> 6));
        Out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        Out += static_cast<char>(0xE0 | (c >> 12));
        Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (c >> 18));
        Out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsNameStart(char32_t c) {
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c <= 0x2FF) || (c >= 0x370 && c <= 0x1FFF && c != 0x37E) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
           (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

class Parser {
  public:
    Parser(const std::u32string& Text, std::string* Error) : text_(Text), error_(Error) {}

    // The XML declaration alone, when there is one.
    bool Prolog(XmlRoot* Root) {
        if (Starts(U"<?xml") && pos_ + 5 < text_.size() && IsSpace(text_[pos_ + 5])) return Declaration(Root);
        return true;
    }

    bool Document(XmlRoot* Root) {
        if (Starts(U"<?xml") && pos_ + 5 < text_.size() && IsSpace(text_[pos_ + 5])) {
            if (!Declaration(Root)) return false;
        }
        if (!Misc(true)) return false;
        if (AtEnd() || text_[pos_] != '<') return Fail("no root element");
        if (!Element(Root)) return false;
        if (!Misc(false)) return false;
        if (!AtEnd()) return Fail("content after the root element");
        return true;
    }

  private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    bool Starts(const char32_t* s) const {
        size_t i = 0;
        for (; s[i]; ++i) {
            if (pos_ + i >= text_.size() || text_[pos_ + i] != s[i]) return false;
        }
        return true;
    }
    bool Fail(const std::string& Problem) {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        *error_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + Problem;
        return false;
    }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
    }
    bool Expect(const char32_t* s, const char* What) {
        if (!Starts(s)) return Fail(std::string("expected ") + What);
        while (*s++) ++pos_;
        return true;
    }
    bool Name(std::string* Out) {
        if (AtEnd() || !IsNameStart(text_[pos_])) return Fail("expected a name");
        Out->clear();
        while (!AtEnd() && IsNameChar(text_[pos_])) AppendUtf8(*Out, text_[pos_++]);
        return true;
    }
    // Skips up to and past Terminator; every character must be a legal one.
    bool SkipPast(const char32_t* Terminator, const char* What) {
        while (!AtEnd()) {
            if (Starts(Terminator)) {
                while (*Terminator++) ++pos_;
                return true;
            }
            if (!IsChar(text_[pos_])) return Fail("illegal character");
            ++pos_;
        }
        return Fail(std::string("unterminated ") + What);
    }
    bool Reference(std::string* Out) {
        ++pos_;  // '&'
        if (!AtEnd() && text_[pos_] == '#') {
            ++pos_;
            bool hex = !AtEnd() && text_[pos_] == 'x';
            if (hex) ++pos_;
            uint32_t value = 0;
            size_t digits = 0;
            while (!AtEnd() && text_[pos_] != ';') {
                char32_t c = text_[pos_];
                uint32_t d = 0;
                if (c >= '0' && c <= '9') {
                    d = c - '0';
                } else if (hex && c >= 'a' && c <= 'f') {
                    d = c - 'a' + 10;
                } else if (hex && c >= 'A' && c <= 'F') {
                    d = c - 'A' + 10;
                } else {
                    return Fail("bad character reference");
                }
                value = value * (hex ? 16 : 10) + d;
                if (value > 0x10FFFF) return Fail("character reference out of range");
                ++digits;
                ++pos_;
            }
            if (AtEnd() || digits == 0 || !IsChar(value)) return Fail("bad character reference");
            ++pos_;
            AppendUtf8(*Out, value);
            return true;
        }
        std::string name;
        if (!Name(&name)) return false;
        if (AtEnd() || text_[pos_] != ';') return Fail("unterminated entity reference");
        ++pos_;
        static const struct {
            const char* name;
            char value;
        } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& e : kEntities) {
            if (name == e.name) {
                *Out += e.value;
                return true;
            }
        }
        return Fail("unknown entity &" + name + ";");
    }
    bool AttributeValue(std::string* Out) {
        if (AtEnd() || (text_[pos_] != '"' && text_[pos_] != '\'')) return Fail("expected a quoted value");
        char32_t quote = text_[pos_++];
        Out->clear();
        while (!AtEnd() && text_[pos_] != quote) {
            char32_t c = text_[pos_];
            if (c == '<') return Fail("'<' in an attribute value");
            if (c == '&') {
                if (!Reference(Out)) return false;
                continue;
            }
            if (!IsChar(c)) return Fail("illegal character");
            AppendUtf8(*Out, IsSpace(c) ? U' ' : c);
            ++pos_;
        }
        if (AtEnd()) return Fail("unterminated attribute value");
        ++pos_;
        return true;
    }
    // version, then encoding, then standalone, each at most once and in this
    // order, as the system's parser requires.
    bool Declaration(XmlRoot* Root) {
        pos_ += 5;
        static const char* const kOrder[] = {"version", "encoding", "standalone"};
        size_t next = 0;
        for (;;) {
            SkipSpace();
            if (Starts(U"?>")) {
                pos_ += 2;
                if (next == 0) return Fail("XML declaration without version");
                return true;
            }
            std::string name, value;
            if (!Name(&name)) return false;
            if (next == 0 && name != "version") return Fail("XML declaration without version");
            while (next < 3 && name != kOrder[next]) ++next;
            if (next == 3) return Fail("unexpected " + name + " in the XML declaration");
            ++next;
            SkipSpace();
            if (!Expect(U"=", "'='")) return false;
            SkipSpace();
            if (!AttributeValue(&value)) return false;
            if (name == "version" && value != "1.0") return Fail("XML version " + value + " (1.0 expected)");
            if (name == "standalone" && value != "yes" && value != "no") return Fail("standalone must be yes or no");
            if (name == "encoding") Root->DeclaredEncoding = value;
        }
    }
    bool Misc(bool BeforeRoot) {
        for (;;) {
            SkipSpace();
            if (Starts(U"<!--")) {
                pos_ += 4;
                if (!SkipPast(U"-->", "comment")) return false;
            } else if (Starts(U"<?")) {
                pos_ += 2;
                std::string target;
                if (!Name(&target)) return false;
                if (target == "xml" || target == "XML") return Fail("misplaced XML declaration");
                if (!SkipPast(U"?>", "processing instruction")) return false;
            } else if (BeforeRoot && Starts(U"<!DOCTYPE")) {
                if (!Doctype()) return false;
            } else {
                return true;
            }
        }
    }
    bool Doctype() {
        pos_ += 9;
        int brackets = 0;
        while (!AtEnd()) {
            char32_t c = text_[pos_++];
            if (c == '[') ++brackets;
            if (c == ']') --brackets;
            if (c == '>' && brackets <= 0) return true;
        }
        return Fail("unterminated DOCTYPE");
    }
    // The root element and everything inside it, without recursion.
    bool Element(XmlRoot* Root) {
        std::vector<std::string> open;
        bool first = true;
        do {
            // At '<' of a start tag.
            ++pos_;
            std::string name;
            if (!Name(&name)) return false;
            std::map<std::string, std::string> attributes;
            bool empty = false;
            for (;;) {
                bool spaced = !AtEnd() && IsSpace(text_[pos_]);
                SkipSpace();
                if (Starts(U"/>")) {
                    pos_ += 2;
                    empty = true;
                    break;
                }
                if (Starts(U">")) {
                    ++pos_;
                    break;
                }
                if (!spaced) return Fail("expected a space before an attribute");
                std::string attribute, value;
                if (!Name(&attribute)) return false;
                SkipSpace();
                if (!Expect(U"=", "'='")) return false;
                SkipSpace();
                if (!AttributeValue(&value)) return false;
                if (!attributes.emplace(attribute, value).second) return Fail("duplicate attribute " + attribute);
            }
            if (first) {
                Root->Name = name;
                Root->Attributes = std::move(attributes);
                first = false;
            }
            if (!empty) {
                if (open.size() >= kMaxDepth) return Fail("elements nested too deeply");
                open.push_back(name);
            }
            // Content up to the next start tag, or until every element is closed.
            while (!open.empty()) {
                if (AtEnd()) return Fail("unclosed element " + open.back());
                if (Starts(U"</")) {
                    pos_ += 2;
                    std::string closing;
                    if (!Name(&closing)) return false;
                    if (closing != open.back()) return Fail("mismatched end tag " + closing);
                    SkipSpace();
                    if (!Expect(U">", "'>'")) return false;
                    open.pop_back();
                } else if (Starts(U"<!--")) {
                    pos_ += 4;
                    if (!SkipPast(U"-->", "comment")) return false;
                } else if (Starts(U"<![CDATA[")) {
                    pos_ += 9;
                    if (!SkipPast(U"]]>", "CDATA section")) return false;
                } else if (Starts(U"<?")) {
                    pos_ += 2;
                    std::string target;
                    if (!Name(&target)) return false;
                    if (!SkipPast(U"?>", "processing instruction")) return false;
                } else if (text_[pos_] == '<') {
                    break;  // a child's start tag
                } else if (text_[pos_] == '&') {
                    std::string ignored;
                    if (!Reference(&ignored)) return false;
                } else {
                    if (!IsChar(text_[pos_])) return Fail("illegal character");
                    if (Starts(U"]]>")) return Fail("']]>' in text");
                    ++pos_;
                }
            }
        } while (!open.empty());
        return true;
    }

    const std::u32string& text_;
    std::string* error_;
    size_t pos_ = 0;
};

std::string Lower(std::string Text) {
    for (auto& c : Text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return Text;
}

// Bytes of a single-byte encoding as code points; Windows-1252 differs from
// ISO-8859-1 in 0x80 to 0x9F only.
std::u32string DecodeSingleByte(std::span<const uint8_t> Bytes, bool Windows1252) {
    static const char16_t k1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    std::u32string out;
    out.reserve(Bytes.size());
    for (uint8_t b : Bytes) out.push_back(Windows1252 && b >= 0x80 && b < 0xA0 ? k1252[b - 0x80] : b);
    return out;
}

// Decodes an 8-bit document without a UTF-16 byte-order mark by the encoding
// its declaration names, as the system's parser does.
bool DecodeDeclared(std::span<const uint8_t> Bytes, XmlRoot* Root, std::u32string* Out, std::string* Error) {
    const bool utf8Mark = Root->HasByteOrderMark;
    std::u32string ascii = DecodeSingleByte(Bytes.subspan(utf8Mark ? 3 : 0), false);
    Parser prolog(ascii, Error);
    if (!prolog.Prolog(Root)) return false;
    const std::string encoding = Lower(Root->DeclaredEncoding);
    if (encoding.empty() || encoding == "utf-8") return true;  // Out already holds UTF-8
    if (utf8Mark) {
        *Error = "the byte-order mark says UTF-8 but the declaration says " + Root->DeclaredEncoding;
        return false;
    }
    if (encoding == "utf-16" || encoding == "ucs-2" || encoding == "unicode" || encoding == "utf-16le") {
        *Error = "declared " + Root->DeclaredEncoding + " but written in 8-bit characters";
        return false;
    }
    if (encoding == "windows-1252" || encoding == "iso-8859-1" || encoding == "latin1" || encoding == "us-ascii") {
        *Out = DecodeSingleByte(Bytes, encoding == "windows-1252");
        Root->Encoding = Lower(Root->DeclaredEncoding);
        return true;
    }
    *Error = "encoding \"" + Root->DeclaredEncoding + "\" cannot be checked; write the document in UTF-16 or UTF-8";
    return false;
}

}  // namespace

bool ParseXmlRoot(std::span<const uint8_t> Document, XmlRoot* Root, std::string* Error) {
    XmlRoot result;
    std::u32string text;
    std::string utf8Error;
    const bool decoded = Decode(Document, &result, &text, &utf8Error);
    if (result.Encoding == "UTF-8") {
        if (!DecodeDeclared(Document, &result, &text, Error)) return false;
        if (result.Encoding == "UTF-8" && !decoded) {
            *Error = utf8Error;
            return false;
        }
    } else if (!decoded) {
        *Error = utf8Error;
        return false;
    }
    Parser parser(text, Error);
    if (!parser.Document(&result)) return false;
    *Root = std::move(result);
    return true;
}

}  // namespace tessaly::pack
