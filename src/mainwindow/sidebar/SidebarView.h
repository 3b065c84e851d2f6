#pragma once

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

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
};

}  // namespace lumeret
