#pragma once

#include <QObject>

namespace lumeret {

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

}  // namespace lumeret
