#include "platform/ui/KeyboardMenu.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

namespace lumeret {

bool isContextMenuChord(const QKeyEvent& key) {
    return key.key() == Qt::Key_F10 && (key.modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
}

void KeyboardContextMenu::install() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<KeyboardContextMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        return;
    }
    app->installEventFilter(new KeyboardContextMenu(app));
}

bool KeyboardContextMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !isContextMenuChord(*static_cast<QKeyEvent*>(event))) {
        return false;
    }
    // The window hands the key to its focus widget (an open popup's, when there is one): the first
    // widget the press reaches is the one whose menu opens, and the press goes no further.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || !target->isEnabled() || target->property(takesEveryKeyProperty).toBool()) {
        return false;
    }
    const QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at),
                           static_cast<QKeyEvent*>(event)->modifiers());
    QApplication::sendEvent(target, &menu);
    return true;
}

KeyboardMenuFilter::KeyboardMenuFilter(QWidget* view, std::function<void()> open)
    : QObject(view), open_(std::move(open)) {
    view->installEventFilter(this);
}

bool KeyboardMenuFilter::isRequest(const QEvent* event) {
    if (event->type() == QEvent::ContextMenu) {
        return static_cast<const QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
    }
    if (event->type() == QEvent::KeyPress) {
        // The Menu key also comes as a plain key press: X11 sends it so once a modal dialog has closed.
        const auto* key = static_cast<const QKeyEvent*>(event);
        return (key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier) || isContextMenuChord(*key);
    }
    return false;
}

bool KeyboardMenuFilter::eventFilter(QObject* watched, QEvent* event) {
    if (!isRequest(event)) return QObject::eventFilter(watched, event);
    if (open_) open_();
    return true;
}

QPoint keyboardMenuPosition(QAbstractItemView& view, const QModelIndex& row) {
    view.scrollTo(row);
    const QRect rect = view.visualRect(row);
    const bool rightToLeft = view.layoutDirection() == Qt::RightToLeft;
    const QWidget* viewport = view.viewport();
    const int x = rightToLeft ? std::min(rect.right(), viewport->width() - 1) : std::max(rect.left(), 0);
    return viewport->mapToGlobal(QPoint(x, rect.bottom() + 1));
}

}  // namespace lumeret
