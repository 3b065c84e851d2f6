#pragma once

#include <QColor>
#include <QFocusFrame>

class QPainter;

namespace lumeret {

// Where the keyboard is. Once the keyboard has moved the focus in a window (as the desktop decides
// when to show focus), the control that has it gets a ring in Theme::focusRing(): outside a small
// control, a gap away so that it lies on the window's own colours whatever the control's fill, and
// along the inner edge of a view that fills its area (lists, tables, text views). Views that draw
// rows mark the current one with paintCurrentRow. Main thread only.
class FocusRing : public QFocusFrame {
    Q_OBJECT
public:
    enum class Placement { none, outside, inside };

    static constexpr int lineWidth = 2;
    static constexpr int gap = 1;

    // From now on the focus widget of every window shows its ring. Once per application.
    static void install();
    // Shows the ring where the focus is now.
    static void refresh();
    // The ring on screen now, if any.
    static FocusRing* current();

    // Menus and the menu bar show their own highlight.
    static Placement placement(const QWidget* control);
    // The control has the focus and its window was last navigated with the keyboard.
    static bool isShown(const QWidget* control);

    // The current row of a view that draws its rows: an outline just inside the row, in the ring's
    // colour on an unselected row and in the selection's text colour on a selected one.
    static QColor rowOutlineColor(bool selected, const QWidget* view);
    static void paintCurrentRow(QPainter& painter, const QRectF& row, bool selected, const QWidget* view);
    // A ring of lineWidth whose outer edge is `outer`.
    static void paintRing(QPainter& painter, const QRectF& outer, double radius, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FocusRing();
    static void follow(QWidget* now);
};

}  // namespace lumeret
