#include "platform/ui/KeyboardContextMenu.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

namespace lumeret {

void KeyboardContextMenu::install() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<KeyboardContextMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        return;
    }
    app->installEventFilter(new KeyboardContextMenu(app));
}

bool KeyboardContextMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F10 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier) {
        return false;
    }
    // The window hands the key to its focus widget (an open popup's, when there is one): the first
    // widget the press reaches is the one whose menu opens, and the press goes no further.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || !target->isEnabled()) {
        return false;
    }
    const QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at), key->modifiers());
    QApplication::sendEvent(target, &menu);
    return true;
}

}  // namespace lumeret
