/*
 * Checks the frame calculations on plain rectangles, without a window. A saved frame is first
 * assigned to a screen, by identity, number or position, then fitted into that screen's visible
 * area. Further tests cover the tolerance for a filled screen, the largest size allowed and the
 * text form in which a frame is stored.
 */
#include "mainwindow/frame/WindowFrame.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using WindowFrame::frame;

// Two displays side by side; each visible area loses a 25-point bar at the top.
const ScreenInfo left{QRect(0, 0, 1920, 1080), QRect(0, 25, 1920, 1055), 0, QStringLiteral("uuid-left")};
// Begins at x = 1920, where the left display ends, so an origin's x tells the two apart.
const ScreenInfo right{QRect(1920, 0, 1280, 800), QRect(1920, 25, 1280, 775), 1, QStringLiteral("uuid-right")};

TEST(WindowFrame, RestoresByDisplayIdentityThenNumberAndClamps) {
    struct Case {
        const char* name;
        QRect saved;
        std::optional<qint64> number;
        std::optional<QString> identity;
        bool zoomed;
        std::optional<QRect> oldVisible;
        std::vector<ScreenInfo> screens;
        std::optional<QRect> expected;
    };
    // Two results worked out: on the detached display x = 4000 becomes 1920 - 800 = 1120, the last
    // place where the full width fits. Where the visible area's top went from 50 to 25, the saved
    // y = 100 moves along to 75.
    const Case cases[] = {
        {"no screens", QRect(10, 10, 800, 600), 0, std::nullopt, false, std::nullopt, {}, std::nullopt},
        {"fits: unchanged", QRect(100, 100, 1180, 760), 0, QStringLiteral("uuid-left"), false, QRect(0, 25, 1920, 1055),
         {left, right}, QRect(100, 100, 1180, 760)},
        {"larger than the visible area: exactly that area", QRect(1900, -50, 3000, 2000), 1, QStringLiteral("uuid-right"),
         false, std::nullopt, {left, right}, QRect(1920, 25, 1280, 775)},
        {"zoomed: the visible area whatever was saved", QRect(5, 5, 10, 10), 0, QStringLiteral("uuid-left"), true,
         std::nullopt, {left, right}, QRect(0, 25, 1920, 1055)},
        {"numbers swapped: the identity still finds the display", QRect(2000, 100, 800, 600), 0,
         QStringLiteral("uuid-right"), false, std::nullopt,
         {ScreenInfo{left.frame, left.visibleFrame, 1, left.identity}, ScreenInfo{right.frame, right.visibleFrame, 0, right.identity}},
         QRect(2000, 100, 800, 600)},
        {"identity gone: the screen holding the origin, never the number", QRect(100, 300, 800, 600), 1,
         QStringLiteral("uuid-gone"), false, QRect(1920, 0, 1280, 800), {left, right}, QRect(100, 300, 800, 600)},
        {"detached display: the main screen, clamped", QRect(4000, 100, 800, 600), 1, QStringLiteral("uuid-gone"), false,
         std::nullopt, {left}, QRect(1120, 100, 800, 600)},
        {"no identity, number matches: the old visible frame moves the origin", QRect(2000, 100, 800, 600), 1,
         std::nullopt, false, QRect(1920, 50, 1280, 750), {left, right}, QRect(2000, 75, 800, 600)},
        {"zero size grows to one point", QRect(50, 50, 0, 0), 0, QStringLiteral("uuid-left"), false, std::nullopt,
         {left}, QRect(50, 50, 1, 1)},
    };
    for (const Case& c : cases) {
        // The final 0 is the index of the main screen, used when neither identity nor position
        // finds one.
        EXPECT_EQ(frame(c.saved, c.number, c.identity, c.zoomed, c.oldVisible, c.screens, 0), c.expected) << c.name;
    }
}

TEST(WindowFrame, FillsTheVisibleFrameWithinTwoPoints) {
    const QRect visible(0, 25, 1920, 1055);
    // Each edge value is off by exactly two points and still passes. Below, an x off by 3 fails,
    // and so does a height of 1052 against 1055.
    EXPECT_TRUE(WindowFrame::fillsVisibleFrame(QRect(2, 27, 1918, 1053), visible));
    EXPECT_FALSE(WindowFrame::fillsVisibleFrame(QRect(3, 25, 1920, 1055), visible));
    EXPECT_FALSE(WindowFrame::fillsVisibleFrame(QRect(0, 25, 1920, 1052), visible));
}

TEST(WindowFrame, ResizingStopsAtTheScreenButNeverBelowTheMinimum) {
    EXPECT_EQ(WindowFrame::maximumSize(QSize(720, 480), QRect(0, 0, 1920, 1055)), QSize(1920, 1055));
    // The screen is smaller than the minimum both ways, and the minimum wins.
    EXPECT_EQ(WindowFrame::maximumSize(QSize(720, 480), QRect(0, 0, 640, 400)), QSize(720, 480));
}

TEST(WindowFrame, RectanglesRoundTripThroughTheirText) {
    EXPECT_EQ(WindowFrame::rectString(QRect(-10, 20, 1180, 760)), "{{-10, 20}, {1180, 760}}");
    EXPECT_EQ(WindowFrame::parseRect("{{-10, 20}, {1180, 760}}"), QRect(-10, 20, 1180, 760));
    // Fractions go to the nearest whole number, 1.4 to 1 and 3.6 to 4. Text in another form, or
    // none, gives no rectangle.
    EXPECT_EQ(WindowFrame::parseRect("{{1.4, 2}, {3.6, 4}}"), QRect(1, 2, 4, 4));
    EXPECT_EQ(WindowFrame::parseRect("1180x760"), std::nullopt);
    EXPECT_EQ(WindowFrame::parseRect(""), std::nullopt);
}

}  // namespace
}  // namespace lumeret
