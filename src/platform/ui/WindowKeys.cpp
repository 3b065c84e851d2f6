#include "platform/ui/WindowKeys.h"

#include <QApplication>
#include <QWindow>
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

void activateLater(QWidget* window) {
    QMetaObject::invokeMethod(window, [window = QPointer<QWidget>(window)] {
        if (window && window->isVisible()) window->activateWindow();
    }, Qt::QueuedConnection);
}

// Whether `modal` blocks input to `window`.
bool blocks(const QWidget* modal, const QWidget* window) {
    if (modal == window || modal->isAncestorOf(window)) return false;
    if (modal->windowModality() == Qt::ApplicationModal) return true;
    // A window-modal one blocks the windows it stands over, its parent's and theirs.
    const auto over = [](const QWidget* w) { return w->parentWidget() ? w->parentWidget()->window() : nullptr; };
    for (const QWidget* parent = over(modal); parent; parent = over(parent)) {
        if (parent == window) return true;
    }
    return false;
}

class WindowKeyboard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // It sees every event of the application: those it does not handle go by at once.
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::WindowActivate && type != QEvent::Hide) return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip) {
            return false;
        }
        switch (type) {
        case QEvent::Show: {
            QWidget* active = QApplication::activeWindow();
            window->setProperty(openerProperty, QVariant::fromValue(QPointer<QWidget>(active != window ? active : nullptr)));
            break;
        }
        case QEvent::WindowActivate:
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible() && blocks(modal, window)) {
                activateLater(modal);
            }
            break;
        case QEvent::Hide:
            // A modal window, or any other that has the keyboard as it goes (Settings, About). Qt has
            // let go of the active window by now; the window system's focus is still this one's.
            if (window->isModal() || (window->windowHandle() && QGuiApplication::focusWindow() == window->windowHandle())) {
                QWidget* back = QApplication::activeModalWidget();
                if (!back || back == window) {
                    back = window->parentWidget() ? window->parentWidget()->window()
                                                  : window->property(openerProperty).value<QPointer<QWidget>>().data();
                }
                if (back && back != window) {
                    QMetaObject::invokeMethod(back, [back = QPointer<QWidget>(back)] {
                        const QWidget* active = QApplication::activeWindow();
                        if (back && back->isVisible() && (!active || !active->isVisible())) back->activateWindow();
                    }, Qt::QueuedConnection);
                }
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    static constexpr const char* openerProperty = "lumeretWindowOpener";
};

}  // namespace

void WindowKeys::keepKeyboardWithWindows() {
    static QPointer<WindowKeyboard> installed;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || installed) return;
    installed = new WindowKeyboard(app);
    app->installEventFilter(installed);
}

WindowKeys::WindowKeys(QWidget* window, QAbstractButton* defaultButton)
    : QObject(window), window_(window), defaultButton_(defaultButton) {}

void WindowKeys::install(QWidget* window, QAbstractButton* defaultButton) {
    if (!window) return;
    window->installEventFilter(new WindowKeys(window, defaultButton));
}

void WindowKeys::setQuitAction(std::function<void()> quit) { quitAction() = std::move(quit); }

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    // A key press reaches the window when the focused control left it unused.
    if (watched != window_ || event->type() != QEvent::KeyPress) {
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
        // A choice (a segment of a segmented control, a toggle) is made with Space; Return stays the
        // window's default button's.
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        const bool pressesFocused = usable(focused) && !focused->isCheckable() && window_->isAncestorOf(focused);
        QAbstractButton* target = pressesFocused ? focused : defaultButton_.data();
        if (usable(target)) {
            target->click();
            return true;
        }
    }
    return false;
}

}  // namespace lumeret
