/*
 * Exercises the state behind the results list without any widget: geometry, cell texts, selection,
 * mouse, wheel and keyboard input, empty states and accessibility. Each test builds a fake source
 * and a state reading from it, sets fields directly or calls an input method, then checks the
 * resulting offsets, rows and rectangles. The expected numbers rest on rows 28 high, a header of
 * 30 and scrollbar gutters of 24, so the default 1000 by 600 view shows 976 by 546 of content.
 */
#include "FakeResultsSource.h"

#include "mainwindow/results/ResultsListState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumeret;
using lumeret::testing::FakeResultsSource;

namespace {

using Kind = ResultsListState::AccessibilityItemKind;

// The source is declared before the state because members are initialised in that order and the
// state is built on the source. No window is loaded at first, so records are unavailable until a
// test fills `loaded`.
struct StateFixture {
    FakeResultsSource source;
    ResultsListState state{source};
    StateFixture(qint64 rows, double w = 1000, double h = 600) {
        source.rows = rows;
        state.setSize(w, h);
    }
};

}  // namespace

// The viewport is 1000 - 24 = 976 wide and 600 - 30 - 24 = 546 high on either side. Moving the
// scrollbar to the left shifts the content and the horizontal bar by 24 and puts the vertical bar
// at 0.
TEST(ResultsListGeometry, ViewportGuttersAndScrollbarSide) {
    struct Case {
        bool left;
        QRectF viewport;
        QRectF vertical;
        QRectF horizontal;
    };
    const Case cases[] = {
        {false, {0, 30, 976, 546}, {976, 30, 24, 546}, {0, 576, 976, 24}},
        {true, {24, 30, 976, 546}, {0, 30, 24, 546}, {24, 576, 976, 24}},
    };
    for (const Case& c : cases) {
        StateFixture f(10);
        f.state.setScrollbarOnLeft(c.left);
        EXPECT_EQ(f.state.contentViewportRect(), c.viewport) << c.left;
        EXPECT_EQ(f.state.verticalScrollbarRect(), c.vertical) << c.left;
        EXPECT_EQ(f.state.horizontalScrollbarRect(), c.horizontal) << c.left;
    }
    // A view smaller than the gutters has an empty viewport, never a negative one.
    StateFixture tiny(10, 20, 40);
    // 20 - 24 and 40 - 54 are both negative and become 0, while the origin stays below the header.
    EXPECT_EQ(tiny.state.contentViewportRect(), QRectF(0, 30, 0, 0));
}

TEST(ResultsListGeometry, ClampOffsets) {
    struct Case {
        qint64 rows;
        double vIn, hIn;
        double vOut, hOut;
    };
    // 600 high: 546 of rows. Columns filename 260 + path 420 + description 320 = 1000 against 976: past
    // the view by 24, so the name takes 24 more and the columns scroll by 48.
    const Case cases[] = {
        {0, 50, 50, 0, 48},  // the columns scroll whatever the row count
        {100, -5, -5, 0, 0},
        {100, 1e9, 1e9, 100 * 28 - 546, 48},
        {100, 300, 10, 300, 10},
        {10, 100, 0, 0, 0},  // 280 of content fits in 546
    };
    for (const Case& c : cases) {
        StateFixture f(c.rows);
        f.state.columns = {ResultColumn::filename, ResultColumn::path, ResultColumn::description};
        f.state.verticalOffset = c.vIn;
        f.state.horizontalOffset = c.hIn;
        // The offsets are plain fields that accept out-of-range values until this call. For 100
        // rows the largest vertical offset is 2800 - 546 = 2254.
        f.state.clampOffsets();
        EXPECT_DOUBLE_EQ(f.state.verticalOffset, c.vOut) << c.rows << " " << c.vIn;
        EXPECT_DOUBLE_EQ(f.state.horizontalOffset, c.hOut) << c.rows << " " << c.hIn;
    }
}

TEST(ResultsListGeometry, StoredWidthsAreFilteredOnLoad) {
    // Covers a width just under the minimum, one exactly at it, a key that is not accepted even
    // though its width is large enough, and an integer that must be read as a double.
    QVariantMap stored{{"filename", 49.9}, {"path", 50.0}, {"waveform", 300.0}, {"duration", qint64(120)}};
    const auto widths = ResultsListState::widthsFromPreference(QVariant(stored));
    EXPECT_EQ(widths.count(ResultColumn::filename), 0u);
    EXPECT_EQ(widths.at(ResultColumn::path), 50.0);
    EXPECT_EQ(widths.at(ResultColumn::duration), 120.0);
    EXPECT_EQ(widths.size(), 2u);

    // A single value that is not a number rejects the whole map, not just its own entry.
    stored.insert("notes", QStringLiteral("wide"));
    EXPECT_TRUE(ResultsListState::widthsFromPreference(QVariant(stored)).empty());
    EXPECT_TRUE(ResultsListState::widthsFromPreference(QVariant(QStringLiteral("x"))).empty());
    EXPECT_TRUE(ResultsListState::widthsFromPreference(std::nullopt).empty());

    StateFixture f(0);
    f.state.columnWidths = ResultsListState::widthsFromPreference(QVariant(QVariantMap{{"filename", 49.9}}));
    f.state.columns = {ResultColumn::filename};
    // The rejected 49.9 leaves no stored width, so the column's default applies.
    EXPECT_EQ(f.state.storedWidth(ResultColumn::filename), 260);
}

TEST(ResultsListGeometry, DefaultWidthsArePersistedForEveryVisibleColumn) {
    StateFixture f(0);
    f.state.columns = {ResultColumn::filename, ResultColumn::useCount, ResultColumn::ucsCatID};
    f.state.columnWidths[ResultColumn::filename] = 300;
    // Fills in widths for visible columns that have none; the 300 set for the filename must
    // survive.
    f.state.installDefaultWidths();
    const QVariantMap written = f.state.widthsForPreference();
    EXPECT_EQ(written, (QVariantMap{{"filename", 300.0}, {"useCount", 70.0}, {"ucsCatID", 90.0}}));
    // What was written reads back.
    EXPECT_EQ(ResultsListState::widthsFromPreference(QVariant(written)), f.state.columnWidths);
}

// The view is 388 wide, less 24 for the gutter, which equals 260 + 4 + 100. Any other width would
// let columns grow and move the edges the cases depend on.
TEST(ResultsListGeometry, ResizeBoundaryAndColumnHits) {
    StateFixture f(0, 364 + 24);  // the columns fill the view exactly: nothing grows
    f.state.columns = {ResultColumn::filename, ResultColumn::duration, ResultColumn::channels};
    // Written straight into the map, which avoids the minimum that resizing applies and brings two
    // edges within reach of one point.
    f.state.columnWidths[ResultColumn::duration] = 4;  // edges at 260 and 264
    struct Case {
        double x;
        std::optional<ResultColumn> boundary;
        std::optional<ResultColumn> column;
    };
    // An edge can be grabbed from 5 away: 255 is 5 from 260 and 269 is 5 from 264, but 270 is 6
    // away. Columns exclude their right edge, so 364 still touches the last boundary yet lies in
    // no column.
    const Case cases[] = {
        {255, ResultColumn::filename, ResultColumn::filename},
        {262, ResultColumn::filename, ResultColumn::duration},  // both edges within 5: the earlier
        {269, ResultColumn::duration, ResultColumn::channels},
        {270, std::nullopt, ResultColumn::channels},
        {364, ResultColumn::channels, std::nullopt},
        {500, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.state.resizeBoundary({c.x, 10}), c.boundary) << c.x;
        EXPECT_EQ(f.state.column({c.x, 10}), c.column) << c.x;
    }
    // Scrolled by 100, view x 161 is content x 261, inside the narrow column between 260 and 264,
    // and 170 is content x 270, past it.
    f.state.horizontalOffset = 100;
    EXPECT_EQ(f.state.column({161, 10}), ResultColumn::duration);
    EXPECT_EQ(f.state.column({170, 10}), ResultColumn::channels);
}

TEST(ResultsListGeometry, HitZones) {
    StateFixture f(5, 1000, 600);
    f.state.columns = {ResultColumn::filename};
    using Z = ResultsListState::HitZone;
    struct Case {
        QPointF p;
        // A zone given by its kind alone keeps the default row, which the comparison checks too.
        Z zone;
    };
    // Rows start at y 30. The fifth row's last point is 30 + 112 + 27 = 169, and (169 - 30) / 28
    // rounds down to 4.
    const Case cases[] = {
        {{990, 100}, {Z::Kind::verticalScrollbar}},
        {{100, 590}, {Z::Kind::horizontalScrollbar}},
        {{100, 10}, {Z::Kind::header}},
        {{100, 30}, {Z::Kind::row, 0}},
        {{100, 30 + 28 * 4 + 27}, {Z::Kind::row, 4}},
        {{100, 30 + 28 * 5 + 1}, {Z::Kind::none}},  // below the last row
        {{990, 590}, {Z::Kind::none}},              // the corner square
        {{990, 10}, {Z::Kind::none}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.state.hitTest(c.p), c.zone) << c.p.x() << "," << c.p.y();
    }
}

TEST(ResultsListGeometry, ThumbRects) {
    StateFixture few(3, 1000, 600);
    // Three rows take 84 of the 546 available, so there is nothing to scroll and no thumb.
    EXPECT_TRUE(few.state.verticalThumbRect().isNull());

    StateFixture many(10000, 1000, 600);
    const QRectF top = many.state.verticalThumbRect();
    // The thumb is inset by 5 across the bar and 4 along it, hence 981, 34 and a width of 14. In
    // proportion it would be 538 * 546 / 280000, about 1 high, so the minimum of 32 applies.
    EXPECT_EQ(top, QRectF(981, 34, 14, 32));
    many.state.verticalOffset = 1e12;
    many.state.clampOffsets();
    const QRectF bottom = many.state.verticalThumbRect();
    EXPECT_DOUBLE_EQ(bottom.height(), 32);
    // At the end of the rows the thumb stops 4 short of the bar's end, the same inset as at the
    // top.
    EXPECT_DOUBLE_EQ(bottom.bottom(), many.state.verticalScrollbarRect().bottom() - 4);

    // Horizontal: 2000 of columns in 976, the thumb in proportion, at least 36.
    StateFixture wide(1, 1000, 600);
    wide.state.columns = {ResultColumn::path, ResultColumn::path};
    wide.state.columns = {ResultColumn::path, ResultColumn::description, ResultColumn::filename,
                          ResultColumn::notes, ResultColumn::keywords, ResultColumn::ucsFXName,
                          ResultColumn::channelNames, ResultColumn::designer, ResultColumn::location};
    const double content = wide.state.totalColumnWidth();
    const QRectF h = wide.state.horizontalThumbRect();
    // The track is 976 less an inset of 4 at both ends, 968, and the thumb takes the visible share
    // of it.
    EXPECT_NEAR(h.width(), 968 * 976 / content, 1e-9);
    EXPECT_EQ(h.left(), 4);
    EXPECT_EQ(h.top(), 581);
    EXPECT_EQ(h.height(), 14);
    // Dragging the thumb's centre to the track's far end scrolls to the end.
    wide.state.scrollHorizontalBar(2000);
    EXPECT_DOUBLE_EQ(wide.state.horizontalOffset, content - 976);
    wide.state.scrollHorizontalBar(0);
    EXPECT_DOUBLE_EQ(wide.state.horizontalOffset, 0);
    // The position given is where the thumb's centre goes: track top 34 plus half of the minimum
    // height 32.
    many.state.scrollVerticalBar(34 + 16);  // the thumb's centre at the track's top
    EXPECT_DOUBLE_EQ(many.state.verticalOffset, 0);
}

// Unknown numbers show as a dash and empty texts as nothing. A zero duration is a real value and
// is formatted, whereas a use count of zero shows the dash.
TEST(ResultsListCells, CellTexts) {
    AudioRecord r;
    r.filename = "kick.wav";
    r.fileExtension = "wav";
    r.path = "/s/kick.wav";
    r.libraryName = "Drums";
    r.metadata.catID = "IMPTKick";
    r.metadata.notes = "tight";
    const QString dash = QString(QChar(0x2014));
    struct Case {
        ResultColumn column;
        // When empty, the shared record is used unchanged.
        std::function<void(AudioRecord&)> set;
        QString text;
    };
    // Minutes do not roll over into hours: 3725.25 seconds are 62 * 60 + 5.25, shown as 62:05.250.
    // Negative and infinite durations are treated as unknown.
    const Case cases[] = {
        {ResultColumn::filename, {}, "kick.wav"},
        {ResultColumn::format, {}, "WAV"},
        {ResultColumn::library, {}, "Drums"},
        {ResultColumn::ucsCatID, {}, "IMPTKick"},
        {ResultColumn::notes, {}, "tight"},
        {ResultColumn::designer, {}, ""},
        {ResultColumn::description, {}, ""},
        {ResultColumn::duration, [](AudioRecord& a) { a.duration = 75.5; }, "1:15.500"},
        {ResultColumn::duration, [](AudioRecord& a) { a.duration = 0; }, "0:00.000"},
        {ResultColumn::duration, [](AudioRecord& a) { a.duration = 3725.25; }, "62:05.250"},
        {ResultColumn::duration, [](AudioRecord& a) { a.duration = -1; }, dash},
        {ResultColumn::duration, [](AudioRecord& a) { a.duration = std::numeric_limits<double>::infinity(); }, dash},
        {ResultColumn::duration, [](AudioRecord& a) { a.duration.reset(); }, dash},
        {ResultColumn::sampleRate, [](AudioRecord& a) { a.sampleRate = 44100; }, "44.1 kHz"},
        {ResultColumn::sampleRate, [](AudioRecord& a) { a.sampleRate.reset(); }, dash},
        {ResultColumn::bitDepth, [](AudioRecord& a) { a.bitDepth = 24; }, "24-bit"},
        {ResultColumn::channels, [](AudioRecord& a) { a.channels = 6; }, "6"},
        {ResultColumn::channels, [](AudioRecord& a) { a.channels.reset(); }, dash},
        {ResultColumn::channelNames, [](AudioRecord& a) { a.channels = 2; }, "L \u00B7 R"},
        {ResultColumn::channelNames, [](AudioRecord& a) { a.channels = 3; }, "Ch 1 \u00B7 Ch 2 \u00B7 Ch 3"},
        {ResultColumn::channelNames,
         [](AudioRecord& a) {
             a.channels = 2;
             // Names stored with the file take precedence over those derived from the channel
             // count, which for 2 channels would be L and R.
             a.channelNames = {"M", "S"};
         },
         "M \u00B7 S"},
        {ResultColumn::channelNames, [](AudioRecord& a) { a.channels = 1; }, "Mono"},
        {ResultColumn::channelNames, [](AudioRecord& a) { a.channels.reset(); }, ""},
        {ResultColumn::useCount, [](AudioRecord& a) { a.useCount = 0; }, dash},
        {ResultColumn::useCount, [](AudioRecord& a) { a.useCount = 3; }, "3"},
    };
    for (const Case& c : cases) {
        // Works on a copy, so one case's changes do not leak into the next.
        AudioRecord record = r;
        if (c.set) c.set(record);
        EXPECT_EQ(ResultsListState::value(c.column, record), c.text) << c.column.rawValue().toStdString();
    }
}

TEST(ResultsListSelection, SoftReloadRestoresRememberedRowsInTheFirstWindow) {
    StateFixture f(1000);
    // Every window is loaded, so the later loss of the sound at row 250 comes from the limit to
    // the first window and not from an unavailable record.
    f.source.loadAll();
    f.state.selectedRows = {1, 2, 3};
    f.state.selectedRow = 3;
    f.state.verticalOffset = 56;
    f.state.captureSelectionForSoftReload();
    ASSERT_TRUE(f.state.selectionToRestore);
    // Sounds are remembered by catalogue id, not by row; the fake source numbers rows from 1, so
    // rows 1, 2 and 3 become ids 2, 3 and 4.
    EXPECT_EQ(f.state.selectionToRestore->ids, (std::set<qint64>{2, 3, 4}));
    EXPECT_EQ(f.state.selectionToRestore->primary, 4);

    // The new results: the remembered sounds at rows 3, 10 and 250; the primary one is at 250.
    f.source.ids.assign(1000, 0);
    // Gives the other rows ids from 10000 up, so none of them matches a remembered one by
    // accident.
    for (size_t i = 0; i < 1000; ++i) f.source.ids[i] = 10000 + static_cast<qint64>(i);
    f.source.ids[3] = 2;
    f.source.ids[10] = 3;
    f.source.ids[250] = 4;
    // While the old rows are still shown, a reload must not use up the remembered selection, or
    // nothing would be left to restore when the new rows arrive.
    f.source.showingPrevious = true;
    f.state.reloadContent();  // still the previous rows: remembered, untouched
    EXPECT_TRUE(f.state.selectionToRestore);
    EXPECT_EQ(f.state.selectedRow, 3);
    f.source.showingPrevious = false;
    f.state.reloadContent();
    EXPECT_FALSE(f.state.selectionToRestore);
    EXPECT_EQ(f.state.selectedRows, (std::set<qint64>{3, 10}));
    // The former primary sound is outside rows 0 to 199, so row 10 takes its place and also
    // becomes the anchor.
    EXPECT_EQ(f.state.selectedRow, 10);
    EXPECT_EQ(f.state.selectionAnchor, 10);
    EXPECT_EQ(f.state.verticalOffset, 0);
}

TEST(ResultsListSelection, ResetsClearOrTrimTheSelection) {
    StateFixture f(100);
    f.state.selectedRows = {5, 50, 99};
    f.state.selectedRow = 5;
    f.source.rows = 60;
    f.state.reloadContent();
    // With 60 rows left, row 99 no longer exists and is dropped; the primary row 5 is still valid
    // and stays.
    EXPECT_EQ(f.state.selectedRows, (std::set<qint64>{5, 50}));
    EXPECT_EQ(f.state.selectedRow, 5);
    // A running search, unlike a mere change in the row count, clears the selection, the primary
    // row and the anchor.
    f.source.searching = true;
    EXPECT_TRUE(f.state.reloadContentNeedsInvalidation());
    f.state.reloadContent();
    EXPECT_EQ(f.state.selectedRow, -1);
    EXPECT_TRUE(f.state.selectedRows.empty());
    EXPECT_FALSE(f.state.selectionAnchor);
    // Uncaptured rows are not remembered.
    f.source.searching = false;
    f.state.selectedRows = {7};
    f.state.selectedRow = 7;
    f.state.captureSelectionForSoftReload();
    // No window is loaded here, so row 7 has no record from which an id could be taken.
    EXPECT_FALSE(f.state.selectionToRestore);
}

TEST(ResultsListSelection, RecordsOfTheSelection) {
    StateFixture empty(0);
    EXPECT_FALSE(empty.state.selectedRecord());
    // With no rows there is no range to ask for, so the source must not be called.
    empty.state.preloadVisibleRows();
    EXPECT_TRUE(empty.source.preloads.empty());

    StateFixture f(1000);
    f.source.loaded = {0};
    f.state.selectedRows = {5, 450};
    f.state.selectedRow = 450;
    // Row 450 belongs to the window starting at 400, which is not loaded: its record is left out
    // of the answer but its window is requested.
    const auto records = f.state.selectedRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].filename, "sound-5.wav");
    EXPECT_EQ(f.source.requestedWindows, (std::vector<qint64>{400}));
    EXPECT_FALSE(f.state.selectedRecord());
    f.source.loaded.insert(400);
    EXPECT_EQ(f.state.selectedRecord()->filename, "sound-450.wav");

    EXPECT_TRUE(f.state.clearSelection());
    // The return value tells whether there was anything to clear.
    EXPECT_FALSE(f.state.clearSelection());
}

TEST(ResultsListSelection, NeighboursAndAuditionAfterLoad) {
    StateFixture f(10);
    f.source.loadAll();
    f.state.selectedRow = 0;
    // Nothing lies above row 0, so the list holds just the two rows after it.
    auto neighbours = f.state.neighbors();
    ASSERT_EQ(neighbours.size(), 2u);
    EXPECT_EQ(neighbours[0].filename, "sound-1.wav");
    EXPECT_EQ(neighbours[1].filename, "sound-2.wav");
    f.state.selectedRow = 5;
    neighbours = f.state.neighbors();
    ASSERT_EQ(neighbours.size(), 4u);
    // Following and preceding rows alternate, nearest first: index 1 is one row up and index 3 two
    // rows up.
    EXPECT_EQ(neighbours[1].filename, "sound-4.wav");
    EXPECT_EQ(neighbours[3].filename, "sound-3.wav");

    // The primary row is 5, so a record comes back when 5 is among the loaded rows and no press is
    // in progress.
    EXPECT_TRUE(f.state.recordToAuditionAfterLoad({4, 5, 6}, false));
    EXPECT_FALSE(f.state.recordToAuditionAfterLoad({4, 5, 6}, true));  // a press on a row is in progress
    EXPECT_FALSE(f.state.recordToAuditionAfterLoad({6, 7}, false));
    EXPECT_FALSE(f.state.recordToAuditionAfterLoad({}, false));
}

TEST(ResultsListInput, ClickSelectionTable) {
    StateFixture f(100);
    // Holds the row of a plain click whose effect waits for the button's release; each click
    // passes the same variable.
    std::optional<qint64> pending;
    // Shift with no previous selection selects only the clicked row.
    f.state.clickRow(4, true, false, pending);
    EXPECT_EQ(f.state.selectedRows, (std::set<qint64>{4}));
    f.state.clearSelection();

    f.state.clickRow(3, false, false, pending);
    // The returned pair is half-open: rows 3 to 10 come back as 3 and 11.
    const auto range = f.state.clickRow(10, true, false, pending);
    EXPECT_EQ(f.state.selectedRows.size(), 8u);
    EXPECT_EQ(*f.state.selectedRows.begin(), 3);
    EXPECT_EQ(f.state.selectedRow, 10);
    EXPECT_EQ(range, std::make_pair(qint64(3), qint64(11)));
    // The range is drawn again from the anchor at 3, so rows 4 to 10 are dropped instead of being
    // added to.
    f.state.clickRow(1, true, false, pending);
    EXPECT_EQ(f.state.selectedRows, (std::set<qint64>{1, 2, 3}));
    EXPECT_EQ(f.state.selectionAnchor, 3);

    // Command toggles; removing the primary makes the highest remaining row primary.
    f.state.clickRow(20, false, true, pending);
    EXPECT_EQ(f.state.selectedRow, 20);
    f.state.clickRow(20, false, true, pending);
    EXPECT_EQ(f.state.selectedRow, 3);
    // The anchor follows the toggled row even though that row has just been deselected.
    EXPECT_EQ(f.state.selectionAnchor, 20);

    // A plain click on one of several selected rows keeps them until the release.
    f.state.clickRow(2, false, false, pending);
    EXPECT_EQ(f.state.selectedRows.size(), 3u);
    EXPECT_EQ(f.state.selectedRow, 2);
    EXPECT_EQ(pending, 2);
    // Row 50 is not part of the selection, so the click acts at once and clears what was pending.
    f.state.clickRow(50, false, false, pending);
    EXPECT_FALSE(pending);
    EXPECT_EQ(f.state.selectedRows, (std::set<qint64>{50}));
}

TEST(ResultsListInput, SortToggleAndColumnMoves) {
    StateFixture f(0);
    // Sorting by a new column starts with true, and asking again for the same column flips it.
    EXPECT_TRUE(f.state.toggleSort(ResultColumn::duration));
    EXPECT_FALSE(f.state.toggleSort(ResultColumn::duration));
    EXPECT_TRUE(f.state.toggleSort(ResultColumn::filename));
    EXPECT_EQ(f.state.sortedColumn, ResultColumn::filename);

    f.state.columns = {ResultColumn::filename, ResultColumn::duration, ResultColumn::channels, ResultColumn::path};
    // Moving to the right lands after the target column, while moving to the left lands before it,
    // as the next move shows.
    EXPECT_TRUE(f.state.moveColumn(ResultColumn::filename, ResultColumn::channels));
    EXPECT_EQ(f.state.columns, (std::vector<ResultColumn>{ResultColumn::duration, ResultColumn::channels,
                                                          ResultColumn::filename, ResultColumn::path}));
    EXPECT_TRUE(f.state.moveColumn(ResultColumn::path, ResultColumn::duration));
    EXPECT_EQ(f.state.columns.front(), ResultColumn::path);
    EXPECT_FALSE(f.state.moveColumn(ResultColumn::path, ResultColumn::path));

    // The arguments after the column are the width at the start of the drag, the pointer's start
    // and its current position. Here 420 + (100 - 500) = 20, which is raised to the minimum of 60;
    // the next call gives 420 + 30 = 450.
    f.state.resizeColumn(ResultColumn::path, 420, 500, 100);
    EXPECT_EQ(f.state.widthFor(ResultColumn::path), 60);
    f.state.resizeColumn(ResultColumn::path, 420, 500, 530);
    EXPECT_EQ(f.state.widthFor(ResultColumn::path), 450);
}

TEST(ResultsListInput, WheelAxisLock) {
    using Step = ResultsListState::WheelStep;
    struct Event {
        Step step;
        // Vertical first, then horizontal, the reverse of the step's own order.
        std::pair<double, double> answer;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    // After the two distances the flags say, in order, whether the step is precise, belongs to a
    // gesture, begins one, and ends its momentum.
    const Step began{5, 0, true, true, true, false};
    const Step moved{5, 0, true, true, false, false};
    // In the first case the horizontal distance is held back at 5 and 10; at 15 it passes 12 and
    // the whole sum is released, after which steps go through directly. The momentum case shows
    // that the limit is inclusive, as 6 + 6 = 12 is released. Outside a gesture, line steps choose
    // the larger axis each time without locking, with ties going to vertical.
    const Case cases[] = {
        {"horizontal swipe locks after 12 points", {{began, {0, 0}}, {moved, {0, 0}}, {moved, {0, 15}}, {moved, {0, 5}}}},
        {"vertical wins ties and locks at once",
         {{{3, 2, true, true, true, false}, {2, 0}}, {{30, 1, true, true, false, false}, {1, 0}}}},
        {"a new gesture unlocks",
         {{{0, 4, true, true, true, false}, {4, 0}}, {{13, 0, true, true, true, false}, {0, 13}}}},
        {"momentum end unlocks after answering",
         {{{0, 4, true, true, true, false}, {4, 0}}, {{6, 0, true, true, false, true}, {0, 0}},
          {{6, 0, true, true, false, false}, {0, 0}}, {{6, 0, true, true, false, false}, {0, 12}}}},
        {"line wheel", {{{1, 1, false, false, false, false}, {1, 0}}, {{2, 1, false, false, false, false}, {0, 2}}}},
        {"precise outside a gesture", {{{3, 2, true, false, false, false}, {2, 0}}}},
    };
    for (const Case& c : cases) {
        // One fixture serves all events of a case, because the locked axis and the held distance
        // carry over from event to event.
        StateFixture f(1000);
        for (size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(f.state.wheelDeltas(c.events[i].step), c.events[i].answer) << c.name << " event " << i;
        }
    }
}

TEST(ResultsListInput, WheelSteps) {
    StateFixture f(1000);
    f.state.columns = {ResultColumn::path, ResultColumn::path, ResultColumn::description, ResultColumn::notes};
    f.state.verticalOffset = 100;
    EXPECT_TRUE(f.state.applyWheel({0, -1, false, false, false, false}, ResultsListState::sensitivity(std::nullopt)));
    // One line step is a row height times the default sensitivity: 28 * 1.8 = 50.4, added to 100.
    EXPECT_NEAR(f.state.verticalOffset, 150.4, 1e-9);
    EXPECT_FALSE(f.state.applyWheel({5, 0, true, false, false, false}, 2));
    // Precise distances are multiplied by the sensitivity alone, without the row height: 5 * 2 =
    // 10. The call answers false here, where the vertical step answered true.
    EXPECT_DOUBLE_EQ(f.state.horizontalOffset, 10);

    // Zero, negative and non-numeric preferences fall back to the default.
    EXPECT_EQ(ResultsListState::sensitivity(QVariant(0.0)), 1.8);
    EXPECT_EQ(ResultsListState::sensitivity(QVariant(-2.0)), 1.8);
    EXPECT_EQ(ResultsListState::sensitivity(QVariant(QStringLiteral("3"))), 1.8);
    EXPECT_EQ(ResultsListState::sensitivity(QVariant(2.5)), 2.5);
}

TEST(ResultsListInput, KeyboardNavigationAndReveal) {
    StateFixture f(100, 1000, 600);  // 546 of rows: 19.5 rows
    // With nothing selected either direction picks the first row in view, so moving up does not
    // fail.
    EXPECT_TRUE(f.state.navigate(-1, false));
    EXPECT_EQ(f.state.selectedRow, 0);
    f.state.selectedRow = 99;
    f.state.selectedRows = {99};
    f.state.navigate(1, false);
    EXPECT_EQ(f.state.selectedRow, 99);
    // Row 99 ends at 2800, and 2800 - 546 places that end at the bottom of the view. A reveal
    // scrolls just as far as needed.
    EXPECT_DOUBLE_EQ(f.state.verticalOffset, 100 * 28 - 546);  // brought to the bottom edge
    f.state.selectedRow = 10;
    f.state.navigate(-1, false);
    EXPECT_DOUBLE_EQ(f.state.verticalOffset, 9 * 28);  // brought to the top edge
    f.state.navigate(1, true);
    f.state.navigate(1, true);
    EXPECT_EQ(f.state.selectedRows, (std::set<qint64>{9, 10, 11}));
    // The plain move to row 9 set the anchor, and the two extending moves left it there.
    EXPECT_EQ(f.state.selectionAnchor, 9);
    EXPECT_FALSE(f.source.preloads.empty());

    StateFixture none(0);
    EXPECT_FALSE(none.state.navigate(1, false));
    EXPECT_EQ(none.state.selectedRow, -1);
}

TEST(ResultsListInput, KeyboardMoves) {
    using Move = ResultsListState::Move;
    struct Case {
        const char* what;
        qint64 rows;
        double height;
        double offset;
        qint64 selected;  // -1: none
        Move move;
        qint64 expected;
    };
    // 600 high: 546 of rows, 19 whole rows, so a page is 19 rows.
    const double end = 1000 * 28 - 546;
    // With nothing selected, every move but first and last lands on the first row that shows
    // whole: 2805 / 28 is 100.2, so 101, and at the very end 980.5 gives 981. A view 70 high
    // leaves 16 for rows, less than one, so a page counts as a single row.
    const Case cases[] = {
        {"a page down", 1000, 600, 0, 3, Move::pageDown, 22},
        {"a page up", 1000, 600, 0, 22, Move::pageUp, 3},
        {"a page up stops at the first row", 1000, 600, 0, 10, Move::pageUp, 0},
        {"a page down stops at the last row", 1000, 600, 0, 990, Move::pageDown, 999},
        {"first", 1000, 600, 5000, 3, Move::first, 0},
        {"last", 1000, 600, 0, 3, Move::last, 999},
        {"last of a million", 1000000, 600, 0, -1, Move::last, 999999},
        {"down stays on the last row", 1000, 600, 0, 999, Move::down, 999},
        {"up stays on the first row", 1000, 600, 0, 0, Move::up, 0},
        {"nothing selected at the top", 1000, 600, 0, -1, Move::down, 0},
        {"nothing selected, scrolled", 1000, 600, 2800, -1, Move::down, 100},
        {"nothing selected, a row cut at the top", 1000, 600, 2805, -1, Move::up, 101},
        {"nothing selected, scrolled to the end", 1000, 600, end, -1, Move::pageDown, 981},
        {"less than a row in view pages by one", 1000, 70, 0, 3, Move::pageDown, 4},
        {"everything shows", 10, 600, 0, 2, Move::pageDown, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateFixture f(c.rows, 1000, c.height);
        f.state.verticalOffset = c.offset;
        if (c.selected >= 0) {
            f.state.selectedRow = c.selected;
            f.state.selectedRows = {c.selected};
            f.state.selectionAnchor = c.selected;
        }
        // Asked before the move, as the target depends on the current selection and offset.
        EXPECT_EQ(f.state.moveTarget(c.move), c.expected);
        ASSERT_TRUE(f.state.moveSelection(c.move, false));
        EXPECT_EQ(f.state.selectedRow, c.expected);
        EXPECT_EQ(f.state.selectedRows, (std::set<qint64>{c.expected}));
        // The row landed on is in view.
        const double top = static_cast<double>(c.expected) * 28;
        // Demands a full row's height in view, or the whole row area when that is smaller, as in
        // the 70-high case with its 16.
        EXPECT_GE(top + 28, f.state.verticalOffset + std::min(28.0, f.state.rowAreaHeight()) - 1e-9);
        EXPECT_LE(top, f.state.verticalOffset + f.state.rowAreaHeight());
    }

    StateFixture none(0);
    EXPECT_FALSE(none.state.moveSelection(Move::last, false));
    EXPECT_EQ(none.state.selectedRow, -1);
}

// Shift extends from the anchor, which stays; a scroll with nothing selected leaves the view where it
// is for the next key.
TEST(ResultsListInput, KeyboardMovesExtendFromTheAnchor) {
    using Move = ResultsListState::Move;
    StateFixture f(3000);
    // The first call selects row 0, since nothing was selected; the second reaches row 1, which
    // becomes the anchor.
    f.state.navigate(1, false);
    f.state.navigate(1, false);  // row 1
    f.state.moveSelection(Move::last, true);
    EXPECT_EQ(f.state.selectedRow, 2999);
    // Rows 1 to 2999 inclusive.
    EXPECT_EQ(f.state.selectedRows.size(), 2999u);
    EXPECT_EQ(*f.state.selectedRows.begin(), 1);
    EXPECT_DOUBLE_EQ(f.state.verticalOffset, 3000 * 28 - 546);
    f.state.moveSelection(Move::pageUp, true);
    // 2999 - 19 = 2980. The range shrinks at its far end while the anchor stays at row 1.
    EXPECT_EQ(f.state.selectedRow, 2980);
    EXPECT_EQ(f.state.selectedRows.size(), 2980u);
    f.state.moveSelection(Move::first, true);
    // The primary row has passed to the other side of the anchor, so the range now runs upwards
    // from it.
    EXPECT_EQ(f.state.selectedRows, (std::set<qint64>{0, 1}));
    EXPECT_EQ(f.state.selectionAnchor, 1);
    f.state.moveSelection(Move::pageDown, false);
    // The page counts from the primary row 0, not from the anchor at 1, and a move without
    // extending sets the anchor anew.
    EXPECT_EQ(f.state.selectedRows, (std::set<qint64>{19}));
    EXPECT_EQ(f.state.selectionAnchor, 19);

    StateFixture scrolled(3000);
    scrolled.state.verticalOffset = 3000 * 28 - 546;
    scrolled.state.navigate(1, false);
    // 83454 / 28 is 2980.5, so row 2981 is the first to show whole; being in view already, it
    // causes no scrolling.
    EXPECT_EQ(scrolled.state.selectedRow, 2981);
    EXPECT_DOUBLE_EQ(scrolled.state.verticalOffset, 3000 * 28 - 546);
}

TEST(ResultsListDrawingRules, EmptyStates) {
    struct Case {
        const char* name;
        std::function<void(FakeResultsSource&, ResultsListState&)> set;
        QString title;
        QString detail;
    };
    const Case cases[] = {
        {"searching", [](auto& s, auto&) { s.searching = true; }, "Searching\u2026", "Looking through your libraries."},
        {"rows off screen", [](auto& s, auto&) { s.rows = 5; }, "Loading sounds\u2026", "Results are on their way."},
        {"no libraries", [](auto&, auto& st) { st.hasLibraries = false; }, "No libraries yet",
         "Add an audio library to start searching."},
        {"text", [](auto& s, auto&) { s.currentQuery.text = "rain"; }, "No matching sounds",
         "Try another term or clear the current search."},
        {"favourites",
         [](auto& s, auto& st) {
             s.currentQuery.scope = SearchQuery::Scope::favorites;
             // The shortcut's text is inserted into the hint as it stands.
             st.favoriteKeyDisplay = "Shift+F";
         },
         "No favorites here", "Mark Sound as favorites (Shift+F) to find them here."},
        {"library filter", [](auto& s, auto&) { s.currentQuery.libraryIDs = {3}; }, "No sounds in this library",
         "Try searching across all libraries."},
        {"otherwise", [](auto&, auto&) {}, "No sounds yet", "Add a library with audio files."},
    };
    for (const Case& c : cases) {
        StateFixture f(0);
        // Set before the case's own change, so that the case without libraries can turn it off
        // again.
        f.state.hasLibraries = true;
        c.set(f.source, f.state);
        EXPECT_EQ(f.state.emptyState(), std::make_pair(c.title, c.detail)) << c.name;
    }
}

TEST(ResultsListDrawingRules, PlaceholderBarsAndVisibleRows) {
    StateFixture f(1000, 1000, 600);
    f.state.columns = {ResultColumn::filename, ResultColumn::duration};
    EXPECT_DOUBLE_EQ(f.state.placeholderFraction(5, ResultColumn::filename), 0.625);
    EXPECT_DOUBLE_EQ(f.state.placeholderFraction(1, ResultColumn::duration), 0.46);  // k = 4
    EXPECT_DOUBLE_EQ(f.state.placeholderFraction(0, ResultColumn::path), 0.46);  // not visible: index 0
    // The bar is the fraction of the given width, 0.625 * 244 = 152.5, but at least 12: in the
    // next check 0.9 * 10 would give 9.
    EXPECT_DOUBLE_EQ(ResultsListState::placeholderBarWidth(0.625, 244), 152.5);
    EXPECT_DOUBLE_EQ(ResultsListState::placeholderBarWidth(0.9, 10), 12);
    // The upper bound is exclusive and leaves a spare row: 546 / 28 = 19.5, rounded up to 20, plus
    // one. Scrolled to 2805, (2805 + 546) / 28 = 119.7 gives 121 in the same way.
    EXPECT_EQ(f.state.visibleRows(), std::make_pair(qint64(0), qint64(21)));
    f.state.verticalOffset = 28 * 100 + 5;
    EXPECT_EQ(f.state.visibleRows(), std::make_pair(qint64(100), qint64(121)));
    StateFixture low(1000, 1000, 54);
    // A view of 54 is used up by the header and the bottom gutter, yet the range still holds one
    // row.
    EXPECT_EQ(low.state.visibleRows(), std::make_pair(qint64(0), qint64(1)));
}

TEST(ResultsListAccessibilityRules, LabelsAndFrames) {
    StateFixture f(20, 445 + 24, 600);  // 260 + 85 + 100 of columns fill the view: nothing grows
    f.state.columns = {ResultColumn::filename, ResultColumn::duration, ResultColumn::sampleRate};
    // Rows without a loaded record get a placeholder label, counted from 1 for the listener.
    EXPECT_EQ(f.state.accessibilityLabel(Kind::forRow(11)), "Loading sound 12");
    f.source.loadAll();
    EXPECT_EQ(f.state.accessibilityLabel(Kind::forRow(0)),
              "sound-0.wav, Duration: 0:01.500, Sample Rate: 48.0 kHz");
    EXPECT_EQ(f.state.accessibilityLabel(Kind::forHeader(ResultColumn::duration)), "Sort by Duration");

    f.state.verticalOffset = 10;
    // 30 for the header plus 28 for the row above, less the 10 scrolled.
    EXPECT_EQ(f.state.accessibilityFrame(Kind::forRow(1)), QRectF(0, 48, 445, 28));
    EXPECT_EQ(f.state.accessibilityFrame(Kind::forRow(0)), QRectF(0, 30, 445, 18));  // clipped by the header
    f.state.horizontalOffset = 100;
    // The column starts at 260 in the content and is shifted left by the 100 scrolled; the
    // filename header in the next check is cut at the view's left edge, leaving 160 of its 260.
    EXPECT_EQ(f.state.accessibilityFrame(Kind::forHeader(ResultColumn::duration)), QRectF(160, 0, 85, 30));
    EXPECT_EQ(f.state.accessibilityFrame(Kind::forHeader(ResultColumn::filename)), QRectF(0, 0, 160, 30));
    // A column that is not visible sits after all visible ones.
    EXPECT_EQ(f.state.accessibilityFrame(Kind::forHeader(ResultColumn::path)), QRectF(345, 0, 100, 30));

    const auto kinds = f.state.accessibilityKinds();
    // Headers come first, in column order, followed by the rows, so index 3 is row 0.
    ASSERT_EQ(kinds.size(), 3u + 20u);
    EXPECT_EQ(kinds[0], Kind::forHeader(ResultColumn::filename));
    EXPECT_EQ(kinds[3], Kind::forRow(0));
}
