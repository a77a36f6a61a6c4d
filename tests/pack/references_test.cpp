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

void Append(Bytes& Out, const std::string& Text, bool Nul = true) {
    Out.insert(Out.end(), Text.begin(), Text.end());
    if (Nul) Out.push_back(0);
}

void Append16(Bytes& Out, uint16_t Value) {
    Out.push_back(static_cast<uint8_t>(Value));
    Out.push_back(static_cast<uint8_t>(Value >> 8));
}

// One action record with a payload.
Bytes Action(uint8_t Code, const Bytes& Payload) {
    Bytes out = {Code};
    Append16(out, static_cast<uint16_t>(Payload.size()));
    out.insert(out.end(), Payload.begin(), Payload.end());
    return out;
}

Bytes ConstantPool(const std::vector<std::string>& Strings) {
    Bytes payload;
    Append16(payload, static_cast<uint16_t>(Strings.size()));
    for (const auto& s : Strings) Append(payload, s);
    return Action(0x88, payload);
}

// A push of a float, a string, a register, a constant and a double, so that
// every item kind before and after the string is stepped over.
Bytes Push(const std::string& Text) {
    Bytes payload = {1, 0, 0, 0x80, 0x3F, 0};
    Append(payload, Text);
    payload.insert(payload.end(), {4, 1, 8, 0, 9, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 1, 7, 1, 2, 3, 4});
    return Action(0x96, payload);
}

Bytes GetUrl(const std::string& Address, const std::string& Target) {
    Bytes payload;
    Append(payload, Address);
    Append(payload, Target);
    return Action(0x83, payload);
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes out;
    for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ActionScript 3 code whose constant pool has integers, unsigned integers,
// doubles and then the given strings.
Bytes Abc(const std::vector<std::string>& Strings) {
    Bytes out = {16, 0, 46, 0};
    out.insert(out.end(), {3, 0x80, 0x01, 0x7F});  // two integers, one of two bytes
    out.insert(out.end(), {2, 0xFF, 0xFF, 0x03});  // one unsigned integer of three bytes
    out.push_back(2);                              // one double
    out.insert(out.end(), 8, 0x11);
    out.push_back(static_cast<uint8_t>(Strings.size() + 1));
    for (const auto& s : Strings) {
        out.push_back(static_cast<uint8_t>(s.size()));
        Append(out, s, false);
    }
    return out;
}

Bytes Tag(uint16_t Code, const Bytes& Body) {
    Bytes out;
    Append16(out, static_cast<uint16_t>((Code << 6) | 0x3F));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(Body.size() >> (8 * i)));
    out.insert(out.end(), Body.begin(), Body.end());
    return out;
}

Bytes Movie(const std::function<void(swf::MovieWriter&)>& Build, bool Compressed = false) {
    swf::MovieWriter writer(100, 100, 12);
    Build(writer);
    writer.ShowFrame();
    return writer.Finish(Compressed);
}

TEST(MovieScan, FindsTheStringsOfEveryKindOfCode) {
    const Bytes actions = Concat({ConstantPool({"pool.xml", "gotoAndPlay"}), Push("pushed.jpg"), Bytes{0x07}});
    Bytes doAbc = {1, 0, 0, 0};
    Append(doAbc, "frame1");
    const Bytes abc = Abc({"flash.display", "data/catalog.xml", "http://localhost/as3.swf"});
    doAbc.insert(doAbc.end(), abc.begin(), abc.end());
    Bytes button = {5, 0, 0};                   // id, flags
    Append16(button, 4);                        // the actions start 4 bytes on
    button.insert(button.end(), {0xAA, 0xBB});  // (records, not read)
    Append16(button, 0);                        // the last condition
    Append16(button, 8);                        // its conditions
    const Bytes buttonCode = GetUrl("button.swf", "_level1");
    button.insert(button.end(), buttonCode.begin(), buttonCode.end());
    button.push_back(0);
    Bytes sprite = {7, 0, 1, 0};
    const Bytes inner = Tag(12, Concat({Push("inner.mp3"), Bytes{0}}));
    sprite.insert(sprite.end(), inner.begin(), inner.end());
    Bytes init = {7, 0};
    const Bytes initCode = Concat({Push("init.txt"), Bytes{0}});
    init.insert(init.end(), initCode.begin(), initCode.end());

    // A placement with a matrix and two clip events, the second a key press with its key code.
    Bytes place = {0x86, 1, 0, 1, 0, 0x00, 0, 0, 1, 0, 0, 0};
    auto event = [&](uint32_t Events, const Bytes& Code, bool KeyPress) {
        for (int i = 0; i < 4; ++i) place.push_back(static_cast<uint8_t>(Events >> (8 * i)));
        const uint32_t size = static_cast<uint32_t>(Code.size() + (KeyPress ? 1 : 0));
        for (int i = 0; i < 4; ++i) place.push_back(static_cast<uint8_t>(size >> (8 * i)));
        if (KeyPress) place.push_back(13);
        place.insert(place.end(), Code.begin(), Code.end());
    };
    event(1, Concat({Push("clip.swf"), Bytes{0}}), false);
    event(0x00020000, Concat({GetUrl("key.swf", ""), Bytes{0}}), true);
    place.insert(place.end(), 4, 0);
    Bytes place3 = {0x86, 0x08, 1, 0};  // with a class name
    Append(place3, "Clip");
    place3.insert(place3.end(), place.begin() + 3, place.end());

    struct Case {
        const char* what;
        Bytes movie;
        std::vector<std::string> addresses, strings;
    } cases[] = {
        {"clip events", Movie([&](swf::MovieWriter& w) { w.RawTag(26, place); }), {"key.swf"}, {"clip.swf"}},
        {"clip events of PlaceObject3",
         Movie([&](swf::MovieWriter& w) { w.RawTag(70, place3); }),
         {"key.swf"},
         {"clip.swf"}},
        {"GetURL", Movie([](swf::MovieWriter& w) { w.GetUrl("Page2.swf", "_level1"); }), {"Page2.swf"}, {}},
        {"compressed", Movie([](swf::MovieWriter& w) { w.GetUrl("Page2.swf", ""); }, true), {"Page2.swf"}, {}},
        {"constant pool and push",
         Movie([&](swf::MovieWriter& w) {
             w.RawTag(12, Concat({actions, Bytes{0}}));
         }),
         {},
         {"pool.xml", "gotoAndPlay", "pushed.jpg"}},
        {"DoABC",
         Movie([&](swf::MovieWriter& w) { w.RawTag(82, doAbc); }),
         {},
         {"flash.display", "data/catalog.xml", "http://localhost/as3.swf"}},
        {"DoABC without flags",
         Movie([&](swf::MovieWriter& w) { w.RawTag(72, abc); }),
         {},
         {"flash.display", "data/catalog.xml", "http://localhost/as3.swf"}},
        {"button", Movie([&](swf::MovieWriter& w) { w.RawTag(34, button); }), {"button.swf"}, {}},
        {"sprite", Movie([&](swf::MovieWriter& w) { w.RawTag(39, sprite); }), {}, {"inner.mp3"}},
        {"init action", Movie([&](swf::MovieWriter& w) { w.RawTag(59, init); }), {}, {"init.txt"}},
        {"each string once",
         Movie([&](swf::MovieWriter& w) {
             w.GetUrl("a.swf", "");
             w.GetUrl("a.swf", "_level2");
             w.RawTag(12, Concat({Push("x.xml"), Push("x.xml"), Bytes{0}}));
         }),
         {"a.swf"},
         {"x.xml"}},
    };
    for (const auto& c : cases) {
        const MovieStrings found = ScanMovie(c.movie);
        EXPECT_EQ(found.Problem, "") << c.what;
        EXPECT_EQ(found.Addresses, c.addresses) << c.what;
        EXPECT_EQ(found.Strings, c.strings) << c.what;
        EXPECT_EQ(found.Version, 10) << c.what;
    }
}

TEST(MovieScan, StopsAtDamageAndKeepsWhatItFound) {
    const Bytes good = Tag(12, Concat({Push("first.swf"), Bytes{0}}));
    Bytes truncatedPush = Action(0x96, {0, 'a', 'b'});  // no NUL
    Bytes hugeAbc = {0, 0, 0, 0, 1, 1, 1, 0x80, 0x80, 0x80, 0x80, 0x0F};
    struct Case {
        const char* what;
        Bytes body;  // tags after the header
        const char* problem;
    } cases[] = {
        {"a tag longer than the movie", Concat({good, Bytes{0x3F, 0x03, 0xFF, 0xFF, 0, 0}}),
         "a tag runs past the end of the movie"},
        {"an action longer than its code", Concat({good, Tag(12, Bytes{0x96, 0x20, 0x00, 0})}),
         "an action runs past the end of its code"},
        {"a string without its end", Concat({good, Tag(12, truncatedPush)}), ""},
        {"ActionScript 3 strings beyond the code", Concat({good, Tag(72, hugeAbc)}),
         "ActionScript 3 code is cut short"},
    };
    for (const auto& c : cases) {
        Bytes movie = {'F', 'W', 'S', 8, 0, 0, 0, 0, 0x00, 0, 12, 1, 0};  // an empty stage rectangle
        movie.insert(movie.end(), c.body.begin(), c.body.end());
        for (int i = 0; i < 4; ++i) movie[4 + i] = static_cast<uint8_t>(movie.size() >> (8 * i));
        const MovieStrings found = ScanMovie(movie);
        EXPECT_EQ(found.Problem, c.problem) << c.what;
        EXPECT_EQ(found.Strings, std::vector<std::string>{"first.swf"}) << c.what;
    }
    EXPECT_EQ(ScanMovie(Bytes{'F', 'W', 'S'}).Problem, "not a movie");
    EXPECT_EQ(ScanMovie(Bytes{'F', 'W', 'S', 8, 200, 0, 0, 0, 0xF8}).Problem, "the movie is cut short");
}

TEST(MovieScan, NamesResolveAsThePlayerAsksForThem) {
    struct Case {
        const char* text;
        bool address;
        std::optional<std::string> name;
    } cases[] = {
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
    for (const auto& c : cases) EXPECT_EQ(PackageNameOf(c.text, c.address), c.name) << c.text;
    EXPECT_TRUE(HasQueryOrFragment("Page3.swf?x=1"));
    EXPECT_TRUE(HasQueryOrFragment("Page3.swf#end"));
    EXPECT_FALSE(HasQueryOrFragment("Page3.swf"));
}

}  // namespace
}  // namespace tessaly::pack
