#include <gtest/gtest.h>

#include "base/message_point.h"

namespace tessaly {
namespace {

// A mouse or context-menu message's point is two signed words: a screen left
// of or above the primary one gives negative coordinates.
TEST(MessagePoint, CoordinatesAreTheSignedWordsOfTheLParam) {
    struct Case {
        const char* Name;
        WORD Low, High;
        POINT Expected;
    } Cases[] = {
        {"on the primary screen", 5, 6, {5, 6}},
        {"a screen to the left", static_cast<WORD>(-1200), 300, {-1200, 300}},
        {"a screen above", 40, static_cast<WORD>(-7), {40, -7}},
        {"left and above", static_cast<WORD>(-1), static_cast<WORD>(-1), {-1, -1}},
        {"the extremes", 0x8000, 0x7FFF, {-32768, 32767}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        LPARAM LParam = MAKELPARAM(C.Low, C.High);
        POINT At = PointFromLParam(LParam);
        EXPECT_EQ(At.x, C.Expected.x);
        EXPECT_EQ(At.y, C.Expected.y);
        EXPECT_EQ(LParamFromPoint(At), LParam);
    }
}

}  // namespace
}  // namespace tessaly
