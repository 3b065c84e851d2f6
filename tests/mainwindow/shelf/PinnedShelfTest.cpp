/*
 * Checks the store of pinned sounds on its own, then the shelf that shows it in a host window.
 * Pinning puts a sound at the front, so row 0 is the newest and the numbers run backwards: with
 * three pinned, rows 0 to 2 hold Sound 3, 2 and 1. The shelf tests pin first, then select rows or
 * send clicks, keys and commands. What the shelf asks for comes back through its callbacks, which
 * record it in the fixture or the test, while unpinning shows in the store itself.
 */
#include "mainwindow/shelf/PinnedShelfView.h"
#include "fixtures/Snapshots.h"
#include "mainwindow/shelf/PinnedSoundsStore.h"

#include "../MainWindowTestSupport.h"
#include "platform/ui/Theme.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// The same number gives the same path, and the store tells sounds apart by path, so a fresh record
// can stand for one pinned earlier.
AudioRecord sound(int n) {
    AudioRecord record;
    record.id = n;
    record.path = QStringLiteral("/sounds/Sound %1.wav").arg(n);
    record.filename = QStringLiteral("Sound %1.wav").arg(n);
    return record;
}

// Lets records be compared by name and in order, with readable output on a failure.
QStringList names(const std::vector<AudioRecord>& records) {
    QStringList out;
    for (const auto& record : records) out << record.filename;
    return out;
}

TEST(PinnedSoundsStoreTest, NewestFirstAtMostFiftyOnePerPath) {
    PinnedSoundsStore store;
    int changes = 0;
    store.onChange = [&] { ++changes; };
    // Clearing an empty store is no change and isn't reported.
    store.clearAll();
    EXPECT_EQ(changes, 0);
    // The 51st pin pushes out Sound 1 and still counts as one change, so there are 51 reports and
    // not 52.
    for (int n = 1; n <= 51; ++n) store.pin(sound(n));
    EXPECT_EQ(changes, 51);
    ASSERT_EQ(store.records().size(), 50u);
    EXPECT_EQ(store.records().front().filename, "Sound 51.wav");
    // The oldest went.
    EXPECT_EQ(store.records().back().filename, "Sound 2.wav");

    // A pinned path changes nothing, even with other fields.
    AudioRecord twin = sound(30);
    // The same path under another name: the pinned record is neither replaced nor moved to the
    // front.
    twin.filename = QStringLiteral("Other.wav");
    store.pin(twin);
    EXPECT_EQ(changes, 51);
    EXPECT_EQ(store.records().front().filename, "Sound 51.wav");

    store.setFavorite(true, sound(30).path);
    EXPECT_EQ(changes, 52);
    EXPECT_TRUE(std::find_if(store.records().begin(), store.records().end(), [](const AudioRecord& r) {
                    return r.id == 30;
                })->isFavorite);
    // Paths that aren't pinned are ignored without a report, so the count stays at 52.
    store.setFavorite(true, QStringLiteral("/nowhere.wav"));
    store.unpin(QStringLiteral("/nowhere.wav"));
    EXPECT_EQ(changes, 52);
    store.unpin(sound(51).path);
    EXPECT_EQ(store.records().size(), 49u);
    // One report for the unpin above and one for clearing all 49 remaining sounds bring the count
    // to 54.
    store.clearAll();
    EXPECT_TRUE(store.records().empty());
    EXPECT_EQ(changes, 54);
}

// The shelf on a store, in a host window that is shown so that the shelf's visibility can be
// checked.
class PinnedShelfTest : public ::testing::Test {
protected:
    // Declared before the host so that it is destroyed after it: the shelf goes with the host and
    // refers to this store until then.
    PinnedSoundsStore store;
    QWidget host;
    // Owned by the host as its child, so it isn't deleted here.
    PinnedShelfView* shelf = nullptr;
    std::vector<AudioRecord> selectedReports;
    std::vector<std::tuple<QString, bool, QString>> spots;
    std::vector<std::tuple<QStringList, bool, QString>> multiSpots;

    void SetUp() override {
        host.resize(640, 200);
        shelf = new PinnedShelfView(store, &host);
        shelf->setGeometry(0, 0, 640, shelf->heightConstant());
        shelf->onSelect = [this](const AudioRecord& r) { selectedReports.push_back(r); };
        // Single and multiple spots are recorded apart, so a test can tell which of the two
        // callbacks a command used.
        shelf->onSpot = [this](const AudioRecord& r, bool newTrack, const QString& origin) {
            spots.emplace_back(r.filename, newTrack, origin);
        };
        shelf->onSpotAllSelected = [this](const std::vector<AudioRecord>& records, bool newTrack, const QString& origin) {
            multiSpots.emplace_back(names(records), newTrack, origin);
        };
        host.show();
    }

    // Pins Sound 1 first, so Sound n ends up in row 0 and Sound 1 in row n - 1.
    void pinCount(int n) {
        for (int i = 1; i <= n; ++i) store.pin(sound(i));
        shelf->resize(640, shelf->heightConstant());
    }
    // Replaces the selection with these rows. The first one listed becomes the current row,
    // without touching the selection: {2, 0} selects rows 0 and 2 with row 2 current. An empty
    // list leaves the current row as it was.
    void select(std::initializer_list<int> rows) {
        shelf->table()->clearSelection();
        for (int row : rows) {
            shelf->table()->selectionModel()->select(shelf->table()->model()->index(row, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        if (rows.size() > 0) {
            shelf->table()->selectionModel()->setCurrentIndex(shelf->table()->model()->index(*rows.begin(), 0),
                                                              QItemSelectionModel::NoUpdate);
        }
    }
    void save(const QString& name) {
        // An empty or dismissed shelf has height 0, and a grab of that size gives no image to
        // save, hence at least one pixel.
        shelf->resize(640, std::max(shelf->heightConstant(), 1));
        const QImage image = shelf->grab().toImage();
        EXPECT_TRUE(image.save(fixtures::snapshotPath(name)));
    }
};

TEST_F(PinnedShelfTest, HeightAndHeaderFollowTheCountCollapseAndDismissal) {
    struct Row {
        int pinned;
        bool collapsed;
        bool dismissed;
        int height;
    };
    // The header takes 26 and each row 28, for at most four rows: one sound gives 54, four give 26
    // + 112 = 138, and seven give the same. Collapsed leaves the header's 26; dismissed gives 0,
    // collapsed or not.
    for (const Row& row : std::vector<Row>{{0, false, false, 0}, {1, false, false, 54}, {4, false, false, 138},
                                           {7, false, false, 138}, {7, true, false, 26}, {3, false, true, 0},
                                           {3, true, true, 0}}) {
        store.clearAll();
        // Collapsing can only be toggled here and lasts from one case to the next, so it is
        // toggled just when it differs.
        if (shelf->isCollapsed() != row.collapsed) shelf->toggleCollapsed();
        shelf->setDismissed(row.dismissed);
        // Pinning straight into the store doesn't bring a dismissed shelf back, as the last two
        // cases show.
        for (int i = 1; i <= row.pinned; ++i) store.pin(sound(i));
        shelf->refresh();
        EXPECT_EQ(shelf->heightConstant(), row.height) << row.pinned << " pinned";
        EXPECT_EQ(shelf->height(), row.height);
        EXPECT_EQ(shelf->isVisible(), row.pinned > 0 && !row.dismissed);
        EXPECT_EQ(shelf->table()->isVisible(), shelf->isVisible() && !row.collapsed);
    }
    // The last case left the shelf collapsed and dismissed; the clicks below need it open.
    store.clearAll();
    shelf->setDismissed(false);
    if (shelf->isCollapsed()) shelf->toggleCollapsed();
    pinCount(3);
    EXPECT_EQ(shelf->header()->text(), QString("Pinned (3) — click to collapse"));
    QTest::mouseClick(shelf->header(), Qt::LeftButton);
    EXPECT_EQ(shelf->header()->text(), QString("Pinned (3) — click to expand"));
    EXPECT_EQ(shelf->heightConstant(), 26);
    QTest::mouseClick(shelf->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(shelf->isDismissed());
    EXPECT_FALSE(shelf->isVisible());
    EXPECT_EQ(shelf->closeButton()->text(), QString(QChar(0x00D7)));
    EXPECT_EQ(shelf->closeButton()->toolTip(), "Close Pinned shelf");
    EXPECT_EQ(shelf->closeButton()->size(), QSize(24, 26));
}

TEST_F(PinnedShelfTest, UnpinKeepsTheOtherSelectedRowsAndReportsNothing) {
    pinCount(4);  // rows: Sound 4, 3, 2, 1
    select({0, 1, 2});
    // Selecting from the test may itself have been reported; what counts is that unpinning adds
    // nothing.
    selectedReports.clear();
    shelf->setClickedRow(1);
    shelf->unpinClickedRow();
    EXPECT_EQ(names(store.records()), (QStringList{"Sound 4.wav", "Sound 2.wav", "Sound 1.wav"}));
    // Sound 2 moves from row 2 to row 1 when Sound 3 goes, so the selection has to follow the
    // sounds and not the row numbers.
    EXPECT_EQ(names(shelf->selectedRecords()), (QStringList{"Sound 4.wav", "Sound 2.wav"}));
    EXPECT_TRUE(selectedReports.empty());
    EXPECT_FALSE(shelf->isMutatingSelection);
}

TEST_F(PinnedShelfTest, DeleteKeysUnpinTheSelectedRowOnly) {
    pinCount(3);
    shelf->table()->setFocus();
    // Nothing is selected yet, so the key must not unpin anything, even with the table focused.
    QTest::keyClick(shelf->table(), Qt::Key_Delete);
    EXPECT_EQ(store.records().size(), 3u);
    for (Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
        select({1});
        // The path is taken before the key is pressed, as the record is gone afterwards. The first
        // round unpins Sound 2 and the second Sound 1, which has moved up to row 1.
        const QString doomed = shelf->selectedRecord()->path;
        QTest::keyClick(shelf->table(), key);
        EXPECT_FALSE(store.contains(doomed));
    }
    EXPECT_EQ(store.records().size(), 1u);
}

TEST_F(PinnedShelfTest, AUserSelectionIsReportedAndTheMainWindowsClearingIsNot) {
    pinCount(3);
    const QRect second = shelf->table()->visualRect(shelf->table()->model()->index(1, 0));
    // The row's rectangle is in the viewport's coordinates, so the click goes to the viewport and
    // not to the table.
    QTest::mouseClick(shelf->table()->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    ASSERT_EQ(selectedReports.size(), 1u);
    EXPECT_EQ(selectedReports.front().filename, "Sound 2.wav");
    // Clearing from code empties the selection without telling the player about it.
    shelf->clearSelection();
    EXPECT_EQ(selectedReports.size(), 1u);
    EXPECT_TRUE(shelf->selectedRecords().empty());
}

TEST_F(PinnedShelfTest, ShortcutsActOnTheShelfSelection) {
    pinCount(3);  // Sound 3, 2, 1
    std::vector<QStringList> favourites;
    int playbacks = 0;
    QStringList revealed;
    QStringList dragged;
    shelf->onToggleFavorite = [&](const std::vector<AudioRecord>& records) { favourites.push_back(names(records)); };
    shelf->onTogglePlayback = [&] { ++playbacks; };
    shelf->onReveal = [&](const AudioRecord& r) { revealed << r.filename; };
    shelf->onPrepareDrag = [&](const AudioRecord& r) { dragged << r.filename; };

    // Nothing selected: only play/pause acts.
    for (const char* command : {"toggleFavorite", "revealFile", "spot", "spotNewTrack", "spotAllSelected",
                                "spotAllSelectedNewTrack", "prepareDrag", "pinSound", "spotFillSelection", "addLibrary"}) {
        EXPECT_FALSE(shelf->performAudioShortcut(QString::fromLatin1(command))) << command;
    }
    EXPECT_TRUE(shelf->performAudioShortcut("playPause"));
    EXPECT_EQ(playbacks, 1);

    // Row 2 is listed first and so is the current row. Commands for one sound act on it, Sound 1,
    // while commands for all the selected sounds list them from the top: Sound 3, then Sound 1.
    select({2, 0});
    // With two rows selected, the plain command goes to the callback for several sounds; with one
    // row, as further down, it goes to the single one.
    EXPECT_TRUE(shelf->performAudioShortcut("spot"));
    ASSERT_EQ(multiSpots.size(), 1u);
    EXPECT_EQ(multiSpots.back(), std::make_tuple(QStringList{"Sound 3.wav", "Sound 1.wav"}, false, QString("keyboard")));
    // Spot New Track with two selected spots only the table's selected row.
    EXPECT_TRUE(shelf->performAudioShortcut("spotNewTrack"));
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots.back(), std::make_tuple(QString("Sound 1.wav"), true, QString("keyboard")));
    EXPECT_TRUE(shelf->performAudioShortcut("spotAllSelectedNewTrack"));
    EXPECT_EQ(multiSpots.back(), std::make_tuple(QStringList{"Sound 3.wav", "Sound 1.wav"}, true, QString("keyboard")));
    // Refused even with rows selected, so it isn't the missing selection that made it fail above.
    EXPECT_FALSE(shelf->performAudioShortcut("spotFillSelection"));
    EXPECT_TRUE(shelf->performAudioShortcut("toggleFavorite"));
    EXPECT_EQ(favourites.back(), (QStringList{"Sound 3.wav", "Sound 1.wav"}));
    EXPECT_TRUE(shelf->performAudioShortcut("revealFile"));
    EXPECT_TRUE(shelf->performAudioShortcut("prepareDrag"));
    EXPECT_EQ(revealed, QStringList{"Sound 1.wav"});
    EXPECT_EQ(dragged, QStringList{"Sound 1.wav"});

    select({1});
    EXPECT_TRUE(shelf->performAudioShortcut("spot"));
    EXPECT_EQ(spots.back(), std::make_tuple(QString("Sound 2.wav"), false, QString("keyboard")));
    // Pin of a pinned sound changes nothing but shows a dismissed shelf again.
    shelf->dismissShelf();
    EXPECT_TRUE(shelf->performAudioShortcut("pinSound"));
    EXPECT_FALSE(shelf->isDismissed());
    EXPECT_EQ(store.records().size(), 3u);
}

TEST_F(PinnedShelfTest, ContextMenuSpotsTheClickedRowElseTheSelectedOne) {
    pinCount(3);
    const auto actions = shelf->contextMenu()->actions();
    QStringList titles;
    for (QAction* action : actions) titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"Spot to Current Track", "Spot to New Track", "-", "Unpin"}));

    // Neither a clicked nor a selected row: nothing to spot.
    shelf->spotClickedRow();
    EXPECT_TRUE(spots.empty());
    select({2});
    // The clicked row wins over the selected one, so Sound 3 is spotted although row 2 is
    // selected.
    shelf->setClickedRow(0);
    shelf->spotNewTrackClickedRow();
    EXPECT_EQ(spots.back(), std::make_tuple(QString("Sound 3.wav"), true, QString("pinned")));
    // With -1 for no clicked row, the action falls back to the selected row 2, Sound 1.
    shelf->setClickedRow(-1);
    actions[0]->trigger();
    EXPECT_EQ(spots.back(), std::make_tuple(QString("Sound 1.wav"), false, QString("pinned")));
    // Row 7 is past the end of three rows. Unpinning then does nothing and doesn't fall back to
    // the selected row.
    shelf->setClickedRow(7);
    shelf->unpinClickedRow();
    EXPECT_EQ(store.records().size(), 3u);
}

// The Menu key and Shift+F10 open the shelf's menu on the selected row (the current one among
// several), at that row, scrolled into view; with no row selected they open nothing.
TEST_F(PinnedShelfTest, AKeyboardMenuActsOnTheSelectedRowAndOpensAtIt) {
    using mainwindowtest::MenuKey;
    pinCount(6);  // rows 0–5 hold Sound 6 … Sound 1; four show and the table scrolls
    // The menu keys go through the host's window, so it has to be active before any are sent.
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    QTableWidget& table = *shelf->table();
    table.setFocus();
    const auto index = [&](int row) { return table.model()->index(row, 0); };
    struct Case {
        const char* what;
        std::vector<int> selected;
        int current;
        bool scrolledAway;
        MenuKey key;
        QString item;
        QString expected;  // what the item did; empty: no menu opens
        int menuRow;       // where the menu opens (-1: not checked, the row is gone)
    };
    // Row r holds Sound 6 - r, so row 2 is Sound 4 and row 5 is Sound 1. Unpinning changes those
    // numbers, which is why it comes after the cases that count on six rows; the last case needs
    // no row's name.
    const std::vector<Case> cases{
        {"the current row is not selected", {2}, 0, false, MenuKey::menu, "Spot to Current Track", "spot Sound 4.wav", 2},
        {"Shift+F10 does what the Menu key does", {2}, 0, false, MenuKey::shiftF10, "Spot to New Track",
         "new track Sound 4.wav", 2},
        {"several rows selected: the current one", {0, 3}, 3, false, MenuKey::menu, "Spot to Current Track",
         "spot Sound 3.wav", 3},
        {"the selected row scrolled out of view", {5}, 5, true, MenuKey::menu, "Spot to Current Track",
         "spot Sound 1.wav", 5},
        {"unpinning", {1}, 4, false, MenuKey::menu, "Unpin", "unpinned Sound 5.wav", -1},
        {"no row selected", {}, 1, false, MenuKey::menu, "Unpin", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table.clearSelection();
        for (int row : c.selected) {
            table.selectionModel()->select(index(row), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // Sets the current row without selecting it, so the two can differ as in the first case.
        table.selectionModel()->setCurrentIndex(index(c.current), QItemSelectionModel::NoUpdate);
        // Four rows fit, so scrolling to row 0 hides row 5 and the menu has to bring it back into
        // view.
        table.scrollTo(index(c.scrolledAway ? 0 : c.current));
        const QStringList before = names(store.records());
        spots.clear();
        const auto menu = mainwindowtest::openMenuFromKeyboard(host.windowHandle(), c.key, [&](QMenu& menu) {
            EXPECT_TRUE(mainwindowtest::chooseWithKeys(menu, c.item));
        });
        QString done;
        // An unpinned sound is found by what has vanished from the store, since no callback
        // records it.
        for (const QString& name : before) {
            if (!names(store.records()).contains(name)) done = QStringLiteral("unpinned ") + name;
        }
        // If nothing was spotted or unpinned, the text stays empty and matches the case where no
        // menu opens.
        if (!spots.empty()) {
            done = (std::get<1>(spots.back()) ? QStringLiteral("new track ") : QStringLiteral("spot ")) + std::get<0>(spots.back());
        }
        EXPECT_EQ(menu.opened, !c.expected.isEmpty());
        EXPECT_EQ(done, c.expected);
        if (c.menuRow >= 0) mainwindowtest::expectMenuAtRow(menu, table, index(c.menuRow));
    }
}

// Tab and Shift+Tab leave the shelf as they leave every list: the focus goes on, the selected row
// stays selected and no other sound is reported for the player.
TEST_F(PinnedShelfTest, TabLeavesTheShelfWithoutChangingItsSelection) {
    auto* before = new QPushButton(QStringLiteral("Before"), &host);
    auto* after = new QPushButton(QStringLiteral("After"), &host);
    before->setObjectName(QStringLiteral("before"));
    after->setObjectName(QStringLiteral("after"));
    // Placed at 160, below the shelf's greatest height of 138, so that the buttons and the shelf
    // don't overlap in the 200 high host.
    before->setGeometry(0, 160, 100, 30);
    after->setGeometry(120, 160, 100, 30);
    // Puts the table between the buttons in the tab order, so leaving it can be tried in both
    // directions.
    QWidget::setTabOrder(before, shelf->table());
    QWidget::setTabOrder(shelf->table(), after);
    before->show();
    after->show();
    pinCount(2);
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    select({0});
    shelf->table()->setFocus(Qt::TabFocusReason);
    // Drops what the selection above may have reported, so a report found at the end comes from
    // the Tab keys.
    selectedReports.clear();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* from;
        QWidget* to;
    } steps[] = {
        {Qt::Key_Tab, Qt::NoModifier, shelf->table(), after},
        {Qt::Key_Backtab, Qt::ShiftModifier, after, shelf->table()},
        {Qt::Key_Backtab, Qt::ShiftModifier, shelf->table(), before},
        {Qt::Key_Tab, Qt::NoModifier, before, shelf->table()},
    };
    // Each step starts where the one before ended, so a wrong stop ends the test at the next
    // assertion.
    for (const auto& step : steps) {
        ASSERT_EQ(QApplication::focusWidget(), step.from);
        QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
        EXPECT_EQ(QApplication::focusWidget(), step.to) << step.from->objectName().toStdString();
        EXPECT_EQ(names(shelf->selectedRecords()), QStringList{"Sound 2.wav"});
    }
    EXPECT_TRUE(selectedReports.empty());
}

TEST_F(PinnedShelfTest, SnapshotsOfTheShelf) {
    pinCount(6);
    select({1});
    // Lets pending layout and selection updates finish before the size is read and the shelf is
    // drawn.
    QApplication::processEvents();
    EXPECT_EQ(shelf->size(), QSize(640, 138));
    save(QStringLiteral("pinned-shelf.png"));
    const QImage image = shelf->grab().toImage();
    // Row 1 is selected (the theme's selection), rows 0 and 2 carry the stripes.
    const QColor selection = Theme::resolvedColor(Theme::selection(), shelf);
    const QColor even = Theme::resolvedColor(Theme::rowEven(), shelf);
    // The grabbed image is in device pixels while the positions are in the widget's units, so each
    // one is scaled.
    const int dpr = static_cast<int>(image.devicePixelRatio());
    // Past the 26 of the header and the 28 of row 0, two more land just inside row 1 at 56; at a
    // ratio of 2 that is pixel 112.
    EXPECT_EQ(image.pixelColor(300 * dpr, (26 + 28 + 2) * dpr).rgb(), selection.rgb());
    EXPECT_EQ(image.pixelColor(300 * dpr, (26 + 2) * dpr).rgb(), even.rgb());
    shelf->toggleCollapsed();
    save(QStringLiteral("pinned-shelf-collapsed.png"));
}

}  // namespace
}  // namespace lumeret
