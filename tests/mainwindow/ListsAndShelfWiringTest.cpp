// The real main window over the real shared state: the Favorites menu, pins, the pinned shelf and
// its shortcuts, and the row menu.
#include "MainWindowTestSupport.h"
#include "fixtures/Snapshots.h"
#include "WindowTestEnvironment.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "app/commands/AudioShortcutRouter.h"
#include "app/commands/ShortcutManager.h"
#include "app/menus/MainMenu.h"
#include "audition/view/PlayerPanelController.h"
#include "audition/view/WaveformView.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/store/FavoriteListStore.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/lists/FavoriteListsController.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/shelf/PinnedShelfView.h"
#include "platform/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FileViewer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using mainwindowtest::pumpFor;
using mainwindowtest::pumpUntil;

// The fixture brings the window to a settled state: three sounds indexed and the first search
// finished, so a test can rely on rows 0 to 2. Steps inside a test build on one another, as pins,
// favorites and queued alert answers carry over from one step to the next.
class ListsAndShelfWiringTest : public ::testing::Test {
protected:
    // Declared first because dataRoot and sounds are initialised from it, and members are
    // initialised in the order they are declared.
    fixtures::TempDir dir{"lists-wiring"};
    fs::path dataRoot = dir / "root";
    fs::path sounds = dir / "Rain";
    std::unique_ptr<mainwindowtest::WindowTestEnvironment> environment;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowShell> window;
    // Filled by the handler set in SetUp, so a test can compare which paths were asked to be
    // shown.
    QStringList revealed;

    // The order matters: the environment, then the files, then the state, then the window that
    // refers to it. A failed ASSERT in here makes gtest skip the test body.
    void SetUp() override {
        environment = std::make_unique<mainwindowtest::WindowTestEnvironment>(dataRoot);
        FileViewer::setHandlerForTesting([this](const QStringList& paths) { revealed << paths; });
        for (const char* name : {"Rain Light.wav", "Rain Heavy.wav", "Rain Roof.wav"}) {
            fs::create_directories(sounds);
            fixtures::WavBuilder()
                .format(fixtures::SampleFormat::int16, 1, 48000)
                .samples({fixtures::sine(4800, 48000, 440)})
                .write(sounds / name);
        }
        // AppState takes no arguments, so the environment, which was given the data root, has to
        // exist before this line.
        state = std::make_unique<AppState>();
        window = std::make_unique<MainWindowShell>(*state);
        MainMenu::install(*window, MainMenu::shortcutKeys(), [](const QString&) {});
        window->show();
        window->activateWindow();
        // Qt gives keyboard focus only within an active window, and the tests depend on focus to
        // decide what a shortcut acts on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        controller().addLibraryURLs({QString::fromStdString(sounds.string())}, std::nullopt);
        // Both conditions are needed: right after the call above the window may not be busy yet,
        // and a library in the list may still be waiting for its scan.
        ASSERT_TRUE(pumpUntil([&] { return !state->libraries.empty() && !controller().isBusyForUpdate(); }));
        // The search that follows the scan runs on its own, so the rows are waited for separately.
        // The count of 3 matches the three files written above.
        ASSERT_TRUE(pumpUntil([&] { return !state->results().isSearching() && state->results().count() == 3; }));
    }

    // The window goes before the state it refers to. The handler captures this fixture, so it is
    // replaced by an empty one before the fixture is gone.
    void TearDown() override {
        window.reset();
        state.reset();
        FileViewer::setHandlerForTesting({});
        environment.reset();
    }

    MainWindowController& controller() { return window->controller(); }
    ResultsListView& list() { return *controller().resultsList(); }
    PinnedShelfView& shelf() { return *controller().pinnedShelf(); }
    // Sends a real mouse event to the middle of the row, so selection takes the same path as a
    // user's click. The row's rectangle is used as viewport coordinates, hence the viewport as
    // target.
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(list().viewport(), Qt::LeftButton, modifiers, list().state().rowRect(row).center().toPoint());
    }
    // Looks the keys up in ShortcutManager, so the tests follow the current binding of a command.
    // An empty binding fails the test, but the ASSERT leaves only this helper and the caller runs
    // on.
    void press(QWidget* target, LumeretCommand command) {
        const QKeySequence keys = ShortcutManager::shared().keySequence(command);
        ASSERT_FALSE(keys.isEmpty());
        QTest::keySequence(target, keys);
    }
};

TEST_F(ListsAndShelfWiringTest, PinsReachTheShelfAndItsShortcutsReachTheLists) {
    // The Favorites menu of the installed menu bar lists the one list, on.
    QMenu* favorites = MainMenu::favoriteListsMenu();
    ASSERT_NE(favorites, nullptr);
    // The size is settled first, so that back() below has an entry to return. Separators count as
    // actions in Qt.
    ASSERT_EQ(favorites->actions().size(), 10);
    EXPECT_EQ(favorites->actions().back()->text(), "Favorites");
    EXPECT_TRUE(favorites->actions().back()->isChecked());
    const auto scopes = controller().searchBar()->findChildren<QAbstractButton*>();
    EXPECT_TRUE(std::any_of(scopes.begin(), scopes.end(), [](auto* b) { return b->text() == "Favorites: Favorites"; }));
    EXPECT_FALSE(shelf().isVisible());

    // The pin key on two selected results: the notice once, then both pinned, the later first.
    list().setFocus();
    clickRow(0);
    clickRow(1, Qt::ShiftModifier);
    ASSERT_EQ(list().selectedRecords().size(), 2u);
    // The names are taken from the selection instead of written out, so the test does not depend
    // on how the results are sorted.
    const QString first = list().selectedRecords()[0].filename;
    const QString second = list().selectedRecords()[1].filename;
    // An invalid QVariant takes back the mark that the notice was shown. Pressing the key must
    // then present it and set the mark to true, as checked below.
    Preferences::standard().set(MainWindowController::pinInfoShownKey, QVariant());
    // The answer is queued before the key press because the notice is answered while the key is
    // handled. 0 is the index of "Got It", its one button.
    environment->alerts.enqueue(0);
    press(list().viewport(), LumeretCommand::pinSound);
    ASSERT_EQ(environment->alerts.presented().size(), 1u);
    EXPECT_EQ(environment->alerts.presented().back().request.messageText, "Pinned Sounds Are Temporary");
    EXPECT_EQ(environment->alerts.presented().back().request.buttons, QStringList{"Got It"});
    EXPECT_TRUE(Preferences::standard().boolValue(MainWindowController::pinInfoShownKey));
    ASSERT_EQ(state->pinnedSounds().records().size(), 2u);
    EXPECT_EQ(state->pinnedSounds().records()[0].filename, second);
    EXPECT_EQ(state->pinnedSounds().records()[1].filename, first);
    EXPECT_TRUE(shelf().isVisible());
    // The height is a fixed 26 plus 28 for each pin, so two pins give 82.
    EXPECT_EQ(shelf().height(), 26 + 2 * 28);

    // The row menu of a pinned result.
    clickRow(2);
    // The menu is built for the record passed in, not for the selection: row 2 was just clicked,
    // while this record came from row 0 or 1.
    QMenu* menu = controller().resultMenu(state->pinnedSounds().records()[0]);
    QStringList titles;
    // Flattening the menu lets one comparison cover the texts, their order, the separators and
    // which entries are disabled.
    for (QAction* action : menu->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text() + (action->isEnabled() ? "" : " (off)"));
    }
    EXPECT_EQ(titles, (QStringList{"Show in Folder", "Pinned in This Search ✓ (off)", "-", "Refresh", "-",
                                   "Relink… (file is where the index says) (off)"}));

    // A click in the shelf clears the results selection; the shelf's keys act on the shelf.
    shelf().table()->setFocus();
    // Row 1 of the shelf is the earlier of the two pinned sounds, since the later one stands
    // first. visualRect gives viewport coordinates, so the click goes to the viewport.
    QTest::mouseClick(shelf().table()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      shelf().table()->visualRect(shelf().table()->model()->index(1, 0)).center());
    EXPECT_TRUE(list().selectedRecords().empty());
    EXPECT_EQ(AudioShortcutRouter::shared().focusKind(window.get()), "pinned");
    press(shelf().table()->viewport(), LumeretCommand::toggleFavorite);
    EXPECT_EQ(controller().status(), "Added to Favorites");
    // Read back through a new store over the same database, which checks what was saved. The
    // shelf's own record is checked apart from it, in the next line.
    EXPECT_EQ(FavoriteListStore(state->database()).favoritePaths(*state->activeFavoriteListID),
              QStringList{state->pinnedSounds().records()[1].path});
    EXPECT_TRUE(state->pinnedSounds().records()[1].isFavorite);
    // The changed list counts as unsaved work in the window, which is what leads to the question
    // on leaving further down.
    EXPECT_TRUE(window->isWindowModified());
    press(shelf().table()->viewport(), LumeretCommand::revealFile);
    EXPECT_EQ(revealed, QStringList{state->pinnedSounds().records()[1].path});

    const QString snapshot = fixtures::snapshotPath(QStringLiteral("main-window-pinned-shelf.png"));
    pumpFor(100);
    window->writeUISnapshot(snapshot);
    EXPECT_FALSE(QImage(snapshot).isNull());

    // Delete unpins; quitting asks about the changed list.
    QTest::keyClick(shelf().table(), Qt::Key_Delete);
    EXPECT_EQ(state->pinnedSounds().records().size(), 1u);
    environment->alerts.enqueue(2);
    // The answer 2 is the third button, "Cancel", so leaving is not confirmed. Each question uses
    // up one queued answer, which is why closing the window below needs another.
    EXPECT_FALSE(window->confirmLeavingFavoriteList());
    EXPECT_EQ(environment->alerts.presented().back().request.messageText, "Save changes to “Favorites”?");
    // So does closing the window, which stays open on "Cancel".
    environment->alerts.enqueue(2);
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(environment->alerts.presented().back().request.messageText, "Save changes to “Favorites”?");
    // A new search that is not from typing clears the pins.
    controller().searchBar()->controller().clearSearch();
    EXPECT_TRUE(state->pinnedSounds().records().empty());
    EXPECT_FALSE(shelf().isVisible());
}

// Two callbacks record what a spot would send: onSpotRecords takes the whole selection,
// onSpotRecord a single sound. Which one fires shows where the shortcut was routed.
TEST_F(ListsAndShelfWiringTest, SoundKeysActOnTheResultsOrThePlayerByFocus) {
    std::vector<std::pair<QStringList, bool>> multi;
    std::vector<std::pair<QString, bool>> single;
    controller().onSpotRecords = [&](const std::vector<AudioRecord>& records, bool newTrack, const QString& origin) {
        QStringList names;
        for (const auto& r : records) names << r.filename;
        multi.emplace_back(names, newTrack);
        EXPECT_EQ(origin, "keyboard");
    };
    controller().onSpotRecord = [&](const AudioRecord& r, bool newTrack, const QString& origin, std::function<void(bool)>) {
        single.emplace_back(r.filename, newTrack);
        EXPECT_EQ(origin, "keyboard");
    };
    // The notice counts as already shown, so pinning below must not ask, and no answer is queued
    // for it.
    Preferences::standard().set(MainWindowController::pinInfoShownKey, true);
    list().setFocus();
    clickRow(0);
    PlayerPanelController& player = *controller().playerPanel();
    // The player takes up the clicked sound with a delay. The wait also makes sure that the
    // optional read below holds a record.
    ASSERT_TRUE(pumpUntil([&] { return player.record().has_value(); }));
    clickRow(2, Qt::ShiftModifier);
    ASSERT_EQ(list().selectedRecords().size(), 3u);
    // Gives the player time to react to the wider selection before the name of its sound is noted.
    pumpFor(100);
    const QString loaded = player.record()->filename;

    // Results focus: all three go; player focus: the player's sound alone.
    press(list().viewport(), LumeretCommand::spot);
    ASSERT_EQ(multi.size(), 1u);
    EXPECT_EQ(multi.back().first.size(), 3);
    EXPECT_FALSE(multi.back().second);
    player.waveform()->setFocus();
    ASSERT_EQ(AudioShortcutRouter::shared().focusKind(window.get()), "waveform");
    press(player.waveform(), LumeretCommand::spot);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single.back(), std::make_pair(loaded, false));
    press(player.waveform(), LumeretCommand::spotNewTrack);
    EXPECT_EQ(single.back(), std::make_pair(loaded, true));

    // The pin key from the player pins the player's sound without the notice once acknowledged.
    press(player.waveform(), LumeretCommand::pinSound);
    ASSERT_EQ(state->pinnedSounds().records().size(), 1u);
    EXPECT_EQ(state->pinnedSounds().records()[0].filename, loaded);
    EXPECT_TRUE(environment->alerts.presented().empty());
    // The favourite key from the player toggles the player's sound alone.
    press(player.waveform(), LumeretCommand::toggleFavorite);
    EXPECT_EQ(controller().status(), "Added to Favorites");
    // One path is stored although three results are still selected, so the key followed the focus
    // and not the selection.
    EXPECT_EQ(FavoriteListStore(state->database()).favoritePaths(*state->activeFavoriteListID).size(), 1);
}

TEST_F(ListsAndShelfWiringTest, APinnedSendDuringASpotSaysItWasNotStarted) {
    std::vector<QString> sent;
    controller().onSpotRecords = [&](const std::vector<AudioRecord>& records, bool, const QString&) {
        for (const auto& r : records) sent.push_back(r.path);
    };
    controller().onSpotRecord = [&](const AudioRecord& r, bool, const QString&, std::function<void(bool)>) {
        // Both callbacks add to the same list, so its size counts sent sounds whichever way they
        // went.
        sent.push_back(r.path);
    };
    list().setFocus();
    clickRow(0);
    Preferences::standard().set(MainWindowController::pinInfoShownKey, true);
    controller().pinSound();
    ASSERT_EQ(state->pinnedSounds().records().size(), 1u);
    // Sets by hand the row that a click would have chosen, because spotClickedRow works on that
    // row.
    shelf().setClickedRow(0);

    // Nothing runs: the send goes through.
    shelf().spotClickedRow();
    EXPECT_EQ(sent.size(), 1u);
    // A spot runs: nothing is sent, and the user is told.
    controller().setSpotRunningQuery([] { return true; });
    // The row action and the named shortcut are both tried while a spot runs. The count stays at
    // the 1 from before.
    shelf().spotClickedRow();
    shelf().performAudioShortcut("spotAllSelected");
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(controller().status(), MainWindowController::pinnedSpotBusyText);
}

}  // namespace
}  // namespace lumeret
