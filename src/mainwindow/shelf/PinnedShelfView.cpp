/*
 * Shows the records of a shared store as a collapsible list and turns clicks, keys, menu choices
 * and shortcut commands into callbacks. Changes flow one way: an unpin or pin goes to the store,
 * the store calls its onChange, and refresh rebuilds rows, header text, visibility and height from
 * the records. Table row i stands for record i, so rows are checked against the store's size
 * before they are used as an index. Two flags, isMutatingSelection and reloading_, keep the
 * shelf's own selection changes from being reported as the user's.
 */
#include "mainwindow/shelf/PinnedShelfView.h"

#include "mainwindow/shelf/PinnedSoundsStore.h"
#include "platform/ui/KeyboardMenu.h"
#include "platform/ui/Theme.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <algorithm>
#include <set>

namespace lumeret {

namespace {

// Striped rows, drawn by the shelf itself: odd and even fills, the selection in the theme's blue
// and the file name in the matching text colour, cut at its tail.
class StripedRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints the whole cell without calling the base class, so the style's own selection and focus
    // drawing does not appear. Selection wins over striping; otherwise row 0 takes the even fill,
    // row 1 the odd one, and so on.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QWidget* view = option.widget;
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        const QColor fill = selected ? Theme::resolvedColor(Theme::selection(), view)
                                     : Theme::resolvedColor(index.row() % 2 == 1 ? Theme::rowOdd() : Theme::rowEven(), view);
        // The view hands the same painter to cell after cell, so font and pen are put back by
        // restore below.
        painter->save();
        painter->fillRect(option.rect, fill);
        painter->setFont(Theme::rowFont());
        painter->setPen(Theme::resolvedColor(selected ? Theme::textOnSelection() : Theme::text(), view));
        const QRect textRect = option.rect.adjusted(6, 0, -6, 0);
        // Elided to the inset width, not the cell's: a cell 200 wide leaves 188 for the text.
        const QString text = painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, textRect.width());
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text);
        painter->restore();
    }
};

void styleFlatButton(QPushButton* button, const QFont& font) {
    button->setFlat(true);
    button->setFont(font);
    // Without focus on click, pressing the header or the close button leaves the keyboard focus
    // where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
}

}  // namespace

PinnedTableView::PinnedTableView(QWidget* parent) : QTableWidget(parent) {}

void PinnedTableView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (onDeletePressed) onDeletePressed();
        // Accepted even when no callback is set, so the key neither reaches the base table nor
        // travels up to the parent widgets.
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

// The order matters: the colours and refresh use child widgets that buildUI creates. The store is
// held by reference and has to outlive the shelf, whose destructor still writes to it.
PinnedShelfView::PinnedShelfView(PinnedSoundsStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("pinnedShelf"));
    buildUI();
    applyThemeColors();
    connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, this, [this] { applyThemeColors(); });
    QPointer<PinnedShelfView> weak(this);
    // The store has a single callback slot, and the shelf takes it, replacing whatever was set
    // there before. The final refresh picks up sounds pinned before the shelf existed, for which
    // no call will come.
    store_.onChange = [weak] {
        if (weak) weak->refresh();
    };
    refresh();
}

PinnedShelfView::~PinnedShelfView() { store_.onChange = nullptr; }

void PinnedShelfView::buildUI() {
    setAutoFillBackground(true);

    header_ = new QPushButton(this);
    header_->setObjectName(QStringLiteral("pinnedShelfHeader"));
    styleFlatButton(header_, Theme::headerFont());
    header_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; }"));
    connect(header_, &QPushButton::clicked, this, [this] { toggleCollapsed(); });

    closeButton_ = new QPushButton(QString(QChar(0x00D7)), this);
    closeButton_->setObjectName(QStringLiteral("pinnedShelfClose"));
    styleFlatButton(closeButton_, Theme::brandFont(Theme::brandFamily, 16, QFont::Normal)
                                      .value_or(Theme::systemFont(16, QFont::Normal)));
    closeButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    closeButton_->setToolTip(QStringLiteral("Close Pinned shelf"));
    closeButton_->setAccessibleName(QStringLiteral("Close Pinned shelf"));
    connect(closeButton_, &QPushButton::clicked, this, [this] { dismissShelf(); });

    table_ = new PinnedTableView(this);
    table_->setObjectName(QStringLiteral("pinnedTable"));
    table_->setColumnCount(1);
    table_->horizontalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed rows of rowHeight are what refresh counts on when it works out the shelf's height from
    // the number of records.
    table_->verticalHeader()->setDefaultSectionSize(rowHeight);
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the shelf, as it leaves every other list; the arrows move between its rows.
    table_->setTabKeyNavigation(false);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setWordWrap(false);
    // A view does not take ownership of its delegate, so the table is passed as its parent to have
    // it deleted along with it.
    table_->setItemDelegate(new StripedRowDelegate(table_));
    table_->viewport()->setAutoFillBackground(false);
    table_->setAutoFillBackground(false);
    QPointer<PinnedShelfView> weak(this);
    table_->onDeletePressed = [weak] {
        if (!weak) return;
        // Unpins one row per key press, the one selectedRow picks, even when several are selected;
        // the others stay selected.
        const int row = weak->selectedRow();
        if (row >= 0) weak->unpinRow(row);
    };
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });

    menu_ = new QMenu(this);
    menu_->addAction(QStringLiteral("Spot to Current Track"), this, [this] { spotClickedRow(); });
    menu_->addAction(QStringLiteral("Spot to New Track"), this, [this] { spotNewTrackClickedRow(); });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Unpin"), this, [this] { unpinClickedRow(); });
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // rowAt gives -1 below the last row. The menu still opens there, and its actions then fall
    // back to the selected row through actionRow.
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        openMenu(table_->rowAt(at.y()), table_->viewport()->mapToGlobal(at));
    });
    new KeyboardMenuFilter(table_, [this] {
        const int row = selectedRow();
        // With nothing selected there is no row to place the menu at, so the keyboard opens none.
        if (row >= 0) openMenu(row, keyboardMenuPosition(*table_, table_->model()->index(row, 0)));
    });

    bottomLine_ = new QWidget(this);
    bottomLine_->setObjectName(QStringLiteral("pinnedShelfBottomLine"));
    bottomLine_->setAutoFillBackground(true);
}

// Runs at construction and again on each appearance change, because the palettes store resolved
// colours that do not follow the theme by themselves.
void PinnedShelfView::applyThemeColors() {
    QPalette shelf = palette();
    shelf.setColor(QPalette::Window, Theme::resolvedColor(Theme::panel(), this));
    shelf.setColor(QPalette::Base, Theme::resolvedColor(Theme::panel(), this));
    setPalette(shelf);
    QPalette line = bottomLine_->palette();
    line.setColor(QPalette::Window, Theme::resolvedColor(Theme::line(), this));
    bottomLine_->setPalette(line);
    for (QPushButton* button : {header_, closeButton_}) {
        QPalette tint = button->palette();
        tint.setColor(QPalette::ButtonText, Theme::resolvedColor(Theme::secondary(), this));
        button->setPalette(tint);
    }
    QPalette tablePalette = table_->palette();
    // A transparent base, together with the auto-fill switched off in buildUI, lets the shelf's
    // panel colour show through where the table has no rows.
    tablePalette.setColor(QPalette::Base, Qt::transparent);
    table_->setPalette(tablePalette);
    update();
}

void PinnedShelfView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void PinnedShelfView::layoutChildren() {
    const int w = width();
    // Placed first, since the header's width is measured from it. At a width of 400 the button
    // starts at 368 and the header runs from 10 to 364, which leaves a gap of 4. The max calls
    // keep very small sizes from going negative.
    closeButton_->setGeometry(w - 8 - 24, 0, 24, headerHeight);
    header_->setGeometry(10, 0, std::max(0, closeButton_->x() - 4 - 10), headerHeight);
    table_->setGeometry(0, headerHeight, w, std::max(0, height() - headerHeight));
    bottomLine_->setGeometry(0, height() - 1, w, 1);
    // The line shares its pixel row with the bottom of the table and must lie on top to be seen.
    bottomLine_->raise();
}

// Brings everything visible in line with the store and the two state flags. It is called by the
// store after a change and directly after a flag changes; setDismissed only sets its flag, so a
// refresh has to follow it.
void PinnedShelfView::refresh() {
    const auto& records = store_.records();
    const int n = static_cast<int>(records.size());
    // A reload keeps the selected rows that still exist, as the platform's table does.
    const std::vector<int> selected = selectedRows();
    // A flag apart from isMutatingSelection, because unpinRow sets that one and then re-enters
    // here through the store. Sharing a single flag would lift the outer guard as soon as this
    // reload ended.
    reloading_ = true;
    table_->setRowCount(n);
    for (int row = 0; row < n; ++row) {
        auto* item = table_->item(row, 0);
        // Rows that were there before keep their item and only get new text. A new item belongs to
        // the table once setItem has taken it.
        if (!item) {
            item = new QTableWidgetItem;
            table_->setItem(row, 0, item);
        }
        item->setText(records[static_cast<std::size_t>(row)].filename);
    }
    table_->clearSelection();
    // Selection is restored by row number, not by record: with rows 1 and 4 selected and four
    // records left, only row 1 is selected again. unpinRow corrects this by path afterwards.
    for (int row : selected) {
        if (row < n) table_->selectionModel()->select(table_->model()->index(row, 0),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    reloading_ = false;

    // Dismissal outlasts store changes: a sound pinned while the shelf is dismissed updates the
    // rows but leaves it hidden until the flag is cleared.
    setVisible(n > 0 && !isDismissed_);
    const QString count = QString::number(n);
    header_->setText(isCollapsed_ ? QStringLiteral("Pinned (") + count + QStringLiteral(") — click to expand")
                                  : QStringLiteral("Pinned (") + count + QStringLiteral(") — click to collapse"));
    table_->setVisible(!isCollapsed_);
    if (n == 0 || isDismissed_) {
        heightConstant_ = 0;
    } else if (isCollapsed_) {
        heightConstant_ = headerHeight;
    } else {
        // Three records give 26 + 28 * 3 = 110. Ten are capped at four rows, 26 + 28 * 4 = 138,
        // and the table scrolls for the rest.
        heightConstant_ = headerHeight + rowHeight * std::min(n, maxVisibleRows);
    }
    setFixedHeight(heightConstant_);
    // Called directly because a resize event does not come when the size stays the same, and is
    // put off while the widget is hidden.
    layoutChildren();
    updateGeometry();
}

void PinnedShelfView::toggleCollapsed() {
    isCollapsed_ = !isCollapsed_;
    refresh();
}

void PinnedShelfView::dismissShelf() {
    isDismissed_ = true;
    refresh();
}

void PinnedShelfView::clearSelection() {
    if (selectedRows().empty()) return;
    isMutatingSelection = true;
    table_->clearSelection();
    isMutatingSelection = false;
}

std::vector<int> PinnedShelfView::selectedRows() const {
    // The set puts the rows in ascending order, so selectedRecords follows the order on the shelf
    // and not the order in which rows were clicked.
    std::set<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

std::optional<AudioRecord> PinnedShelfView::selectedRecord() const {
    const auto& records = store_.records();
    const int row = selectedRow();
    // Row -1 means no selection. The upper bound covers the moment when the store has already
    // shrunk and the table has not yet been reloaded. The record is returned as a copy, so later
    // store changes do not touch it.
    if (row < 0 || row >= static_cast<int>(records.size())) return std::nullopt;
    return records[static_cast<std::size_t>(row)];
}

std::vector<AudioRecord> PinnedShelfView::selectedRecords() const {
    const auto& records = store_.records();
    std::vector<AudioRecord> out;
    for (int row : selectedRows()) {
        if (row >= 0 && row < static_cast<int>(records.size())) out.push_back(records[static_cast<std::size_t>(row)]);
    }
    return out;
}

void PinnedShelfView::selectionChanged() {
    // Repaints ahead of the guard, so selection changes that are not reported still show.
    table_->viewport()->update();
    if (isMutatingSelection || reloading_) return;
    // One record is reported even for a multiple selection, and none when the selection becomes
    // empty.
    if (const auto record = selectedRecord(); record && onSelect) onSelect(*record);
}

int PinnedShelfView::selectedRow() const {
    const auto rows = selectedRows();
    if (rows.empty()) return -1;
    // The current row stands for the selection when it is part of it; else the first selected row.
    const int current = table_->currentRow();
    // With rows 1 and 3 selected, a current row of 3 gives 3, while a current row of 5 lies
    // outside the selection and gives 1.
    return std::find(rows.begin(), rows.end(), current) != rows.end() ? current : rows.front();
}

int PinnedShelfView::actionRow() const { return clickedRow_ >= 0 ? clickedRow_ : selectedRow(); }

void PinnedShelfView::openMenu(int row, const QPoint& globalPosition) {
    clickedRow_ = row;
    // exec blocks while the menu is open, and the chosen action reads clickedRow_ through
    // actionRow during that time. Resetting it afterwards keeps a later action from using a stale
    // row.
    menu_->exec(globalPosition);
    clickedRow_ = -1;
}

void PinnedShelfView::spotClickedRow() {
    const int row = actionRow();
    const auto& records = store_.records();
    if (row < 0 || row >= static_cast<int>(records.size())) return;
    if (onSpot) onSpot(records[static_cast<std::size_t>(row)], false, QStringLiteral("pinned"));
}

void PinnedShelfView::spotNewTrackClickedRow() {
    const int row = actionRow();
    const auto& records = store_.records();
    if (row < 0 || row >= static_cast<int>(records.size())) return;
    if (onSpot) onSpot(records[static_cast<std::size_t>(row)], true, QStringLiteral("pinned"));
}

void PinnedShelfView::unpinClickedRow() { unpinRow(actionRow()); }

// Removes one record and keeps the other selected sounds selected, by path, since the rows below
// the removed one move up. With A, B, C pinned and B selected, unpinning A makes the reload select
// row 1, now C; the loop then selects row 0, where B has moved.
void PinnedShelfView::unpinRow(int row) {
    const auto& records = store_.records();
    if (row < 0 || row >= static_cast<int>(records.size())) return;
    QStringList keep;
    for (const AudioRecord& record : selectedRecords()) keep << record.path;
    // Copied, because erasing the record in the store would leave a reference to its path
    // dangling.
    const QString path = records[static_cast<std::size_t>(row)].path;
    isMutatingSelection = true;
    // Reloads the table before it returns, through onChange and refresh, so the rows below already
    // match the shortened store.
    store_.unpin(path);
    table_->clearSelection();
    const auto& left = store_.records();
    for (int i = 0; i < static_cast<int>(left.size()); ++i) {
        if (keep.contains(left[static_cast<std::size_t>(i)].path)) {
            table_->selectionModel()->select(table_->model()->index(i, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    isMutatingSelection = false;
}

// True means the command belongs to the shelf and had what it needed, even when its callback is
// unset. False means an unknown command or a missing selection. The selection is copied up front,
// so a callback that changes the store does not alter the records passed on.
bool PinnedShelfView::performAudioShortcut(const QString& command) {
    const auto records = selectedRecords();
    const auto record = selectedRecord();
    if (command == QLatin1String("toggleFavorite")) {
        if (records.empty()) return false;
        if (onToggleFavorite) onToggleFavorite(records);
        return true;
    }
    if (command == QLatin1String("playPause")) {
        if (onTogglePlayback) onTogglePlayback();
        return true;
    }
    if (command == QLatin1String("revealFile")) {
        if (!record) return false;
        if (onReveal) onReveal(*record);
        return true;
    }
    // Has to stand before the single-record branch, which matches "spot" too and would send just
    // one of the selected records.
    if (command == QLatin1String("spot") && records.size() > 1) {
        if (onSpotAllSelected) onSpotAllSelected(records, false, QStringLiteral("keyboard"));
        return true;
    }
    if (command == QLatin1String("spot") || command == QLatin1String("spotNewTrack")) {
        if (!record) return false;
        if (onSpot) onSpot(*record, command == QLatin1String("spotNewTrack"), QStringLiteral("keyboard"));
        return true;
    }
    if (command == QLatin1String("spotAllSelected") || command == QLatin1String("spotAllSelectedNewTrack")) {
        if (records.empty()) return false;
        if (onSpotAllSelected) {
            onSpotAllSelected(records, command == QLatin1String("spotAllSelectedNewTrack"), QStringLiteral("keyboard"));
        }
        return true;
    }
    if (command == QLatin1String("prepareDrag")) {
        if (!record) return false;
        if (onPrepareDrag) onPrepareDrag(*record);
        return true;
    }
    if (command == QLatin1String("pinSound")) {
        if (!record) return false;
        store_.pin(*record);
        isDismissed_ = false;
        // The selected sound is normally in the store already, so pin returns without calling
        // onChange; this call is what applies the cleared dismissal.
        refresh();
        return true;
    }
    return false;
}

}  // namespace lumeret
