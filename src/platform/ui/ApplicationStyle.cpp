#include "platform/ui/ApplicationStyle.h"

#include "platform/ui/FocusRing.h"
#include "platform/ui/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QStyleOption>

namespace lumeret {

namespace {

// The item view a focus rectangle is drawn for: the view itself or its viewport.
const QAbstractItemView* itemView(const QWidget* widget) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) return view;
    return widget ? qobject_cast<const QAbstractItemView*>(widget->parentWidget()) : nullptr;
}

}  // namespace

ApplicationStyle::ApplicationStyle() = default;

void ApplicationStyle::install() {
    if (!qobject_cast<ApplicationStyle*>(QApplication::style())) {
        QApplication::setStyle(new ApplicationStyle);
        // A new style brings its own palette; the appearance's comes back.
        Theme::setApplicationAppearance(Theme::applicationAppearance());
    }
    FocusRing::install();
}

void ApplicationStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
    const auto* title = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element == CE_MenuBarItem && title && (option->state & State_Selected) && (option->state & State_Enabled)) {
        // The title the keyboard is on (the bar has the focus after Alt), or whose menu is open: filled
        // as an open title and ringed, so it shows on the bar in either appearance.
        const bool keyboard = widget && widget->hasFocus();
        if (keyboard || (option->state & State_Sunken)) {
            QStyleOptionMenuItem open = *title;
            open.state |= State_Sunken;
            QProxyStyle::drawControl(element, &open, painter, widget);
            FocusRing::paintRing(*painter, option->rect, 0, Theme::resolvedColor(Theme::focusRing(), widget));
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ApplicationStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    if (element == PE_FrameFocusRect) {
        // The current item of a view shown with keyboard focus; every other control has its ring.
        const QAbstractItemView* view = itemView(widget);
        if (view && FocusRing::isShown(view)) {
            FocusRing::paintCurrentRow(*painter, option->rect, option->state & State_Selected, view);
        }
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

}  // namespace lumeret
