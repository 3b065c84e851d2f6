#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/model/ResultColumn.h"
#include "mainwindow/results/ResultsSource.h"

#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QVariant>

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace lumeret {

// The results list without any widget: geometry, columns, cell text, selection and the rules of its
// input. Coordinates are the view's, origin top left, y growing downward. Main thread only.
class ResultsListState {
public:
    static constexpr double headerHeight = 30;
    static constexpr double rowHeight = 28;
    static constexpr double scrollbarGutter = 24;
    static constexpr double minimumStoredWidth = 50;
    static constexpr double minimumResizeWidth = 60;
    static constexpr double defaultScrollSensitivity = 1.8;
    static inline const QString widthsKey = QStringLiteral("Lumeret.ResultColumnWidths");

    enum class ScrollbarAxis { vertical, horizontal };
    // The keyboard's moves of the primary row, as item views have them.
    enum class Move { up, down, pageUp, pageDown, first, last };
    enum class WheelAxis { undecided, vertical, horizontal };

    // Where a press lands, tested in this order.
    struct HitZone {
        enum class Kind { verticalScrollbar, horizontalScrollbar, header, row, none } kind = Kind::none;
        qint64 row = -1;
        friend bool operator==(const HitZone&, const HitZone&) = default;
    };

    // One wheel or trackpad event as the axis lock sees it.
    struct WheelStep {
        double dx = 0;
        double dy = 0;
        bool precise = false;        // pixel deltas (trackpads), else line-based
        bool gesture = false;        // the event has a phase or a momentum phase
        bool gestureBegan = false;   // began or may-begin
        bool momentumEnded = false;
    };

    // A header element or a row element of the accessibility tree.
    struct AccessibilityItemKind {
        enum class Kind { header, row } kind = Kind::header;
        ResultColumn column = ResultColumn::filename;
        qint64 row = 0;
        static AccessibilityItemKind forHeader(ResultColumn c) { return {Kind::header, c, 0}; }
        static AccessibilityItemKind forRow(qint64 r) { return {Kind::row, ResultColumn::filename, r}; }
        friend bool operator==(const AccessibilityItemKind& a, const AccessibilityItemKind& b) {
            return a.kind == b.kind && (a.kind == Kind::header ? a.column == b.column : a.row == b.row);
        }
        friend bool operator<(const AccessibilityItemKind& a, const AccessibilityItemKind& b) {
            if (a.kind != b.kind) return a.kind < b.kind;
            return a.kind == Kind::header ? a.column.value() < b.column.value() : a.row < b.row;
        }
    };

    struct RememberedSelection {
        std::set<qint64> ids;
        std::optional<qint64> primary;
    };

    explicit ResultsListState(ResultsSource& source);

    ResultsSource& source() const { return source_; }

    // Size of the view and the side of the vertical scrollbar.
    void setSize(double width, double height);
    double width() const { return width_; }
    double height() const { return height_; }
    void setScrollbarOnLeft(bool left) { scrollbarOnLeft_ = left; }
    bool scrollbarOnLeft() const { return scrollbarOnLeft_; }

    // Columns and widths.
    std::vector<ResultColumn> columns;
    std::map<int, double> columnWidths;  // by ResultColumn::Case
    static double defaultWidth(ResultColumn column);
    // The column's own width: stored, else the default.
    double storedWidth(ResultColumn column) const;
    // A column sized by the user keeps its width; the others share the width the view leaves empty.
    bool isSizedByUser(ResultColumn column) const;
    // The width a column is shown at: the visible columns fill the view (ColumnFill), a hidden one has
    // its own width.
    double widthFor(ResultColumn column) const;
    std::vector<double> shownWidths() const;  // of the visible columns, in order
    double totalColumnWidth() const;
    void installDefaultWidths();
    // The preference value: a map from raw value to width. Entries under 50 and unknown keys are
    // dropped; a map holding any value that is not a number is ignored as a whole.
    static std::map<int, double> widthsFromPreference(const std::optional<QVariant>& value);
    QVariantMap widthsForPreference() const;
    double columnLeft(ResultColumn column) const;  // all visible columns when it is not visible
    std::optional<ResultColumn> resizeBoundary(QPointF point) const;
    std::optional<ResultColumn> column(QPointF point) const;
    std::optional<int> columnIndex(ResultColumn column) const;

    // Geometry.
    QRectF contentViewportRect() const;
    QRectF verticalScrollbarRect() const;
    QRectF horizontalScrollbarRect() const;
    QRectF verticalThumbRect() const;
    QRectF horizontalThumbRect() const;
    double rowAreaHeight() const;  // max(0, H - 54)
    double contentHeight() const;
    void clampOffsets();
    // Rows [first, end) that a pass visits: the visible rows plus one.
    std::pair<qint64, qint64> visibleRows() const;
    HitZone hitTest(QPointF point) const;
    QRectF rowRect(qint64 row) const;
    // Where a menu for a row opens without a pointer: under the row, where its first cell's text starts.
    QPointF rowMenuPoint(qint64 row) const;

    // Cell text.
    static QString value(ResultColumn column, const AudioRecord& record);
    // The text a cell shows: its value, with file names and paths laid out left to right whatever
    // their script.
    static QString displayValue(ResultColumn column, const AudioRecord& record);
    static QString durationText(const std::optional<double>& seconds);
    static QStringList channelLabels(const QStringList& names, qint64 channels);

    // Offsets.
    double verticalOffset = 0;
    double horizontalOffset = 0;

    // Selection.
    qint64 selectedRow = -1;
    std::set<qint64> selectedRows;
    std::optional<qint64> selectionAnchor;
    std::optional<RememberedSelection> selectionToRestore;
    std::optional<AudioRecord> selectedRecord();
    std::vector<AudioRecord> selectedRecords();
    bool clearSelection();  // whether anything changed
    void captureSelectionForSoftReload();
    // The reset part of a reload; answers whether the file marks must be invalidated first.
    bool reloadContentNeedsInvalidation() const;
    void reloadContent();
    // The record to audition when rows arrive, or nothing.
    std::optional<AudioRecord> recordToAuditionAfterLoad(const std::vector<qint64>& rows, bool pressInProgress);
    void preloadVisibleRows();
    std::vector<AudioRecord> neighbors() const;

    // Input rules. Each answers what changed; the view redraws and calls back.
    // A press on a row with the modifiers held; answers the row range to preload for a shift range.
    std::optional<std::pair<qint64, qint64>> clickRow(qint64 row, bool shift, bool command,
                                                      std::optional<qint64>& pendingPlainClickRow);
    // The sort toggle of a header double click or an accessibility press; answers the new direction.
    bool toggleSort(ResultColumn column);
    // Moves the dragged column into the target's place; false when nothing moved.
    bool moveColumn(ResultColumn dragged, ResultColumn target);
    void resizeColumn(ResultColumn column, double startWidth, double startX, double x);
    void scrollVerticalBar(double y);
    void scrollHorizontalBar(double x);
    std::pair<double, double> wheelDeltas(const WheelStep& step);
    // Applies an axis-locked step; answers whether it moved vertically (rapid navigation).
    bool applyWheel(const WheelStep& step, double sensitivity);
    static double sensitivity(const std::optional<QVariant>& stored);
    // Moves the primary row by `delta` rows; false when the model has no rows (nothing changed).
    bool navigate(int delta, bool extendingSelection);
    // Moves the primary row to the row `move` lands on (moveTarget), selecting it alone, or every row
    // from the anchor to it when extending; then brings it into view. False when there are no rows.
    bool moveSelection(Move move, bool extendingSelection);
    // Where a move lands, within the rows: the first or the last row; one row or a page (the whole
    // rows the row area shows, one at least) from the primary row. With no primary row a relative move
    // selects the first row in view, so whatever was scrolled to is where the keys go on.
    qint64 moveTarget(Move move) const;
    qint64 pageRows() const;
    // The first row whose top is in view (the last row when the view is past it).
    qint64 firstRowInView() const;
    void revealSelectedRow();
    WheelAxis wheelAxis = WheelAxis::undecided;
    double pendingHorizontalWheelDelta = 0;

    // Sorting indicator, library presence, listened paths, the favourite key's display text.
    std::optional<ResultColumn> sortedColumn;
    bool sortedAscending = true;
    bool hasLibraries = false;
    QSet<QString> listenedPaths;
    QString favoriteKeyDisplay = QStringLiteral("F");

    // Drawing rules.
    bool isRapidNavigation = false;
    bool isWindowLiveResizing = false;
    std::pair<QString, QString> emptyState() const;
    // Fraction of the cell's text width a loading bar covers.
    double placeholderFraction(qint64 row, ResultColumn column) const;
    static double placeholderBarWidth(double fraction, double rectWidth);
    static bool isDataColumn(ResultColumn column);

    // Accessibility.
    std::vector<AccessibilityItemKind> accessibilityKinds() const;  // headers, then visible rows
    QString accessibilityLabel(const AccessibilityItemKind& kind) const;
    QRectF accessibilityFrame(const AccessibilityItemKind& kind) const;  // view coordinates

private:
    bool selectRow(qint64 target, bool extendingSelection);

    ResultsSource& source_;
    double width_ = 0;
    double height_ = 0;
    bool scrollbarOnLeft_ = false;
};

}  // namespace lumeret
