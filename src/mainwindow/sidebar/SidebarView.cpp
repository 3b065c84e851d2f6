/*
 * Paints the sidebar outline's rows in two layers and looks after its selection and keyboard
 * position. drawRow lays the pill and accent bar under a selected row, then hands on to the base
 * class, which has the delegate draw the text on top. When the focus leaves, the current index is
 * put into resting_ and cleared without touching the selection; when it returns, a queued call
 * makes that row current again. Each of these steps passes through the selection model and so
 * through currentChanged, which also handles a row made current while the focus is elsewhere.
 */
#include "mainwindow/sidebar/SidebarView.h"

#include "platform/ui/Theme.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

namespace lumeret {

namespace {

// Text only: the view has drawn the selection already.
class SidebarRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Keeps the width the base class works out and fixes the height. The view has uniform row
    // heights on, so the height must not depend on the index.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(SidebarView::rowHeight);
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const bool selected = option.state & QStyle::State_Selected;
        const QWidget* widget = option.widget;
        QColor color = Theme::resolvedColor(Theme::text(), widget);
        // Selection wins over the flag in Qt::UserRole, so a flagged row on the pill is drawn like
        // any other selected row.
        if (selected) {
            color = Theme::resolvedColor(Theme::onBlue(), widget);
        } else if (index.data(Qt::UserRole).toBool()) {
            color = Theme::resolvedColor(Theme::offline(), widget);
        }
        painter->save();
        painter->setFont(item.font);
        painter->setPen(color);
        // The text is elided to the same narrowed width it is drawn in: a cell 120 wide leaves 108
        // for the name.
        const QRect text = option.rect.adjusted(6, 0, -6, 0);
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                          item.fontMetrics.elidedText(item.text, Qt::ElideRight, text.width()));
        painter->restore();
    }
};

}  // namespace

SidebarView::SidebarView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setIndentation(16);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFrameShape(QFrame::NoFrame);
    // The view does not take ownership of a delegate; the parent given here is what deletes it.
    setItemDelegate(new SidebarRowDelegate(this));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAccessibleName(QStringLiteral("Libraries"));
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTreeView { background: transparent; }"));
}

// A row at (0, 28) sized 200 × 28 gives a pill at (4, 29) sized 192 × 26.
QRectF SidebarView::pillRect(const QRect& row) { return QRectF(row).adjusted(4, 1, -4, -1); }

// For that pill the bar lies at (6, 34), 3 wide and 16 high.
QRectF SidebarView::accentBarRect(const QRectF& pill) {
    return QRectF(pill.left() + 2, pill.top() + 5, 3, pill.height() - 10);
}

void SidebarView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    if (selected) {
        // Only the top and the height come from the option. Left edge and width are the
        // viewport's, so the pill of an indented row is as wide as that of a top-level one.
        const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
        const QRectF pill = pillRect(row);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(pill, 6, 6);
        painter->fillPath(path, Theme::resolvedColor(Theme::selection(), this));
        painter->fillRect(accentBarRect(pill), Theme::resolvedColor(Theme::accent(), this));
        painter->restore();
    }
    // Works on a copy with a transparent highlight, as the base class would otherwise fill its own
    // over the pill just drawn.
    QStyleOptionViewItem plain = option;
    plain.state &= ~QStyle::State_HasFocus;
    QPalette palette = plain.palette;
    palette.setColor(QPalette::Highlight, Qt::transparent);
    plain.palette = palette;
    QTreeView::drawRow(painter, plain, index);
}

void SidebarView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    // Selecting the first row runs this method again, one level deeper; that call finds a
    // selection and stops. An empty model is left alone, having no row to select.
    if (model() && model()->rowCount() > 0 && selectionModel() && !selectionModel()->hasSelection()) {
        selectionModel()->select(model()->index(0, 0), QItemSelectionModel::Select);
    }
    viewport()->update();
}

// A live current index wins over the one put aside. The persistent index follows its row when
// others are inserted or removed, and turns invalid when the row itself goes.
QModelIndex SidebarView::restingIndex() const { return currentIndex().isValid() ? currentIndex() : QModelIndex(resting_); }

// The row is stored before the clearing, which leaves currentIndex() invalid. A second call then
// returns early and so cannot overwrite resting_ with nothing.
void SidebarView::restUnlessFocused() {
    if (hasFocus() || !selectionModel() || !currentIndex().isValid()) return;
    resting_ = currentIndex();
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void SidebarView::focusOutEvent(QFocusEvent* event) {
    QTreeView::focusOutEvent(event);
    restUnlessFocused();
}

void SidebarView::focusInEvent(QFocusEvent* event) {
    QTreeView::focusInEvent(event);
    // The outline says it has the focus once this returns; its row takes the focus after that, so a
    // screen reader lands on the row.
    QMetaObject::invokeMethod(this, [this] {
        // The focus may have moved on again before this queued call runs.
        if (!hasFocus() || !selectionModel()) return;
        QModelIndex row = restingIndex();
        // With no row put aside, or after its removal, the first selected row takes the focus.
        if (!row.isValid()) {
            const QModelIndexList selected = selectionModel()->selectedRows();
            row = selected.isEmpty() ? QModelIndex() : selected.front();
        }
        if (!row.isValid()) return;
        // Set afresh, so the row is announced even when the toolkit already made it current; the
        // outline stays where it was scrolled, as the focus coming back does not move it.
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
        setAutoScroll(scrolls);
    }, Qt::QueuedConnection);
}

void SidebarView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    // resting_ is set at once, and the queued call checks the focus again before it clears
    // anything. The clearing itself arrives here with an invalid index and goes no further.
    if (current.isValid() && !hasFocus()) {
        resting_ = current;
        // Not while the selection model is still telling others of the change.
        QMetaObject::invokeMethod(this, [this] { restUnlessFocused(); }, Qt::QueuedConnection);
    }
}

}  // namespace lumeret
