/*
 * Paints and sizes a flat button from its kind, its state and either a title or a drawn symbol.
 * Each paint looks up the colours for the current state and resolves them for the widget's
 * appearance, so nothing is cached when the theme changes. Changes of title, symbol or font ask
 * the layout for a new size; changes of state only repaint. Mouse handling adds a pressed flag and
 * leaves clicking to the base class.
 */
#include "platform/ui/BrandButton.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace lumeret {

// Returns pointers to the theme's colours, still unresolved, so one answer serves light and dark
// alike. Being disabled outranks both kind and pressed.
BrandButton::Style BrandButton::style(Kind kind, bool enabled, bool pressed) {
    if (!enabled) {
        return {nullptr, &Theme::line(), &Theme::faint()};
    }
    switch (kind) {
    case Kind::play:
    case Kind::primary:
        return {pressed ? &Theme::accentPressed() : &Theme::accent(), nullptr, &Theme::onAccent()};
    case Kind::secondary:
        if (pressed) {
            return {&Theme::accent(), nullptr, &Theme::onAccent()};
        }
        return {nullptr, &Theme::text(), &Theme::text()};
    case Kind::blue:
        if (pressed) {
            return {&Theme::accent(), nullptr, &Theme::onAccent()};
        }
        return {&Theme::selection(), nullptr, &Theme::onBlue()};
    }
    return {};
}

BrandButton::BrandButton(const QString& title, Kind kind, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), label_(title) {
    setAccessibleName(title);
    // Tab reaches the button but a click does not, so clicking leaves the keyboard focus where it
    // was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(titleFont());
}

QFont BrandButton::titleFont() {
    if (std::optional<QFont> brand = Theme::brandFont(Theme::brandFamily, titleSize, QFont::DemiBold)) {
        return *brand;
    }
    return Theme::systemFont(titleSize, QFont::DemiBold);
}

void BrandButton::setPlaying(bool playing) {
    if (kind_ != Kind::play) {
        return;
    }
    symbol_ = playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
    setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    setToolTip(playing ? QStringLiteral("Pause (Space)") : QStringLiteral("Play (Space)"));
    // From here on the symbol stands for the title, and contentWidth and paintEvent both look at
    // the symbol first.
    label_.clear();
    updateGeometry();
    update();
}

int BrandButton::contentWidth() const {
    if (!symbol_.isEmpty()) {
        return symbolSize;
    }
    if (label_.isEmpty()) {
        return 0;
    }
    // Rounded up, since a title 40.2 wide cut to 40 could lose its edge.
    return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(label_)));
}

void BrandButton::setLabel(const QString& label) {
    if (label == label_) return;
    label_ = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

QSize BrandButton::sizeHint() const {
    // A play symbol needs 11 + 18 = 29, less than the minimum of 34, so a play button comes out 34
    // wide. Other kinds have no minimum: a title 40 wide gives 58.
    const int minimum = kind_ == Kind::play ? playMinimumWidth : 0;
    return {std::max(contentWidth() + horizontalPadding, minimum), height};
}

void BrandButton::paintEvent(QPaintEvent*) {
    const Style look = style(kind_, isEnabled(), showsPressed());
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
        // Drawn inside the bounds, as a layer border is.
        QPen pen(look.border->resolved(appearance), 1.0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen 1 wide is centred on its path. Moved in by half, the path runs from 0.5 to 25.5 in
        // a height of 26 and the stroke fills the outermost pixel on each side. The radius shrinks
        // by the same half, to 5.5, to keep the corners parallel.
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    }

    const QColor foreground = look.foreground->resolved(appearance);
    if (!symbol_.isEmpty()) {
        const QPointF centre = bounds.center();
        const qreal half = symbolSize / 2.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(foreground);
        if (symbol_ == QStringLiteral("pause.fill")) {
            // Two bars of 3.5 and a gap of 3 make 10 in all, from 5 left of the centre to 5 right
            // of it.
            const qreal bar = 3.5;
            const qreal gap = 3.0;
            painter.drawRoundedRect(QRectF(centre.x() - gap / 2 - bar, centre.y() - half, bar, symbolSize), 1, 1);
            painter.drawRoundedRect(QRectF(centre.x() + gap / 2, centre.y() - half, bar, symbolSize), 1, 1);
        } else {
            // The width is 11 × 0.85 = 9.35, so with the shift of 0.5 the triangle runs from 4.175
            // left of the centre to 5.175 right of it.
            const qreal width = symbolSize * 0.85;
            // The triangle's visual centre sits a little right of its box's centre.
            const qreal left = centre.x() - width / 2 + 0.5;
            QPolygonF triangle;
            triangle << QPointF(left, centre.y() - half) << QPointF(left + width, centre.y())
                     << QPointF(left, centre.y() + half);
            painter.drawPolygon(triangle);
        }
        return;
    }
    if (!label_.isEmpty()) {
        painter.setPen(foreground);
        painter.setFont(font());
        painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, label_);
    }
}

void BrandButton::mousePressEvent(QMouseEvent* event) {
    if (isEnabled() && event->button() == Qt::LeftButton) {
        // Kept apart from isDown(), which the base class drops when the mouse is dragged off the
        // button; this flag lasts until the release.
        isPressed_ = true;
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

void BrandButton::mouseReleaseEvent(QMouseEvent* event) {
    // The normal state shows before the click is handled.
    if (isPressed_ && event->button() == Qt::LeftButton) {
        isPressed_ = false;
        update();
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void BrandButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled()) {
            // A button disabled in mid-press may get no release, and the flag would show it
            // pressed once enabled again.
            isPressed_ = false;
        }
        update();
    }
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

}  // namespace lumeret
