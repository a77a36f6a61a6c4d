#include "xml.h"

#include <vector>

#include "base/little_endian.h"
#include "base/utf8.h"
#include "base/xml_escape.h"

namespace tessaly::pack {

namespace {

constexpr size_t kMaxDepth = 1000;

// Decodes the document into code points; false on a malformed sequence.
bool Decode(std::span<const uint8_t> Bytes, XmlRoot* Root, std::u32string* Out, std::string* Error) {
    size_t I = 0;
    bool Utf16 = false;
    bool BigEndian = false;
    if (Bytes.size() >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE) {
        Utf16 = true;
        I = 2;
        Root->HasByteOrderMark = true;
    } else if (Bytes.size() >= 2 && Bytes[0] == 0xFE && Bytes[1] == 0xFF) {
        Utf16 = BigEndian = true;
        I = 2;
        Root->HasByteOrderMark = true;
    } else if (Bytes.size() >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF) {
        I = 3;
        Root->HasByteOrderMark = true;
    } else if (Bytes.size() >= 2 && Bytes[0] == '<' && Bytes[1] == 0) {
        Utf16 = true;
    } else if (Bytes.size() >= 2 && Bytes[0] == 0 && Bytes[1] == '<') {
        Utf16 = BigEndian = true;
    }
    Root->Encoding = Utf16 ? (BigEndian ? "UTF-16BE" : "UTF-16LE") : "UTF-8";
    Out->clear();
    if (Utf16) {
        if ((Bytes.size() - I) % 2 != 0) {
            *Error = "odd number of bytes in a UTF-16 document";
            return false;
        }
        auto Unit = [&](size_t At) -> char32_t {
            return BigEndian ? char32_t(Bytes[At] << 8 | Bytes[At + 1]) : char32_t(LoadLE16(Bytes.data() + At));
        };
        for (; I < Bytes.size(); I += 2) {
            char32_t C = Unit(I);
            if (C >= 0xD800 && C <= 0xDBFF) {
                if (I + 3 >= Bytes.size()) {
                    *Error = "truncated UTF-16 surrogate pair";
                    return false;
                }
                char32_t Low = Unit(I + 2);
                if (Low < 0xDC00 || Low > 0xDFFF) {
                    *Error = "invalid UTF-16 surrogate pair";
                    return false;
                }
                C = 0x10000 + ((C - 0xD800) << 10) + (Low - 0xDC00);
                I += 2;
            } else if (C >= 0xDC00 && C <= 0xDFFF) {
                *Error = "invalid UTF-16 surrogate";
                return false;
            }
            Out->push_back(C);
        }
        return true;
    }
    while (I < Bytes.size()) {
        uint8_t B = Bytes[I];
        size_t Length = B < 0x80 ? 1 : (B >> 5) == 6 ? 2 : (B >> 4) == 14 ? 3 : (B >> 3) == 30 ? 4 : 0;
        if (Length == 0 || Length > Bytes.size() - I) {
            *Error = "invalid UTF-8";
            return false;
        }
        char32_t C = Length == 1 ? B : Length == 2 ? (B & 0x1F) : Length == 3 ? (B & 0x0F) : (B & 0x07);
        for (size_t K = 1; K < Length; ++K) {
            if ((Bytes[I + K] & 0xC0) != 0x80) {
                *Error = "invalid UTF-8";
                return false;
            }
            C = (C << 6) | (Bytes[I + K] & 0x3F);
        }
        static const char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (C < kMinimum[Length] || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) {
            *Error = "invalid UTF-8";
            return false;
        }
        Out->push_back(C);
        I += Length;
    }
    return true;
}

bool IsSpace(char32_t C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

bool IsChar(char32_t C) {
    return C == 0x9 || C == 0xA || C == 0xD || (C >= 0x20 && C <= 0xD7FF) || (C >= 0xE000 && C <= 0xFFFD) ||
           (C >= 0x10000 && C <= 0x10FFFF);
}

bool IsNameStart(char32_t C) {
    return C == ':' || C == '_' || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') ||
           (C >= 0xC0 && C != 0xD7 && C != 0xF7 && C <= 0x2FF) || (C >= 0x370 && C <= 0x1FFF && C != 0x37E) ||
           (C >= 0x200C && C <= 0x200D) || (C >= 0x2070 && C <= 0x218F) || (C >= 0x2C00 && C <= 0x2FEF) ||
           (C >= 0x3001 && C <= 0xD7FF) || (C >= 0xF900 && C <= 0xFDCF) || (C >= 0xFDF0 && C <= 0xFFFD) ||
           (C >= 0x10000 && C <= 0xEFFFF);
}

bool IsNameChar(char32_t C) {
    return IsNameStart(C) || C == '-' || C == '.' || (C >= '0' && C <= '9') || C == 0xB7 ||
           (C >= 0x300 && C <= 0x36F) || (C >= 0x203F && C <= 0x2040);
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
    bool Starts(const char32_t* S) const {
        size_t I = 0;
        for (; S[I]; ++I) {
            if (pos_ + I >= text_.size() || text_[pos_ + I] != S[I]) return false;
        }
        return true;
    }
    bool Fail(const std::string& Problem) {
        size_t Line = 1, Column = 1;
        for (size_t I = 0; I < pos_ && I < text_.size(); ++I) {
            if (text_[I] == '\n') {
                ++Line;
                Column = 1;
            } else {
                ++Column;
            }
        }
        *error_ = "line " + std::to_string(Line) + ", column " + std::to_string(Column) + ": " + Problem;
        return false;
    }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
    }
    bool Expect(const char32_t* S, const char* What) {
        if (!Starts(S)) return Fail(std::string("expected ") + What);
        while (*S++) ++pos_;
        return true;
    }
    bool ReadName(std::string* Out) {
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
            bool Hex = !AtEnd() && text_[pos_] == 'x';
            if (Hex) ++pos_;
            uint32_t Value = 0;
            size_t Digits = 0;
            while (!AtEnd() && text_[pos_] != ';') {
                char32_t C = text_[pos_];
                uint32_t D = 0;
                if (C >= '0' && C <= '9') {
                    D = C - '0';
                } else if (Hex && C >= 'a' && C <= 'f') {
                    D = C - 'a' + 10;
                } else if (Hex && C >= 'A' && C <= 'F') {
                    D = C - 'A' + 10;
                } else {
                    return Fail("bad character reference");
                }
                Value = Value * (Hex ? 16 : 10) + D;
                if (Value > 0x10FFFF) return Fail("character reference out of range");
                ++Digits;
                ++pos_;
            }
            if (AtEnd() || Digits == 0 || !IsChar(Value)) return Fail("bad character reference");
            ++pos_;
            AppendUtf8(*Out, Value);
            return true;
        }
        std::string Name;
        if (!ReadName(&Name)) return false;
        if (AtEnd() || text_[pos_] != ';') return Fail("unterminated entity reference");
        ++pos_;
        const char Character = XmlEntityCharacter(Name);
        if (Character == 0) return Fail("unknown entity &" + Name + ";");
        *Out += Character;
        return true;
    }
    bool AttributeValue(std::string* Out) {
        if (AtEnd() || (text_[pos_] != '"' && text_[pos_] != '\'')) return Fail("expected a quoted value");
        char32_t Quote = text_[pos_++];
        Out->clear();
        while (!AtEnd() && text_[pos_] != Quote) {
            char32_t C = text_[pos_];
            if (C == '<') return Fail("'<' in an attribute value");
            if (C == '&') {
                if (!Reference(Out)) return false;
                continue;
            }
            if (!IsChar(C)) return Fail("illegal character");
            AppendUtf8(*Out, IsSpace(C) ? U' ' : C);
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
        size_t Next = 0;
        for (;;) {
            SkipSpace();
            if (Starts(U"?>")) {
                pos_ += 2;
                if (Next == 0) return Fail("XML declaration without version");
                return true;
            }
            std::string Name, Value;
            if (!ReadName(&Name)) return false;
            if (Next == 0 && Name != "version") return Fail("XML declaration without version");
            while (Next < 3 && Name != kOrder[Next]) ++Next;
            if (Next == 3) return Fail("unexpected " + Name + " in the XML declaration");
            ++Next;
            SkipSpace();
            if (!Expect(U"=", "'='")) return false;
            SkipSpace();
            if (!AttributeValue(&Value)) return false;
            if (Name == "version" && Value != "1.0") return Fail("XML version " + Value + " (1.0 expected)");
            if (Name == "standalone" && Value != "yes" && Value != "no") return Fail("standalone must be yes or no");
            if (Name == "encoding") Root->DeclaredEncoding = Value;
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
                std::string Target;
                if (!ReadName(&Target)) return false;
                if (Target == "xml" || Target == "XML") return Fail("misplaced XML declaration");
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
        int Brackets = 0;
        while (!AtEnd()) {
            char32_t C = text_[pos_++];
            if (C == '[') ++Brackets;
            if (C == ']') --Brackets;
            if (C == '>' && Brackets <= 0) return true;
        }
        return Fail("unterminated DOCTYPE");
    }
    // The root element and everything inside it, without recursion.
    bool Element(XmlRoot* Root) {
        std::vector<std::string> Open;
        bool First = true;
        do {
            // At '<' of a start tag.
            ++pos_;
            std::string Name;
            if (!ReadName(&Name)) return false;
            std::map<std::string, std::string> Attributes;
            bool Empty = false;
            for (;;) {
                bool Spaced = !AtEnd() && IsSpace(text_[pos_]);
                SkipSpace();
                if (Starts(U"/>")) {
                    pos_ += 2;
                    Empty = true;
                    break;
                }
                if (Starts(U">")) {
                    ++pos_;
                    break;
                }
                if (!Spaced) return Fail("expected a space before an attribute");
                std::string Attribute, Value;
                if (!ReadName(&Attribute)) return false;
                SkipSpace();
                if (!Expect(U"=", "'='")) return false;
                SkipSpace();
                if (!AttributeValue(&Value)) return false;
                if (!Attributes.emplace(Attribute, Value).second) return Fail("duplicate attribute " + Attribute);
            }
            if (First) {
                Root->Name = Name;
                Root->Attributes = std::move(Attributes);
                First = false;
            }
            if (!Empty) {
                if (Open.size() >= kMaxDepth) return Fail("elements nested too deeply");
                Open.push_back(Name);
            }
            // Content up to the next start tag, or until every element is closed.
            while (!Open.empty()) {
                if (AtEnd()) return Fail("unclosed element " + Open.back());
                if (Starts(U"</")) {
                    pos_ += 2;
                    std::string Closing;
                    if (!ReadName(&Closing)) return false;
                    if (Closing != Open.back()) return Fail("mismatched end tag " + Closing);
                    SkipSpace();
                    if (!Expect(U">", "'>'")) return false;
                    Open.pop_back();
                } else if (Starts(U"<!--")) {
                    pos_ += 4;
                    if (!SkipPast(U"-->", "comment")) return false;
                } else if (Starts(U"<![CDATA[")) {
                    pos_ += 9;
                    if (!SkipPast(U"]]>", "CDATA section")) return false;
                } else if (Starts(U"<?")) {
                    pos_ += 2;
                    std::string Target;
                    if (!ReadName(&Target)) return false;
                    if (!SkipPast(U"?>", "processing instruction")) return false;
                } else if (text_[pos_] == '<') {
                    break;  // a child's start tag
                } else if (text_[pos_] == '&') {
                    std::string Ignored;
                    if (!Reference(&Ignored)) return false;
                } else {
                    if (!IsChar(text_[pos_])) return Fail("illegal character");
                    if (Starts(U"]]>")) return Fail("']]>' in text");
                    ++pos_;
                }
            }
        } while (!Open.empty());
        return true;
    }

    const std::u32string& text_;
    std::string* error_;
    size_t pos_ = 0;
};

std::string Lower(std::string Text) {
    for (auto& C : Text) {
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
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
    std::u32string Out;
    Out.reserve(Bytes.size());
    for (uint8_t B : Bytes) Out.push_back(Windows1252 && B >= 0x80 && B < 0xA0 ? k1252[B - 0x80] : B);
    return Out;
}

// Decodes an 8-bit document without a UTF-16 byte-order mark by the encoding
// its declaration names, as the system's parser does.
bool DecodeDeclared(std::span<const uint8_t> Bytes, XmlRoot* Root, std::u32string* Out, std::string* Error) {
    const bool Utf8Mark = Root->HasByteOrderMark;
    std::u32string Ascii = DecodeSingleByte(Bytes.subspan(Utf8Mark ? 3 : 0), false);
    Parser Prolog(Ascii, Error);
    if (!Prolog.Prolog(Root)) return false;
    const std::string Encoding = Lower(Root->DeclaredEncoding);
    if (Encoding.empty() || Encoding == "utf-8") return true;  // Out already holds UTF-8
    if (Utf8Mark) {
        *Error = "the byte-order mark says UTF-8 but the declaration says " + Root->DeclaredEncoding;
        return false;
    }
    if (Encoding == "utf-16" || Encoding == "ucs-2" || Encoding == "unicode" || Encoding == "utf-16le") {
        *Error = "declared " + Root->DeclaredEncoding + " but written in 8-bit characters";
        return false;
    }
    if (Encoding == "windows-1252" || Encoding == "iso-8859-1" || Encoding == "latin1" || Encoding == "us-ascii") {
        *Out = DecodeSingleByte(Bytes, Encoding == "windows-1252");
        Root->Encoding = Lower(Root->DeclaredEncoding);
        return true;
    }
    *Error = "encoding \"" + Root->DeclaredEncoding + "\" cannot be checked; write the document in UTF-16 or UTF-8";
    return false;
}

}  // namespace

bool ParseXmlRoot(std::span<const uint8_t> Document, XmlRoot* Root, std::string* Error) {
    XmlRoot Result;
    std::u32string Text;
    std::string Utf8Error;
    const bool Decoded = Decode(Document, &Result, &Text, &Utf8Error);
    if (Result.Encoding == "UTF-8") {
        if (!DecodeDeclared(Document, &Result, &Text, Error)) return false;
        if (Result.Encoding == "UTF-8" && !Decoded) {
            *Error = Utf8Error;
            return false;
        }
    } else if (!Decoded) {
        *Error = Utf8Error;
        return false;
    }
    Parser Parser(Text, Error);
    if (!Parser.Document(&Result)) return false;
    *Root = std::move(Result);
    return true;
}

}  // namespace tessaly::pack
