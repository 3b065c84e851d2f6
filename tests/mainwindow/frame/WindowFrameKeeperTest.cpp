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
    pumpFor(400);
    saves = 0;

    for (int step = 0; step < 5; ++step) {
        window.move(10 + step * 5, 20);
        pumpFor(40);
    }
    EXPECT_EQ(saves, 0) << "saved before the moves settled";
    ASSERT_TRUE(pumpUntil([&] { return saves > 0; }, 2000));
    pumpFor(400);
    EXPECT_EQ(saves, 1);
    const auto frame = WindowFrame::parseRect(preferences.string(WindowFrameKeeper::frameKey).value_or(QString()));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), window.size());
    EXPECT_TRUE(preferences.object(WindowFrameKeeper::autosaveKey).has_value());
    EXPECT_TRUE(preferences.object(WindowFrameKeeper::visibleFrameKey).has_value());

    window.close();
    EXPECT_EQ(saves, 2) << "closing saves at once";
}

TEST(WindowFrameKeeper, ReopensAtTheSavedFrameClampedToTheScreen) {
    Preferences preferences{QString()};
    int mainIndex = 0;
    const auto screens = WindowFrameKeeper::attachedScreens(&mainIndex);
    ASSERT_FALSE(screens.empty());
    const QRect visible = screens[static_cast<size_t>(mainIndex)].visibleFrame;
    preferences.set(WindowFrameKeeper::frameKey, WindowFrame::rectString(QRect(visible.x() + 5, visible.y() + 5, 100000, 100000)));
    QWidget window;
    window.setMinimumSize(200, 100);
    WindowFrameKeeper keeper(window, preferences);
    keeper.restore();
    EXPECT_EQ(window.geometry(), visible);
}

}  // namespace
}  // namespace lumeret
