#include "mainwindow/status/StatusLine.h"

#include "platform/ui/Announcement.h"
#include "platform/ui/TextElision.h"
#include "platform/ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>

namespace lumeret {

namespace {

// The player reports the loaded sound's path alone; no sentence of ours starts with a slash.
bool isPath(const QString& status) { return status.startsWith(QLatin1Char('/')); }

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("statusLine"));
    setFont(Theme::labelFont());
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    Announcement::markAsStatus(this);
    setStatus(QStringLiteral("Ready"));
}

void StatusLine::setStatus(const QString& text) {
    text_ = text;
    setText(text);
    setAccessibleName(text);
    // What happened is spoken; the loaded sound's path, which follows every selection, is not.
    if (!isPath(text)) Announcement::announce(this, text);
    update();
}

void StatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Theme::resolvedColor(Theme::secondary(), this));
    if (isPath(text_)) {
        QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
        option.setWrapMode(QTextOption::NoWrap);
        painter.drawText(rect(), elidedPathToFit(text_, font(), width()), option);
        return;
    }
    // Sentences carry running counts drawn one digit width each; the cut leaves room for what that adds.
    const double figures = Theme::figuresWidth(font(), text_) - QFontMetricsF(font()).horizontalAdvance(text_);
    Theme::drawFigures(painter, rect(), Qt::AlignLeft | Qt::AlignVCenter,
                       elidedToFit(text_, font(), Qt::ElideMiddle, width() - std::max(0.0, figures)));
}

}  // namespace lumeret
