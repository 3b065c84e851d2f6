#include "FakeResultsSource.h"
#include "fixtures/Snapshots.h"
#include "GeneratedCatalogue.h"

#include "catalogue/search/ContinuousResultsModel.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "fixtures/ScriptNames.h"
#include "fixtures/TempDir.h"
#include "fixtures/TextRunRecorder.h"
#include "mainwindow/results/ResultsAccessibility.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/results/VisibleColumns.h"
#include "platform/Preferences.h"
#include "platform/ui/Beep.h"
#include "platform/ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace lumeret;
using lumeret::testing::FakeResultsSource;

namespace {

constexpr int W = 1180;
constexpr int H = 760;

bool pumpUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 3) {
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "colour " << actual.name().toStdString() << " is not "
                                         << expected.name().toStdString();
}

// Ink of text: the share of pixels in a rectangle that differ from the background.
int inkPixels(const QImage& image, const QRect& rect, QColor background) {
    int ink = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (!near(image.pixelColor(x, y), background, 6)) ++ink;
        }
    }
    return ink;
}

struct DiagnosticsGuard {
    fixtures::TempDir dir;
    DiagnosticStore store{dir / "Diagnostics-v2"};
    Diagnostics::StoreOverride use{store};
};

int rowMid(int row, double offset = 0) { return static_cast<int>(30 + 28 * row + 14 - offset); }

}  // namespace

// A real catalogue on disk, searched by the real model: loaded rows are drawn as text, rows whose
// window has not arrived as placeholders, the selection in its colours.
TEST(ResultsListView, PaintsRowsPlaceholdersAndSelectionOverARealCatalogue) {
    fixtures::TempDir dir;
    Preferences preferences{QString()};
    Database database(QString::fromStdString((dir / "catalogue.sqlite").string()));
    const QString folder = QString::fromStdString((dir / "sounds").string());
    lumeret::testing::fillCatalogue(database, folder, 2000, {3});
    ContinuousResultsModel model(database);
    ResultsListView view(model, preferences);
    model.onReset = [&] { view.reloadContent(); };
    model.onRowsLoaded = [&](const ContinuousResultsModel::RowIndexes& rows) { view.reload(rows); };
    view.resize(W, H);
    view.setHasLibraries(true);
    view.setColumns(VisibleColumns::load(std::nullopt));
    view.setSortIndicator(ResultColumn::duration, false);
    view.show();

    model.update(SearchQuery{}, false);
    ASSERT_TRUE(pumpUntil([&] { return !model.isSearching() && model.count() == 2000; }));
    // Row 3's file is missing: its test answers through the main queue after the first paint.
    view.grab();
    pumpUntil([&] { return view.fileAvailability().pendingCount() == 0; }, 2000);

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(400, rowMid(2)));
    ASSERT_EQ(view.state().selectedRow, 2);
    QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(W, H));
    EXPECT_TRUE(image.save(fixtures::snapshotPath(QStringLiteral("results-list.png"))));

    const QColor rowEven = Theme::resolvedColor(Theme::rowEven(), &view);
    const QColor rowOdd = over(Theme::resolvedColor(Theme::rowOdd(), &view), rowEven);
    const QColor selection = over(Theme::resolvedColor(Theme::selection(), &view), rowEven);
    const QColor accent = Theme::resolvedColor(Theme::accent(), &view);
    const QColor header = Theme::resolvedColor(Theme::header(), &view);
    EXPECT_TRUE(near(image.pixelColor(3, 3), header));
    EXPECT_TRUE(near(image.pixelColor(4, rowMid(0)), rowOdd));  // the first row uses the odd token
    EXPECT_TRUE(near(image.pixelColor(4, rowMid(1)), rowEven));
    EXPECT_TRUE(near(image.pixelColor(4, rowMid(2)), selection));
    EXPECT_TRUE(near(image.pixelColor(1, rowMid(2)), over(accent, selection)));
    // Loaded rows carry text in the file name column; 27 rows are visited (26 visible plus one).
    EXPECT_GT(inkPixels(image, QRect(8, rowMid(1) - 7, 120, 14), rowEven), 40);
    EXPECT_GT(inkPixels(image, QRect(8, rowMid(24) - 7, 120, 14), rowEven), 40);
    // The header strip carries the titles.
    EXPECT_GT(inkPixels(image, QRect(8, 8, 60, 14), header), 20);

    // Far rows before their window arrives: placeholders, and painting requested nothing.
    view.state().isRapidNavigation = true;
    view.state().verticalOffset = 28.0 * 1500;
    const auto loadingBefore = model.loadingWindowStarts();
    image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(model.loadingWindowStarts(), loadingBefore);
    EXPECT_TRUE(image.save(fixtures::snapshotPath(QStringLiteral("results-list-loading.png"))));
    const double fraction = view.state().placeholderFraction(1500, ResultColumn::filename);
    const int bar = static_cast<int>(ResultsListState::placeholderBarWidth(fraction, view.state().shownWidths()[0] - 16));
    QColor barExpected = Theme::resolvedColor(Theme::secondary(), &view);
    barExpected.setAlphaF(barExpected.alphaF() * 0.13f);
    EXPECT_TRUE(near(image.pixelColor(8 + bar / 2, rowMid(0)), over(barExpected, rowOdd)));
    EXPECT_TRUE(near(image.pixelColor(8 + bar + 6, rowMid(0)), rowOdd));

    // Settling loads the visible windows; then the text replaces the bars.
    view.finishRapidNavigation();
    ASSERT_TRUE(pumpUntil([&] { return model.cachedRecord(1500).has_value() && model.cachedRecord(1527).has_value(); }));
    image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(inkPixels(image, QRect(8, rowMid(0) - 7, 120, 14), rowOdd), 40);
    EXPECT_TRUE(near(image.pixelColor(8 + bar + 6, rowMid(0) + 12), rowOdd));
}

TEST(ResultsListView, MissingFileRowUsesTheOfflineColour) {
    fixtures::TempDir dir;
    Preferences preferences{QString()};
    Database database(QString::fromStdString((dir / "catalogue.sqlite").string()));
    lumeret::testing::fillCatalogue(database, QString::fromStdString((dir / "sounds").string()), 10, {1});
    ContinuousResultsModel model(database);
    ResultsListView view(model, preferences);
    model.onReset = [&] { view.reloadContent(); };
    view.resize(600, 400);
    view.setColumns({ResultColumn::filename});
    model.update(SearchQuery{}, false);
    ASSERT_TRUE(pumpUntil([&] { return !model.isSearching() && model.count() == 10; }));
    view.grab();
    ASSERT_TRUE(pumpUntil([&] { return view.isMissing(*model.cachedRecord(1)); }, 3000));
    EXPECT_FALSE(view.isMissing(*model.cachedRecord(0)));
}

// Input on a stand-in source: clicks audition on release, drags never do, keys audition at once.
class ResultsListInputTest : public ::testing::Test {
protected:
    ResultsListInputTest() {
        source.rows = 1000;
        source.loaded = {0};
        view.resize(W, H);
        view.setColumns({ResultColumn::filename, ResultColumn::duration, ResultColumn::channels});
        view.onSelect = [this](const AudioRecord& r) { auditioned.push_back(r.filename); };
        view.onSelectionChanged = [this] { ++selectionChanges; };
        view.onSort = [this](ResultColumn c, bool ascending) { sorts.emplace_back(c, ascending); };
        view.onColumnsReordered = [this](const std::vector<ResultColumn>& c) { reordered = c; };
        Beep::setHandlerForTesting([this] { ++beeps; });
    }
    ~ResultsListInputTest() override { Beep::setHandlerForTesting({}); }

    DiagnosticsGuard diagnostics;
    Preferences preferences{QString()};
    FakeResultsSource source;
    ResultsListView view{source, preferences};
    std::vector<QString> auditioned;
    int selectionChanges = 0;
    int beeps = 0;
    std::vector<std::pair<ResultColumn, bool>> sorts;
    std::vector<ResultColumn> reordered;
};

TEST_F(ResultsListInputTest, ClickAuditionsOnReleaseAndUnloadedRowsOnArrival) {
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(300, rowMid(4)));
    EXPECT_TRUE(auditioned.empty());
    EXPECT_EQ(selectionChanges, 1);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(300, rowMid(4)));
    EXPECT_EQ(auditioned, (std::vector<QString>{"sound-4.wav"}));

    // A row whose window is not loaded is selected, and auditioned once its rows arrive.
    view.state().verticalOffset = 28 * 400;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(300, rowMid(0)));
    EXPECT_EQ(view.state().selectedRow, 400);
    EXPECT_EQ(auditioned.size(), 1u);
    source.loaded.insert(400);
    view.reload({400, 401});
    EXPECT_EQ(auditioned.back(), "sound-400.wav");
    view.reload({500});
    EXPECT_EQ(auditioned.size(), 2u);
}

TEST_F(ResultsListInputTest, PlainClickOnAMultipleSelectionReducesItOnRelease) {
    view.state().selectedRows = {1, 2, 3, 4, 5};
    view.state().selectedRow = 5;
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(300, rowMid(3)));
    EXPECT_EQ(view.state().selectedRows.size(), 5u);
    EXPECT_EQ(view.state().selectedRow, 3);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(300, rowMid(3)));
    EXPECT_EQ(view.state().selectedRows, (std::set<qint64>{3}));
    EXPECT_EQ(auditioned, (std::vector<QString>{"sound-3.wav"}));
}

TEST_F(ResultsListInputTest, DragOfAPartlyMissingSelectionBeepsAndAuditionsNothing) {
    view.state().selectedRows = {0, 1, 2};
    view.state().selectedRow = 0;
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(300, rowMid(0)));
    QMouseEvent move(QEvent::MouseMove, QPointF(306, rowMid(0)), view.viewport()->mapToGlobal(QPointF(306, rowMid(0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);  // the files under /library do not exist
    EXPECT_EQ(beeps, 1);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(306, rowMid(0)));
    EXPECT_TRUE(auditioned.empty());
}

TEST(ResultsListDrag, DragDataHoldsFileUrlsInSelectionOrder) {
    fixtures::TempDir dir;
    std::vector<AudioRecord> records(3);
    for (int i = 0; i < 3; ++i) {
        records[static_cast<size_t>(i)].path =
            QDir(QString::fromStdString(dir.path().string())).filePath(QStringLiteral("f%1.wav").arg(i));
        QFile file(records[static_cast<size_t>(i)].path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto data = ResultsListView::prepareDragData(records);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->urls().size(), 3);
    EXPECT_EQ(data->urls()[2], QUrl::fromLocalFile(records[2].path));
    QFile::remove(records[1].path);  // the second file was deleted
    EXPECT_FALSE(ResultsListView::prepareDragData(records));
    EXPECT_FALSE(ResultsListView::prepareDragData({}));
}

TEST_F(ResultsListInputTest, HeaderDoubleClickSortsResizeAndMove) {
    // 260 + 85 + 100 of columns fill the view's 445 points of rows exactly: nothing grows.
    view.resize(445 + 24, H);
    view.show();
    QCoreApplication::processEvents();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(300, 15));  // a single click never sorts
    EXPECT_TRUE(sorts.empty());
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(300, 15));
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(300, 15));
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(100, 15));
    ASSERT_EQ(sorts.size(), 3u);
    EXPECT_EQ(sorts[0], std::make_pair(ResultColumn(ResultColumn::duration), true));
    EXPECT_EQ(sorts[1], std::make_pair(ResultColumn(ResultColumn::duration), false));
    EXPECT_EQ(sorts[2], std::make_pair(ResultColumn(ResultColumn::filename), true));

    // A press at the edge between filename and duration resizes, and the width is stored.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(262, 15));
    QTest::mouseMove(view.viewport(), QPoint(302, 15));
    QMouseEvent drag(QEvent::MouseMove, QPointF(302, 15), view.viewport()->mapToGlobal(QPointF(302, 15)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drag);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(302, 15));
    EXPECT_EQ(view.state().widthFor(ResultColumn::filename), 300);
    EXPECT_EQ(preferences.object(ResultsListState::widthsKey)->toMap().value("filename").toDouble(), 300);

    // Moving the duration header over the channels header swaps them.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(340, 15));
    QMouseEvent move(QEvent::MouseMove, QPointF(420, 15), view.viewport()->mapToGlobal(QPointF(420, 15)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(420, 15));
    EXPECT_EQ(reordered, (std::vector<ResultColumn>{ResultColumn::filename, ResultColumn::channels,
                                                    ResultColumn::duration}));
}

TEST_F(ResultsListInputTest, WheelEntersRapidNavigationUntilItSettles) {
    source.preloads.clear();
    QWheelEvent wheel(QPointF(300, 300), view.viewport()->mapToGlobal(QPointF(300, 300)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_NEAR(view.state().verticalOffset, 50.4, 1e-9);
    EXPECT_TRUE(view.state().isRapidNavigation);
    EXPECT_TRUE(source.preloads.empty());
    pumpUntil([&] { return !view.state().isRapidNavigation; }, 1000);
    EXPECT_FALSE(view.state().isRapidNavigation);
    ASSERT_FALSE(source.preloads.empty());
    EXPECT_EQ(source.preloads.back().first, 1);

    preferences.set(ResultsListView::sensitivityKey, 1.0);
    QWheelEvent pixels(QPointF(300, 300), view.viewport()->mapToGlobal(QPointF(300, 300)), QPoint(0, -10), QPoint(0, -120),
                       Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(view.viewport(), &pixels);
    EXPECT_NEAR(view.state().verticalOffset, 60.4, 1e-9);
}

TEST_F(ResultsListInputTest, ArrowKeysAuditionAtOnce) {
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(view.state().selectedRow, 0);
    std::vector<AudioRecord> neighbours;
    view.onNeighbors = [&](const std::vector<AudioRecord>& r) { neighbours = r; };
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(auditioned, (std::vector<QString>{"sound-0.wav", "sound-1.wav", "sound-2.wav"}));
    EXPECT_EQ(view.state().selectedRows, (std::set<qint64>{1, 2}));
    EXPECT_EQ(neighbours.size(), 4u);
}

// The keys of Qt's item views: the Page keys move the selection by a page, Home and End (and Ctrl with
// them) to the first and the last rows, Shift extends from the anchor; each move auditions at once and
// brings its row into view. In 3,000 sounds the last one is one key away, and the next Down stays there.
TEST_F(ResultsListInputTest, PagingKeysMoveTheSelectionAsItemViewsDo) {
    source.rows = 3000;
    source.loadAll();
    view.show();
    QCoreApplication::processEvents();
    QTest::keyClick(&view, Qt::Key_Down);
    ASSERT_EQ(view.state().selectedRow, 0);
    const int page = 25;  // 706 points of rows show 25 whole rows
    const double end = 3000.0 * 28 - view.state().rowAreaHeight();
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        qint64 row;
        std::pair<qint64, qint64> selected;  // first and last selected rows
    } steps[] = {
        {"Page Down", Qt::Key_PageDown, Qt::NoModifier, page, {page, page}},
        {"Page Down on the keypad", Qt::Key_PageDown, Qt::KeypadModifier, 2 * page, {2 * page, 2 * page}},
        {"Page Up", Qt::Key_PageUp, Qt::NoModifier, page, {page, page}},
        {"End", Qt::Key_End, Qt::NoModifier, 2999, {2999, 2999}},
        {"Down on the last row", Qt::Key_Down, Qt::NoModifier, 2999, {2999, 2999}},
        {"Home", Qt::Key_Home, Qt::NoModifier, 0, {0, 0}},
        {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, 2999, {2999, 2999}},
        {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, 0, {0, 0}},
        {"Shift+Page Down", Qt::Key_PageDown, Qt::ShiftModifier, page, {0, page}},
        {"Shift+End", Qt::Key_End, Qt::ShiftModifier, 2999, {0, 2999}},
        {"Ctrl+Shift+Home", Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier, 0, {0, 0}},
        {"Ctrl+Page Down goes up to the window", Qt::Key_PageDown, Qt::ControlModifier, 0, {0, 0}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t heard = auditioned.size();
        QTest::keyClick(&view, step.key, step.modifiers);
        const ResultsListState& state = view.state();
        EXPECT_EQ(state.selectedRow, step.row);
        ASSERT_FALSE(state.selectedRows.empty());
        EXPECT_EQ(std::make_pair(*state.selectedRows.begin(), *state.selectedRows.rbegin()), step.selected);
        EXPECT_EQ(static_cast<qint64>(state.selectedRows.size()), step.selected.second - step.selected.first + 1);
        const double top = static_cast<double>(step.row) * 28;
        EXPECT_GE(top, state.verticalOffset);
        EXPECT_LE(top + 28, state.verticalOffset + state.rowAreaHeight());
        if (step.key == Qt::Key_End && step.modifiers != Qt::ShiftModifier) {
            EXPECT_DOUBLE_EQ(state.verticalOffset, end);
        }
        const bool moved = step.modifiers != Qt::ControlModifier || step.key != Qt::Key_PageDown;
        ASSERT_EQ(auditioned.size(), heard + (moved ? 1 : 0));
        if (moved) EXPECT_EQ(auditioned.back(), QStringLiteral("sound-%1.wav").arg(step.row));
    }
}

// A plain scroll with nothing selected leaves the next Down where the view is, not at the top.
TEST_F(ResultsListInputTest, AfterAScrollTheNextDownSelectsInView) {
    source.rows = 3000;
    source.loadAll();
    view.show();
    QCoreApplication::processEvents();
    view.state().verticalOffset = 3000.0 * 28 - view.state().rowAreaHeight();
    view.clampOffsets();
    const double offset = view.state().verticalOffset;
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.state().selectedRow, static_cast<qint64>(std::ceil(offset / 28)));
    EXPECT_DOUBLE_EQ(view.state().verticalOffset, offset);
}

// The accessibility tree of a million-row result: the list, its header buttons and only the rows on
// screen, read from loaded windows alone.
TEST(ResultsListAccessibility, MillionRowTreeCostsOnlyTheVisibleRows) {
    Preferences preferences{QString()};
    FakeResultsSource source;
    source.rows = 1000000;
    source.loaded = {0};
    ResultsListView view(source, preferences);
    view.resize(W, H);
    view.setColumns({ResultColumn::filename, ResultColumn::duration, ResultColumn::sampleRate});
    view.show();
    std::vector<QString> auditioned;
    view.onSelect = [&](const AudioRecord& r) { auditioned.push_back(r.filename); };

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Search results");
    const int visibleRows = 26 + 1;  // ceil(706 / 28) + 1
    ASSERT_EQ(list->childCount(), 3 + visibleRows);
    QAccessibleInterface* header = list->child(1);
    EXPECT_EQ(header->role(), QAccessible::Button);
    EXPECT_EQ(header->text(QAccessible::Name), "Sort by Duration");
    QAccessibleInterface* row = list->child(3);
    EXPECT_EQ(row->role(), QAccessible::Row);
    EXPECT_EQ(row->text(QAccessible::Name), "sound-0.wav, Duration: 0:01.500, Sample Rate: 48.0 kHz");
    EXPECT_EQ(row->parent(), list);
    EXPECT_EQ(list->indexOfChild(row), 3);
    EXPECT_EQ(view.accessibilityCacheSize(), 3 + visibleRows);
    const QAccessible::Id rowId = QAccessible::uniqueId(row);

    // One screen down: the header elements stay the same objects, rows that left are dropped.
    view.state().verticalOffset = 28.0 * 26;
    EXPECT_EQ(list->child(1), header);
    EXPECT_EQ(view.accessibilityCacheSize(), 3 + visibleRows);
    EXPECT_EQ(list->child(3)->text(QAccessible::Name).left(12), "sound-26.wav");
    // An element that scrolled away is still there for a client that holds it: it answers for its row
    // and is not showing, while the rows on screen are.
    ASSERT_EQ(QAccessible::accessibleInterface(rowId), row) << "the element of a row that scrolled away vanished";
    EXPECT_EQ(row->text(QAccessible::Name), "sound-0.wav, Duration: 0:01.500, Sample Rate: 48.0 kHz");
    EXPECT_TRUE(row->state().offscreen);
    EXPECT_FALSE(list->child(3)->state().offscreen);

    // Far down, where no window is loaded, rows read as loading and nothing is requested.
    view.state().verticalOffset = 28.0 * 999990;
    view.clampOffsets();
    const int children = list->childCount();
    EXPECT_LE(children, 3 + visibleRows);
    QAccessibleInterface* far = list->child(3);
    const qint64 farRow = static_cast<qint64>(view.state().verticalOffset / 28);
    EXPECT_EQ(far->text(QAccessible::Name), QStringLiteral("Loading sound %1").arg(farRow + 1));
    EXPECT_TRUE(source.requestedWindows.empty());

    // Pressing an unloaded row answers false and selects nothing; after its rows arrive it selects
    // and auditions.
    auto* action = far->actionInterface();
    ASSERT_TRUE(action);
    const auto* item = static_cast<ResultsAccessibilityItem*>(far);
    EXPECT_FALSE(const_cast<ResultsAccessibilityItem*>(item)->press());
    EXPECT_EQ(view.state().selectedRow, -1);
    source.loaded.insert(FakeResultsSource::windowOf(farRow));
    action->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(view.state().selectedRow, farRow);
    EXPECT_EQ(auditioned.size(), 1u);
    EXPECT_TRUE(far->state().selected);
    ASSERT_EQ(view.accessibilitySelectedChildren().size(), 1u);
    EXPECT_EQ(view.accessibilitySelectedChildren()[0], far);

    // A selected row off screen is not among the selected children; header presses sort.
    view.state().verticalOffset = 0;
    list->childCount();
    EXPECT_TRUE(view.accessibilitySelectedChildren().empty());
    std::vector<std::pair<ResultColumn, bool>> sorts;
    view.onSort = [&](ResultColumn c, bool a) { sorts.emplace_back(c, a); };
    list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    list->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(sorts.size(), 3u);
    EXPECT_FALSE(sorts[1].second);
    EXPECT_EQ(sorts[2], std::make_pair(ResultColumn(ResultColumn::filename), true));
    // A reset empties the cache.
    view.reloadContent();
    EXPECT_EQ(view.accessibilityCacheSize(), 0);
}

TEST(ResultsListView, LeftScrollbarFavouriteStarAndShortView) {
    Preferences preferences{QString()};
    preferences.set(QStringLiteral("Lumeret.ResultsScrollbarSide"), QStringLiteral("left"));
    FakeResultsSource source;
    source.rows = 3;
    source.loadAll();
    source.favorites = {1};
    ResultsListView view(source, preferences);
    view.resize(600, 300);
    view.setColumns({ResultColumn::filename, ResultColumn::duration});
    QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(image.save(fixtures::snapshotPath(QStringLiteral("results-list-left.png"))));
    const QColor header = Theme::resolvedColor(Theme::header(), &view);
    const QColor rowEven = Theme::resolvedColor(Theme::rowEven(), &view);
    EXPECT_TRUE(near(image.pixelColor(10, 150), header));  // the vertical gutter on the left
    EXPECT_TRUE(near(image.pixelColor(23, 150), over(Theme::resolvedColor(Theme::line(), &view), rowEven)));
    EXPECT_TRUE(near(image.pixelColor(5, 5), header));     // the header strip from x = 0
    // The favourite's star sits 8 points into its row; its name starts 21 points further right.
    const QColor accent = Theme::resolvedColor(Theme::accent(), &view);
    const QColor rowOdd = over(Theme::resolvedColor(Theme::rowOdd(), &view), rowEven);
    EXPECT_TRUE(near(image.pixelColor(24 + 8 + 5, rowMid(1)), accent, 40));
    EXPECT_EQ(inkPixels(image, QRect(24 + 8, rowMid(0) - 7, 20, 14), rowOdd) > 0, true);
    EXPECT_EQ(inkPixels(image, QRect(24 + 8 + 11, rowMid(1) - 7, 9, 14), rowEven), 0);
    EXPECT_GT(inkPixels(image, QRect(24 + 29, rowMid(1) - 7, 40, 14), rowEven), 20);

    // 54 high or less: background and header only.
    view.resize(600, 54);
    image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(near(image.pixelColor(10, 40), rowEven));
    EXPECT_TRUE(near(image.pixelColor(590, 50), rowEven));
}

TEST_F(ResultsListInputTest, ResizeAndThumbDragSettle) {
    view.show();
    QCoreApplication::processEvents();
    source.preloads.clear();
    view.noteResizeEvent();
    view.resize(W - 10, H - 10);
    EXPECT_TRUE(view.state().isWindowLiveResizing);
    EXPECT_TRUE(source.preloads.empty());  // no loads while the window is being resized
    ASSERT_TRUE(pumpUntil([&] { return !view.state().isWindowLiveResizing; }, 1000));
    EXPECT_FALSE(source.preloads.empty());

    // A press on the vertical track jumps the thumb there; the release ends rapid navigation.
    source.preloads.clear();
    const QRectF track = view.state().verticalScrollbarRect();
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, track.center().toPoint());
    EXPECT_TRUE(view.state().isRapidNavigation);
    EXPECT_NEAR(view.state().verticalOffset, (1000 * 28 - view.state().rowAreaHeight()) / 2, 28 * 3);
    EXPECT_TRUE(source.preloads.empty());
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, track.center().toPoint());
    EXPECT_FALSE(view.state().isRapidNavigation);
    EXPECT_FALSE(source.preloads.empty());
    EXPECT_TRUE(auditioned.empty());
}

// Names in every script: the painted runs of each cell, left to right as a reader meets them.
TEST(ResultsListView, FileNamesAndPathsReadLeftToRightInEveryScript) {
    const QString missingFonts = fixtures::missingScriptFonts();
    ASSERT_TRUE(missingFonts.isEmpty()) << missingFonts.toStdString();
    Preferences preferences{QString()};
    FakeResultsSource source;
    const auto& names = fixtures::scriptNames();
    source.rows = static_cast<qint64>(names.size());
    source.loadAll();
    source.shape = [&](qint64 row, AudioRecord& r) {
        const fixtures::ScriptName& name = names[static_cast<size_t>(row)];
        r.filename = name.fileName();
        r.path = fixtures::pathInScriptFolders(r.filename);
        r.description = name.description;
    };
    ResultsListView view(source, preferences);
    // Filename 260, Description 320, Path 420: exactly the 1000 points of rows, so nothing grows.
    view.resize(1024, 400);
    view.setColumns({ResultColumn::filename, ResultColumn::description, ResultColumn::path});
    fixtures::TextRunRecorder device(1024, 400);
    view.viewport()->render(&device);

    for (size_t row = 0; row < names.size(); ++row) {
        const fixtures::ScriptName& name = names[row];
        SCOPED_TRACE(name.script);
        const double baseline = rowMid(static_cast<int>(row));
        const auto fileName = device.line(baseline, 0, 260);
        SCOPED_TRACE(fixtures::TextRunRecorder::visualOrder(fileName).toStdString());
        ASSERT_FALSE(fileName.empty());
        EXPECT_TRUE(fileName.back().text.contains(name.extension));
        const auto first = fixtures::TextRunRecorder::find(fileName, name.stem.left(1));
        const auto number = fixtures::TextRunRecorder::find(fileName, name.stem.right(1));
        ASSERT_TRUE(first && number);
        EXPECT_EQ(first->left > number->left, name.rightToLeft);

        const auto path = device.line(baseline, 580, 1000);
        SCOPED_TRACE(fixtures::TextRunRecorder::visualOrder(path).toStdString());
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(fixtures::TextRunRecorder::inOrder(
            path, {QStringLiteral("SFX"), fixtures::hebrewFolder, fixtures::arabicFolder, name.stem.right(1)}));
        EXPECT_TRUE(path.back().text.contains(name.extension));

        // The cut description keeps its ellipsis in view, where the text goes on: at the left end of
        // a right-to-left text, at the right end of a left-to-right one.
        const auto description = device.line(baseline, 260, 580);
        SCOPED_TRACE(fixtures::TextRunRecorder::visualOrder(description).toStdString());
        ASSERT_FALSE(description.empty());
        const auto& end = name.description.isRightToLeft() ? description.front() : description.back();
        EXPECT_TRUE(end.text.contains(QChar(0x2026)));
        EXPECT_TRUE(end.visible()) << end.left << " " << end.right() << " clip " << (end.clip ? end.clip->left() : -1) << " " << (end.clip ? end.clip->right() : -1);
        EXPECT_GE(end.left, 260 + 8 - 0.5);
        EXPECT_LE(end.right(), 580 - 8 + 0.5);
    }
}

// A name holding U+009C (a misdecoded "œ") paints whole, the stray character as U+FFFD: Qt would
// take it for the separator of length variants and paint only what comes before it.
TEST(ResultsListView, ANameWithAVariantSeparatorPaintsWhole) {
    Preferences preferences{QString()};
    FakeResultsSource source;
    source.rows = 1;
    source.loadAll();
    source.shape = [](qint64, AudioRecord& r) {
        r.filename = QStringLiteral("c\u009Cur_01.wav");
        r.path = QStringLiteral("/SFX/c\u009Cur/c\u009Cur_01.wav");
    };
    ResultsListView view(source, preferences);
    view.resize(1024, 400);
    view.setColumns({ResultColumn::filename, ResultColumn::path});
    fixtures::TextRunRecorder device(1024, 400);
    view.viewport()->render(&device);
    const double split = view.state().columnLeft(ResultColumn::path);
    for (const auto& [from, to, expected] : {std::tuple{0.0, split, QStringLiteral("c\uFFFDur_01.wav")},
                                              std::tuple{split, 1000.0, QStringLiteral("/SFX/c\uFFFDur/c\uFFFDur_01.wav")}}) {
        const auto runs = device.line(rowMid(0), from, to);
        QString painted;
        for (const auto& run : runs) painted += run.text;
        painted.remove(QChar(0x2066)).remove(QChar(0x2068)).remove(QChar(0x2069));
        EXPECT_EQ(painted, expected);
    }
}

// A context menu from the keyboard is the selected row's (the primary one of several), opened under that
// row, on a short list too; with no selection, or a row not loaded yet, none opens. A right click still
// opens the menu of the row under the pointer.
// Takes that differ only at their end read apart: a name too long for its column is cut in the
// middle, keeping its number and extension, as file managers here cut names.
TEST(ResultsListView, LongNamesAreCutInTheMiddle) {
    Preferences preferences{QString()};
    FakeResultsSource source;
    source.rows = 2;
    source.loadAll();
    source.shape = [](qint64 row, AudioRecord& r) {
        r.filename = QStringLiteral("DOORWood_Creak Slow Old Hinge_ACME_Close Mic_0%1.wav").arg(row + 1);
    };
    ResultsListView view(source, preferences);
    view.resize(1024, 400);
    view.setColumns({ResultColumn::filename, ResultColumn::description, ResultColumn::path});
    fixtures::TextRunRecorder device(1024, 400);
    view.viewport()->render(&device);
    QStringList shown;
    for (int row = 0; row < 2; ++row) {
        QString text;
        for (const auto& run : device.line(rowMid(row), 0, 260)) text += run.text;
        // What a reader sees: the marks that keep each part's direction are not drawn.
        text.remove(QRegularExpression(QStringLiteral("[\u2066-\u2069]")));
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.startsWith(QStringLiteral("DOORWood")));
        EXPECT_TRUE(text.contains(QChar(0x2026)));
        EXPECT_TRUE(text.endsWith(QStringLiteral("_0%1.wav").arg(row + 1)));
        shown << text;
    }
    EXPECT_NE(shown[0], shown[1]);
}

TEST(ResultsListView, KeyboardContextMenuIsTheSelectedRows) {
    struct Case {
        const char* what;
        qint64 rows;
        std::set<qint64> selected;
        qint64 primary;
        QContextMenuEvent::Reason reason;
        std::optional<QString> menuFor;
        bool loaded = true;
        bool plainKeyPress = false;  // the Menu key as X11 sends it once a modal dialog has closed
    };
    const Case cases[] = {
        {"row 1 of many", 1000, {1}, 1, QContextMenuEvent::Keyboard, QStringLiteral("sound-1.wav")},
        {"a list shorter than half the view", 3, {0}, 0, QContextMenuEvent::Keyboard, QStringLiteral("sound-0.wav")},
        {"several selected", 1000, {2, 3, 4}, 3, QContextMenuEvent::Keyboard, QStringLiteral("sound-3.wav")},
        {"selected far below the view", 1000, {500}, 500, QContextMenuEvent::Keyboard, QStringLiteral("sound-500.wav")},
        {"nothing selected", 1000, {}, -1, QContextMenuEvent::Keyboard, std::nullopt},
        {"selected row not loaded", 1000, {500}, 500, QContextMenuEvent::Keyboard, std::nullopt, false},
        {"the Menu key as a plain key press", 1000, {2}, 2, QContextMenuEvent::Keyboard, QStringLiteral("sound-2.wav"), true, true},
        {"right click in the middle", 1000, {1}, 1, QContextMenuEvent::Mouse, QStringLiteral("sound-6.wav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Preferences preferences{QString()};
        FakeResultsSource source;
        source.rows = c.rows;
        if (c.loaded) source.loadAll(); else source.loaded = {0};
        ResultsListView view(source, preferences);
        view.resize(600, 400);
        view.setColumns({ResultColumn::filename, ResultColumn::duration});
        view.state().selectedRows = c.selected;
        view.state().selectedRow = c.primary;
        std::optional<QString> opened;
        QPoint menuAt;
        view.onContextMenu = [&](const AudioRecord& record) -> QMenu* {
            opened = record.filename;
            auto* menu = new QMenu(&view);
            menu->addAction(QStringLiteral("Pin Sound in This Search"));
            QTimer::singleShot(0, menu, [menu, &menuAt] {
                menuAt = menu->pos();
                menu->close();
            });
            return menu;
        };
        // Where Qt sends it for the Menu key: the middle of the widget. A right click lands there too.
        const QPoint middle(300, 200);
        if (c.plainKeyPress) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
            QApplication::sendEvent(&view, &press);
        } else if (c.reason == QContextMenuEvent::Keyboard) {
            QContextMenuEvent event(QContextMenuEvent::Keyboard, middle, view.mapToGlobal(middle));
            QApplication::sendEvent(&view, &event);
        } else {
            QContextMenuEvent event(QContextMenuEvent::Mouse, middle, view.viewport()->mapToGlobal(middle));
            QApplication::sendEvent(view.viewport(), &event);
        }
        EXPECT_EQ(opened.value_or(QStringLiteral("no menu")).toStdString(),
                  c.menuFor.value_or(QStringLiteral("no menu")).toStdString());
        EXPECT_EQ(view.state().selectedRows, c.selected);  // a menu never changes the selection
        if (!opened || c.reason != QContextMenuEvent::Keyboard) continue;
        // Opened under the selected row, which is in view.
        const QRectF row = view.state().rowRect(c.primary);
        EXPECT_NEAR(row.height(), 28, 0.01);
        EXPECT_EQ(menuAt, view.viewport()->mapToGlobal(QPointF(8, row.bottom()).toPoint()));
    }
}

// The default columns in a wide list meet its right edge, the file name first; a column the user
// widens keeps its width as the list grows and shrinks, and only widths the user set differ from the
// defaults in the preference.
TEST(ResultsListView, ColumnsFillTheListAndAWidenedColumnKeepsItsWidth) {
    Preferences preferences{QString()};
    FakeResultsSource source;
    source.rows = 50;
    source.loadAll();
    ResultsListView view(source, preferences);
    view.resize(3600, 600);
    view.setColumns(VisibleColumns::load(std::nullopt));
    view.show();
    QCoreApplication::processEvents();
    const ResultsListState& state = view.state();
    const auto rightEdge = [&] { return state.columnLeft(state.columns.back()) + state.widthFor(state.columns.back()); };
    EXPECT_DOUBLE_EQ(rightEdge(), 3600 - 24);
    EXPECT_TRUE(state.horizontalThumbRect().isEmpty());
    const double name = state.widthFor(ResultColumn::filename);
    EXPECT_GE(name, 2 * 260);
    for (ResultColumn c : state.columns) {
        EXPECT_GE(state.widthFor(c), ResultsListState::defaultWidth(c)) << c.rawValue().toStdString();
    }

    // The user drags the name's right edge 40 points further.
    const double edge = state.columnLeft(ResultColumn::filename) + name;
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(static_cast<int>(edge), 15));
    QMouseEvent drag(QEvent::MouseMove, QPointF(edge + 40, 15), view.viewport()->mapToGlobal(QPointF(edge + 40, 15)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drag);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(static_cast<int>(edge + 40), 15));
    EXPECT_DOUBLE_EQ(state.widthFor(ResultColumn::filename), name + 40);
    EXPECT_DOUBLE_EQ(rightEdge(), 3600 - 24);  // the others gave the 40 points back

    for (const int width : {2600, 3840}) {
        view.resize(width, 600);
        QCoreApplication::processEvents();
        EXPECT_DOUBLE_EQ(state.widthFor(ResultColumn::filename), name + 40) << width;
        EXPECT_DOUBLE_EQ(rightEdge(), width - 24) << width;
    }
    const QVariantMap stored = preferences.object(ResultsListState::widthsKey)->toMap();
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("filename")).toDouble(), name + 40);
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("description")).toDouble(), 320);

    // Narrower than the columns: each at its own width, and the list scrolls sideways.
    view.resize(1000, 600);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(state.widthFor(ResultColumn::description), 320);
    EXPECT_DOUBLE_EQ(state.widthFor(ResultColumn::filename), name + 40);
    EXPECT_FALSE(state.horizontalThumbRect().isEmpty());
}
