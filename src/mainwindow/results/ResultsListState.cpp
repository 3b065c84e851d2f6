/*
 * Holds the results list's columns, scroll offsets and selection, and turns them into rectangles,
 * hit zones, cell texts and labels without drawing anything. Rows come from source_ by number, so
 * selection and geometry work in row indexes and records are fetched only where their content is
 * needed. Input methods change the selection or the offsets, and the geometry methods derive their
 * answers from these on each call. Changes to widths, size or row count can leave an offset out of
 * range, which clampOffsets puts right. Stored widths and shown widths differ: shownWidths
 * stretches the former to fill the view.
 */
#include "mainwindow/results/ResultsListState.h"

#include "mainwindow/results/ColumnFill.h"
#include "platform/text/PathDisplay.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace lumeret {

namespace {

const QString emDash = QString(QChar(0x2014));

double rangeRatio(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace

ResultsListState::ResultsListState(ResultsSource& source) : source_(source) {}

// The offsets are not touched here; clampOffsets fits them to the new size.
void ResultsListState::setSize(double width, double height) {
    width_ = std::max(0.0, width);
    height_ = std::max(0.0, height);
}

// Columns and widths.

double ResultsListState::defaultWidth(ResultColumn column) {
    // These numbers also decide whether a column counts as sized by the user. Changing one makes
    // widths already saved at the old default look like the user's choice.
    switch (column.value()) {
    case ResultColumn::filename: return 260;
    case ResultColumn::description: return 320;
    case ResultColumn::notes:
    case ResultColumn::keywords: return 260;
    case ResultColumn::designer:
    case ResultColumn::location:
    case ResultColumn::microphone: return 180;
    case ResultColumn::library: return 140;
    case ResultColumn::ucsCategory:
    case ResultColumn::ucsSubcategory: return 150;
    case ResultColumn::ucsCatID:
    case ResultColumn::ucsSubID: return 90;
    case ResultColumn::ucsFXName: return 260;
    case ResultColumn::ucsIntExt: return 90;
    case ResultColumn::duration: return 85;
    case ResultColumn::channels: return 100;
    case ResultColumn::channelNames: return 200;
    case ResultColumn::sampleRate:
    case ResultColumn::bitDepth:
    case ResultColumn::format:
    case ResultColumn::scene:
    case ResultColumn::take: return 100;
    case ResultColumn::path: return 420;
    case ResultColumn::useCount: return 70;
    }
    return 100;
}

// The width before any stretching; a column without an entry gets its default.
double ResultsListState::storedWidth(ResultColumn column) const {
    const auto found = columnWidths.find(column.value());
    return found != columnWidths.end() ? found->second : defaultWidth(column);
}

// Every visible column's width is stored (installDefaultWidths), so only a width that differs from the
// default tells, across launches too, that the user set it.
bool ResultsListState::isSizedByUser(ResultColumn column) const {
    // The comparison is exact, so a column dragged back to precisely its default grows with the
    // view again.
    return storedWidth(column) != defaultWidth(column);
}

// One width per entry of columns, in the same order. With filename 260 and description 320 in 1000
// points, 420 are spare: filename first takes 260, then the last 160 split as 71 and 89, giving
// 591 and 409.
std::vector<double> ResultsListState::shownWidths() const {
    std::vector<ColumnFill::Column> fill;
    std::optional<size_t> leading;
    for (ResultColumn c : columns) {
        if (c == ResultColumn::filename) {
            leading = fill.size();
        }
        fill.push_back({storedWidth(c), !isSizedByUser(c)});
    }
    return ColumnFill::widths(fill, leading, std::max(0.0, width_ - scrollbarGutter));
}

// A hidden column has no share in the stretching, so its stored width is the answer.
double ResultsListState::widthFor(ResultColumn column) const {
    if (const auto index = columnIndex(column)) {
        return shownWidths()[static_cast<size_t>(*index)];
    }
    return storedWidth(column);
}

double ResultsListState::totalColumnWidth() const {
    double total = 0;
    for (double width : shownWidths()) {
        total += width;
    }
    return total;
}

// emplace leaves existing entries alone, so this may run again after columns change without losing
// a width the user set.
void ResultsListState::installDefaultWidths() {
    for (ResultColumn c : columns) {
        columnWidths.emplace(c.value(), defaultWidth(c));
    }
}

// Reads the saved map in two passes. A single value that is not a number rejects the whole map,
// while an unknown column name or a width under minimumStoredWidth drops only that entry.
std::map<int, double> ResultsListState::widthsFromPreference(const std::optional<QVariant>& value) {
    std::map<int, double> widths;
    if (!value || value->typeId() != QMetaType::QVariantMap) {
        return widths;
    }
    const QVariantMap map = value->toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const int type = it.value().typeId();
        if (type != QMetaType::Double && type != QMetaType::LongLong && type != QMetaType::Int) {
            return {};
        }
    }
    for (auto it = map.begin(); it != map.end(); ++it) {
        const auto column = ResultColumn::fromRawValue(it.key());
        const double width = it.value().toDouble();
        if (column && width >= minimumStoredWidth) {
            widths[column->value()] = width;
        }
    }
    return widths;
}

// Writes the widths of hidden columns too, keyed by raw name, so they return at the same size when
// shown again.
QVariantMap ResultsListState::widthsForPreference() const {
    QVariantMap map;
    for (const auto& [value, width] : columnWidths) {
        map.insert(ResultColumn(static_cast<ResultColumn::Case>(value)).rawValue(), width);
    }
    return map;
}

// For a column that is not visible the loop runs to the end and the result is the right edge of
// the last column.
double ResultsListState::columnLeft(ResultColumn column) const {
    double x = contentViewportRect().left() - horizontalOffset;
    const std::vector<double> widths = shownWidths();
    for (size_t k = 0; k < columns.size() && columns[k] != column; ++k) {
        x += widths[k];
    }
    return x;
}

// Finds the column whose right edge lies within 5 points of the pointer. With edges at 260 and
// 580, x = 264 gives the first column. Where two edges are both that close, the left one wins. The
// height of the point is not checked, so the caller must know it is in the header.
std::optional<ResultColumn> ResultsListState::resizeBoundary(QPointF point) const {
    double x = contentViewportRect().left() - horizontalOffset;
    const std::vector<double> widths = shownWidths();
    for (size_t k = 0; k < columns.size(); ++k) {
        x += widths[k];
        if (std::abs(point.x() - x) <= 5) {
            return columns[k];
        }
    }
    return std::nullopt;
}

// Each column owns its left edge but not its right one, so a point on a shared edge belongs to the
// column on the right. Like resizeBoundary, it looks at x only.
std::optional<ResultColumn> ResultsListState::column(QPointF point) const {
    double x = contentViewportRect().left() - horizontalOffset;
    const std::vector<double> widths = shownWidths();
    for (size_t k = 0; k < columns.size(); ++k) {
        const double w = widths[k];
        if (point.x() >= x && point.x() < x + w) {
            return columns[k];
        }
        x += w;
    }
    return std::nullopt;
}

std::optional<int> ResultsListState::columnIndex(ResultColumn column) const {
    const auto it = std::find(columns.begin(), columns.end(), column);
    if (it == columns.end()) {
        return std::nullopt;
    }
    return static_cast<int>(it - columns.begin());
}

// Geometry.

QRectF ResultsListState::contentViewportRect() const {
    // The gutters at the side and the bottom are taken off even when nothing needs scrolling, so
    // the layout does not jump when a thumb appears.
    return QRectF(scrollbarOnLeft_ ? scrollbarGutter : 0, headerHeight, std::max(0.0, width_ - scrollbarGutter),
                  std::max(0.0, height_ - headerHeight - scrollbarGutter));
}

QRectF ResultsListState::verticalScrollbarRect() const {
    const double x = scrollbarOnLeft_ ? 0 : std::max(0.0, width_ - scrollbarGutter);
    return QRectF(x, headerHeight, scrollbarGutter, std::max(0.0, height_ - headerHeight - scrollbarGutter));
}

QRectF ResultsListState::horizontalScrollbarRect() const {
    return QRectF(contentViewportRect().left(), height_ - scrollbarGutter, std::max(0.0, width_ - scrollbarGutter),
                  scrollbarGutter);
}

double ResultsListState::rowAreaHeight() const { return std::max(0.0, height_ - headerHeight - scrollbarGutter); }

double ResultsListState::contentHeight() const { return static_cast<double>(source_.count()) * rowHeight; }

// The thumb's length is the visible part of the content, but at least 32 points. With a track of
// 300, content of 3000 and 300 visible, the proportion gives 30, so the thumb is 32 and travels
// 268 points. Content that fits yields an empty rectangle.
QRectF ResultsListState::verticalThumbRect() const {
    const QRectF track = verticalScrollbarRect().adjusted(5, 4, -5, -4);
    const double content = contentHeight();
    const double visible = rowAreaHeight();
    if (!(content > visible) || track.height() <= 0) {
        return {};
    }
    const double thumb = std::min(track.height(), std::max(32.0, track.height() * visible / content));
    const double y = track.top() + (track.height() - thumb) * verticalOffset / std::max(1.0, content - visible);
    return QRectF(track.left(), y, track.width(), thumb);
}

// Works as the vertical thumb does, with a minimum of 36 points and the stretched widths as
// content.
QRectF ResultsListState::horizontalThumbRect() const {
    const QRectF track = horizontalScrollbarRect().adjusted(4, 5, -4, -5);
    const double content = totalColumnWidth();
    const double visible = std::max(0.0, width_ - scrollbarGutter);
    if (!(content > visible) || track.width() <= 0) {
        return {};
    }
    const double thumb = std::min(track.width(), std::max(36.0, track.width() * visible / content));
    const double x = track.left() + (track.width() - thumb) * horizontalOffset / std::max(1.0, content - visible);
    return QRectF(x, track.top(), thumb, track.height());
}

// Needed after anything that changes the row count, the widths or the view size. Content smaller
// than the view has a maximum of zero, which brings its offset back to the start.
void ResultsListState::clampOffsets() {
    const double maxVertical = std::max(0.0, contentHeight() - rowAreaHeight());
    verticalOffset = std::min(std::max(verticalOffset, 0.0), maxVertical);
    const double maxHorizontal = std::max(0.0, totalColumnWidth() - std::max(0.0, width_ - scrollbarGutter));
    horizontalOffset = std::min(std::max(horizontalOffset, 0.0), maxHorizontal);
}

// A half-open range, first included and end not. The extra row covers a partly scrolled top: with
// 10.5 rows of space and an offset of 2.7 rows, first is 2 and end is 14, so row 13 at the lower
// edge is included. If the offset lies past the content, end can be at or below first, which
// callers must take as empty.
std::pair<qint64, qint64> ResultsListState::visibleRows() const {
    const qint64 first = std::max<qint64>(0, static_cast<qint64>(verticalOffset / rowHeight));
    const qint64 visible = static_cast<qint64>(std::ceil(rowAreaHeight() / rowHeight)) + 1;
    return {first, std::min(first + visible, source_.count())};
}

// The part of the row inside the viewport. A row fully scrolled away gives an empty rectangle,
// which accessibility reads as offscreen.
QRectF ResultsListState::rowRect(qint64 row) const {
    const QRectF viewport = contentViewportRect();
    return QRectF(viewport.left(), headerHeight + rowHeight * static_cast<double>(row) - verticalOffset,
                  std::max(0.0, width_ - scrollbarGutter), rowHeight)
        .intersected(viewport);
}

// The menu opens at the row's lower edge, held inside the viewport so that a row scrolled out of
// sight still gives a usable point.
QPointF ResultsListState::rowMenuPoint(qint64 row) const {
    const QRectF viewport = contentViewportRect();
    const double bottom = headerHeight + rowHeight * static_cast<double>(row + 1) - verticalOffset;
    return QPointF(viewport.left() + 8, std::clamp(bottom, viewport.top(), viewport.bottom()));
}

// The scrollbars are tested first because their rectangles include their edges; a point on the
// edge shared with the rows goes to the bar. Space below the last row counts as none.
ResultsListState::HitZone ResultsListState::hitTest(QPointF p) const {
    if (verticalScrollbarRect().contains(p)) {
        return {HitZone::Kind::verticalScrollbar};
    }
    if (horizontalScrollbarRect().contains(p)) {
        return {HitZone::Kind::horizontalScrollbar};
    }
    const QRectF viewport = contentViewportRect();
    const bool inColumns = p.x() >= viewport.left() && p.x() < viewport.left() + viewport.width();
    if (inColumns && p.y() < headerHeight) {
        return {HitZone::Kind::header};
    }
    const double area = height_ - headerHeight - scrollbarGutter;
    if (inColumns && p.y() >= headerHeight && area >= 0 && p.y() < headerHeight + area) {
        // Adding the offset turns the point into a position in the whole content, so the row
        // number does not depend on what is scrolled away.
        const double position = (p.y() - headerHeight + verticalOffset) / rowHeight;
        const qint64 row = static_cast<qint64>(std::floor(position));
        if (row >= 0 && row < source_.count()) {
            return {HitZone::Kind::row, row};
        }
    }
    return {HitZone::Kind::none};
}

// Cell text.

QString ResultsListState::durationText(const std::optional<double>& seconds) {
    // A missing, infinite, NaN or negative length shows a dash. Otherwise 75.25 seconds becomes
    // 1:15.250 and 5.5 becomes 0:05.500; minutes are not carried into hours.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
        return emDash;
    }
    const double d = *seconds;
    const qint64 minutes = static_cast<qint64>(d) / 60;
    return QString::asprintf("%lld:%06.3f", static_cast<long long>(minutes), d - 60.0 * static_cast<double>(minutes));
}

// The file's own names are used only when there is a non-empty one for each channel. Six channels
// with five names are therefore labelled Ch 1 to Ch 6, not a mixture. Zero channels give an empty
// list.
QStringList ResultsListState::channelLabels(const QStringList& names, qint64 channels) {
    if (channels < 1) {
        return {};
    }
    const bool allNamed = names.size() == channels &&
                          std::none_of(names.begin(), names.end(), [](const QString& n) { return n.isEmpty(); });
    if (allNamed) {
        return names;
    }
    if (channels == 2) {
        return {QStringLiteral("L"), QStringLiteral("R")};
    }
    if (channels == 1) {
        return {QStringLiteral("Mono")};
    }
    QStringList labels;
    for (qint64 i = 1; i <= channels; ++i) {
        labels.append(QStringLiteral("Ch ") + QString::number(i));
    }
    return labels;
}

// Missing text fields become an empty string, while missing figures show a dash. A sample rate of
// 44100 reads 44.1 kHz, and a use count of zero counts as missing.
QString ResultsListState::value(ResultColumn column, const AudioRecord& r) {
    const auto text = [](const std::optional<QString>& v) { return v.value_or(QString()); };
    const SoundMetadata& m = r.metadata;
    switch (column.value()) {
    case ResultColumn::filename: return r.filename;
    case ResultColumn::description: return text(r.description);
    case ResultColumn::scene: return text(r.scene);
    case ResultColumn::take: return text(r.take);
    case ResultColumn::notes: return text(m.notes);
    case ResultColumn::keywords: return text(m.keywords);
    case ResultColumn::designer: return text(m.designer);
    case ResultColumn::location: return text(m.location);
    case ResultColumn::microphone: return text(m.microphone);
    case ResultColumn::library: return r.libraryName;
    case ResultColumn::ucsCategory: return text(m.category);
    case ResultColumn::ucsSubcategory: return text(m.subcategory);
    case ResultColumn::ucsCatID: return text(m.catID);
    case ResultColumn::ucsSubID: return text(m.subID);
    case ResultColumn::ucsFXName: return text(m.fxName);
    case ResultColumn::ucsIntExt: return text(m.intExt);
    case ResultColumn::duration: return durationText(r.duration);
    case ResultColumn::channels: return r.channels ? QString::number(*r.channels) : emDash;
    case ResultColumn::channelNames:
        return channelLabels(r.channelNames, r.channels.value_or(0)).join(QStringLiteral(" \u00B7 "));
    case ResultColumn::sampleRate:
        return r.sampleRate ? QString::asprintf("%.1f kHz", *r.sampleRate / 1000.0) : emDash;
    case ResultColumn::bitDepth: return r.bitDepth ? QString::number(*r.bitDepth) + QStringLiteral("-bit") : emDash;
    case ResultColumn::format: return r.fileExtension.toUpper();
    case ResultColumn::path: return r.path;
    case ResultColumn::useCount: return r.useCount >= 1 ? QString::number(r.useCount) : emDash;
    }
    return {};
}

// The text for drawing. Labels for assistive tools take value directly and so skip the PathDisplay
// step.
QString ResultsListState::displayValue(ResultColumn column, const AudioRecord& record) {
    const QString text = value(column, record);
    switch (column.value()) {
    case ResultColumn::filename: return PathDisplay::fileName(text);
    case ResultColumn::path: return PathDisplay::path(text);
    default: return text;
    }
}

// Selection.

std::optional<AudioRecord> ResultsListState::selectedRecord() {
    // selectedRow may be -1 or lie beyond a list that has become shorter, so it is checked against
    // the present count.
    if (selectedRow < 0 || selectedRow >= source_.count()) {
        return std::nullopt;
    }
    return source_.record(selectedRow);
}

// Records come in ascending row order, not in the order of clicking. Rows out of range or without
// a record are left out, so the result can be shorter than the selection.
std::vector<AudioRecord> ResultsListState::selectedRecords() {
    std::vector<AudioRecord> records;
    const qint64 count = source_.count();
    for (qint64 row : selectedRows) {
        if (row < 0 || row >= count) {
            continue;
        }
        if (auto record = source_.record(row)) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

// Returns whether there was anything to clear, so a caller can tell if the list changed.
bool ResultsListState::clearSelection() {
    if (selectedRow == -1 && selectedRows.empty()) {
        return false;
    }
    selectedRow = -1;
    selectedRows.clear();
    selectionAnchor.reset();
    return true;
}

// Remembers the selection by record id, because a reload can move the same sound to another row.
// Only cached records are consulted; a selected row that is not loaded is not remembered.
void ResultsListState::captureSelectionForSoftReload() {
    RememberedSelection remembered;
    const qint64 count = source_.count();
    for (qint64 row : selectedRows) {
        if (row < 0 || row >= count) {
            continue;
        }
        if (auto record = source_.cachedRecord(row)) {
            remembered.ids.insert(record->id);
        }
    }
    // With nothing to remember, an older remembered selection must go too, or the next reload
    // would bring it back.
    if (remembered.ids.empty()) {
        selectionToRestore.reset();
        return;
    }
    if (selectedRow >= 0 && selectedRow < count) {
        if (auto primary = source_.cachedRecord(selectedRow)) {
            remembered.primary = primary->id;
        }
    }
    selectionToRestore = std::move(remembered);
}

bool ResultsListState::reloadContentNeedsInvalidation() const { return source_.isSearching(); }

void ResultsListState::reloadContent() {
    const qint64 count = source_.count();
    // While the previous results are still showing, the remembered selection is kept for a later
    // call.
    if (selectionToRestore && !source_.isShowingPreviousResults()) {
        // Taken out before use, so a selection is restored only once.
        const RememberedSelection remembered = std::move(*selectionToRestore);
        selectionToRestore.reset();
        std::set<qint64> rows;
        std::optional<qint64> primary;
        // Looks only at cached records among the first 200 rows; a remembered sound further down
        // or not loaded is not selected again.
        for (qint64 i = 0; i < std::min<qint64>(count, 200); ++i) {
            const auto record = source_.cachedRecord(i);
            if (!record) {
                continue;
            }
            if (remembered.ids.count(record->id)) {
                rows.insert(i);
            }
            if (remembered.primary && *remembered.primary == record->id) {
                primary = i;
            }
        }
        // A primary that did not come back as a selected row is not restored.
        if (primary && !rows.count(*primary)) {
            primary.reset();
        }
        selectedRows = std::move(rows);
        // Without a primary row the last restored row takes its place, and -1 means that nothing
        // came back.
        selectedRow = primary ? *primary : (selectedRows.empty() ? -1 : *selectedRows.rbegin());
        selectionAnchor = selectedRow >= 0 ? std::optional<qint64>(selectedRow) : std::nullopt;
        verticalOffset = 0;
    } else if (source_.isSearching() || selectedRow >= count) {
        // During a search, or when the primary row no longer exists, the old row numbers mean
        // nothing for the new list.
        selectedRow = -1;
        selectedRows.clear();
        selectionAnchor.reset();
    } else {
        // The primary row still exists here, so only selected rows at or past the new end are cut
        // off.
        selectedRows.erase(selectedRows.lower_bound(count), selectedRows.end());
    }
    clampOffsets();
}

std::optional<AudioRecord> ResultsListState::recordToAuditionAfterLoad(const std::vector<qint64>& rows,
                                                                       bool pressInProgress) {
    // Gives the primary record when its row is among those just loaded. A press in progress holds
    // it back, as the selection may still change.
    if (rows.empty() || pressInProgress || selectedRow < 0) {
        return std::nullopt;
    }
    if (std::find(rows.begin(), rows.end(), selectedRow) == rows.end()) {
        return std::nullopt;
    }
    return selectedRecord();
}

void ResultsListState::preloadVisibleRows() {
    if (source_.count() <= 0) {
        return;
    }
    // Depends on the offset and size of this moment, so it has to run after the offsets are
    // clamped.
    const auto [first, end] = visibleRows();
    if (first < end) {
        source_.preload(first, end);
    }
}

std::vector<AudioRecord> ResultsListState::neighbors() const {
    std::vector<AudioRecord> records;
    if (selectedRow < 0) {
        return records;
    }
    const qint64 count = source_.count();
    // Nearest rows first, and the following row before the preceding one. From row 5 the order is
    // 6, 4, 7, 3; only cached records are returned, so nothing is loaded for them.
    for (qint64 offset : {1, -1, 2, -2}) {
        const qint64 row = selectedRow + offset;
        if (row < 0 || row >= count) {
            continue;
        }
        if (auto record = source_.cachedRecord(row)) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

// Input rules.

std::optional<std::pair<qint64, qint64>> ResultsListState::clickRow(qint64 r, bool shift, bool command,
                                                                    std::optional<qint64>& pendingPlainClickRow) {
    pendingPlainClickRow.reset();
    if (shift) {
        // The anchor is only read, so a further shift click spans from the same row again. With
        // anchor 4, a click on 7 selects rows 4 to 7 and returns 4 and 8, a range whose end is not
        // included.
        const qint64 anchor = selectionAnchor ? *selectionAnchor : (selectedRow >= 0 ? selectedRow : r);
        selectedRows.clear();
        for (qint64 i = std::min(anchor, r); i <= std::max(anchor, r); ++i) {
            selectedRows.insert(i);
        }
        selectedRow = r;
        return std::make_pair(std::min(anchor, r), std::max(anchor, r) + 1);
    }
    if (command) {
        // A command click flips one row. If it removes the primary row, the highest remaining row
        // becomes primary, or -1 if none is left. The anchor moves to the clicked row in either
        // case.
        if (selectedRows.count(r)) {
            selectedRows.erase(r);
            if (selectedRow == r) {
                selectedRow = selectedRows.empty() ? -1 : *selectedRows.rbegin();
            }
        } else {
            selectedRows.insert(r);
            selectedRow = r;
        }
        selectionAnchor = r;
        return std::nullopt;
    }
    // A plain click inside a multiple selection keeps all its rows, so the press can still become
    // a drag of them. The clicked row is handed out through pendingPlainClickRow, and the anchor
    // stays where it was.
    if (selectedRows.count(r) && selectedRows.size() > 1) {
        selectedRow = r;
        pendingPlainClickRow = r;
        return std::nullopt;
    }
    selectedRows = {r};
    selectedRow = r;
    selectionAnchor = r;
    return std::nullopt;
}

// A newly chosen column starts ascending; choosing the same one again reverses it. The return
// value is the resulting direction.
bool ResultsListState::toggleSort(ResultColumn column) {
    if (sortedColumn != column) {
        sortedColumn = column;
        sortedAscending = true;
    } else {
        sortedAscending = !sortedAscending;
    }
    return sortedAscending;
}

bool ResultsListState::moveColumn(ResultColumn dragged, ResultColumn target) {
    if (dragged == target) {
        return false;
    }
    const auto from = columnIndex(dragged);
    const auto to = columnIndex(target);
    if (!from || !to) {
        return false;
    }
    // The target index was taken before the erase, so the dragged column ends at the target's old
    // position. From A B C D, A dragged onto C gives B C A D, while D dragged onto B gives A D B
    // C.
    columns.erase(columns.begin() + *from);
    columns.insert(columns.begin() + *to, dragged);
    installDefaultWidths();
    clampOffsets();
    return true;
}

void ResultsListState::resizeColumn(ResultColumn column, double startWidth, double startX, double x) {
    // Computed from the width and pointer at the start of the drag, so errors do not add up over
    // many moves. Starting at 100 wide and x = 500, a pointer at 530 gives 130.
    columnWidths[column.value()] = std::max(minimumResizeWidth, startWidth + x - startX);
    clampOffsets();
}

// Reverses verticalThumbRect: the thumb's centre goes to the pointer. With a track of 300 and a
// thumb of 32, a pointer 150 below the track's top gives (150 - 16) / 268, half the range. The
// track insets must match those used for the thumb, or it would drift from the pointer.
void ResultsListState::scrollVerticalBar(double y) {
    const QRectF track = verticalScrollbarRect().adjusted(5, 4, -5, -4);
    const QRectF thumb = verticalThumbRect();
    const double travel = track.height() - thumb.height();
    if (travel <= 0) {
        return;
    }
    const double ratio = rangeRatio((y - track.top() - thumb.height() / 2) / travel);
    verticalOffset = std::max(0.0, contentHeight() - rowAreaHeight()) * ratio;
}

// The same calculation along the width; a pointer beyond either end of the track is held at the
// first or last position.
void ResultsListState::scrollHorizontalBar(double x) {
    const QRectF track = horizontalScrollbarRect().adjusted(4, 5, -4, -5);
    const QRectF thumb = horizontalThumbRect();
    const double travel = track.width() - thumb.width();
    if (travel <= 0) {
        return;
    }
    const double ratio = rangeRatio((x - track.left() - thumb.width() / 2) / travel);
    horizontalOffset = std::max(0.0, totalColumnWidth() - std::max(0.0, width_ - scrollbarGutter)) * ratio;
}

// Reduces a step to one axis and returns the vertical delta, then the horizontal. Outside a
// gesture each step is judged alone, and sideways wins only when dx exceeds 1.5 times dy: 10
// against 6 scrolls sideways, 10 against 7 vertically. Within a gesture the axis, once decided,
// holds until the next gesture begins or the momentum ends.
std::pair<double, double> ResultsListState::wheelDeltas(const WheelStep& e) {
    std::pair<double, double> answer;
    if (!e.precise || !e.gesture) {
        answer = std::abs(e.dy) * 1.5 < std::abs(e.dx) ? std::make_pair(0.0, e.dx) : std::make_pair(e.dy, 0.0);
    } else {
        if (e.gestureBegan) {
            wheelAxis = WheelAxis::undecided;
            pendingHorizontalWheelDelta = 0;
        }
        switch (wheelAxis) {
        case WheelAxis::vertical: answer = {e.dy, 0.0}; break;
        case WheelAxis::horizontal: answer = {0.0, e.dx}; break;
        case WheelAxis::undecided:
            // Vertical movement decides at once, and any sideways travel gathered so far is
            // dropped.
            if (std::abs(e.dy) > 0.001 && std::abs(e.dy) * 1.5 >= std::abs(e.dx)) {
                wheelAxis = WheelAxis::vertical;
                pendingHorizontalWheelDelta = 0;
                answer = {e.dy, 0.0};
            } else {
                pendingHorizontalWheelDelta += e.dx;
                // Sideways travel is gathered until it reaches 12 points, which keeps a slightly
                // slanted vertical swipe from moving the columns. Steps of 5, 5 and 5 return 0, 0
                // and then 15, so the held part is not lost.
                if (std::abs(pendingHorizontalWheelDelta) >= 12) {
                    wheelAxis = WheelAxis::horizontal;
                    answer = {0.0, pendingHorizontalWheelDelta};
                    pendingHorizontalWheelDelta = 0;
                } else {
                    answer = {0.0, 0.0};
                }
            }
            break;
        }
    }
    // Reset after the answer is formed, so the last step still follows the decided axis.
    if (e.momentumEnded) {
        wheelAxis = WheelAxis::undecided;
        pendingHorizontalWheelDelta = 0;
    }
    return answer;
}

// The stored type is checked as well as the conversion, so text such as "2" is refused although it
// converts. Zero and negative values also fall back to the default.
double ResultsListState::sensitivity(const std::optional<QVariant>& stored) {
    if (stored) {
        bool ok = false;
        const double value = stored->toDouble(&ok);
        const int type = stored->typeId();
        const bool numeric = type == QMetaType::Double || type == QMetaType::LongLong || type == QMetaType::Int;
        if (numeric && ok && value > 0) {
            return value;
        }
    }
    return defaultScrollSensitivity;
}

bool ResultsListState::applyWheel(const WheelStep& e, double sensitivity) {
    const auto [v, h] = wheelDeltas(e);
    // Precise devices report points, others report steps that are worth one row each.
    const double step = e.precise ? 1 : rowHeight;
    // The signs differ: a positive vertical delta moves towards the top, a positive horizontal one
    // towards the right.
    verticalOffset -= v * step * sensitivity;
    horizontalOffset += h * step * sensitivity;
    clampOffsets();
    // Tells whether the step was vertical, even if the offset was already at its limit.
    return std::abs(v) > 0.001;
}

bool ResultsListState::navigate(int delta, bool extendingSelection) {
    const qint64 count = source_.count();
    if (count <= 0) {
        return false;
    }
    // Without a primary row the delta is ignored and the selection starts at the first row in
    // view.
    const qint64 target = selectedRow < 0 ? firstRowInView() : std::clamp<qint64>(selectedRow + delta, 0, count - 1);
    return selectRow(target, extendingSelection);
}

bool ResultsListState::moveSelection(Move move, bool extendingSelection) {
    if (source_.count() <= 0) {
        return false;
    }
    return selectRow(moveTarget(move), extendingSelection);
}

qint64 ResultsListState::pageRows() const {
    // Whole rows only, and at least one, so that paging still moves in a very low view.
    return std::max<qint64>(1, static_cast<qint64>(std::floor(rowAreaHeight() / rowHeight)));
}

qint64 ResultsListState::firstRowInView() const {
    const qint64 count = source_.count();
    // Rounds up to the first row that is not cut off at the top: an offset of 2.7 rows gives row
    // 3. The small subtraction keeps an offset that is a hair over a whole row from skipping that
    // row.
    const qint64 row = static_cast<qint64>(std::ceil(verticalOffset / rowHeight - 1e-9));
    return std::clamp<qint64>(row, 0, std::max<qint64>(0, count - 1));
}

// First and last need no current row and return at once. The other moves start from the primary
// row and stop at the ends of the list without wrapping round.
qint64 ResultsListState::moveTarget(Move move) const {
    const qint64 last = std::max<qint64>(0, source_.count() - 1);
    qint64 step = 0;
    switch (move) {
    case Move::first: return 0;
    case Move::last: return last;
    case Move::up: step = -1; break;
    case Move::down: step = 1; break;
    case Move::pageUp: step = -pageRows(); break;
    case Move::pageDown: step = pageRows(); break;
    }
    if (selectedRow < 0) {
        return firstRowInView();
    }
    return std::clamp<qint64>(selectedRow + step, 0, last);
}

// The target must be a valid row, which both callers ensure by checking for an empty list and
// clamping. When extending, the anchor stays: from anchor 5, moving to 8 selects 5 to 8, and
// moving back to 7 shrinks it to 5 to 7.
bool ResultsListState::selectRow(qint64 target, bool extendingSelection) {
    if (extendingSelection) {
        const qint64 anchor = selectionAnchor ? *selectionAnchor : (selectedRow >= 0 ? selectedRow : target);
        selectedRows.clear();
        for (qint64 i = std::min(anchor, target); i <= std::max(anchor, target); ++i) {
            selectedRows.insert(i);
        }
    } else {
        selectedRows = {target};
        selectionAnchor = target;
    }
    selectedRow = target;
    revealSelectedRow();
    return true;
}

void ResultsListState::revealSelectedRow() {
    const double top = static_cast<double>(selectedRow) * rowHeight;
    const double bottom = top + rowHeight;
    const double visible = rowAreaHeight();
    // Scrolls by the least amount. With ten rows visible from row 0, selecting row 12 moves the
    // offset to 3 rows; from an offset of 5, selecting row 2 moves it to 2. A row already in full
    // view changes nothing.
    const double shownTop = std::min(top, verticalOffset);
    if (top < verticalOffset || bottom > shownTop + visible) {
        verticalOffset = bottom > shownTop + visible ? bottom - visible : shownTop;
    }
    // Clamping comes before preloading, which reads the offset to choose its rows.
    clampOffsets();
    preloadVisibleRows();
}

// Drawing rules.

std::pair<QString, QString> ResultsListState::emptyState() const {
    // The order of the tests matters, since several can hold at once: a running search hides the
    // other reasons, and a missing library is named before the query's text or scope is blamed.
    const SearchQuery& query = source_.query();
    if (source_.isSearching()) {
        return {QStringLiteral("Searching\u2026"), QStringLiteral("Looking through your libraries.")};
    }
    if (source_.count() > 0) {
        return {QStringLiteral("Loading sounds\u2026"), QStringLiteral("Results are on their way.")};
    }
    if (!hasLibraries) {
        return {QStringLiteral("No libraries yet"), QStringLiteral("Add an audio library to start searching.")};
    }
    if (!query.text.isEmpty()) {
        return {QStringLiteral("No matching sounds"), QStringLiteral("Try another term or clear the current search.")};
    }
    if (query.scope == SearchQuery::Scope::favorites) {
        return {QStringLiteral("No favorites here"),
                QStringLiteral("Mark Sound as favorites (") + favoriteKeyDisplay + QStringLiteral(") to find them here.")};
    }
    if (!query.libraryIDs.empty()) {
        return {QStringLiteral("No sounds in this library"), QStringLiteral("Try searching across all libraries.")};
    }
    return {QStringLiteral("No sounds yet"), QStringLiteral("Add a library with audio files.")};
}

double ResultsListState::placeholderFraction(qint64 row, ResultColumn column) const {
    const double base = column == ResultColumn::filename ? 0.68 : 0.46;
    // The bar lengths repeat every four rows and shift from column to column, yet stay the same on
    // each repaint. In the first column filename gives 0.68, 0.625, 0.57 and 0.515 for rows 0 to
    // 3.
    const qint64 k = 3 * columnIndex(column).value_or(0) + row;
    return base - 0.055 * static_cast<double>(k % 4);
}

double ResultsListState::placeholderBarWidth(double fraction, double rectWidth) {
    // The minimum of 12 is applied last, so it holds even where the cell is narrower than that.
    return std::max(12.0, std::min(fraction * rectWidth, rectWidth - 4));
}

bool ResultsListState::isDataColumn(ResultColumn column) {
    switch (column.value()) {
    case ResultColumn::ucsCatID:
    case ResultColumn::ucsSubID:
    case ResultColumn::duration:
    case ResultColumn::channels:
    case ResultColumn::sampleRate:
    case ResultColumn::bitDepth:
    case ResultColumn::take:
    case ResultColumn::useCount: return true;
    default: return false;
    }
}

// Accessibility.

std::vector<ResultsListState::AccessibilityItemKind> ResultsListState::accessibilityKinds() const {
    // Headers come first, including those scrolled out of sight, then the rows in view. The number
    // of items therefore changes with scrolling and with the size of the view.
    std::vector<AccessibilityItemKind> kinds;
    for (ResultColumn c : columns) {
        kinds.push_back(AccessibilityItemKind::forHeader(c));
    }
    const auto [first, end] = visibleRows();
    for (qint64 i = first; i < end; ++i) {
        kinds.push_back(AccessibilityItemKind::forRow(i));
    }
    return kinds;
}

QString ResultsListState::accessibilityLabel(const AccessibilityItemKind& kind) const {
    if (kind.kind == AccessibilityItemKind::Kind::header) {
        return QStringLiteral("Sort by ") + kind.column.title();
    }
    // Only the cache is asked, so reading a label does not load a record. Until it is there, row 0
    // is announced as sound 1.
    const auto record = source_.cachedRecord(kind.row);
    if (!record) {
        return QStringLiteral("Loading sound ") + QString::number(kind.row + 1);
    }
    // The filename leads wherever its column stands, even if it is hidden; the visible columns
    // follow in their order.
    QStringList parts{record->filename};
    for (ResultColumn c : columns) {
        if (c != ResultColumn::filename) {
            parts.append(c.title() + QStringLiteral(": ") + value(c, *record));
        }
    }
    return parts.join(QStringLiteral(", "));
}

QRectF ResultsListState::accessibilityFrame(const AccessibilityItemKind& kind) const {
    const QRectF viewport = contentViewportRect();
    if (kind.kind == AccessibilityItemKind::Kind::row) {
        return rowRect(kind.row);
    }
    // Headers are clipped to the strip above the rows, so a column scrolled fully aside has an
    // empty frame.
    const QRectF strip(viewport.left(), 0, std::max(0.0, width_ - scrollbarGutter), headerHeight);
    return QRectF(columnLeft(kind.column), 0, widthFor(kind.column), headerHeight).intersected(strip);
}

}  // namespace lumeret
