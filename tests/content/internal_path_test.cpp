/*
 * Table-driven tests of internal paths. ParseInternalPath must accept both the backslash path and
 * the file-URL form, return the id and the name with forward slashes, and leave Id and Name
 * untouched when it rejects a path. MakeInternalPath, the content manager's id counter and
 * SameResourceURL are checked against that format. StaysInsideFolder is checked against names that
 * climb out of the base folder with "..".
 */
#include <gtest/gtest.h>

#include "content/content_manager.h"
#include "content/internal_path.h"

namespace tessaly {
namespace {

// Copied into a wide string so the cases below can be built by concatenation.
const std::wstring kMarker(kInternalPathMarker);

struct ParseCase {
    std::wstring Path;
    bool Internal;
    int32_t Id;
    std::wstring Name;
};

TEST(InternalPath, ParsesTheTableOfPaths) {
    // The accepted forms show the name normalised: "\\3\\images\\a.jpg" gives id 3 and
    // "images/a.jpg". The rejected forms cover an empty, non-decimal, space-prefixed or
    // out-of-range id, and a missing slash after the id.
    const ParseCase Cases[] = {
        {MakeInternalPath(7), true, 7, L"E4ED7C01D28A43418DBF2CB92CC35E56.swf"},
        {L"file:///Z:/FromMemory/" + kMarker + L"/3/images/a.jpg", true, 3, L"images/a.jpg"},
        {L"Z:\\FromMemory\\" + kMarker + L"\\3\\images\\a.jpg", true, 3, L"images/a.jpg"},
        {kMarker + L"12/x", true, 2, L"x"},  // one character after the marker is always dropped
        {kMarker + L"/5/", true, 5, L""},
        {kMarker + L"/-4/n", true, -4, L"n"},
        {L"file://46A10F369771449587DE913EFC0A258", false, 0, L""},  // 31 digits
        {L"Z:\\FromMemory\\" + kMarker, false, 0, L""},              // ends with the marker
        {kMarker + L"/", false, 0, L""},                             // only the separator follows
        {kMarker + L"/123", false, 0, L""},                          // no slash after the id
        {kMarker + L"/1x/name", false, 0, L""},                      // id is no decimal integer
        {kMarker + L"//name", false, 0, L""},                        // empty id
        {kMarker + L"/2147483648/name", false, 0, L""},              // out of range
        {kMarker + L"/ 7/name", false, 0, L""},
        {L"46a10f369771449587de913efc0a258c/1/x", false, 0, L""},  // the marker is case-sensitive
        {L"http://localhost/Page3.swf", false, 0, L""},
    };
    for (const auto& C : Cases) {
        // These sentinel values detect any write made while rejecting a path.
        int32_t Id = -99;
        std::wstring Name = L"unchanged";
        const bool Internal = ParseInternalPath(C.Path, Id, Name);
        EXPECT_EQ(C.Internal, Internal) << testing::PrintToString(C.Path);
        if (C.Internal) {
            EXPECT_EQ(C.Id, Id) << testing::PrintToString(C.Path);
            EXPECT_EQ(C.Name, Name) << testing::PrintToString(C.Path);
        } else {
            EXPECT_EQ(-99, Id);
            EXPECT_EQ(L"unchanged", Name);
        }
    }
}

TEST(InternalPath, IsMadeFromMarkerIdAndMovieName) {
    EXPECT_EQ(L"Z:\\FromMemory\\46A10F369771449587DE913EFC0A258C\\12\\E4ED7C01D28A43418DBF2CB92CC35E56.swf",
              MakeInternalPath(12));
}

TEST(InternalPath, NewPathsTakeEverGrowingIds) {
    TContentManager Manager;
    // A new manager starts at id 1 and adds one for each path.
    EXPECT_EQ(MakeInternalPath(1), Manager.NewInternalPath());
    EXPECT_EQ(MakeInternalPath(2), Manager.NewInternalPath());
    EXPECT_EQ(MakeInternalPath(3), Manager.NewInternalPath());
}

TEST(InternalPath, SameResourceURLComparesIdsAndNamesOrWholeURLs) {
    const std::wstring Backslashes = L"Z:\\FromMemory\\" + kMarker + L"\\1\\a\\b.swf";
    const std::wstring Slashes = L"file:///Z:/FromMemory/" + kMarker + L"/1/a/b.swf";
    struct Case {
        std::wstring A, B;
        bool Same;
    } Cases[] = {
        {Backslashes, Slashes, true},
        {Slashes, L"file:///Z:/FromMemory/" + kMarker + L"/1/a/B.swf", false},  // names differ in case
        {Slashes, L"file:///Z:/FromMemory/" + kMarker + L"/2/a/b.swf", false},
        {Slashes, L"file:///Z:/FromMemory/a/b.swf", false},  // only one is internal
        {L"http://localhost/a.swf", L"http://localhost/a.swf", true},
        {L"http://localhost/a.swf", L"http://localhost/A.swf", false},
    };
    for (const auto& C : Cases) {
        // Internal URLs match on id and case-sensitive name whatever their separators; two
        // non-internal URLs must match character for character.
        EXPECT_EQ(C.Same, TContentManager::SameResourceURL(C.A, C.B))
            << testing::PrintToString(C.A) << " " << testing::PrintToString(C.B);
    }
}

TEST(InternalPath, NamesThatLeaveTheBaseFolderAreRecognised) {
    struct Case {
        std::wstring Name;
        bool Inside;
    } Cases[] = {
        {L"a.swf", true},         {L"images/a.jpg", true}, {L"a/../b.swf", true},
        {L"./a.swf", true},       {L"/a.swf", true},       {L"", true},
        {L"../a.swf", false},     {L"..\\a.swf", false},   {L"a/../../b", false},
        {L"a\\..\\..\\b", false}, {L".. /a", false},       {L"... /a", false},
        {L"a..b/c", true},        {L"..a/b", true},
    };
    for (const auto& C : Cases) {
        // Per the table, ".." climbs out only as a whole leading component (also before a space).
        // "a/../b" stays inside, and "a..b" or "..a" are ordinary names.
        EXPECT_EQ(C.Inside, StaysInsideFolder(C.Name)) << testing::PrintToString(C.Name);
    }
}

}  // namespace
}  // namespace tessaly
