#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>

namespace lumeret {

// The sidebar outline: rows 28 high, no header, its own selection pill with an accent bar, selected
// text in the on-blue colour. Never left without a selected row.
class SidebarView : public QTreeView {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;

    explicit SidebarView(QWidget* parent = nullptr);

    // The pill of a selected row and its accent bar, for a row rectangle (top-left origin).
    static QRectF pillRect(const QRect& row);
    static QRectF accentBarRect(const QRectF& pill);

    // The row the keyboard is on, or comes back to. While the outline lacks the focus its current index
    // is cleared: assistive tools read the current row as focused, whatever has the focus.
    QModelIndex restingIndex() const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    // Puts the current index aside unless the outline has the focus.
    void restUnlessFocused();

    QPersistentModelIndex resting_;
};

}  // namespace lumeret
