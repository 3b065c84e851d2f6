#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace lumeret {

// The keys of a window other than the main one, as Linux dialogs have them: Escape and the desktop's
// Close keys (Ctrl+W) close it; Return and Enter (the keypad's too) press the focused push button,
// unless it is a choice (checkable, as a segment is), else the window's default button; Ctrl+Q quits the application as its menu does, also while the window is modal and
// the menu cannot be reached. A key a control of the window uses itself (Return in a text editor)
// stays the control's. Main thread only.
class WindowKeys : public QObject {
public:
    // Gives the window these keys for its lifetime; `defaultButton` (if any) answers Return.
    static void install(QWidget* window, QAbstractButton* defaultButton = nullptr);
    // What Ctrl+Q does; empty: nothing. The application sets it once it can quit.
    static void setQuitAction(std::function<void()> quit);
    // Once for the application: every modal window (a dialog, an alert, a file panel, a sheet) keeps
    // the keyboard while it is up and gives it back when it goes. A window it blocks, brought to the
    // front, hands the activation on to it, as a window does to its sheet; once it is hidden, the
    // window it stood over (the next modal one, else its parent, else the window active when it came)
    // takes the keyboard again. Any other window that goes while it has the keyboard (Settings,
    // About) gives it back the same way. A window manager does the same; without one (a bare X server) the
    // keyboard would otherwise stay with a window that is gone, and every key would be lost.
    static void keepKeyboardWithWindows();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowKeys(QWidget* window, QAbstractButton* defaultButton);

    QWidget* window_;
    QPointer<QAbstractButton> defaultButton_;
};

}  // namespace lumeret
