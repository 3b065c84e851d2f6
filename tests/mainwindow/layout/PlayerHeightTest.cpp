#include "mainwindow/layout/PlayerHeight.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

TEST(PlayerHeight, StartsAt200UnlessAPositiveHeightWasStored) {
    EXPECT_EQ(PlayerHeight::initial(std::nullopt), 200);
    EXPECT_EQ(PlayerHeight::initial(0), 200);
    EXPECT_EQ(PlayerHeight::initial(-5), 200);
    EXPECT_EQ(PlayerHeight::initial(900), 900);  // used even when the window is smaller now
}

TEST(PlayerHeight, DragsStayWithinTheBounds) {
    struct Case {
        double current, distance, content, expected;
    };
    const Case cases[] = {
        {200, 30, 700, 230},
        {200, -100, 700, 150},  // never below 150
        {200, 900, 700, 550},   // leaves 150 above
        {200, 900, 250, 160},   // small window: the upper bound stays 160
        {200, -10, 250, 160},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlayerHeight::resized(c.current, c.distance, c.content), c.expected) << c.distance << " " << c.content;
    }
}

}  // namespace
}  // namespace lumeret
