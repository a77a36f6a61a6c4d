// The names movies refer to: found in their code without running it, and
// resolved as the player resolves a request.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "references.h"
#include "swf/writer.h"

namespace tessaly::pack {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends Text's bytes and then a NUL unless Nul is false, so "ab" gives 'a', 'b', 0.
void Append(Bytes& Out, const std::string& Text, bool Nul = true) {
    Out.insert(Out.end(), Text.begin(), Text.end());
    if (Nul) Out.push_back(0);
}

// Writes the value little-endian, low byte first, so 0x1234 gives 0x34 then 0x12.
void Append16(Bytes& Out, uint16_t Value) {
    Out.push_back(static_cast<uint8_t>(Value));
    Out.push_back(static_cast<uint8_t>(Value >> 8));
}

// One action record with a payload.
Bytes Action(uint8_t Code, const Bytes& Payload) {
    // Writes the code byte, then a 16-bit payload length, then the payload; a 3-byte payload under
    // 0x83 gives 0x83, 3, 0 and then its three bytes.
    Bytes Out = {Code};
    Append16(Out, static_cast<uint16_t>(Payload.size()));
    Out.insert(Out.end(), Payload.begin(), Payload.end());
    return Out;
}

// Writes a 16-bit count and then each string NUL-ended, wrapped as action 0x88; {"a", "b"} gives
// the payload 2, 0, 'a', 0, 'b', 0.
Bytes ConstantPool(const std::vector<std::string>& Strings) {
    Bytes Payload;
    Append16(Payload, static_cast<uint16_t>(Strings.size()));
    for (const auto& S : Strings) Append(Payload, S);
    return Action(0x88, Payload);
}

// A push of a float, a string, a register, a constant and a double, so that
// every item kind before and after the string is stepped over.
Bytes Push(const std::string& Text) {
    // The bytes around Text are fixed, so between calls only the string changes, and the scanner
    // must step over the same neighbours each time.
    Bytes Payload = {1, 0, 0, 0x80, 0x3F, 0};
    Append(Payload, Text);
    Payload.insert(Payload.end(), {4, 1, 8, 0, 9, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 1, 7, 1, 2, 3, 4});
    return Action(0x96, Payload);
}

// The address comes before the target, each NUL-ended; the cases expect only the address to be
// reported, never a target such as "_level1".
Bytes GetUrl(const std::string& Address, const std::string& Target) {
    Bytes Payload;
    Append(Payload, Address);
    Append(Payload, Target);
    return Action(0x83, Payload);
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes Out;
    for (const auto& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
    return Out;
}

// ActionScript 3 code whose constant pool has integers, unsigned integers,
// doubles and then the given strings.
Bytes Abc(const std::vector<std::string>& Strings) {
    // The leading header bytes are fixed; each pool count after them is one more than the number
    // of entries written, as the note on count 3 with its two integers shows.
    Bytes Out = {16, 0, 46, 0};
    Out.insert(Out.end(), {3, 0x80, 0x01, 0x7F});  // two integers, one of two bytes
    Out.insert(Out.end(), {2, 0xFF, 0xFF, 0x03});  // one unsigned integer of three bytes
    Out.push_back(2);                              // one double
    Out.insert(Out.end(), 8, 0x11);
    // The string count also counts one past the strings, so {"a", "b"} writes 3, and it takes a
    // single byte.
    Out.push_back(static_cast<uint8_t>(Strings.size() + 1));
    for (const auto& S : Strings) {
        // Each string gets a one-byte length and no NUL, so it must be shorter than 128 bytes to
        // fit a one-byte variable-length length.
        Out.push_back(static_cast<uint8_t>(S.size()));
        Append(Out, S, false);
    }
    return Out;
}

Bytes Tag(uint16_t Code, const Bytes& Body) {
    Bytes Out;
    // The tag code sits above a low 6-bit field of all ones, which marks the long form with a
    // 32-bit little-endian length; Tag(12, five bytes) starts 0x3F, 0x03, 5, 0, 0, 0.
    Append16(Out, static_cast<uint16_t>((Code << 6) | 0x3F));
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(Body.size() >> (8 * I)));
    Out.insert(Out.end(), Body.begin(), Body.end());
    return Out;
}

// Build runs before ShowFrame and Finish, so the tags it adds come ahead of the frame; Compressed
// is passed on to Finish.
Bytes Movie(const std::function<void(swf::MovieWriter&)>& Build, bool Compressed = false) {
    swf::MovieWriter Writer(100, 100, 12);
    Build(Writer);
    Writer.ShowFrame();
    return Writer.Finish(Compressed);
}

// Each case hides names in one kind of code: Addresses come from GetURL records, and Strings from
// constant pools, pushes and ActionScript 3 pools.
TEST(MovieScan, FindsTheStringsOfEveryKindOfCode) {
    // The trailing lone byte is an action code below 0x80, which carries no length field, so the
    // scan must step over it without reading a length.
    const Bytes Actions = Concat({ConstantPool({"pool.xml", "gotoAndPlay"}), Push("pushed.jpg"), Bytes{0x07}});
    Bytes DoAbc = {1, 0, 0, 0};
    // The tag's name "frame1" comes before the code but is absent from the expected strings, so
    // tag names are not reported.
    Append(DoAbc, "frame1");
    const Bytes AbcCode = Abc({"flash.display", "data/catalog.xml", "http://localhost/as3.swf"});
    DoAbc.insert(DoAbc.end(), AbcCode.begin(), AbcCode.end());
    Bytes Button = {5, 0, 0};                   // id, flags
    // The offset 4 counts from the start of its own field: its 2 bytes plus the 2 record bytes, so
    // the records are reached only by following that offset.
    Append16(Button, 4);                        // the actions start 4 bytes on
    Button.insert(Button.end(), {0xAA, 0xBB});  // (records, not read)
    Append16(Button, 0);                        // the last condition
    Append16(Button, 8);                        // its conditions
    const Bytes ButtonCode = GetUrl("button.swf", "_level1");
    Button.insert(Button.end(), ButtonCode.begin(), ButtonCode.end());
    // A zero byte ends the action list of this condition.
    Button.push_back(0);
    // Sprite id 7 and a 16-bit frame count of 1, then a nested action tag, so the scan must go
    // into sprites to find "inner.mp3".
    Bytes Sprite = {7, 0, 1, 0};
    const Bytes Inner = Tag(12, Concat({Push("inner.mp3"), Bytes{0}}));
    Sprite.insert(Sprite.end(), Inner.begin(), Inner.end());
    // Only the sprite id comes before the init actions, with no length or flags.
    Bytes Init = {7, 0};
    const Bytes InitCode = Concat({Push("init.txt"), Bytes{0}});
    Init.insert(Init.end(), InitCode.begin(), InitCode.end());

    // A placement with a matrix and two clip events, the second a key press with its key code.
    Bytes Place = {0x86, 1, 0, 1, 0, 0x00, 0, 0, 1, 0, 0, 0};
    // Appends one clip event: 32-bit event flags, a 32-bit size, then for a key press the key code
    // byte ahead of the actions; the size counts that byte, so a 10-byte code gives 11.
    auto Event = [&](uint32_t Events, const Bytes& Code, bool KeyPress) {
        for (int I = 0; I < 4; ++I) Place.push_back(static_cast<uint8_t>(Events >> (8 * I)));
        const uint32_t Size = static_cast<uint32_t>(Code.size() + (KeyPress ? 1 : 0));
        for (int I = 0; I < 4; ++I) Place.push_back(static_cast<uint8_t>(Size >> (8 * I)));
        if (KeyPress) Place.push_back(13);
        Place.insert(Place.end(), Code.begin(), Code.end());
    };
    // This event's push ends up in Strings, while the next event's GetURL ends up in Addresses.
    Event(1, Concat({Push("clip.swf"), Bytes{0}}), false);
    Event(0x00020000, Concat({GetUrl("key.swf", ""), Bytes{0}}), true);
    // Four zero bytes, an empty set of event flags, close the list of events.
    Place.insert(Place.end(), 4, 0);
    // Place3 reuses Place from its fourth byte on, so both placements carry the same matrix and
    // events and differ only in their leading bytes and the class name.
    Bytes Place3 = {0x86, 0x08, 1, 0};  // with a class name
    Append(Place3, "Clip");
    Place3.insert(Place3.end(), Place.begin() + 3, Place.end());

    struct Case {
        const char* What;
        Bytes Movie;
        std::vector<std::string> Addresses, Strings;
    } Cases[] = {
        {"clip events", Movie([&](swf::MovieWriter& W) { W.RawTag(26, Place); }), {"key.swf"}, {"clip.swf"}},
        {"clip events of PlaceObject3",
         Movie([&](swf::MovieWriter& W) { W.RawTag(70, Place3); }),
         {"key.swf"},
         {"clip.swf"}},
        {"GetURL", Movie([](swf::MovieWriter& W) { W.GetUrl("Page2.swf", "_level1"); }), {"Page2.swf"}, {}},
        {"compressed", Movie([](swf::MovieWriter& W) { W.GetUrl("Page2.swf", ""); }, true), {"Page2.swf"}, {}},
        {"constant pool and push",
         Movie([&](swf::MovieWriter& W) {
             W.RawTag(12, Concat({Actions, Bytes{0}}));
         }),
         {},
         {"pool.xml", "gotoAndPlay", "pushed.jpg"}},
        {"DoABC",
         Movie([&](swf::MovieWriter& W) { W.RawTag(82, DoAbc); }),
         {},
         {"flash.display", "data/catalog.xml", "http://localhost/as3.swf"}},
        {"DoABC without flags",
         Movie([&](swf::MovieWriter& W) { W.RawTag(72, AbcCode); }),
         {},
         {"flash.display", "data/catalog.xml", "http://localhost/as3.swf"}},
        {"button", Movie([&](swf::MovieWriter& W) { W.RawTag(34, Button); }), {"button.swf"}, {}},
        {"sprite", Movie([&](swf::MovieWriter& W) { W.RawTag(39, Sprite); }), {}, {"inner.mp3"}},
        {"init action", Movie([&](swf::MovieWriter& W) { W.RawTag(59, Init); }), {}, {"init.txt"}},
        {"each string once",
         Movie([&](swf::MovieWriter& W) {
             // The address and the pushed string each appear twice but are listed once, and the
             // target "_level2" is never listed.
             W.GetUrl("a.swf", "");
             W.GetUrl("a.swf", "_level2");
             W.RawTag(12, Concat({Push("x.xml"), Push("x.xml"), Bytes{0}}));
         }),
         {"a.swf"},
         {"x.xml"}},
    };
    for (const auto& C : Cases) {
        // Every case must report no problem, the exact lists in the order found, and the version
        // the writer puts in the header.
        const MovieStrings Found = ScanMovie(C.Movie);
        EXPECT_EQ(Found.Problem, "") << C.What;
        EXPECT_EQ(Found.Addresses, C.Addresses) << C.What;
        EXPECT_EQ(Found.Strings, C.Strings) << C.What;
        EXPECT_EQ(Found.Version, 10) << C.What;
    }
}

TEST(MovieScan, StopsAtDamageAndKeepsWhatItFound) {
    // A good tag comes first in every damaged movie, so each case also checks that strings found
    // before the damage are kept.
    const Bytes Good = Tag(12, Concat({Push("first.swf"), Bytes{0}}));
    // A string item that never reaches its NUL is dropped without setting a problem, since this
    // case expects an empty one.
    Bytes TruncatedPush = Action(0x96, {0, 'a', 'b'});  // no NUL
    Bytes HugeAbc = {0, 0, 0, 0, 1, 1, 1, 0x80, 0x80, 0x80, 0x80, 0x0F};
    struct Case {
        const char* What;
        Bytes Body;  // tags after the header
        const char* Problem;
    } Cases[] = {
        {"a tag longer than the movie", Concat({Good, Bytes{0x3F, 0x03, 0xFF, 0xFF, 0, 0}}),
         "a tag runs past the end of the movie"},
        {"an action longer than its code", Concat({Good, Tag(12, Bytes{0x96, 0x20, 0x00, 0})}),
         "an action runs past the end of its code"},
        {"a string without its end", Concat({Good, Tag(12, TruncatedPush)}), ""},
        {"ActionScript 3 strings beyond the code", Concat({Good, Tag(72, HugeAbc)}),
         "ActionScript 3 code is cut short"},
    };
    for (const auto& C : Cases) {
        // The length field in bytes 4 to 7 starts at zero and is filled in once the body is
        // appended; this movie declares version 8.
        Bytes Movie = {'F', 'W', 'S', 8, 0, 0, 0, 0, 0x00, 0, 12, 1, 0};  // an empty stage rectangle
        Movie.insert(Movie.end(), C.Body.begin(), C.Body.end());
        // Writes the final total size little-endian, so the declared length matches the bytes
        // actually present.
        for (int I = 0; I < 4; ++I) Movie[4 + I] = static_cast<uint8_t>(Movie.size() >> (8 * I));
        const MovieStrings Found = ScanMovie(Movie);
        EXPECT_EQ(Found.Problem, C.Problem) << C.What;
        EXPECT_EQ(Found.Strings, std::vector<std::string>{"first.swf"}) << C.What;
    }
    // Three bytes are too few to hold a header.
    EXPECT_EQ(ScanMovie(Bytes{'F', 'W', 'S'}).Problem, "not a movie");
    // The declared length of 200 exceeds the nine bytes present.
    EXPECT_EQ(ScanMovie(Bytes{'F', 'W', 'S', 8, 200, 0, 0, 0, 0xF8}).Problem, "the movie is cut short");
}

TEST(MovieScan, NamesResolveAsThePlayerAsksForThem) {
    struct Case {
        const char* Text;
        bool Address;
        std::optional<std::string> Name;
    } Cases[] = {
        {"Page3.swf", false, "Page3.swf"},
        {"photo.JPG", false, "photo.JPG"},
        {"http://localhost/a/b.xml", false, "a/b.xml"},
        {"http://localhost/no-extension", false, "no-extension"},
        {"http://localhost/", true, ""},
        {"http://localhost/", false, std::nullopt},  // a base for joined names
        {"http://localhost/pages/", false, std::nullopt},
        {"HTTP://localhost/x.swf", false, std::nullopt},  // the prefix is case-sensitive: declined
        {"http://example.com/x.swf", true, std::nullopt},
        {"FSCommand:quit", true, std::nullopt},
        {"mailto:a@b.c", true, std::nullopt},
        {"//host/x.swf", true, std::nullopt},
        {"#top", true, std::nullopt},
        {"", true, std::nullopt},
        {"_root.page", false, std::nullopt},
        {"gotoAndPlay", false, std::nullopt},
        {"see catalog.pdf", false, std::nullopt},  // prose
        {"chapter two", true, "chapter two"},      // an address may hold blanks
        {"chapter", true, "chapter"},
        {"Page3.swf?x=1", false, "Page3.swf?x=1"},
        {"Page3.swf#end", true, "Page3.swf#end"},
        {"./pages/../p.swf", false, "p.swf"},
        {"/top.swf", false, "top.swf"},
        {"../../up.swf", false, "up.swf"},
        {"sub/dir/clip.flv", false, "sub/dir/clip.flv"},
        {"C:\\movies\\x.swf", false, std::nullopt},
    };
    for (const auto& C : Cases) EXPECT_EQ(PackageNameOf(C.Text, C.Address), C.Name) << C.Text;
    // Reports a "?" or a "#" in the text, which PackageNameOf leaves in the name.
    EXPECT_TRUE(HasQueryOrFragment("Page3.swf?x=1"));
    EXPECT_TRUE(HasQueryOrFragment("Page3.swf#end"));
    EXPECT_FALSE(HasQueryOrFragment("Page3.swf"));
}

}  // namespace
}  // namespace tessaly::pack
