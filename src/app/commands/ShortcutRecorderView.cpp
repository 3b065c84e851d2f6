/*
 * Draws a fixed-size field and turns the key presses it receives into bindings. event() catches a
 * key before Qt's shortcut and focus handling and passes it to keyPressEvent(), which either
 * rejects the surrounding dialog on Escape or hands the translated binding to onCapture. The field
 * keeps no binding itself, so accepting or refusing one is up to the callback.
 */
#include "app/commands/ShortcutRecorderView.h"

#include "platform/ui/KeyboardMenu.h"
#include "platform/ui/Theme.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPainter>

namespace lumeret {

ShortcutRecorderView::ShortcutRecorderView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(300, 44);
    setProperty(takesEveryKeyProperty, true);
}

bool ShortcutRecorderView::event(QEvent* event) {
    // Every key belongs to the recording: no shortcut may take it and Tab must not move the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        // An accepted override makes Qt send the key on as an ordinary key press, which the next
        // branch handles.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        // Called directly because QWidget::event would first use Tab and Backtab to move the
        // focus.
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void ShortcutRecorderView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (event->key() == Qt::Key_Escape) {
        if (auto* dialog = qobject_cast<QDialog*>(window()); dialog && dialog != static_cast<QWidget*>(this)) {
            dialog->reject();
        }
        return;
    }
    const std::optional<KeyBinding> binding = KeyBinding::fromKeyEvent(*event);
    // A modifier pressed alone gives no binding, so recording goes on until a full combination
    // arrives.
    if (!binding || !onCapture) {
        return;
    }
    onCapture(*binding);
}

void ShortcutRecorderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::resolvedColor(Theme::field(), this));
    const QFont font = Theme::brandFont(Theme::brandFamily, 13, QFont::Normal).value_or(Theme::systemFont(13, QFont::Normal));
    painter.setFont(font);
    painter.setPen(Theme::resolvedColor(Theme::secondary(), this));
    painter.drawText(QPoint(12, 14 + QFontMetrics(font).ascent()), QStringLiteral("Press keys…"));
}

}  // namespace lumeret
