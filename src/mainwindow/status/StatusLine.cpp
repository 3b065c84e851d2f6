#include "mainwindow/status/StatusLine.h"

#include "platform/ui/Theme.h"

#include <QPainter>

namespace lumeret {

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("statusLine"));
    setFont(Theme::labelFont());
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setStatus(QStringLiteral("Ready"));
}

void StatusLine::setStatus(const QString& text) {
    text_ = text;
    setText(text);
    setAccessibleName(text);
    update();
}

void StatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Theme::resolvedColor(Theme::secondary(), this));
    Theme::drawFigures(painter, rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text_, Qt::ElideMiddle, width()));
}

}  // namespace lumeret
