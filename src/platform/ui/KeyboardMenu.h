#pragma once

#include <QObject>

#include <functional>

class QAbstractItemView;
class QEvent;
class QKeyEvent;
class QModelIndex;
class QPoint;
class QWidget;

namespace lumeret {

// Shift+F10, the desktops' other key for a context menu beside the Menu key.
bool isContextMenuChord(const QKeyEvent& key);

// Set to true on a widget that takes every key as it is (a shortcut recorder): Shift+F10 stays its own.
inline constexpr const char* takesEveryKeyProperty = "lumeretTakesEveryKey";

// Shift+F10 opens the focused widget's context menu, as the Menu key does. Qt turns the Menu key into
// a keyboard context-menu event on Linux but passes Shift+F10 on as a plain key; the desktops' own
// toolkits treat both alike, so this filter sends the same event Qt sends for the Menu key, to the
// widget that has the keyboard, at the place that widget names for its cursor.
class KeyboardContextMenu : public QObject {
    Q_OBJECT
public:
    // Once for the application; later calls change nothing.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

// A context menu asked for from the keyboard. On Linux that is the Menu key, for which Qt sends a
// keyboard context-menu event aimed at the view's current item, wherever the selection is (or, at
// times, only the key press), and Shift+F10, the desktops' other key for it, which Qt leaves alone.
// Installed on a view, the filter hands each to `open` and eats it, so the view opens its menu on the
// row the user selected rather than on a position. Menus from the mouse pass untouched.
class KeyboardMenuFilter : public QObject {
public:
    KeyboardMenuFilter(QWidget* view, std::function<void()> open);

    static bool isRequest(const QEvent* event);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> open_;
};

// Where a keyboard menu for a row opens: just below the row, at its leading edge, in global
// coordinates. The row is scrolled into view first.
QPoint keyboardMenuPosition(QAbstractItemView& view, const QModelIndex& row);

}  // namespace lumeret
