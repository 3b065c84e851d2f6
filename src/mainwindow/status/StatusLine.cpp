#include "mainwindow/status/StatusLine.h"

#include "platform/ui/TextElision.h"
#include "platform/ui/Theme.h"

#include <QPainter>
#include <QTextOption>

namespace lumeret {

namespace {

// The player reports the loaded sound's path alone; no sentence of ours starts with a slash.
bool isPath(const QString& status) { return status.startsWith(QLatin1Char('/')); }

}  // namespace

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
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::NoWrap);
    const QString shown = isPath(text_) ? elidedPathToFit(text_, font(), width())
                                        : elidedToFit(text_, font(), Qt::ElideMiddle, width());
    painter.drawText(rect(), shown, option);
}

}  // namespace lumeret
