#include "platform/ui/FocusRing.h"

#include "platform/ui/BrandButton.h"
#include "platform/ui/Theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCommonStyle>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

namespace lumeret {

namespace {

QPointer<FocusRing>& shownRing() {
    static QPointer<FocusRing> ring;
    return ring;
}

// How the frame sits around its control: above everything in the control's window (or in the
// viewport of the scroll area it is in), a gap and a line away from a small control, on the edge of a
// view that fills its area. It paints itself, so the style is asked only where it goes.
class RingStyle : public QCommonStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin) {
            const auto* frame = qobject_cast<const QFocusFrame*>(option ? option->styleObject : nullptr);
            const QWidget* control = frame ? frame->widget() : nullptr;
            const bool outside = FocusRing::placement(control) == FocusRing::Placement::outside;
            return outside ? FocusRing::gap + FocusRing::lineWidth : 0;
        }
        return QCommonStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_FocusFrame_AboveWidget) return 1;
        if (hint == SH_FocusFrame_Mask) return 0;
        return QCommonStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* ringStyle() {
    static RingStyle* style = new RingStyle;
    return style;
}

// Tab and Shift+Tab are the keyboard moving the focus even where it stays put (a window with one
// control), which Qt does not count as a keyboard move.
class TabWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* widget = qobject_cast<QWidget*>(watched);
        if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && widget &&
            !widget->window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
            QMetaObject::invokeMethod(qApp, [] { FocusRing::refresh(); }, Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

FocusRing::FocusRing() {
    setStyle(ringStyle());
    setAttribute(Qt::WA_AcceptDrops, false);
    setObjectName(QStringLiteral("focusRing"));
}

void FocusRing::install() {
    static const bool installed = [] {
        QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget*, QWidget* now) { follow(now); });
        QObject::connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, qApp, [] {
            if (FocusRing* ring = shownRing()) ring->update();
        });
        qApp->installEventFilter(new TabWatch(qApp));
        return true;
    }();
    (void)installed;
    refresh();
}

void FocusRing::refresh() { follow(QApplication::focusWidget()); }

FocusRing* FocusRing::current() {
    FocusRing* ring = shownRing();
    return ring && ring->widget() && ring->isVisible() ? ring : nullptr;
}

void FocusRing::follow(QWidget* now) {
    QPointer<FocusRing>& ring = shownRing();
    if (!isShown(now)) {
        if (ring) ring->setWidget(nullptr);
        return;
    }
    // The ring lives in the window of the control it surrounds and goes with it.
    if (!ring) ring = new FocusRing;
    ring->setWidget(now);
}

FocusRing::Placement FocusRing::placement(const QWidget* control) {
    if (!control || control->isWindow() || qobject_cast<const QMenuBar*>(control) ||
        qobject_cast<const QMenu*>(control)) {
        return Placement::none;
    }
    return qobject_cast<const QAbstractScrollArea*>(control) ? Placement::inside : Placement::outside;
}

bool FocusRing::isShown(const QWidget* control) {
    return control && placement(control) != Placement::none && control->hasFocus() &&
           control->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QColor FocusRing::rowOutlineColor(bool selected, const QWidget* view) {
    return Theme::resolvedColor(selected ? Theme::textOnSelection() : Theme::focusRing(), view);
}

void FocusRing::paintCurrentRow(QPainter& painter, const QRectF& row, bool selected, const QWidget* view) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    paintRing(painter, row, 0, rowOutlineColor(selected, view));
    painter.restore();
}

void FocusRing::paintRing(QPainter& painter, const QRectF& outer, double radius, const QColor& color) {
    const double half = lineWidth / 2.0;
    const QRectF middle = outer.adjusted(half, half, -half, -half);
    QPen pen(color, lineWidth);
    pen.setJoinStyle(Qt::MiterJoin);  // square corners stay whole
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (radius > half) {
        painter.drawRoundedRect(middle, radius - half, radius - half);
    } else {
        painter.drawRect(middle);
    }
    painter.restore();
}

void FocusRing::paintEvent(QPaintEvent*) {
    const QWidget* control = widget();
    if (!control) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ring = Theme::resolvedColor(Theme::focusRing(), control);
    if (placement(control) == Placement::outside) {
        const auto* brand = qobject_cast<const BrandButton*>(control);
        paintRing(painter, rect(), (brand ? BrandButton::cornerRadius : 3) + gap + lineWidth, ring);
        return;
    }
    // Inside a view the ring may lie on a selected row of its own colour: a second line in the ground
    // colour inside it stands out from the selection where the ring does not.
    paintRing(painter, rect(), 0, ring);
    paintRing(painter, QRectF(rect()).adjusted(lineWidth, lineWidth, -lineWidth, -lineWidth), 0,
              Theme::resolvedColor(Theme::ground(), control));
}

}  // namespace lumeret
