/*
 * Drives a search controller through plain variables that stand for the field, on a clock moved by
 * hand, and then a real search bar on the same kind of clock. A controller test changes the text
 * first and tells the controller second, because the controller reads the text back through a
 * callback; it then moves the clock and looks at the recorded searches. No test waits for real
 * time, so a search that needs a pause appears only after the clock has been advanced far enough.
 * The bar tests send key, input method and toggle events instead and check the same record.
 */
#include "mainwindow/search/SearchBar.h"
#include "fixtures/AssistiveToggle.h"
#include "fixtures/Snapshots.h"
#include "mainwindow/search/SearchController.h"
#include "mainwindow/search/SearchField.h"

#include "catalogue/search/SearchPreferences.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "fixtures/TempDir.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace lumeret;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand; scheduled blocks run when their time comes.
struct FakeTimer {
    // One scheduled block. The due time is absolute on the fake clock: a 70 ms delay asked for at
    // 60 ms is due at 130.
    struct Entry {
        std::chrono::milliseconds due;
        std::function<void()> block;
        // Shared with the cancel function handed to the caller. It is set when the block runs as
        // well, so it really means that the entry is no longer pending.
        std::shared_ptr<bool> cancelled;
    };
    std::chrono::milliseconds now{0};
    std::vector<Entry> entries;

    // The returned function keeps a pointer to this timer, so the timer must stay in place for as
    // long as the controller may schedule. The cancel function holds the flag alone, and calling
    // it after the block has run does no harm.
    SearchController::Scheduler scheduler() {
        return [this](std::chrono::milliseconds delay, std::function<void()> block) {
            auto cancelled = std::make_shared<bool>(false);
            entries.push_back({now + delay, std::move(block), cancelled});
            return [cancelled] { *cancelled = true; };
        };
    }
    // The clock jumps in one step, and due blocks run in the order they were scheduled, not by due
    // time. A block that schedules another one sees the time after the jump.
    void advance(std::chrono::milliseconds by) {
        now += by;
        // Goes by index and reads the size each round, because a running block may schedule
        // another and make the vector reallocate. Iterators would dangle there.
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!*entries[i].cancelled && entries[i].due <= now) {
                *entries[i].cancelled = true;
                // Runs a copy for the same reason: the entry itself may move while its block is
                // running. The flag is already set, so a nested advance would not run the block
                // twice.
                auto block = entries[i].block;
                block();
            }
        }
    }
    // Entries stay in the vector for good, so pending ones are counted by their flag and not by
    // the vector's size.
    int pending() const {
        return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return !*e.cancelled; }));
    }
};

// One call of the search callback, with the query copied so that later changes in the controller
// don't alter the record.
struct Search {
    SearchQuery query;
    bool retaining;
};

// The controller with its surroundings replaced by members: the callbacks read the text and the
// composition flag, and count or record what the controller asks for. The constructor's body runs
// after the members are initialised, so the callbacks can refer to those declared below the
// controller.
class SearchControllerTest : public ::testing::Test {
protected:
    SearchControllerTest() {
        c.fieldText = [this] { return text; };
        c.fieldHasMarkedText = [this] { return marked; };
        c.setFieldText = [this](const QString& t) { text = t; };
        c.focusField = [this] { ++focused; };
        // Given out of order on purpose or not, the ids sit in a set, so the query is compared
        // with 3 before 7.
        c.selectedLibraryIDs = [] { return std::set<qint64>{7, 3}; };
        c.activeFavoriteListID = [] { return std::optional<qint64>(12); };
        c.onSearch = [this](const SearchQuery& q, bool retaining) { searches.push_back({q, retaining}); };
        c.onClearPinned = [this] { ++pinnedCleared; };
        c.onCaptureSelection = [this] { ++captures; };
    }

    // Types one character at a time, `gap` apart.
    void type(const QString& characters, std::chrono::milliseconds gap = 20ms) {
        // The text grows before the controller hears of it, and the gap passes after each letter,
        // the last one included. At the default 20 ms, typing ends 20 ms after the last letter,
        // which is too short for a typing search to start.
        for (QChar ch : characters) {
            text += ch;
            c.textDidChange();
            timer.advance(gap);
        }
    }

    fixtures::TempDir dir;
    DiagnosticStore store{dir / "Diagnostics-v2"};
    Diagnostics::StoreOverride useStore{store};
    Preferences preferences{QString()};
    // Must come before the controller, which takes its scheduler from it while being built.
    FakeTimer timer;
    SearchController c{preferences, timer.scheduler()};
    QString text;
    bool marked = false;
    int focused = 0;
    int pinnedCleared = 0;
    int captures = 0;
    std::vector<Search> searches;
};

}  // namespace

TEST_F(SearchControllerTest, TypingSearchesOnceAfterThePause) {
    // Typing leaves 30 ms on the clock after the last k; 39 more make 69 and the last one makes
    // 70, the pause that starts the search. The letters before it each had a pause of 30 ms, so
    // they started none.
    type("kick", 30ms);
    EXPECT_TRUE(searches.empty());
    timer.advance(39ms);  // 69 ms after the last letter
    EXPECT_TRUE(searches.empty());
    timer.advance(1ms);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].query.text, "kick");
    EXPECT_TRUE(searches[0].retaining);
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(pinnedCleared, 0);  // a search started by typing keeps the pinned sounds
    EXPECT_EQ(searches[0].query.libraryIDs, (std::set<qint64>{3, 7}));
    EXPECT_EQ(searches[0].query.favoriteListID, 12);
    EXPECT_EQ(searches[0].query.sort, SearchQuery::Sort::relevance);
    EXPECT_EQ(timer.pending(), 0);

    // Return on the text already searched does nothing.
    EXPECT_TRUE(c.insertNewline());
    EXPECT_EQ(searches.size(), 1u);
    // Emptying the field by editing searches the empty text at once, keeping the pins; Return on it
    // then does nothing.
    text.clear();
    // The clock isn't moved here: the empty text has to be searched inside this call.
    c.textDidChange();
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[1].query.text, "");
    EXPECT_TRUE(searches[1].retaining);
    EXPECT_EQ(pinnedCleared, 0);
    EXPECT_EQ(timer.pending(), 0);
    c.insertNewline();
    EXPECT_EQ(searches.size(), 2u);
}

// Whichever way searching while typing is set, an erased field shows every sound again, once; an
// empty field that was never searched starts nothing.
TEST_F(SearchControllerTest, ErasingTheFieldSearchesTheEmptyTextWhateverTheTypingSettings) {
    struct Case {
        const char* what;
        bool searchOnSpace;
        bool searchAsYouType;
    };
    // The last case leaves searching while typing on but turns the space setting off, which alone
    // is enough to stop typing searches.
    for (const Case& k : {Case{"search as you type", true, true}, Case{"search on a space", true, false},
                          Case{"search on Return only", false, true}}) {
        SCOPED_TRACE(k.what);
        preferences.set(SearchPreferences::key, k.searchOnSpace);
        preferences.set(SearchController::searchAsYouTypeKey, k.searchAsYouType);
        // The settings and the searched text carry over from case to case, so each starts from a
        // cleared search. The count is taken after that, and the clearing's own search doesn't
        // disturb it.
        c.clearSearch();
        text.clear();
        c.textDidChange();
        const size_t before = searches.size();
        type("rain");
        c.insertNewline();
        ASSERT_EQ(searches.size(), before + 1);
        // Leaves "ra" in the field and gives it a full second. With both settings on, that is a
        // search of its own, so erasing is the third one after the count; in the other two cases
        // it is the second.
        text.chop(2);
        c.textDidChange();
        timer.advance(1s);
        text.clear();
        c.textDidChange();
        const size_t erased = k.searchAsYouType && k.searchOnSpace ? before + 3 : before + 2;
        ASSERT_EQ(searches.size(), erased);
        EXPECT_EQ(searches.back().query.text, "");
        EXPECT_EQ(c.committedSearchText(), "");
        // A second notice about the same empty text must not search again.
        c.textDidChange();
        EXPECT_EQ(searches.size(), erased);
    }
}

TEST_F(SearchControllerTest, InputMethodCompositionWaitsForTheCommit) {
    marked = true;
    // The letter is reported while the field has marked text, and even 520 ms later nothing has
    // been searched.
    type("k");
    timer.advance(500ms);
    EXPECT_TRUE(searches.empty());
    marked = false;
    // The commit replaces the letter instead of following it, and the pause counts from this
    // notice.
    text = QStringLiteral("\u304B");
    c.textDidChange();
    timer.advance(70ms);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].query.text, QStringLiteral("\u304B"));
}

TEST_F(SearchControllerTest, SearchOnSpaceWhenTypingSearchIsOff) {
    preferences.set(SearchController::searchAsYouTypeKey, false);
    type("door");
    timer.advance(1s);
    EXPECT_TRUE(searches.empty());
    // The space searches within the 20 ms that typing it takes, so it doesn't wait for the 70 ms
    // pause. Unlike a typing search, it isn't a retaining one.
    type(" ");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].query.text, "door ");  // trailing space included
    EXPECT_FALSE(searches[0].retaining);
    type(" ");  // a run of spaces searches once
    EXPECT_EQ(searches.size(), 1u);
    // The x ends the run of spaces, so the space after it searches again: one more search, not
    // two.
    type("x ");
    EXPECT_EQ(searches.size(), 2u);
}

TEST_F(SearchControllerTest, SearchOnSpaceOffMeansOnlyReturnSearches) {
    // Searching as you type is left as it was, and still neither the pause nor the trailing space
    // starts anything.
    preferences.set(SearchPreferences::key, false);
    type("rain ");
    timer.advance(1s);
    EXPECT_TRUE(searches.empty());
    c.insertNewline();
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].query.text, "rain ");
}

TEST_F(SearchControllerTest, AnEditCancelsThePendingSearchAndACommitToo) {
    type("ab");
    // Comes 20 ms after the b, while the typing search still has 50 ms to go.
    c.insertNewline();
    EXPECT_EQ(searches.size(), 1u);
    timer.advance(1s);
    EXPECT_EQ(searches.size(), 1u);  // the pending typing search was cancelled by the commit
}

TEST_F(SearchControllerTest, ScopesAndTheFavoritesSuspension) {
    struct Case {
        int segment;
        SearchQuery::Scope scope;
    };
    // A segment outside 0 to 2 falls back to the scope for all sounds.
    for (const Case& k : {Case{0, SearchQuery::Scope::all}, Case{1, SearchQuery::Scope::favorites},
                          Case{2, SearchQuery::Scope::recent}, Case{7, SearchQuery::Scope::all},
                          Case{-1, SearchQuery::Scope::all}}) {
        EXPECT_EQ(SearchController::scopeForSegment(k.segment), k.scope) << k.segment;
    }

    // While suspended, the favorites scope is searched with an empty text although the field still
    // says "wind". Return normally ignores a text already searched, but here it has to run and end
    // the suspension.
    text = "wind";
    c.insertNewline();
    c.scopeChanged(1);  // All -> Favorites with a text: the whole list shows
    EXPECT_TRUE(c.isFavoriteSearchSuspended());
    EXPECT_EQ(searches.back().query.text, "");
    EXPECT_EQ(searches.back().query.scope, SearchQuery::Scope::favorites);
    EXPECT_FALSE(searches.back().retaining);
    c.insertNewline();  // the same text, but suspended: searches it in Favorites
    EXPECT_FALSE(c.isFavoriteSearchSuspended());
    EXPECT_EQ(searches.back().query.text, "wind");
    EXPECT_EQ(searches.back().query.scope, SearchQuery::Scope::favorites);

    c.scopeChanged(2);
    c.scopeChanged(1);  // Recent -> Favorites filters by the text
    EXPECT_FALSE(c.isFavoriteSearchSuspended());
    EXPECT_EQ(searches.back().query.text, "wind");
    // With the suspension gone, Return on the same text is ignored again.
    const size_t before = searches.size();
    c.insertNewline();
    EXPECT_EQ(searches.size(), before);
}

TEST_F(SearchControllerTest, ClearSearchAlwaysSearchesAndFocusesTheField) {
    // Nothing has been typed or searched yet, and clearing still searches, drops the pins and
    // takes the focus.
    c.clearSearch();
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(pinnedCleared, 1);
    EXPECT_EQ(focused, 1);
    text = "x";
    c.insertNewline();
    // The chosen column and direction have to survive the clearing below, which resets the text
    // alone.
    c.setSort(ResultColumn::duration, false);
    c.clearSearch();
    EXPECT_EQ(text, "");
    EXPECT_EQ(searches.back().query.text, "");
    EXPECT_EQ(searches.back().query.sortColumn, ResultColumn::duration);
    EXPECT_FALSE(searches.back().query.sortAscending);
    EXPECT_EQ(c.committedSearchText(), "");
}

TEST_F(SearchControllerTest, CountLabelAndModelCallbacks) {
    struct Case {
        qint64 count;
        bool searching;
        const char* text;
    };
    // The plus appears for 200 while searching, but not for 150 or once the search is over. Zero
    // reads as searching only while a search is under way; there is no singular and no digit
    // grouping.
    for (const Case& k : {Case{0, true, "Searching\u2026"}, Case{200, true, "200+ sounds"},
                          Case{200, false, "200 sounds"}, Case{1, false, "1 sounds"}, Case{150, true, "150 sounds"},
                          Case{1234567, false, "1234567 sounds"}, Case{0, false, "0 sounds"}}) {
        EXPECT_EQ(SearchController::countLabelText(k.count, k.searching), QString::fromUtf8(k.text)) << k.count;
    }

    QString label;
    int resets = 0;
    std::vector<std::vector<qint64>> loaded;
    int redraws = 0;
    c.onCountText = [&](const QString& t) { label = t; };
    c.onResultsReset = [&] { ++resets; };
    c.onRowsLoaded = [&](const std::vector<qint64>& rows) { loaded.push_back(rows); };
    c.onRowsChanged = [&] { ++redraws; };
    c.resultsDidReset(200, true, SearchQuery::Scope::all);
    EXPECT_EQ(label, "200+ sounds");
    EXPECT_EQ(resets, 1);
    // Empty row lists are swallowed by the controller, so the view isn't asked to update for
    // nothing.
    c.rowsDidLoad({});
    c.rowsDidChange({});
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(redraws, 0);
    c.rowsDidLoad({200, 201});
    c.rowsDidChange({3});
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_EQ(redraws, 1);
}

TEST_F(SearchControllerTest, SearchStartedEventCarriesTheQuery) {
    text = "rain";
    c.setSort(std::nullopt, true);
    c.insertNewline();
    c.resultsDidReset(42, false, SearchQuery::Scope::all);
    // The events must be on disk before the files are read below.
    store.flush();
    std::string everything;
    // Reads every regular file under the directory as one text, so the test doesn't depend on how
    // the store names or splits its files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path());
            std::stringstream buffer;
            buffer << in.rdbuf();
            everything += buffer.str();
        }
    }
    EXPECT_NE(everything.find("search_started"), std::string::npos);
    EXPECT_NE(everything.find("search_completed"), std::string::npos);
    // The query text and library ids reach the history only as the privacy filter keeps them.
    EXPECT_NE(everything.find("\"library_ids\":"), std::string::npos);
    // The direction is stored as a string, and a query with no sort column is written as
    // "default".
    EXPECT_NE(everything.find("\"ascending\":\"true\""), std::string::npos);
    EXPECT_NE(everything.find("\"sort_column\":\"default\""), std::string::npos);
}

// A search bar of its own, with its searches recorded.
struct RecordedSearchBar {
    // The callback points at this object, so it must not be copied or moved once built.
    RecordedSearchBar() {
        bar.controller().onSearch = [this](const SearchQuery& q, bool r) { searches.push_back({q, r}); };
    }
    fixtures::TempDir dir;
    DiagnosticStore store{dir / "Diagnostics-v2"};
    Diagnostics::StoreOverride useStore{store};
    Preferences preferences{QString()};
    FakeTimer timer;
    SearchBar bar{preferences, timer.scheduler()};
    std::vector<Search> searches;
};

// A scope chosen by an assistive tool's Toggle searches in it, as a click does.
TEST(SearchBar, AScopeToggledByAnAssistiveToolIsSearched) {
    RecordedSearchBar recorded;
    SearchBar& bar = recorded.bar;
    std::vector<Search>& searches = recorded.searches;
    bar.show();
    QToolButton* recent = nullptr;
    // The button is found by its caption, so a renamed scope ends the test at the assertion below.
    for (QToolButton* button : bar.findChildren<QToolButton*>()) {
        if (button->text() == QStringLiteral("Recent")) recent = button;
    }
    ASSERT_TRUE(recent);
    ASSERT_TRUE(fixtures::toggleAsAnAssistiveToolDoes(recent));
    EXPECT_EQ(bar.selectedSegment(), 2);
    ASSERT_FALSE(searches.empty());
    EXPECT_EQ(searches.back().query.scope, SearchQuery::Scope::recent);
    // Chosen by the program, the scope is searched once.
    const size_t before = searches.size();
    // Exactly one more search: selecting from code also changes which button is checked, and that
    // must not search a second time.
    bar.selectSegment(1);
    EXPECT_EQ(searches.size(), before + 1);
    EXPECT_EQ(searches.back().query.scope, SearchQuery::Scope::favorites);
}

// The widget: the field's edits, pre-edit and clear button reach the controller.
TEST(SearchBar, FieldEditsPreeditAndClearButton) {
    RecordedSearchBar recorded;
    SearchBar& bar = recorded.bar;
    std::vector<Search>& searches = recorded.searches;
    FakeTimer& timer = recorded.timer;
    bar.resize(700, 40);
    bar.show();
    EXPECT_EQ(bar.field()->placeholderText(), "Search sounds or descriptions");

    // The keys arrive without moving the fake clock, so all four letters share one moment and a
    // single advance of 70 ms yields one search.
    QTest::keyClicks(bar.field(), "rain");
    timer.advance(70ms);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].query.text, "rain");

    // Composition: the pre-edit starts nothing; the commit schedules the search.
    QInputMethodEvent preedit(QStringLiteral("k"), {});
    QApplication::sendEvent(bar.field(), &preedit);
    EXPECT_TRUE(bar.field()->hasMarkedText());
    timer.advance(500ms);
    EXPECT_EQ(searches.size(), 1u);
    // A new event carries no pre-edit text, so sending it ends the composition as well as adding
    // the character after "rain".
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u304B"));
    QApplication::sendEvent(bar.field(), &commit);
    EXPECT_FALSE(bar.field()->hasMarkedText());
    timer.advance(70ms);
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[1].query.text, QStringLiteral("rain\u304B"));

    QTest::keyClick(bar.field(), Qt::Key_Return);  // the same text: nothing
    EXPECT_EQ(searches.size(), 2u);
    // Searches at once and without retaining, whereas erasing the text by editing is a retaining
    // search.
    bar.field()->pressClearButton();
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_EQ(searches[2].query.text, "");
    EXPECT_FALSE(searches[2].retaining);

    bar.selectSegment(2);
    EXPECT_EQ(bar.selectedSegment(), 2);
    EXPECT_EQ(searches.back().query.scope, SearchQuery::Scope::recent);
    bar.controller().resultsDidReset(200, true, SearchQuery::Scope::recent);
    EXPECT_EQ(bar.countLabel()->text(), "200+ sounds");
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.grab().toImage().save(fixtures::snapshotPath(QStringLiteral("search-bar.png"))));
}
