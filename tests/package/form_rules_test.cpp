// The limits the player puts on its configuration's numbers.
#include <gtest/gtest.h>

#include "package/form_rules.h"

namespace tessaly::package {
namespace {

TEST(FormRules, NumbersAreLimitedAsThePlayerShowsThem) {
    // Width and height are capped at this screen's 1920 by 1080, with no floor below.
    const ScreenSize Screen{1920, 1080};
    struct Case {
        const char* What;
        FormNumbers Numbers;
        FormValues Values;
    } Cases[] = {
        {"as given", {0, 880, 600, 255}, {0, 880, 600, 255}},
        {"wider and taller than the screen", {0, 5000, 3000, 255}, {0, 1920, 1080, 255}},
        {"no lower bound on the size", {0, -5, 0, 255}, {0, -5, 0, 255}},
        {"opacity raised to 128", {0, 1, 1, 100}, {0, 1, 1, 128}},
        {"opacity keeps its low 8 bits", {0, 1, 1, 300}, {0, 1, 1, 44}},
        {"state keeps its low 8 bits", {257, 1, 1, 255}, {kMaximizedState, 1, 1, 255}},
    };
    // Alpha is raised to 128 before its low 8 bits are kept, so 100 becomes 128 but 300 becomes
    // 44, below that floor; State keeps its low 8 bits, so 257 becomes 1, which is
    // kMaximizedState.
    for (const auto& C : Cases) {
        const FormValues Got = LimitFormValues(C.Numbers, Screen);
        EXPECT_EQ(Got.State, C.Values.State) << C.What;
        EXPECT_EQ(Got.Width, C.Values.Width) << C.What;
        EXPECT_EQ(Got.Height, C.Values.Height) << C.What;
        EXPECT_EQ(Got.Alpha, C.Values.Alpha) << C.What;
    }
}

}  // namespace
}  // namespace tessaly::package
