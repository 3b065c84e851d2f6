#pragma once

#include <QProxyStyle>

namespace lumeret {

// The application's widget style: the desktop's, with the keyboard's place made plain where the base
// style shows it faintly or not at all: the menu bar title the keyboard is on (after Alt) and the
// current item of lists, tables and trees. Every other control shows its focus with FocusRing.
class ApplicationStyle : public QProxyStyle {
    Q_OBJECT
public:
    ApplicationStyle();

    // Makes this the application's style, keeps the application's themed palette and installs the
    // focus ring. Main thread, once a QApplication exists.
    static void install();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};

}  // namespace lumeret
