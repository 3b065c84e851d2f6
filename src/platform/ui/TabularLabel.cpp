/*
 * Measures and paints a label through Theme's figure helpers, so that the size hint and the drawn
 * text agree on digit widths.
 */
#include "platform/ui/TabularLabel.h"

#include "platform/ui/Theme.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace lumeret {

// The reserve only grows: after 40 pixels, a text needing 30 changes nothing. It is measured in
// the font set at the time of the call.
void TabularLabel::reserveRoomFor(const QString& text) {
    const int width = static_cast<int>(std::ceil(Theme::figuresWidth(font(), text)));
    if (width > reserved_) {
        reserved_ = width;
        updateGeometry();
    }
}

QSize TabularLabel::sizeHint() const {
    const QMargins frame = contentsMargins();
    const int text = std::max(reserved_, static_cast<int>(std::ceil(Theme::figuresWidth(font(), this->text()))));
    return QSize(text + 2 * margin() + frame.left() + frame.right(), QLabel::sizeHint().height());
}

QSize TabularLabel::minimumSizeHint() const { return sizeHint(); }

void TabularLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    // drawFigures() takes left and right literally, so right-to-left layouts are mirrored here.
    Theme::drawFigures(painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), text());
}

}  // namespace lumeret
