#include <gtest/gtest.h>

#include "content/content_manager.h"
#include "content/internal_path.h"

namespace tessaly {
namespace {

const std::wstring kMarker(kInternalPathMarker);

struct ParseCase {
    std::wstring Path;
    bool Internal;
    int32_t Id;
    std::wstring Name;
};

TEST(InternalPath, ParsesTheTableOfPaths) {
    const ParseCase cases[] = {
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
    for (const auto& c : cases) {
        int32_t id = -99;
        std::wstring name = L"unchanged";
        const bool internal = ParseInternalPath(c.Path, id, name);
        EXPECT_EQ(c.Internal, internal) << testing::PrintToString(c.Path);
        if (c.Internal) {
            EXPECT_EQ(c.Id, id) << testing::PrintToString(c.Path);
            EXPECT_EQ(c.Name, name) << testing::PrintToString(c.Path);
        } else {
            EXPECT_EQ(-99, id);
            EXPECT_EQ(L"unchanged", name);
        }
    }
}

TEST(InternalPath, IsMadeFromMarkerIdAndMovieName) {
    EXPECT_EQ(L"Z:\\FromMemory\\46A10F369771449587DE913EFC0A258C\\12\\E4ED7C01D28A43418DBF2CB92CC35E56.swf",
              MakeInternalPath(12));
}

TEST(InternalPath, NewPathsTakeEverGrowingIds) {
    TContentManager manager;
    EXPECT_EQ(MakeInternalPath(1), manager.NewInternalPath());
    EXPECT_EQ(MakeInternalPath(2), manager.NewInternalPath());
    EXPECT_EQ(MakeInternalPath(3), manager.NewInternalPath());
}

TEST(InternalPath, SameResourceURLComparesIdsAndNamesOrWholeURLs) {
    const std::wstring backslashes = L"Z:\\FromMemory\\" + kMarker + L"\\1\\a\\b.swf";
    const std::wstring slashes = L"file:///Z:/FromMemory/" + kMarker + L"/1/a/b.swf";
    struct Case {
        std::wstring A, B;
        bool Same;
    } cases[] = {
        {backslashes, slashes, true},
        {slashes, L"file:///Z:/FromMemory/" + kMarker + L"/1/a/B.swf", false},  // names differ in case
        {slashes, L"file:///Z:/FromMemory/" + kMarker + L"/2/a/b.swf", false},
        {slashes, L"file:///Z:/FromMemory/a/b.swf", false},  // only one is internal
        {L"http://localhost/a.swf", L"http://localhost/a.swf", true},
        {L"http://localhost/a.swf", L"http://localhost/A.swf", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Same, TContentManager::SameResourceURL(c.A, c.B))
            << testing::PrintToString(c.A) << " " << testing::PrintToString(c.B);
    }
}

TEST(InternalPath, NamesThatLeaveTheBaseFolderAreRecognised) {
    struct Case {
        std::wstring Name;
        bool Inside;
    } cases[] = {
        {L"a.swf", true},         {L"images/a.jpg", true}, {L"a/../b.swf", true},
        {L"./a.swf", true},       {L"/a.swf", true},       {L"", true},
        {L"../a.swf", false},     {L"..\\a.swf", false},   {L"a/../../b", false},
        {L"a\\..\\..\\b", false}, {L".. /a", false},       {L"... /a", false},
        {L"a..b/c", true},        {L"..a/b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Inside, StaysInsideFolder(c.Name)) << testing::PrintToString(c.Name);
    }
}

}  // namespace
}  // namespace tessaly
