/*
 * Checks that a window's frame is saved and put back. Moves in quick succession must end in a
 * single delayed save, while closing saves without delay. The restoring tests build a keeper on a
 * fresh window, call restore() and compare the geometry with the visible area of the main screen,
 * so they depend on the attached screens and not on fixed sizes.
 */
#include "mainwindow/frame/WindowFrameKeeper.h"

#include "../MainWindowTestSupport.h"
#include "platform/Preferences.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using mainwindowtest::pumpFor;
using mainwindowtest::pumpUntil;

TEST(WindowFrameKeeper, ABurstOfMovesSavesOnceAfterItAndClosingSavesAtOnce) {
    Preferences preferences{QString()};
    QWidget window;
    window.setMinimumSize(720, 480);
    window.resize(800, 500);
    WindowFrameKeeper keeper(window, preferences);
    int saves = 0;
    keeper.onSaved = [&] { ++saves; };
    window.show();
    // Showing the window may cause a save of its own, so that is left to pass before the counter
    // is reset.
    pumpFor(400);
    saves = 0;

    // Five moves 40 ms apart, from x = 10 to x = 30. Each has to put the save off again.
    for (int step = 0; step < 5; ++step) {
        window.move(10 + step * 5, 20);
        pumpFor(40);
    }
    EXPECT_EQ(saves, 0) << "saved before the moves settled";
    ASSERT_TRUE(pumpUntil([&] { return saves > 0; }, 2000));
    // Leaves time for a second save, which would raise the count to 2.
    pumpFor(400);
    EXPECT_EQ(saves, 1);
    const auto frame = WindowFrame::parseRect(preferences.string(WindowFrameKeeper::frameKey).value_or(QString()));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), window.size());
    EXPECT_TRUE(preferences.object(WindowFrameKeeper::autosaveKey).has_value());
    EXPECT_TRUE(preferences.object(WindowFrameKeeper::visibleFrameKey).has_value());

    window.close();
    // No events are run in between, so the save must happen within close().
    EXPECT_EQ(saves, 2) << "closing saves at once";
}

TEST(WindowFrameKeeper, ReopensAtTheSavedFrameClampedToTheScreen) {
    Preferences preferences{QString()};
    int mainIndex = 0;
    const auto screens = WindowFrameKeeper::attachedScreens(&mainIndex);
    ASSERT_FALSE(screens.empty());
    const QRect visible = screens[static_cast<size_t>(mainIndex)].visibleFrame;
    // Far larger than a screen and 5 points inside its corner: both size and origin must give way
    // for the result to be the visible area.
    preferences.set(WindowFrameKeeper::frameKey, WindowFrame::rectString(QRect(visible.x() + 5, visible.y() + 5, 100000, 100000)));
    QWidget window;
    window.setMinimumSize(200, 100);
    WindowFrameKeeper keeper(window, preferences);
    keeper.restore();
    EXPECT_EQ(window.geometry(), visible);
}

// With nothing saved, the window opens centred on the main screen, and within it where the screen is
// smaller than the window's own size (a netbook's 1024 × 600, say).
TEST(WindowFrameKeeper, AFirstStartOpensWithinTheScreen) {
    int mainIndex = 0;
    const auto screens = WindowFrameKeeper::attachedScreens(&mainIndex);
    ASSERT_FALSE(screens.empty());
    const QRect visible = screens[static_cast<size_t>(mainIndex)].visibleFrame;
    struct Case {
        QSize size;
        QRect expected;
    };
    const QSize small(visible.width() / 2, visible.height() / 2);
    QRect centred(QPoint(), small);
    centred.moveCenter(visible.center());
    // A window that fits is centred, one too large both ways fills the area, and one too wide only
    // is cut in width and still centred in height.
    const Case cases[] = {
        {small, centred},
        {visible.size() + QSize(380, 160), visible},
        {QSize(visible.width() + 200, small.height()),
         QRect(visible.x(), centred.y(), visible.width(), small.height())},
    };
    for (const Case& c : cases) {
        Preferences preferences{QString()};
        QWidget window;
        window.setMinimumSize(100, 100);
        window.resize(c.size);
        WindowFrameKeeper keeper(window, preferences);
        keeper.restore();
        EXPECT_EQ(WindowFrame::rectString(window.geometry()).toStdString(), WindowFrame::rectString(c.expected).toStdString())
            << c.size.width() << "x" << c.size.height();
    }
}

}  // namespace
}  // namespace lumeret
