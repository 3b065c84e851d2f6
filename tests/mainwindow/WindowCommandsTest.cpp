// The launched application's window commands as the user reaches them: Search ▸ Clear Search from the
// menu and by its key, keyboard commands whose intents carry their key event and focus, and the host
// versions read at launch.
#include "../app/AppTestProfile.h"
#include "CatalogueWindow.h"
#include "MainWindowTestSupport.h"
#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "app/commands/LumeretCommand.h"
#include "app/commands/ShortcutManager.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/store/Database.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/playback/PlayerCommands.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchField.h"
#include "platform/ui/AlertPresenter.h"
#include "support/EventLog.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using mainwindowtest::pumpUntil;

// Matches on the object name, so the visible text can change without breaking the lookup. It
// searches the direct entries of each top-level menu and does not descend into submenus; an action
// nested deeper, or a name nobody has, gives null, so callers must check before use.
QAction* menuItem(QMenuBar* bar, const QString& name) {
    for (QAction* menu : bar->actions()) {
        if (!menu->menu()) continue;
        for (QAction* action : menu->menu()->actions()) {
            if (action->objectName() == name) return action;
        }
    }
    return nullptr;
}

// Each test runs against a freshly launched application. The profile, log and alerts are declared
// before the delegate, so they exist before the launch in SetUp. Keep that order: the launch uses
// the alerts, and the last test needs events recorded from the start.
class WindowCommands : public ::testing::Test {
protected:
    apptest::InProcessProfile profile;
    testing::EventLog log {"window-commands"};
    ScriptedAlertPresenter alerts;
    std::unique_ptr<AppDelegate> delegate;

    void SetUp() override {
        // Set before the launch, so an alert raised while starting already goes to the scripted
        // presenter.
        AlertPresenter::setShared(&alerts);
        AppDelegate::Hooks hooks;
        hooks.automaticUpdateCheck = [](QWidget*) {};
        delegate = std::make_unique<AppDelegate>(hooks);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(delegate->windowController());
        // Two sounds in the catalogue.
        Database& database = delegate->state()->database();
        const QString folder = QString::fromStdString((profile.folder / "Sounds").string());
        mainwindowtest::CatalogueWindow::addRows(database, folder, {folder + "/rain.wav", folder + "/wind.wav"});
        // The rows were written straight to the database, so the libraries are reloaded and a
        // search is run before the wait for both sounds.
        controller().refreshLibraries();
        controller().performSearch(false);
        ASSERT_TRUE(pumpUntil([&] { return !results().isSearching() && results().count() == 2; }));
        window().activateWindow();
        // Qt matches a window's shortcuts only while that window is active, so the key tests
        // depend on this wait.
        QApplication::setActiveWindow(&window());
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &window(); }));
    }

    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, hence the null check. The
        // application ends before the presenter is unset, and unsetting it here keeps the shared
        // pointer from outliving the fixture's alerts.
        if (delegate) delegate->applicationWillTerminate();
        delegate.reset();
        AlertPresenter::setShared(nullptr);
    }

    MainWindowShell& window() { return *delegate->windowController(); }
    MainWindowController& controller() { return window().controller(); }
    ContinuousResultsModel& results() { return delegate->state()->results(); }

    // The text must match exactly one of the two sounds, or the wait fails. A failed assertion
    // leaves only this helper, not the test that called it.
    void search(const QString& text) {
        controller().searchBar()->field()->setText(text);
        controller().searchBar()->controller().searchFieldAction();
        ASSERT_TRUE(pumpUntil([&] { return !results().isSearching() && results().query().text == text && results().count() == 1; }));
    }
};

TEST_F(WindowCommands, ClearSearchEmptiesTheFieldAndTheResultsFromTheMenuAndItsKey) {
    search(QStringLiteral("rain"));
    QAction* clear = menuItem(window().menuBar(), QStringLiteral("clearSearch"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), "Clear Search");
    clear->trigger();
    EXPECT_TRUE(controller().searchBar()->field()->text().isEmpty());
    // The state left by the search, "rain" with 1 row, fails this condition, so the wait cannot
    // end before the cleared search has delivered both rows.
    EXPECT_TRUE(pumpUntil([&] { return !results().isSearching() && results().query().text.isEmpty() && results().count() == 2; }));

    search(QStringLiteral("wind"));
    const QKeySequence keys = ShortcutManager::shared().keySequence(LumeretCommand::clearSearch);
    ASSERT_FALSE(keys.isEmpty());
    EXPECT_EQ(clear->shortcut(), keys);
    // Focus leaves the search field first, so the key has to work from the results too.
    controller().resultsList()->setFocus();
    QTest::keySequence(&window(), keys);
    EXPECT_TRUE(controller().searchBar()->field()->text().isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return !results().isSearching() && results().query().text.isEmpty() && results().count() == 2; }));
}

// Erasing the typed search brings every sound back at once, in the list and its count, with no Return.
TEST_F(WindowCommands, ErasingTheSearchShowsEverySoundAgain) {
    SearchField* field = controller().searchBar()->field();
    const QLabel* count = controller().searchBar()->countLabel();
    const ResultsListView& list = *controller().resultsList();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("rain"));
    // The letters arrive one by one and a shorter text such as "rai" could also settle on one row,
    // so the query itself must read "rain".
    ASSERT_TRUE(pumpUntil([&] { return !results().isSearching() && results().query().text == "rain" && results().count() == 1; }));
    EXPECT_EQ(count->text(), "1 sounds");
    // The second value is 1 for a single row and 2 for two, so it is not the zero-based index of
    // the last row.
    EXPECT_EQ(list.state().visibleRows().second, 1);

    // Select all, then one Backspace, empties the field in a single edit instead of passing
    // through "rai" and "ra".
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return !results().isSearching() && results().query().text.isEmpty() && results().count() == 2; }));
    EXPECT_EQ(count->text(), "2 sounds");
    EXPECT_EQ(list.state().visibleRows().second, 2);
}

TEST_F(WindowCommands, AKeyboardCommandReachesDiagnosticsWithItsKeyEventAndFocus) {
    ResultsListView& list = *controller().resultsList();
    list.setFocus();
    ASSERT_TRUE(controller().navigateResults(1, false));
    QTest::keyClick(list.viewport(), Qt::Key_Space);
    // Read with no wait after the key, so the events must be logged while the key press is being
    // delivered.
    const auto candidates = log.events(QStringLiteral("shortcut_candidate"));
    ASSERT_FALSE(candidates.empty());
    const QString eventID = candidates.back().value("event_id");
    ASSERT_FALSE(eventID.isEmpty());
    const auto intents = log.events(QStringLiteral("command_intent"));
    ASSERT_FALSE(intents.empty());
    EXPECT_EQ(intents.back().value("action"), "play_pause");
    // The same id in both events ties the command to the key press that caused it.
    EXPECT_EQ(intents.back().value("event_id"), eventID);
    EXPECT_EQ(intents.back().value("focus_kind"), "results");
    // A command from outside a key event has none.
    controller().playerCommands()->togglePlaybackFrom(QStringLiteral("menu"), QStringLiteral("results"));
    const auto later = log.events(QStringLiteral("command_intent"));
    // Without a new entry, the last intent would still be the one from Space and the next check
    // would look at the wrong event.
    ASSERT_GT(later.size(), intents.size());
    // The field must be absent altogether; an empty id would fail here.
    EXPECT_FALSE(later.back().contains("event_id"));
}

TEST_F(WindowCommands, TheLaunchReadsTheHostVersions) {
    // The event may come after the launch call has returned, so the test pumps for it instead of
    // looking once.
    EXPECT_TRUE(pumpUntil([&] { return !log.events(QStringLiteral("diagnostic_environment")).empty(); }));
}

}  // namespace
}  // namespace lumeret
