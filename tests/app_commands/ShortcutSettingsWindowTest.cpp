/*
 * Drives the shortcut settings window through its table and its methods, and checks the texts, the
 * overrides, the stored bytes and the beeps. A capture runs in one of two ways. Some tests use a
 * scripted alert that presses a key in the recorder it is handed; the tests of the real alert take
 * the script away and act from a timer, since changeShortcut() does not return until the alert
 * closes. The shared alert and the beep handler are global, so the fixture installs and removes
 * them around each test.
 */
#include "app/commands/ShortcutSettingsWindow.h"
#include "fixtures/Snapshots.h"

#include "Printers.h"
#include "app/commands/ShortcutManager.h"
#include "app/commands/ShortcutRecorderView.h"
#include "platform/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Beep.h"
#include "platform/ui/KeyboardMenu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace lumeret {
namespace {

class SettingsWindowTest : public testing::Test {
protected:
    // Declared before the manager, which reads it while it is being constructed.
    Preferences preferences{QString()};
    ShortcutManager manager{preferences};
    ScriptedAlertPresenter alerts;
    int beeps = 0;

    void SetUp() override {
        AlertPresenter::setShared(&alerts);
        Beep::setHandlerForTesting([this] { ++beeps; });
    }
    void TearDown() override {
        // The presenter and the handler point into this fixture, which is destroyed after the
        // test, so neither may stay installed.
        AlertPresenter::setShared(nullptr);
        Beep::setHandlerForTesting({});
    }

    // Row numbers are the enum's values, so the table has to list the commands in the enum's
    // order; cell() counts on the same.
    static void select(ShortcutSettingsWindow& window, LumeretCommand command) {
        window.table()->selectRow(static_cast<int>(command));
    }

    // Runs "Change…" with the scripted alert pressing the given key in its recorder.
    void change(ShortcutSettingsWindow& window, LumeretCommand command, Qt::Key key,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        select(window, command);
        // The script has to be queued before changeShortcut() shows the alert. The key goes
        // straight to the recorder widget, so neither a visible window nor focus is needed.
        alerts.enqueue(0, [key, modifiers](QWidget* accessory) {
            auto* recorder = qobject_cast<ShortcutRecorderView*>(accessory);
            ASSERT_NE(recorder, nullptr);
            QTest::keyClick(recorder, key, modifiers);
        });
        window.changeShortcut();
    }

    QString cell(const ShortcutSettingsWindow& window, LumeretCommand command, int column) const {
        return window.table()->item(static_cast<int>(command), column)->text();
    }

    QByteArray stored() const {
        const auto value = preferences.object(ShortcutManager::defaultsKey);
        // The marker tells an entry that was never written from an empty object, which resetting
        // everything leaves behind.
        return value ? value->toByteArray() : QByteArray("<absent>");
    }
};

TEST_F(SettingsWindowTest, LegendAndRowTexts) {
    const auto& legend = ShortcutSettingsWindow::searchSyntax();
    EXPECT_EQ(legend[3].first, QStringLiteral("\"tin\""));
    EXPECT_EQ(legend[4].first, QStringLiteral("\"puerta madera\""));
    EXPECT_EQ(legend[5].first, QString::fromUtf8("water \u00B7 agua"));
    EXPECT_EQ(legend[2].second, QStringLiteral("The first without the second — MINUS"));

    ShortcutSettingsWindow window(manager);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Keyboard Shortcuts"));
    EXPECT_EQ(window.minimumSize(), QSize(420, 300));
    ASSERT_EQ(window.table()->rowCount(), 15);
    EXPECT_EQ(window.table()->horizontalHeaderItem(0)->text(), QStringLiteral("Command"));
    EXPECT_EQ(window.table()->horizontalHeaderItem(1)->text(), QStringLiteral("Shortcut"));
    // The first column joins the group, the title and, for this command, a note in brackets; the
    // second is the binding's display text.
    EXPECT_EQ(cell(window, LumeretCommand::spotAllSelected, 0),
              QStringLiteral("Transfer  ·  Spot All Selected to Current Tracks (only Pro Tools)"));
    EXPECT_EQ(cell(window, LumeretCommand::addLibrary, 0), QStringLiteral("Libraries  ·  Add Library…"));
    EXPECT_EQ(cell(window, LumeretCommand::toggleFavorite, 0), QStringLiteral("Favorites  ·  Add / Remove from Active List"));
    EXPECT_EQ(cell(window, LumeretCommand::shortcuts, 0), QStringLiteral("Application  ·  Keyboard Shortcuts…"));
    EXPECT_EQ(cell(window, LumeretCommand::playPause, 1), QStringLiteral("Space"));
    EXPECT_EQ(cell(window, LumeretCommand::spotAllSelectedNewTrack, 1), QStringLiteral("Alt+Shift+S"));
    EXPECT_EQ(cell(window, LumeretCommand::pinSound, 1), QStringLiteral("Ctrl+P"));
}

TEST_F(SettingsWindowTest, ConflictBeepsExplainsAndSavesNothing) {
    ShortcutSettingsWindow window(manager);
    // Ctrl+K is the default of the shortcuts command, so addLibrary cannot take it.
    change(window, LumeretCommand::addLibrary, Qt::Key_K, Qt::ControlModifier);
    ASSERT_EQ(alerts.presented().size(), 1u);
    const AlertRequest& alert = alerts.presented()[0].request;
    EXPECT_EQ(alert.messageText, QStringLiteral("Press a shortcut for Add Library…"));
    EXPECT_EQ(alert.informativeText, QStringLiteral("Press Escape to cancel."));
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("Cancel")});
    // The request keeps the text the alert opened with; the refusal replaces only the text of the
    // running capture. The conflicting title ends in its own ellipsis, which the sentence's full
    // stop follows.
    EXPECT_EQ(window.captureInformativeText(), QStringLiteral("Conflicts with Keyboard Shortcuts…. Press another shortcut."));
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(manager.overrides.empty());
    EXPECT_EQ(stored(), QByteArray("<absent>"));
}

TEST_F(SettingsWindowTest, UpAndDownAreRefused) {
    ShortcutSettingsWindow window(manager);
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down}) {
        change(window, LumeretCommand::spot, key);
        EXPECT_EQ(window.captureInformativeText(),
                  QStringLiteral("Up and Down are reserved for list navigation. Press another shortcut."));
    }
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(manager.overrides.empty());
    EXPECT_EQ(stored(), QByteArray("<absent>"));
}

TEST_F(SettingsWindowTest, RecordsResetsAndResetsAll) {
    ShortcutSettingsWindow window(manager);
    QSignalSpy menus(&manager, &ShortcutManager::bindingsChanged);

    // The binding a command already has is accepted and stored.
    change(window, LumeretCommand::addLibrary, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(stored(), QByteArray(R"({"addLibrary":{"key":"i","modifierRawValue":1048576}})"));

    change(window, LumeretCommand::spot, Qt::Key_G, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(cell(window, LumeretCommand::spot, 1), QStringLiteral("Meta+Shift+G"));
    EXPECT_EQ(manager.keySequence(LumeretCommand::spot), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_G));
    EXPECT_EQ(menus.count(), 2);

    select(window, LumeretCommand::spot);
    window.resetShortcut();
    EXPECT_EQ(cell(window, LumeretCommand::spot, 1), QStringLiteral("S"));
    // Only the selected command's override goes; addLibrary keeps its own, although it equals the
    // default.
    EXPECT_EQ(stored(), QByteArray(R"({"addLibrary":{"key":"i","modifierRawValue":1048576}})"));

    change(window, LumeretCommand::revealFile, Qt::Key_E);
    window.resetAllShortcuts();
    EXPECT_TRUE(manager.overrides.empty());
    EXPECT_EQ(stored(), QByteArray("{}"));
    EXPECT_EQ(cell(window, LumeretCommand::revealFile, 1), QStringLiteral("O"));
    // One signal for each saved change: two recordings, one reset, another recording and the reset
    // of all.
    EXPECT_EQ(menus.count(), 5);
}

TEST_F(SettingsWindowTest, NoSelectionChangesNothing) {
    ShortcutSettingsWindow window(manager);
    // Set without save(), so the stored value stays absent unless one of the two calls below
    // writes it. A reset that fell back to some row could also take this override away.
    manager.overrides[LumeretCommand::spot] = {"g", 0};
    window.table()->clearSelection();
    window.changeShortcut();
    window.resetShortcut();
    EXPECT_TRUE(alerts.presented().empty());
    EXPECT_EQ(manager.overrides.size(), 1u);
    EXPECT_EQ(stored(), QByteArray("<absent>"));
}

// Waits, inside the alert's modal loop, until the recorder has focus, then runs `step`.
void whenRecorderFocused(std::function<void(QMessageBox*, ShortcutRecorderView*)> step) {
    // On the heap and without a parent because it has to outlive this function: the caller goes on
    // to changeShortcut(), whose modal loop makes the timer tick. Each way out stops and deletes
    // it.
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, started, step] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        auto* recorder = qobject_cast<ShortcutRecorderView*>(QApplication::focusWidget());
        if (box && recorder) {
            // Stopped before the step runs, since a step that processes events could otherwise be
            // entered again by the next tick. deleteLater() is used because the timer is still
            // emitting.
            timer->stop();
            timer->deleteLater();
            step(box, recorder);
        } else if (started->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the capture alert never gave the recorder focus";
            // Closing the dialog lets changeShortcut() return, so a missing focus fails the test
            // instead of hanging it.
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                modal->reject();
            }
        }
    });
    timer->start(10);
}

TEST_F(SettingsWindowTest, RealAlertRefusesThenRecords) {
    // Without a shared presenter the window uses a real message box. The beep handler stays in
    // place.
    AlertPresenter::setShared(nullptr);
    ShortcutSettingsWindow window(manager);
    window.show();
    select(window, LumeretCommand::spot);
    QString refusedText;
    // Has to be set up before changeShortcut(), which blocks. The captured locals are still alive
    // when the step runs, inside that call.
    whenRecorderFocused([&](QMessageBox* box, ShortcutRecorderView* recorder) {
        QTest::keyClick(recorder, Qt::Key_Up);
        refusedText = box->informativeText();
        // The refusal left the box open, so the same recording takes the next key.
        QTest::keyClick(recorder, Qt::Key_G);
    });
    window.changeShortcut();
    EXPECT_EQ(refusedText, QStringLiteral("Up and Down are reserved for list navigation. Press another shortcut."));
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(manager.binding(LumeretCommand::spot), (KeyBinding{"g", 0}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Shift+F10 opens context menus everywhere else; while a shortcut is recorded it is a key like any
// other.
TEST_F(SettingsWindowTest, RealAlertRecordsShiftF10) {
    KeyboardContextMenu::install();
    AlertPresenter::setShared(nullptr);
    ShortcutSettingsWindow window(manager);
    window.show();
    select(window, LumeretCommand::spot);
    whenRecorderFocused([](QMessageBox* box, ShortcutRecorderView* recorder) {
        QTest::keyClick(recorder, Qt::Key_F10, Qt::ShiftModifier);
        // A key taken by the context menu would leave the box waiting; closing it lets the checks
        // below report the failure.
        if (box->isVisible()) box->reject();  // nothing was recorded
    });
    window.changeShortcut();
    const std::optional<KeyBinding> shiftF10 = KeyBinding::fromQtKey(Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(shiftF10);
    EXPECT_EQ(manager.binding(LumeretCommand::spot), *shiftF10);
    EXPECT_EQ(cell(window, LumeretCommand::spot, 1), shiftF10->display());
}

TEST_F(SettingsWindowTest, RealAlertEscapeCancels) {
    AlertPresenter::setShared(nullptr);
    ShortcutSettingsWindow window(manager);
    window.show();
    select(window, LumeretCommand::spot);
    whenRecorderFocused([](QMessageBox*, ShortcutRecorderView* recorder) { QTest::keyClick(recorder, Qt::Key_Escape); });
    window.changeShortcut();
    EXPECT_TRUE(manager.overrides.empty());
    EXPECT_EQ(stored(), QByteArray("<absent>"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(SettingsWindowTest, EscapeEndsTheRecordingFirstAndThenTheWindow) {
    AlertPresenter::setShared(nullptr);
    ShortcutSettingsWindow window(manager);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    select(window, LumeretCommand::spot);
    whenRecorderFocused([](QMessageBox* box, ShortcutRecorderView*) {
        // Sent to the window, not to the recorder, so that the key takes the route of a real press
        // and anything on the way can act on it.
        QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
    });
    window.changeShortcut();
    EXPECT_TRUE(manager.overrides.empty());
    EXPECT_TRUE(window.isVisible()) << "Escape while recording cancels the recording only";

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // No recording is running now, so the same key closes the settings window.
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(SettingsWindowTest, TabLeavesTheTableForTheButtons) {
    ShortcutSettingsWindow window(manager);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Tab inside a table would by Qt's default move to the next cell; here it has to leave the
    // table for the button that starts a recording.
    window.table()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Change…"));
}

TEST_F(SettingsWindowTest, WritesPictureOfTheWindow) {
    manager.overrides[LumeretCommand::spot] = {"g", KeyBinding::optionFlag};
    ShortcutSettingsWindow window(manager);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.size(), QSize(560, 480));
    select(window, LumeretCommand::spot);
    const QString path = fixtures::snapshotPath(QStringLiteral("shortcut-settings.png"));
    ASSERT_TRUE(window.grab().save(path));

    // The legend sits below the table and the buttons at the bottom, 12 from the edges.
    auto* resetAll = window.findChild<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(resetAll, nullptr);
    QPushButton* last = nullptr;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Reset All")) {
            last = button;
        }
    }
    ASSERT_NE(last, nullptr);
    // QRect::right() is the last column inside the rectangle, hence the extra 1: in a window 560
    // wide the button ends at 547. The height of 480 gives 467 in the same way.
    EXPECT_EQ(last->geometry().right(), window.width() - 12 - 1);
    EXPECT_EQ(last->geometry().bottom(), window.height() - 12 - 1);
    EXPECT_EQ(window.table()->geometry().topLeft(), QPoint(12, 12));
}

}  // namespace
}  // namespace lumeret
