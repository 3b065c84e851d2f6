// The row menu from the keyboard in the real main window: the Menu key and Shift+F10 act on the
// selected sound, never on the row that happens to lie in the middle of the list.
#include "WindowTestEnvironment.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/results/ResultsListView.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

// Opens the row menu with `open`, then answers the titles of its items and triggers the one titled
// `choose` (when given) as a click would.
QStringList useMenu(const std::function<void()>& open, const QString& choose = {}) {
    QStringList titles;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            titles << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
            if (action->text() == choose) chosen = action;
        }
        menu->close();
        if (chosen) chosen->trigger();
    });
    open();
    return titles;
}

TEST(ResultsKeyboardMenu, TheMenuKeyAndShiftF10ActOnTheSelectedSound) {
    fixtures::TempDir dir{"keyboard-menu"};
    mainwindowtest::WindowTestEnvironment environment(dir / "root");
    const fs::path sounds = dir / "Rain";
    fs::create_directories(sounds);
    for (const char* name : {"Rain Heavy.wav", "Rain Light.wav", "Rain Roof.wav"}) {
        fixtures::WavBuilder().format(fixtures::SampleFormat::int16, 1, 48000).samples({fixtures::sine(4800, 48000, 440)}).write(sounds / name);
    }
    AppState state;
    MainWindowShell window(state);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    MainWindowController& controller = window.controller();
    mainwindowtest::addLibraryAndWait(controller, state, sounds, 3);
    ResultsListView& list = *controller.resultsList();
    Preferences::standard().set(MainWindowController::pinInfoShownKey, true);

    // Three rows, far shorter than the list: its middle lies below them. The second row, chosen by keys.
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Down);
    ASSERT_EQ(list.state().selectedRow, 1);
    const QString selected = list.selectedRecord()->path;

    const QStringList shiftF10 = useMenu([&] { QTest::keyClick(&list, Qt::Key_F10, Qt::ShiftModifier); },
                                         QStringLiteral("Pin Sound in This Search"));
    EXPECT_TRUE(shiftF10.contains(QStringLiteral("Pin Sound in This Search"))) << shiftF10.join(", ").toStdString();
    ASSERT_EQ(state.pinnedSounds().records().size(), 1u);
    EXPECT_EQ(state.pinnedSounds().records()[0].path, selected);

    // The Menu key: Qt sends the list a keyboard context-menu event at its middle. The menu is the
    // selected sound's, now pinned.
    const QStringList menuKey = useMenu([&] {
        const QPoint middle = list.rect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, middle, list.mapToGlobal(middle));
        QApplication::sendEvent(&list, &event);
    });
    EXPECT_TRUE(menuKey.contains(QStringLiteral("Pinned in This Search ✓ (off)"))) << menuKey.join(", ").toStdString();
    EXPECT_EQ(list.state().selectedRow, 1);
}

}  // namespace
}  // namespace lumeret
