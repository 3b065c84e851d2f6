/*
 * Sizes and paints a rounded button around its current title. Changing the title renews the
 * accessible name and asks for both a new layout and a repaint, so width, screen reader text and
 * drawing stay in step. Painting takes its colours from the button's kind, enabled and pressed
 * state, resolved for the current appearance, and puts the title over background and border.
 */
#include "audition/view/TransferButton.h"

#include "platform/ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace lumeret {

TransferButton::TransferButton(const QString& title, Kind kind, QWidget* parent)
    : BrandButton(title, kind, parent), title_(title) {}

void TransferButton::setTitle(const QString& title) {
    title_ = title;
    setAccessibleName(title);
    updateGeometry();
    update();
}

QSize TransferButton::sizeHint() const {
    const int text = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(title_)));
    return {text + horizontalPadding, height};
}

void TransferButton::paintEvent(QPaintEvent*) {
    const Style look = style(kind(), isEnabled(), showsPressed());
    const Appearance appearance = Theme::effectiveAppearance(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.setClipPath(shape);
    if (look.background) {
        painter.fillPath(shape, look.background->resolved(appearance));
    }
    if (look.border) {
        painter.setPen(QPen(look.border->resolved(appearance), 1.0));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel of inset keeps the one-pixel stroke inside the clip, and the radius shrinks
        // by the same half.
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    }
    painter.setPen(look.foreground->resolved(appearance));
    painter.setFont(font());
    painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, title_);
}

}  // namespace lumeret
