/*
 * Paints a scrolling table of audio records and turns mouse, wheel, keyboard and screen reader
 * input into selection, sorting, column layout, file drags and auditions. Geometry, offsets and
 * selection live in state_; the view copies the viewport's size into it before asking for
 * positions, then repaints and reports through its on... callbacks. A left press records one
 * pending gesture, moves act on it, and the release ends it and may audition. Fast vertical
 * scrolling and live resizing put off loading rows until a timer settles, and painting meanwhile
 * uses the records already cached. Accessibility elements are cached by header or row number and
 * dropped on reload.
 */
#include "mainwindow/results/ResultsListView.h"

#include "catalogue/search/ScrollPreferences.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "mainwindow/results/ResultsAccessibility.h"
#include "platform/Preferences.h"
#include "platform/ui/Beep.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/KeyboardMenu.h"
#include "platform/ui/TextElision.h"
#include "platform/ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

namespace lumeret {

namespace {

constexpr double H0 = ResultsListState::headerHeight;
constexpr double RH = ResultsListState::rowHeight;
constexpr double G = ResultsListState::scrollbarGutter;

// Scales the colour's own alpha instead of replacing it: a token with alpha 0.5 and an opacity of
// 0.5 comes out at 0.25.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

}  // namespace

// source_ is bound to the object ownSource_ holds, and state_ to source_. Members are initialised
// in declaration order, so these three must stay declared in this order.
ResultsListView::ResultsListView(ContinuousResultsModel& model, Preferences& preferences, QWidget* parent)
    : QAbstractScrollArea(parent),
      ownSource_(std::make_unique<ModelResultsSource>(model)),
      source_(*ownSource_),
      preferences_(preferences),
      state_(source_),
      files_(std::make_unique<FileAvailability>()) {
    construct();
}

// Here ownSource_ stays empty: the caller owns the source and must keep it alive as long as the
// view. A null `files` falls back to a default FileAvailability.
ResultsListView::ResultsListView(ResultsSource& source, Preferences& preferences, QWidget* parent,
                                 std::unique_ptr<FileAvailability> files)
    : QAbstractScrollArea(parent),
      source_(source),
      preferences_(preferences),
      state_(source_),
      files_(files ? std::move(files) : std::make_unique<FileAvailability>()) {
    construct();
}

void ResultsListView::construct() {
    installResultsAccessibility();
    setFrameShape(QFrame::NoFrame);
    // The state computes the scrollbars and drawScrollbars() paints them inside the viewport. Qt's
    // own bars would take space away from the viewport that the geometry counts as its own.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    new KeyboardMenuFilter(this, [this] { openSelectedRowMenu(); });
    // Without tracking, moves arrive only while a button is held, and the resize cursor over the
    // header edges would not appear.
    viewport()->setMouseTracking(true);
    // Qt no longer clears the background before a paint, so paintEvent() must cover the whole
    // viewport itself, which its first fill does.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Search results"));

    state_.columnWidths = ResultsListState::widthsFromPreference(preferences_.object(ResultsListState::widthsKey));
    state_.setScrollbarOnLeft(ScrollPreferences::side(preferences_) == ScrollPreferences::Side::left);
    // The observer holds a QPointer, which turns null when the view is destroyed, so a late
    // notification does nothing.
    QPointer<ResultsListView> self(this);
    sideObserver_ = NotificationCenter::defaultCenter().addObserver(
        ScrollPreferences::didChangeSide, [self](const NotificationCenter::Notification&) {
            if (!self) return;
            self->state_.setScrollbarOnLeft(ScrollPreferences::side(self->preferences_) ==
                                            ScrollPreferences::Side::left);
            // Switching sides moves the content area, so size and offsets are brought up to date
            // before the repaint.
            self->clampOffsets();
            self->viewport()->update();
        });
    files_->onMissingFound = [this] { viewport()->update(); };

    // Each start() begins the wait again, so the timeout comes once scrolling has paused for
    // scrollSettleMs, not once per scroll step.
    scrollSettle_.setSingleShot(true);
    scrollSettle_.setInterval(scrollSettleMs);
    connect(&scrollSettle_, &QTimer::timeout, this, &ResultsListView::finishRapidNavigation);
    resizeSettle_.setSingleShot(true);
    resizeSettle_.setInterval(resizeSettleMs);
    // Does what resizeEvent() leaves out while isWindowLiveResizing is set. The flag is cleared
    // first, then the rows for the final size are requested once.
    connect(&resizeSettle_, &QTimer::timeout, this, [this] {
        state_.isWindowLiveResizing = false;
        clampOffsets();
        viewport()->update();
        state_.preloadVisibleRows();
    });
    connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, this,
            [this] { viewport()->update(); });
}

// A missing file overrides the column's font, so the whole row reads as offline; after that the
// file name comes before the data column test.
QFont ResultsListView::font(ResultColumn column, bool missing) {
    if (missing) {
        return Theme::offlineFont();
    }
    if (column == ResultColumn::filename) {
        return Theme::fileNameFont();
    }
    return ResultsListState::isDataColumn(column) ? Theme::dataFont() : Theme::rowFont();
}

// The accessibility elements were built with a pointer to this view and are registered with Qt, so
// they must be deleted before the view is gone.
ResultsListView::~ResultsListView() {
    scrollSettle_.stop();
    resizeSettle_.stop();
    NotificationCenter::defaultCenter().removeObserver(sideObserver_);
    emptyAccessibilityCache();
}

// Settings from the main window.

void ResultsListView::setColumns(const std::vector<ResultColumn>& columns) {
    state_.columns = columns;
    state_.installDefaultWidths();
    // Another set of columns has another total width, so the horizontal offset that was valid
    // before may now lie past the end.
    clampOffsets();
    viewport()->update();
    reloadContent();
}

void ResultsListView::setSortIndicator(std::optional<ResultColumn> column, bool ascending) {
    state_.sortedColumn = column;
    state_.sortedAscending = ascending;
    viewport()->update();
}

void ResultsListView::setHasLibraries(bool hasLibraries) {
    state_.hasLibraries = hasLibraries;
    viewport()->update();
}

void ResultsListView::setListenedPaths(const QSet<QString>& paths) {
    state_.listenedPaths = paths;
    viewport()->update();
}

void ResultsListView::setFavoriteKeyDisplay(const QString& text) {
    state_.favoriteKeyDisplay = text;
    viewport()->update();
}

// Called on each move of a column resize, so the stored widths follow the drag and do not depend
// on the release.
void ResultsListView::persistColumnWidths() {
    preferences_.set(ResultsListState::widthsKey, state_.widthsForPreference());
}

// The state clamps against its own copy of the size, so that copy is refreshed first; a stale size
// would give the wrong limits.
void ResultsListView::clampOffsets() {
    setSizeFromViewport();
    state_.clampOffsets();
}

void ResultsListView::setSizeFromViewport() { state_.setSize(viewport()->width(), viewport()->height()); }

void ResultsListView::clearSelection() {
    if (state_.clearSelection()) {
        viewport()->update();
    }
}

// Reloads.

void ResultsListView::reloadContent() {
    // Asked before state_.reloadContent(), since the answer concerns the state as it was before
    // the reset.
    if (state_.reloadContentNeedsInvalidation()) {
        invalidateFileAvailability();
    }
    setSizeFromViewport();
    // Also read before the reset, while the remembered selection is still the one waiting from
    // before the reload. Previous results still on display do not count as a restore.
    const bool restoring = state_.selectionToRestore && !source_.isShowingPreviousResults();
    state_.reloadContent();
    // Elements are keyed by row number, and after a reload the same number can stand for another
    // record.
    emptyAccessibilityCache();
    viewport()->update();
    state_.preloadVisibleRows();
    // A selection kept across a reload goes to the player as the row now is (a relinked file, say).
    if (restoring && onSelect) {
        if (auto record = state_.selectedRecord()) onSelect(*record);
    }
}

// Called with the rows that have arrived. An empty list changes nothing, not even the painting.
void ResultsListView::reload(const std::vector<qint64>& rows) {
    if (rows.empty()) {
        return;
    }
    viewport()->update();
    // dragStartPoint_ doubles as the sign that a row press is in progress, so the state can hold
    // back an audition that the release or a drag is still to decide.
    if (auto record = state_.recordToAuditionAfterLoad(rows, dragStartPoint_.has_value())) {
        if (onSelect) onSelect(*record);
    }
}

bool ResultsListView::isMissing(const AudioRecord& record) { return files_->isMissing(record.path); }

void ResultsListView::invalidateFileAvailability() {
    files_->invalidate();
    viewport()->update();
}

void ResultsListView::notifyNeighbors() {
    if (state_.selectedRow < 0 || !onNeighbors) {
        return;
    }
    onNeighbors(state_.neighbors());
}

// Timers.

void ResultsListView::noteResizeEvent() {
    // Each call starts the settle time again; until it runs out, resizeEvent() requests no rows.
    state_.isWindowLiveResizing = true;
    resizeSettle_.start();
}

void ResultsListView::scheduleScrollSettle() { scrollSettle_.start(); }

// Reached from the settle timer and from letting go of the vertical scrollbar. Stopping the timer
// keeps it from running a second time after the release.
void ResultsListView::finishRapidNavigation() {
    scrollSettle_.stop();
    state_.isRapidNavigation = false;
    // repaint() draws immediately, so the view is up to date before the rows are requested;
    // update() would only queue the paint.
    viewport()->repaint();
    state_.preloadVisibleRows();
}

// Runs at once, with no delay of its own. mouseReleaseEvent() calls it after it has cleared the
// press.
void ResultsListView::scheduleAudition(const AudioRecord& record) {
    Diagnostics::store().record(QStringLiteral("audition_mouse_released"), QStringLiteral("selection"),
                                {{QStringLiteral("id"), QString::number(record.id)}});
    if (onSelect) onSelect(record);
    notifyNeighbors();
}

// Navigation.

bool ResultsListView::navigate(int delta, bool extendingSelection) {
    setSizeFromViewport();
    if (state_.navigate(delta, extendingSelection)) {
        selectionMovedByKeyboard();
    }
    // The answer is true even when there were no rows and nothing moved;
    // selectionMovedByKeyboard() runs only on a real move.
    return true;
}

bool ResultsListView::moveSelection(ResultsListState::Move move, bool extendingSelection) {
    setSizeFromViewport();
    if (state_.moveSelection(move, extendingSelection)) {
        selectionMovedByKeyboard();
    }
    return true;
}

// Keyboard stepping auditions at once, unlike a click.
void ResultsListView::selectionMovedByKeyboard() {
    viewport()->update();
    if (onSelectionChanged) onSelectionChanged();
    postSelectionChanged();
    // The primary row may not be loaded yet. Then nothing is auditioned here, and reload() can
    // still do so when its rows arrive.
    if (auto record = state_.selectedRecord()) {
        if (onSelect) onSelect(*record);
    }
    notifyNeighbors();
}

void ResultsListView::postSelectionChanged() {
    QAccessibleEvent event(this, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&event);
    if (!QAccessible::isActive()) {
        return;
    }
    // Each element whose selected state changed says so; the bridge drops the list-wide event.
    for (auto* items : {&accessibilityItems_, &retiredAccessibilityItems_}) {
        // Retired elements are checked too, because a screen reader may still hold one for a
        // selected row that has scrolled away.
        for (const auto& [kind, item] : *items) {
            if (kind.kind != AccessibilityItemKind::Kind::row) {
                continue;
            }
            const bool selected = isAccessibilitySelected(kind);
            // announcedSelection_ holds what was last reported for each element, so only
            // differences are sent. When the selection moves from row 4 to row 7, row 4 goes from
            // true to false and sends SelectionRemove, row 7 goes from false to true and sends
            // SelectionAdd, and the other rows stay silent.
            bool& announced = announcedSelection_[kind];
            if (announced != selected) {
                announced = selected;
                QAccessibleEvent change(item, selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
                QAccessible::updateAccessibility(&change);
            }
        }
    }
    // Posted after the selection changes, so the focus lands on a row whose selected state has
    // already been reported.
    postAccessibilityFocus();
}

void ResultsListView::postAccessibilityFocus() {
    if (!hasFocus() || !QAccessible::isActive()) {
        return;
    }
    // Asking for the focus child may create the element, also for a row out of view, so this is
    // done only with the keyboard focus here and accessibility active.
    if (QAccessibleInterface* current = accessibilityFocusChild()) {
        QAccessibleEvent focus(current, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

void ResultsListView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // After the list's own focus event: a screen reader then reads the current row.
    postAccessibilityFocus();
}

// Geometry and painting.

bool ResultsListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) {
        // Before the base class handles the event, so that code run during the resize already
        // finds the new size in the state.
        setSizeFromViewport();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ResultsListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    clampOffsets();
    viewport()->update();
    // During a live resize the request is left to the timer from noteResizeEvent(); otherwise each
    // intermediate size would ask for rows.
    if (!state_.isWindowLiveResizing) {
        state_.preloadVisibleRows();
    }
}

void ResultsListView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        viewport()->update();
    }
}

QColor ResultsListView::color(const ThemeColor& token) const { return Theme::resolvedColor(token, this); }

void ResultsListView::paintEvent(QPaintEvent*) {
    setSizeFromViewport();
    QPainter painter(viewport());
    const double W = state_.width();
    const double H = state_.height();
    const QRectF viewportRect = state_.contentViewportRect();
    // Covers the whole viewport, as the opaque paint attribute demands, and serves as the
    // background of the rows that get no stripe below.
    painter.fillRect(QRectF(0, 0, W, H), color(Theme::rowEven()));
    drawHeader(painter);
    // Height left for rows between the header and the bottom gutter: a view 400 high leaves 400 -
    // 30 - 24 = 346.
    const double vh = H - H0 - G;
    if (vh <= 0) {
        return;
    }
    const qint64 first = std::max<qint64>(0, static_cast<qint64>(state_.verticalOffset / RH));
    const double fraction = std::fmod(state_.verticalOffset, RH);
    // The extra row covers a partly scrolled top row. With an offset of 104 and a row area of 346,
    // first is 3 and fraction is 20, so row 3 starts at y = 10, under the header. Thirteen rows
    // would end at 374, short of the area's end at 376; the fourteenth, row 16, fills the last 2
    // pixels.
    const qint64 end = std::min<qint64>(first + static_cast<qint64>(std::ceil(vh / RH)) + 1, source_.count());
    if (first >= end) {
        drawEmptyMessage(painter);
        drawScrollbars(painter);
        return;
    }
    const QColor selection = color(Theme::selection());
    const QColor accent = color(Theme::accent());
    const QColor rowOdd = color(Theme::rowOdd());
    const QColor separator = withOpacity(color(Theme::line()), 0.5);
    const QColor text = color(Theme::text());
    const QColor secondary = color(Theme::secondary());
    const QColor listened = color(Theme::listened());
    const QColor offline = color(Theme::offline());
    const QColor onBlue = color(Theme::onBlue());
    const QColor onBlueMuted = color(Theme::onBlueMuted());

    // The fill of spare width is worked out once for the whole paint, not for every cell.
    const std::vector<double> widths = state_.shownWidths();
    for (qint64 i = first; i < end; ++i) {
        // Placed relative to `first` and not to row 0, so coordinates stay small however far the
        // list is scrolled. The top row can start above the header's edge, hence the intersections
        // with viewportRect.
        const double y = H0 - fraction + static_cast<double>(i - first) * RH;
        const QRectF rowRect = QRectF(viewportRect.left(), y, std::max(0.0, W - G), RH).intersected(viewportRect);
        const bool selected = state_.selectedRows.count(i) > 0;
        if (selected) {
            painter.fillRect(rowRect, selection);
            painter.fillRect(QRectF(viewportRect.left(), y, 3, RH).intersected(viewportRect), accent);
        } else if (i % 2 == 0) {
            // The index counts from zero, so index 0 is the first, odd row and takes the odd
            // stripe; index 1 keeps the even background filled at the start.
            painter.fillRect(rowRect, rowOdd);
        }
        // Painting never requests a window: rows not loaded yet show placeholders until the load
        // that settling scrolling or resizing asks for arrives.
        const std::optional<AudioRecord> record = source_.cachedRecord(i);
        // This is asked for each loaded row during painting. If a file is found missing later,
        // onMissingFound repaints and the row gets its offline look then.
        const bool missing = record && isMissing(*record);
        const bool isListened = record && state_.listenedPaths.contains(record->path);
        double x = viewportRect.left() - state_.horizontalOffset;
        for (size_t k = 0; k < state_.columns.size(); ++k) {
            const ResultColumn c = state_.columns[k];
            const double w = widths[k];
            // Columns scrolled out to either side are skipped, but x must still advance, or the
            // columns after them would be drawn too far left.
            if (x >= viewportRect.right() || x + w <= viewportRect.left()) {
                x += w;
                continue;
            }
            // save() and restore() around each cell undo its clip and the antialiasing that the
            // star and the loading bar switch on; otherwise they would carry over into the
            // separators and the next cells.
            painter.save();
            painter.setClipRect(QRectF(x, y, w, RH).intersected(viewportRect));
            if (!record) {
                drawLoadingPlaceholder(painter, QRectF(x + 8, y + 5, w - 16, 20), i, c);
            } else {
                const bool isName = c == ResultColumn::filename;
                const QFont font = ResultsListView::font(c, missing);
                QColor colour;
                // Selection decides first, since the text must stay readable on its fill; then
                // missing, then listened. A missing row that is selected therefore keeps the
                // selected colours and shows its state by the font alone.
                if (missing) {
                    colour = selected ? (isName ? onBlue : onBlueMuted) : offline;
                } else {
                    if (selected) {
                        colour = isName ? onBlue : onBlueMuted;
                    } else if (isListened) {
                        colour = isName ? secondary : listened;
                    } else {
                        colour = isName ? text : secondary;
                    }
                }
                QRectF textRect(x + 8, y + 5, w - 16, 20);
                if (isName && record->isFavorite) {
                    // The star takes x + 8 to x + 18 and the name starts at x + 29, which leaves a
                    // gap of 11 between them.
                    drawStar(painter, QRectF(x + 8, y + 9, 10, 10));
                    textRect = QRectF(x + 29, y + 5, w - 30, 20);
                }
                painter.setFont(font);
                painter.setPen(colour);
                // A name is cut in the middle, keeping its end: takes differ in their last characters.
                drawCellText(painter, textRect, ResultsListState::displayValue(c, *record),
                             isName ? Qt::ElideMiddle : Qt::ElideRight);
            }
            painter.restore();
            x += w;
        }
        // The line takes the last pixel of the 28-pixel row. It is drawn after the cells and on
        // selected rows as well.
        painter.fillRect(QRectF(viewportRect.left(), y + 27, std::max(0.0, W - G), 1).intersected(viewportRect),
                         separator);
        if (i == state_.selectedRow && FocusRing::isShown(this)) {
            // Right of the selection's accent stripe, which it would hide.
            FocusRing::paintCurrentRow(painter, rowRect.adjusted(3, 0, 0, 0), selected, this);
        }
    }
    drawScrollbars(painter);
}

void ResultsListView::drawCellText(QPainter& painter, const QRectF& rect, const QString& text,
                                   Qt::TextElideMode mode) const {
    // Each text in its own direction, at the cell's left edge like every other cell; the ellipsis of
    // a cut text stands where the text goes on, at the left of right-to-left words.
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    // In Qt a plain AlignLeft means the leading edge and would move right-to-left text to the
    // right; AlignAbsolute keeps it at the left.
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    // The text is measured with the painter's current font, so the caller must set the font before
    // calling.
    painter.drawText(rect, elidedToFit(text, painter.font(), mode, rect.width()), option);
}

void ResultsListView::drawHeader(QPainter& painter) const {
    const double W = state_.width();
    const QRectF viewportRect = state_.contentViewportRect();
    painter.fillRect(QRectF(0, 0, W, H0), color(Theme::header()));
    painter.save();
    // Titles scrolled sideways must not run into the scrollbar's gutter, whichever side it is on.
    painter.setClipRect(QRectF(viewportRect.left(), 0, std::max(0.0, W - G), H0));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QFont& font = Theme::headerFont();
    painter.setFont(font);
    const QColor line = color(Theme::line());
    // The same start and the same widths as in paintEvent(), so titles stay above their cells
    // while scrolling sideways.
    double x = viewportRect.left() - state_.horizontalOffset;
    const std::vector<double> widths = state_.shownWidths();
    for (size_t k = 0; k < state_.columns.size(); ++k) {
        const ResultColumn c = state_.columns[k];
        const double w = widths[k];
        const bool sorted = state_.sortedColumn == c;
        QString title = c.title();
        if (sorted) {
            title += state_.sortedAscending ? QStringLiteral(" \u25B2") : QStringLiteral(" \u25BC");
        }
        painter.setPen(color(sorted ? Theme::text() : Theme::secondary()));
        const QRectF rect(x + 8, 7, w - 16, 18);
        painter.drawText(rect, QFontMetricsF(font).elidedText(title, Qt::ElideRight, rect.width()), option);
        painter.fillRect(QRectF(x + w - 1, 5, 1, 20), line);
        x += w;
    }
    painter.fillRect(QRectF(viewportRect.left(), 29, std::max(0.0, W - G), 1), line);
    painter.restore();
}

void ResultsListView::drawEmptyMessage(QPainter& painter) const {
    const auto [title, detail] = state_.emptyState();
    const QRectF area = state_.contentViewportRect().adjusted(14, 14, -14, -14);
    const QFont& rowFont = Theme::rowFont();
    // pixelSize() is -1 for a font set in points, so the point size stands in for it. A reference
    // of 13 gives 19.5, which lround() takes up to 20.
    const double reference = rowFont.pixelSize() > 0 ? rowFont.pixelSize() : rowFont.pointSizeF();
    const int size = static_cast<int>(std::lround(reference * 1.5));
    QFont titleFont = Theme::brandFont(Theme::brandFamily, size, QFont::Normal).value_or(Theme::systemFont(size, QFont::Normal));
    painter.setPen(color(Theme::secondary()));
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    painter.setFont(titleFont);
    painter.drawText(QRectF(area.left(), area.top(), area.width(), 31), title, wrap);
    painter.setFont(rowFont);
    painter.drawText(QRectF(area.left(), area.top() + 34, area.width(), 42), detail, wrap);
}

// The bar's length comes from the row and the column through placeholderFraction(). The bar is 6
// high and centred in the rectangle, and stronger on a selected row, where the faint one would be
// lost on the fill.
void ResultsListView::drawLoadingPlaceholder(QPainter& painter, const QRectF& r, qint64 row, ResultColumn column) const {
    const double width = ResultsListState::placeholderBarWidth(state_.placeholderFraction(row, column), r.width());
    const bool selected = state_.selectedRows.count(row) > 0;
    QPainterPath path;
    path.addRoundedRect(QRectF(r.left(), r.center().y() - 3, width, 6), 3, 3);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, withOpacity(color(Theme::secondary()), selected ? 0.3 : 0.13));
}

void ResultsListView::drawScrollbars(QPainter& painter) const {
    const double W = state_.width();
    const double H = state_.height();
    const QRectF viewportRect = state_.contentViewportRect();
    const QRectF vertical = state_.verticalScrollbarRect();
    const QColor header = color(Theme::header());
    painter.fillRect(vertical, header);
    painter.fillRect(QRectF(viewportRect.left(), H - G, std::max(0.0, W - G), G), header);
    // The corner where the two gutters meet belongs to neither bar and is filled on its own.
    painter.fillRect(QRectF(vertical.left(), H - G, G, G), header);
    const QColor line = color(Theme::line());
    // The border stands on the side that faces the rows: just left of the content with the bar on
    // the left, at the content's right edge otherwise.
    const double borderX = state_.scrollbarOnLeft() ? viewportRect.left() - 1 : viewportRect.right();
    painter.fillRect(QRectF(borderX, H0, 1, std::max(0.0, H - H0 - G)), line);
    painter.fillRect(QRectF(viewportRect.left(), H - G, std::max(0.0, W - G), 1), line);
    // The hint is not restored here. paintEvent() calls this last, so nothing drawn afterwards is
    // affected.
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor thumb = withOpacity(color(Theme::secondary()), 0.62);
    // A thumb appears only when there is something to scroll; the gutter itself is painted either
    // way, so the layout does not jump.
    if (state_.contentHeight() > std::max(0.0, H - H0 - G)) {
        QPainterPath path;
        path.addRoundedRect(state_.verticalThumbRect(), 4, 4);
        painter.fillPath(path, thumb);
    }
    if (state_.totalColumnWidth() > std::max(0.0, W - G)) {
        QPainterPath path;
        path.addRoundedRect(state_.horizontalThumbRect(), 4, 4);
        painter.fillPath(path, thumb);
    }
}

void ResultsListView::drawStar(QPainter& painter, const QRectF& r) const {
    const QPointF centre = r.center();
    const double outer = r.width() / 2;
    QPainterPath path;
    // Ten corners 36 degrees apart, alternating between the outer and the inner radius. For the
    // 10-wide rectangle of a row the radii are 5 and 2.1.
    for (int k = 0; k < 10; ++k) {
        const double angle = (90.0 + 36.0 * k) * M_PI / 180.0;
        const double radius = k % 2 == 0 ? outer : 0.42 * outer;
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (k == 0) path.moveTo(point); else path.lineTo(point);
    }
    path.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, color(Theme::accent()));
}

// Mouse.

void ResultsListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    press(event->position(), event->modifiers(), 1);
}

void ResultsListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Qt sends a double click in place of the second press, so it must run the same code, or the
    // second click would set up no gesture.
    press(event->position(), event->modifiers(), 2);
}

void ResultsListView::press(QPointF p, Qt::KeyboardModifiers modifiers, int clickCount) {
    // What an earlier press left waiting must not be auditioned by this one's release.
    pendingAuditionRecord_.reset();
    setFocus(Qt::MouseFocusReason);
    setSizeFromViewport();
    const auto zone = state_.hitTest(p);
    switch (zone.kind) {
    case ResultsListState::HitZone::Kind::verticalScrollbar:
        // A settle timer still running from the wheel would otherwise end rapid navigation while
        // the thumb is held.
        scrollSettle_.stop();
        state_.isRapidNavigation = true;
        scrollbarDragAxis_ = ResultsListState::ScrollbarAxis::vertical;
        state_.scrollVerticalBar(p.y());
        viewport()->update();
        return;
    case ResultsListState::HitZone::Kind::horizontalScrollbar:
        scrollbarDragAxis_ = ResultsListState::ScrollbarAxis::horizontal;
        state_.scrollHorizontalBar(p.x());
        viewport()->update();
        return;
    case ResultsListState::HitZone::Kind::header:
        // The edge is tested before the title, so a double click on it starts a resize and does
        // not sort.
        if (auto column = state_.resizeBoundary(p)) {
            resizeColumn_ = column;
            resizeStartX_ = p.x();
            // The width as shown, not as stored: a column stretched to fill the view would jump to
            // its stored width at the first move.
            resizeStartWidth_ = state_.widthFor(*column);
        } else if (clickCount == 2 && state_.column(p)) {
            const ResultColumn c = *state_.column(p);
            const bool ascending = state_.toggleSort(c);
            if (onSort) onSort(c, ascending);
            viewport()->update();
        } else {
            // Only the candidate is noted; the column starts moving once the pointer is more than
            // 8 pixels away.
            draggedColumn_ = state_.column(p);
            dragStartX_ = p.x();
        }
        return;
    case ResultsListState::HitZone::Kind::row: {
        const qint64 r = zone.row;
        // When this leaves a row in pendingPlainClickRow_, the release selects that row alone,
        // while a file drag clears it first and so takes the whole selection along.
        const auto range = state_.clickRow(r, modifiers & Qt::ShiftModifier, modifiers & Qt::ControlModifier,
                                           pendingPlainClickRow_);
        if (range) {
            source_.preload(range->first, range->second);
        }
        viewport()->update();
        if (onSelectionChanged) onSelectionChanged();
        postSelectionChanged();
        if (auto record = source_.record(r)) {
            dragStartPoint_ = p;
            dragRecord_ = std::move(record);
            // Kept for the release and dropped if a drag begins. It is the state's selected
            // record, which need not be the pressed row's.
            pendingAuditionRecord_ = state_.selectedRecord();
        } else {
            // The row is not loaded: neither a drag nor an audition can follow this press. With no
            // press point set, reload() may audition the row when it arrives.
            dragStartPoint_.reset();
            dragRecord_.reset();
        }
        return;
    }
    case ResultsListState::HitZone::Kind::none: return;
    }
}

void ResultsListView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    if (!(event->buttons() & Qt::LeftButton)) {
        // With no button held, the move only chooses the cursor. The bounds keep the resize cursor
        // inside the header and off the gutter.
        const bool edge = p.y() < H0 && p.x() >= state_.contentViewportRect().left() &&
                          p.x() < state_.contentViewportRect().right() && state_.resizeBoundary(p);
        viewport()->setCursor(edge ? Qt::SplitHCursor : Qt::ArrowCursor);
        return;
    }
    if (scrollbarDragAxis_ == ResultsListState::ScrollbarAxis::horizontal) {
        state_.scrollHorizontalBar(p.x());
        viewport()->update();
    } else if (scrollbarDragAxis_ == ResultsListState::ScrollbarAxis::vertical) {
        // Set again on each move: if the pointer rests long enough, the settle timer ends rapid
        // navigation although the button is still down.
        state_.isRapidNavigation = true;
        state_.scrollVerticalBar(p.y());
        viewport()->update();
        scheduleScrollSettle();
    } else if (resizeColumn_) {
        // Worked out from the width and position at the press, not from the previous move, so
        // rounding and limits do not add up along the way.
        state_.resizeColumn(*resizeColumn_, resizeStartWidth_, resizeStartX_, p.x());
        persistColumnWidths();
        viewport()->update();
    } else if (dragStartPoint_ && dragRecord_ && QLineF(*dragStartPoint_, p).length() > 4) {
        // The distance is measured in a straight line and must exceed 4: a move of (3, 3) is about
        // 4.24 and starts the drag, one of (4, 0) does not.
        startFileDrag(p);
    } else if (draggedColumn_ && std::abs(p.x() - dragStartX_) > 8) {
        // Columns change places during the drag, not at the release. draggedColumn_ names the
        // column and not its position, so it stays right after each move.
        const auto target = state_.column(p);
        if (target && state_.moveColumn(*draggedColumn_, *target)) {
            viewport()->update();
            if (onColumnsReordered) onColumnsReordered(state_.columns);
        }
    }
}

// Gives up a drag that cannot start. With the press point gone, further moves do not try again and
// the release auditions nothing.
void ResultsListView::forgetPress() {
    dragStartPoint_.reset();
    dragRecord_.reset();
    Beep::play();
}

// All or nothing: one record whose file is not on disk makes the result null, so a drag never
// carries part of the selection. The disk is asked directly here, not FileAvailability.
std::unique_ptr<QMimeData> ResultsListView::prepareDragData(const std::vector<AudioRecord>& records) {
    if (records.empty()) {
        return nullptr;
    }
    QList<QUrl> urls;
    for (const AudioRecord& record : records) {
        if (!QFileInfo(record.path).isFile()) {
            return nullptr;
        }
        urls.append(QUrl::fromLocalFile(record.path));
    }
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

void ResultsListView::startFileDrag(QPointF p) {
    pendingAuditionRecord_.reset();
    if (state_.selectedRow < 0) {
        forgetPress();
        return;
    }
    // The primary row can lie outside the selected rows; then it alone becomes the selection that
    // is dragged.
    if (!state_.selectedRows.count(state_.selectedRow)) {
        state_.selectedRows = {state_.selectedRow};
    }
    std::vector<AudioRecord> records = state_.selectedRecords();
    // Fewer records than rows means that some are not loaded. The set is ordered, so its ends give
    // the range: rows 3 and 900 ask for 3 up to, but not including, 901. This press is over, and
    // the user drags again once the rows are there.
    if (records.size() < state_.selectedRows.size()) {
        source_.preload(*state_.selectedRows.begin(), *state_.selectedRows.rbegin() + 1);
        forgetPress();
        return;
    }
    std::unique_ptr<QMimeData> data = prepareDragData(records);
    if (!data) {
        forgetPress();
        return;
    }
    // Cleared before exec(), which returns only when the drag is over. The pending plain click
    // goes too, or a later release would cut the selection down to one row.
    dragStartPoint_.reset();
    dragRecord_.reset();
    pendingPlainClickRow_.reset();
    dragSessionRecords_ = records;

    // A fanned stack of file icons, at most nine steps.
    const int steps = std::min<int>(static_cast<int>(records.size()) - 1, 8);
    QPixmap image(48 + 3 * steps, 48 + 3 * steps);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the drag.
        QPainter painter(&image);
        QFileIconProvider icons;
        // Drawn from back to front, so the first record ends up on top at the lower left. With
        // three files the icons go to (6, 0), (3, 3) and (0, 6), and the hot spot (24, 30) is the
        // middle of the front one.
        for (int i = steps; i >= 0; --i) {
            const QIcon icon = icons.icon(QFileInfo(records[static_cast<size_t>(i)].path));
            painter.drawPixmap(3 * i, 3 * (steps - i), icon.pixmap(48, 48));
        }
    }
    // QDrag must live on the heap, as Qt deletes it after the drag; it also takes over the mime
    // data released to it.
    auto* drag = new QDrag(this);
    drag->setMimeData(data.release());
    drag->setPixmap(image);
    drag->setHotSpot(QPoint(24, 24 + 3 * steps));
    const Qt::DropAction action = drag->exec(Qt::CopyAction, Qt::CopyAction);
    std::vector<AudioRecord> finished;
    // The swap empties the member before the callback runs, so a drag started from there finds no
    // leftover records.
    finished.swap(dragSessionRecords_);
    if ((action & Qt::CopyAction) && !finished.empty() && onDragCompleted) {
        onDragCompleted(finished);
    }
    (void)p;
}

void ResultsListView::mouseReleaseEvent(QMouseEvent* event) {
    // Read before the reset, since the end of a vertical scrollbar drag is handled further down.
    const auto axis = scrollbarDragAxis_;
    scrollbarDragAxis_.reset();
    if (pendingPlainClickRow_) {
        const qint64 r = *pendingPlainClickRow_;
        state_.selectedRows = {r};
        state_.selectedRow = r;
        state_.selectionAnchor = r;
        viewport()->update();
        if (onSelectionChanged) onSelectionChanged();
    }
    pendingPlainClickRow_.reset();
    // Without a press point, as after a drag or a press on an unloaded row, nothing is auditioned.
    // It is copied here because the lines below clear both members.
    const std::optional<AudioRecord> audition = dragStartPoint_ ? pendingAuditionRecord_ : std::nullopt;
    resizeColumn_.reset();
    draggedColumn_.reset();
    dragStartPoint_.reset();
    dragRecord_.reset();
    pendingAuditionRecord_.reset();
    if (axis == ResultsListState::ScrollbarAxis::vertical) {
        finishRapidNavigation();
    }
    if (audition) {
        // Comes after the press has been cleared, so the callbacks it runs do not find a gesture
        // still in progress.
        scheduleAudition(*audition);
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ResultsListView::wheelEvent(QWheelEvent* event) {
    ResultsListState::WheelStep step;
    const QPoint pixels = event->pixelDelta();
    step.precise = !pixels.isNull();
    // Qt's positive x scrolls towards the left edge; the axis lock takes the design's sign.
    if (step.precise) {
        step.dx = -pixels.x();
        step.dy = pixels.y();
    } else {
        // Qt reports 120 for one notch of a common wheel, so a notch becomes 1 and finer wheels
        // give fractions.
        step.dx = -event->angleDelta().x() / 120.0;
        step.dy = event->angleDelta().y() / 120.0;
    }
    const Qt::ScrollPhase phase = event->phase();
    step.gesture = phase != Qt::NoScrollPhase;
    step.gestureBegan = phase == Qt::ScrollBegin;
    step.momentumEnded = phase == Qt::ScrollEnd;
    setSizeFromViewport();
    // The axis lock may hold back or drop a part of the step, so the code below goes by its answer
    // and not by the raw deltas.
    const auto [v, h] = state_.wheelDeltas(step);
    const bool vertical = std::abs(v) > 0.001;
    if (vertical) {
        scrollSettle_.stop();
        state_.isRapidNavigation = true;
    }
    // Read at each event, so a changed setting applies from the next wheel step.
    const double sensitivity = ResultsListState::sensitivity(preferences_.object(sensitivityKey));
    // Line-based deltas count rows, precise ones pixels. A delta of 1 at sensitivity 1.8 moves 1 *
    // 28 * 1.8 = 50.4 pixels with a wheel and 1.8 with a trackpad.
    const double unit = step.precise ? 1 : RH;
    state_.verticalOffset -= v * unit * sensitivity;
    state_.horizontalOffset += h * unit * sensitivity;
    state_.clampOffsets();
    viewport()->update();
    if (vertical) {
        scheduleScrollSettle();
    } else {
        // A step without vertical movement starts no settle timer, so the visible rows are
        // requested right here.
        state_.preloadVisibleRows();
    }
    event->accept();
}

void ResultsListView::keyPressEvent(QKeyEvent* event) {
    // A key that maps to a move is used up here even when the list is empty and nothing moves.
    if (const auto move = keyMove(*event)) {
        moveSelection(move->first, move->second);
        return;
    }
    // Everything else goes up to the window and its menus.
    QWidget::keyPressEvent(event);
}

// The moves of Qt's item views on this desktop: the arrows by a row and the Page keys by a page, with
// Shift extending from the anchor; Home and End, with or without Ctrl, to the first and the last rows.
std::optional<std::pair<ResultsListState::Move, bool>> ResultsListView::keyMove(const QKeyEvent& event) {
    using Move = ResultsListState::Move;
    // Keys on the numeric pad carry KeypadModifier; without masking it, Home there would fail the
    // modifier tests below.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const Qt::KeyboardModifiers others = modifiers & ~Qt::ShiftModifier;
    switch (event.key()) {
    // The arrows are matched whatever other modifiers are held; the keys below are stricter.
    case Qt::Key_Up: return std::make_pair(Move::up, shift);
    case Qt::Key_Down: return std::make_pair(Move::down, shift);
    default: break;
    }
    if (others == Qt::NoModifier) {
        if (event.key() == Qt::Key_PageUp) return std::make_pair(Move::pageUp, shift);
        if (event.key() == Qt::Key_PageDown) return std::make_pair(Move::pageDown, shift);
    }
    // Ctrl+Shift+End leaves Ctrl in `others` and gives the last row, extending; Alt+Home matches
    // nothing and goes up to the window.
    if (others == Qt::NoModifier || others == Qt::ControlModifier) {
        if (event.key() == Qt::Key_Home) return std::make_pair(Move::first, shift);
        if (event.key() == Qt::Key_End) return std::make_pair(Move::last, shift);
    }
    return std::nullopt;
}

// A menu from the keyboard never gets here: the keyboard menu filter opens the selected row's.
void ResultsListView::contextMenuEvent(QContextMenuEvent* event) {
    const QPointF p = event->pos();
    const QRectF viewportRect = state_.contentViewportRect();
    if (p.y() >= 0 && p.y() < H0 && p.x() >= viewportRect.left() && p.x() < viewportRect.right()) {
        if (onHeaderContextClick) onHeaderContextClick();
        return;
    }
    // The menu is for the row under the pointer, and the selection is left as it is. A row that is
    // not loaded gets no menu.
    const auto zone = state_.hitTest(p);
    if (zone.kind != ResultsListState::HitZone::Kind::row || !onContextMenu) {
        return;
    }
    if (auto record = source_.record(zone.row)) {
        if (QMenu* menu = onContextMenu(*record)) {
            menu->exec(event->globalPos());
        }
    }
}

// From the keyboard (the Menu key, Shift+F10) there is no pointer to hit-test: the menu is the one of
// the selected row, the primary one of several, brought into view and opened at it. With no selection
// nothing opens; a row whose window has not arrived opens nothing either, as for a click.
void ResultsListView::openSelectedRowMenu() {
    setSizeFromViewport();
    const qint64 row = state_.selectedRow;
    if (row < 0 || row >= source_.count() || !onContextMenu) {
        return;
    }
    const std::optional<AudioRecord> record = source_.record(row);
    if (!record) {
        return;
    }
    // Must come before rowMenuPoint(), which depends on the offsets that revealing the row may
    // change.
    state_.revealSelectedRow();
    viewport()->update();
    if (QMenu* menu = onContextMenu(*record)) {
        menu->exec(viewport()->mapToGlobal(state_.rowMenuPoint(row).toPoint()));
    }
}

// Accessibility.

void ResultsListView::emptyAccessibilityCache() {
    for (auto* items : {&accessibilityItems_, &retiredAccessibilityItems_}) {
        for (auto& [kind, item] : *items) {
            // Deleting by id also removes Qt's registration. The maps hold plain pointers, so they
            // must be cleared along with it.
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(item));
        }
        items->clear();
    }
    announcedSelection_.clear();
}

// The same header or row keeps the same element for as long as it is cached, so a screen reader's
// reference stays valid. An element must be in only one of the two maps, since
// emptyAccessibilityCache() deletes what it finds in each.
ResultsAccessibilityItem* ResultsListView::accessibilityItem(const AccessibilityItemKind& kind) {
    if (const auto found = accessibilityItems_.find(kind); found != accessibilityItems_.end()) {
        return found->second;
    }
    ResultsAccessibilityItem* item = nullptr;
    if (const auto retired = retiredAccessibilityItems_.find(kind); retired != retiredAccessibilityItems_.end()) {
        item = retired->second;
        retiredAccessibilityItems_.erase(retired);
    } else {
        item = new ResultsAccessibilityItem(this, kind);
        QAccessible::registerAccessibleInterface(item);
        // A new element starts with its present state as already announced; otherwise creating one
        // for a selected row would count as a change.
        announcedSelection_[kind] = isAccessibilitySelected(kind);
    }
    accessibilityItems_.emplace(kind, item);
    return item;
}

std::vector<QAccessibleInterface*> ResultsListView::accessibilityChildren() {
    setSizeFromViewport();
    std::vector<QAccessibleInterface*> children;
    std::map<AccessibilityItemKind, ResultsAccessibilityItem*> kept;
    for (const AccessibilityItemKind& kind : state_.accessibilityKinds()) {
        ResultsAccessibilityItem* item = accessibilityItem(kind);
        // Taking out the elements still wanted leaves those that went out of view. With rows 0 to
        // 12 cached and 5 to 17 now visible, `kept` gets 5 to 17 and rows 0 to 4 are retired.
        accessibilityItems_.erase(kind);
        kept.emplace(kind, item);
        children.push_back(item);
    }
    // Elements that scrolled out of view leave the cache but keep answering for their row, up to a
    // bound: a long scroll through a million rows must not keep every element it passed.
    constexpr std::size_t retiredBound = 512;
    for (auto& [kind, item] : accessibilityItems_) {
        retiredAccessibilityItems_[kind] = item;
    }
    while (retiredAccessibilityItems_.size() > retiredBound) {
        // The map is ordered by key, so this takes headers first and then the lowest row number,
        // not the element retired longest ago.
        const auto oldest = retiredAccessibilityItems_.begin();
        announcedSelection_.erase(oldest->first);
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(oldest->second));
        retiredAccessibilityItems_.erase(oldest);
    }
    accessibilityItems_ = std::move(kept);
    return children;
}

QAccessibleInterface* ResultsListView::accessibilityFocusChild() {
    if (state_.selectedRow < 0 || state_.selectedRow >= source_.count()) {
        return nullptr;
    }
    return accessibilityItem(AccessibilityItemKind::forRow(state_.selectedRow));
}

bool ResultsListView::isAccessibilityFocused(const AccessibilityItemKind& kind) const {
    return kind.kind == AccessibilityItemKind::Kind::row && hasFocus() && kind.row == state_.selectedRow;
}

// Answers from the cached elements and creates none, so selected rows outside the cache are left
// out.
std::vector<QAccessibleInterface*> ResultsListView::accessibilitySelectedChildren() const {
    std::vector<QAccessibleInterface*> selected;
    for (qint64 row : state_.selectedRows) {
        const auto found = accessibilityItems_.find(AccessibilityItemKind::forRow(row));
        if (found != accessibilityItems_.end()) {
            selected.push_back(found->second);
        }
    }
    return selected;
}

QRect ResultsListView::accessibilityFrame(const AccessibilityItemKind& kind) const {
    // Without a native window there is no screen position yet, so the frame is empty.
    if (!window() || !window()->windowHandle()) {
        return {};
    }
    const QRectF local = state_.accessibilityFrame(kind);
    const QPoint topLeft = viewport()->mapToGlobal(local.topLeft().toPoint());
    return QRect(topLeft, local.size().toSize());
}

bool ResultsListView::isAccessibilitySelected(const AccessibilityItemKind& kind) const {
    return kind.kind == AccessibilityItemKind::Kind::row && state_.selectedRows.count(kind.row) > 0;
}

bool ResultsListView::accessibilityPress(const AccessibilityItemKind& kind) {
    if (kind.kind == AccessibilityItemKind::Kind::header) {
        const bool ascending = state_.toggleSort(kind.column);
        if (onSort) onSort(kind.column, ascending);
        viewport()->update();
        return true;
    }
    const qint64 i = kind.row;
    if (i < 0 || i >= source_.count()) {
        return false;
    }
    // An unloaded row refuses the press before anything has changed, so the old selection stays.
    const auto record = source_.record(i);
    if (!record) {
        return false;
    }
    setSizeFromViewport();
    // The three fields are set together, as for a plain click released on a row: primary row,
    // selection and anchor agree, and a later Shift move extends from here.
    state_.selectedRow = i;
    state_.selectedRows = {i};
    state_.selectionAnchor = i;
    state_.revealSelectedRow();
    viewport()->update();
    if (onSelectionChanged) onSelectionChanged();
    // There is no release to wait for, so the record is auditioned at once.
    if (onSelect) onSelect(*record);
    postSelectionChanged();
    return true;
}

}  // namespace lumeret
