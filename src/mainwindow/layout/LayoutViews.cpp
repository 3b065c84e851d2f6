/*
 * Paints the main window's plain panels and hairlines and turns mouse drags on the resize strip
 * into height changes. The views take their colours from Theme at paint time and hold little
 * state; the strip remembers the pointer's last position between press and release and passes each
 * step to its callback. The header gets its row layout at construction and its controls later,
 * from the caller.
 */
#include "mainwindow/layout/LayoutViews.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace lumeret {

PaintedView::PaintedView(const ThemeColor& color, QWidget* parent) : QWidget(parent), color_(color) {}

void PaintedView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::resolvedColor(color_, this));
}

PlayerResizeHandle::PlayerResizeHandle(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("playerResizeHandle"));
    setCursor(Qt::SizeVerCursor);
    // With 7 rows the hairline falls on row 7 / 2 = 3, leaving three rows on either side of it to
    // grab.
    setFixedHeight(7);
}

void PlayerResizeHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, height() / 2, width(), 1), Theme::resolvedColor(Theme::line(), this));
}

void PlayerResizeHandle::mousePressEvent(QMouseEvent* event) { lastWindowY_ = event->scenePosition().y(); }

// Reports steps, not the total: a press at 500 followed by moves to 490 and 485 reports 10, then
// 5. Positions are relative to the window because the strip itself shifts when the player's height
// changes.
void PlayerResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!lastWindowY_) {
        return;
    }
    const double y = event->scenePosition().y();
    // Window coordinates grow downwards here: moving up makes the player taller.
    const double distance = *lastWindowY_ - y;
    lastWindowY_ = y;
    if (onDrag) onDrag(distance);
}

void PlayerResizeHandle::mouseReleaseEvent(QMouseEvent*) { lastWindowY_.reset(); }

SearchHeaderView::SearchHeaderView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("searchHeader"));
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);
}

void SearchHeaderView::setControls(QWidget* searchField, QWidget* scopeControl, QWidget* countLabel) {
    // The cast relies on the constructor having installed a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (searchField) {
        searchField->setMinimumWidth(250);
        searchField->setFixedHeight(28);
        row->addWidget(searchField, 1, Qt::AlignVCenter);
        row->addSpacing(12);
    } else {
        // Without a search field the stretch takes up the free width, so the remaining controls
        // stay at the right.
        row->addStretch(1);
    }
    if (scopeControl) {
        row->addWidget(scopeControl, 0, Qt::AlignVCenter);
        row->addSpacing(14);
    }
    if (countLabel) row->addWidget(countLabel, 0, Qt::AlignVCenter | Qt::AlignRight);
}

void SearchHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::resolvedColor(Theme::panel(), this));
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::resolvedColor(Theme::line(), this));
}

}  // namespace lumeret
