// The launched application: a search cut to the search limits says so in the status line.
#include "../app/AppTestProfile.h"
#include "MainWindowTestSupport.h"
#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchController.h"
#include "mainwindow/search/SearchField.h"
#include "platform/ui/AlertPresenter.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using mainwindowtest::pumpUntil;

// The number after each word keeps the words distinct: `words(3)` gives "door0 door1 door2", and a
// count of 0 gives an empty string.
QString words(int count, const QString& word = QStringLiteral("door")) {
    QStringList list;
    for (int i = 0; i < count; ++i) list << word + QString::number(i);
    return list.join(QLatin1Char(' '));
}

TEST(SearchTruncation, TheStatusLineSaysWhenTheTextWasCut) {
    apptest::InProcessProfile profile;
    DiagnosticStore store{profile.support / "Diagnostics-v2"};
    // Declared after the store it refers to, so it is destroyed first and the store outlives the
    // override.
    Diagnostics::StoreOverride useStore{store};
    ScriptedAlertPresenter alerts;
    AlertPresenter::setShared(&alerts);
    {
        // The inner scope destroys the delegate while the scripted presenter is still alive.
        AppDelegate::Hooks hooks;
        // An empty hook takes the place of the automatic update check, so the launch below runs
        // none.
        hooks.automaticUpdateCheck = [](QWidget*) {};
        AppDelegate delegate(hooks);
        delegate.applicationDidFinishLaunching();
        MainWindowShell* window = delegate.windowController();
        ASSERT_TRUE(window);
        MainWindowController& controller = window->controller();
        ContinuousResultsModel& results = delegate.state()->results();
        // Compared with the whole status text, so a change to the wording or to either limit has
        // to be made here too.
        const QString note = QStringLiteral("Only the first 64 words of the search, each up to 256 characters, were searched.");

        struct Case {
            const char* name;
            QString text;
            bool cut;
        };
        // Both limits are tested from each side: 64 words against 65, and 256 characters against
        // 257. The numbered words stay at six characters or fewer here, so only their count
        // matters.
        const Case cases[] = {
            {"a pasted page", words(990), true},
            {"one word over", words(65), true},
            {"at the limit", words(64), false},
            {"alternatives count as words", words(40) + " " + words(30, "a|b"), true},
            {"a word too long", QString(257, QLatin1Char('x')), true},
            {"a word at the limit", QString(256, QLatin1Char('x')), false},
            {"a short search after a cut one", "door", false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (!c.cut) {
                // What a cut search left behind is cleared by one that is not.
                controller.searchBar()->field()->setText(words(100));
                controller.searchBar()->controller().searchFieldAction();
                // Waiting for the note to appear first gives its later absence a meaning; without
                // this, an uncut case would pass even if the note were never shown.
                ASSERT_TRUE(pumpUntil([&] { return !results.isSearching() && controller.status() == note; }));
            }
            controller.searchBar()->field()->setText(c.text);
            controller.searchBar()->controller().searchFieldAction();
            // An idle model alone could still hold the previous search, so the query text must
            // match as well. It is compared with the full text, even for a cut search.
            ASSERT_TRUE(pumpUntil([&] { return !results.isSearching() && results.query().text == c.text; }));
            EXPECT_EQ(controller.status() == note, c.cut) << controller.status().toStdString();
        }
    }
    AlertPresenter::setShared(nullptr);
}

}  // namespace
}  // namespace lumeret
