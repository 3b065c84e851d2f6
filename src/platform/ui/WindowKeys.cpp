#include "platform/ui/WindowKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace lumeret {

namespace {

std::function<void()>& quitAction() {
    static std::function<void()> action;
    return action;
}

bool usable(const QAbstractButton* button) { return button && button->isVisible() && button->isEnabled(); }

}  // namespace

WindowKeys::WindowKeys(QWidget* window, QAbstractButton* defaultButton)
    : QObject(window), window_(window), defaultButton_(defaultButton) {}

void WindowKeys::install(QWidget* window, QAbstractButton* defaultButton) {
    if (!window) return;
    auto* keys = new WindowKeys(window, defaultButton);
    window->installEventFilter(keys);
    if (QWidget* parent = window->parentWidget()) parent->window()->installEventFilter(keys);
}

void WindowKeys::setQuitAction(std::function<void()> quit) { quitAction() = std::move(quit); }

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    // While a modal window is up on its parent (a sheet), the keyboard is its: the parent brought to
    // the front hands the activation on, or its keys would be lost on a window that takes none.
    if (watched != window_) {
        if (event->type() == QEvent::WindowActivate && window_->isVisible() && window_->isModal()) {
            QMetaObject::invokeMethod(window_, [window = window_] { window->activateWindow(); }, Qt::QueuedConnection);
        }
        return false;
    }
    // And back to the parent once it is done.
    if (event->type() == QEvent::Hide && window_->isModal()) {
        if (QWidget* parent = window_->parentWidget()) {
            QMetaObject::invokeMethod(parent->window(), [parent = QPointer<QWidget>(parent->window())] {
                if (parent && parent->isVisible()) parent->activateWindow();
            }, Qt::QueuedConnection);
        }
        return false;
    }
    // A key press reaches the window when the focused control left it unused.
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl+Q, the key of the menu's Quit and of every Linux desktop (the platform's own binding for
    // Quit is empty where it follows another desktop's scheme).
    if (key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Q)) {
        if (const std::function<void()> quit = quitAction()) {
            quit();
            return true;
        }
        return false;
    }
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) || key->matches(QKeySequence::Close)) {
        window_->close();
        return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QAbstractButton* target = usable(focused) && window_->isAncestorOf(focused) ? focused : defaultButton_.data();
        if (usable(target)) {
            target->click();
            return true;
        }
    }
    return false;
}

}  // namespace lumeret
