#pragma once

#include "fixtures/QtPrinters.h"

#include <QRect>
#include <QString>

#include <functional>

class QAbstractItemView;
class QMenu;
class QModelIndex;
class QWindow;

namespace lumeret::mainwindowtest {

// Processes main-thread work until the condition holds or the time is up; true when it held.
bool pumpUntil(const std::function<bool()>& condition, int milliseconds = 20000);
// Processes main-thread work for the given time.
void pumpFor(int milliseconds);

// The keys that ask for a context menu on Linux: Menu, which Qt turns into a keyboard context-menu
// event for the window's focus widget, or which X11 delivers as a plain key press after a modal
// dialog has closed; and Shift+F10.
enum class MenuKey { menu, menuKeyPress, shiftF10 };
struct OpenedMenu {
    bool opened = false;
    QRect geometry;  // global
};
// Presses the key in the window and hands the context menu that opens to `inMenu` (from inside the
// menu's own loop when it blocks); a menu still open after is closed. Nothing opened: `opened` false.
OpenedMenu openMenuFromKeyboard(QWindow* window, MenuKey key, const std::function<void(QMenu&)>& inMenu = {});
// The menu opened at the row: the row is in view and the menu hangs from its bottom edge, starting
// within it.
void expectMenuAtRow(const OpenedMenu& menu, const QAbstractItemView& view, const QModelIndex& row);
// Moves down the menu with the arrow key until the item is active, then presses Return; false when
// the menu has no such item.
bool chooseWithKeys(QMenu& menu, const QString& title);

}  // namespace lumeret::mainwindowtest
