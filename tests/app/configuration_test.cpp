// The configuration document read through the system's XML parser: encodings,
// the five attributes, the screen limits, the 8-bit reductions and the
// documents that must make the start fail.
#include <gtest/gtest.h>

#include "app/configuration.h"
#include "base/stream.h"

namespace tessaly::test {
namespace {

// The screen size passed to every read: a width or height above it is brought down to it, so 5000
// wide reads as 1280 and 4000 high as 1024.
constexpr SIZE kScreen = {1280, 1024};

// A document as the shipped one is stored: UTF-16 little-endian with a byte-order mark.
std::unique_ptr<TMemoryStream> Utf16Document(const std::wstring& Text) {
    // The mark FF FE comes first, then the text's wchar_t units as they lie in memory, two bytes
    // each and low byte first on Windows, which is what that mark announces.
    auto Stream = std::make_unique<TMemoryStream>();
    const uint8_t Bom[] = {0xFF, 0xFE};
    Stream->WriteBuffer(Bom, sizeof Bom);
    // The position is left after the last byte, so ReadFormConfiguration has to read from the
    // start on its own.
    Stream->WriteBuffer(Text.data(), static_cast<int32_t>(Text.size() * sizeof(wchar_t)));
    return Stream;
}

// No byte-order mark: only the encoding named in the XML declaration tells the parser how to read
// these bytes.
std::unique_ptr<TMemoryStream> BytesDocument(const std::string& Bytes) {
    auto Stream = std::make_unique<TMemoryStream>();
    Stream->WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    return Stream;
}

// The declaration names utf-16 to agree with the bytes Utf16Document writes; the root is a single
// empty element that carries the attributes.
std::wstring Element(const std::wstring& Attributes) {
    return L"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<VLMFORM " + Attributes + L"/>";
}

// Each value goes between quotes exactly as given, so a case can pass an empty value, a word, a
// sign, blanks or entity references for the reader to judge.
std::wstring Attributes(const std::wstring& State, const std::wstring& Width, const std::wstring& Height,
                        const std::wstring& Alpha, const std::wstring& Title) {
    return L"FormState=\"" + State + L"\" FormWidth=\"" + Width + L"\" FormHeight=\"" + Height + L"\" FormAlpha=\"" +
           Alpha + L"\" FormTitle=\"" + Title + L"\"";
}

struct ValueCase {
    const char* Name;
    std::wstring Attributes;
    TFormConfiguration Expected;
};

TEST(ConfigurationTest, ReadsAndLimitsTheFiveAttributes) {
    // Worked limits: alpha 100 is raised to 128; alpha 384 keeps its low 8 bits, 384 - 256 = 128;
    // state 257 keeps 257 - 256 = 1; width -20 and height 0 stay as they are, because only the
    // screen bounds them.
    const ValueCase Cases[] = {
        {"shipped", Attributes(L"0", L"880", L"600", L"255", L"Catalog"), {0, 880, 600, 255, L"Catalog"}},
        {"wider than the screen", Attributes(L"0", L"5000", L"600", L"255", L"T"), {0, 1280, 600, 255, L"T"}},
        {"taller than the screen", Attributes(L"0", L"300", L"4000", L"255", L"T"), {0, 300, 1024, 255, L"T"}},
        {"no lower bound", Attributes(L"0", L"-20", L"0", L"255", L"T"), {0, -20, 0, 255, L"T"}},
        {"alpha raised to 128", Attributes(L"0", L"300", L"200", L"100", L"T"), {0, 300, 200, 128, L"T"}},
        {"alpha 254", Attributes(L"0", L"300", L"200", L"254", L"T"), {0, 300, 200, 254, L"T"}},
        {"alpha kept in 8 bits", Attributes(L"0", L"300", L"200", L"384", L"T"), {0, 300, 200, 128, L"T"}},
        {"state maximized", Attributes(L"1", L"300", L"200", L"255", L"T"), {1, 300, 200, 255, L"T"}},
        {"state kept in 8 bits", Attributes(L"257", L"300", L"200", L"255", L"T"), {1, 300, 200, 255, L"T"}},
        {"signs and blanks as the system reads them",
         Attributes(L" 2 ", L"+300", L"200", L"255", L"T"),
         {2, 300, 200, 255, L"T"}},
        {"Unicode title",
         Attributes(L"0", L"300", L"200", L"255",
                    L"\u039a\u03b1\u03c4\u03ac\u03bb\u03bf\u03b3\u03bf\u03c2 \u76ee\u9304"),
         {0, 300, 200, 255, L"\u039a\u03b1\u03c4\u03ac\u03bb\u03bf\u03b3\u03bf\u03c2 \u76ee\u9304"}},
        {"entities in the title",
         Attributes(L"0", L"300", L"200", L"255", L"A &amp; B &#x263A;"),
         {0, 300, 200, 255, L"A & B \u263A"}},
        {"empty title", Attributes(L"0", L"300", L"200", L"255", L""), {0, 300, 200, 255, L""}},
    };
    for (const ValueCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Document = Utf16Document(Element(C.Attributes));
        TFormConfiguration Read;
        // ASSERT_NO_THROW takes a statement, hence the assignment to a Read declared first; a
        // throw ends the whole test, so later cases are not run.
        ASSERT_NO_THROW(Read = ReadFormConfiguration(*Document, kScreen));
        EXPECT_EQ(C.Expected.FormState, Read.FormState);
        EXPECT_EQ(C.Expected.FormWidth, Read.FormWidth);
        EXPECT_EQ(C.Expected.FormHeight, Read.FormHeight);
        EXPECT_EQ(C.Expected.FormAlpha, Read.FormAlpha);
        EXPECT_EQ(C.Expected.FormTitle, Read.FormTitle);
    }
}

TEST(ConfigurationTest, TakesTheEncodingFromTheDocument) {
    // UTF-8 without a byte-order mark, any root name, read from its first byte
    // although the stream's position is at its end.
    auto Utf8 = BytesDocument(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root FormState=\"0\" FormWidth=\"400\" FormHeight=\"300\" "
        "FormAlpha=\"255\" FormTitle=\"\xCE\x9A\xCE\xB1\"/>");
    EXPECT_EQ(L"\u039a\u03b1", ReadFormConfiguration(*Utf8, kScreen).FormTitle);

    auto Latin1 = BytesDocument(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Root FormState=\"0\" FormWidth=\"400\" FormHeight=\"300\" "
        "FormAlpha=\"255\" FormTitle=\"Caf\xE9\"/>");
    // The same byte would read differently under another declaration, so this title shows that the
    // declared ISO-8859-1 was used.
    EXPECT_EQ(L"Caf\u00e9", ReadFormConfiguration(*Latin1, kScreen).FormTitle);
}

TEST(ConfigurationTest, RefusesDocumentsThatMustStopTheStart) {
    // A local struct: each case holds a name for the trace and a whole document, not only its
    // attributes.
    const struct {
        const char* Name;
        std::wstring Text;
    } Cases[] = {
        {"no title", Element(L"FormState=\"0\" FormWidth=\"300\" FormHeight=\"200\" FormAlpha=\"255\"")},
        {"no state", Element(L"FormWidth=\"300\" FormHeight=\"200\" FormAlpha=\"255\" FormTitle=\"T\"")},
        {"width not a number", Element(Attributes(L"0", L"wide", L"200", L"255", L"T"))},
        {"alpha empty", Element(Attributes(L"0", L"300", L"200", L"", L"T"))},
        {"height beyond 32 bits", Element(Attributes(L"0", L"300", L"99999999999", L"255", L"T"))},
        {"not well-formed", L"<?xml version=\"1.0\" encoding=\"utf-16\"?><VLMFORM FormState=\"0\""},
        {"no element", L"<?xml version=\"1.0\" encoding=\"utf-16\"?>"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Document = Utf16Document(C.Text);
        // Every document is stored as UTF-16 with a mark, so the throw comes from its content (a
        // missing attribute, a bad number, a height past 32 bits, broken markup or no element) and
        // not from its encoding.
        EXPECT_ANY_THROW(ReadFormConfiguration(*Document, kScreen));
    }
    // A stream with no bytes at all, not even a byte-order mark, must raise too.
    TMemoryStream Empty;
    EXPECT_ANY_THROW(ReadFormConfiguration(Empty, kScreen));
}

}  // namespace
}  // namespace tessaly::test
