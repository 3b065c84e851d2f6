#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>

class QWidget;

namespace lumeret {

// Where a top-level window opens: whole within the work area of its screen, the frame its window
// manager adds (title bar, borders) included, and a window that belongs to another centred over that
// one. A window manager frames a window only once it is mapped, so the frame first assumed (the last
// one seen, else none) is checked again when the window has its own and the window is placed anew.
// Main thread only.
class WindowPlacement : public QObject {
public:
    // How a window is placed each time it is shown.
    enum class Anchor {
        centred,  // centred over the window it belongs to, else on the work area
        kept,     // where the program put it, moved and shrunk into the work area
    };

    // Places `window` from its next show on, for its lifetime. `over` names the window it opens over
    // (none: its parent's window, else the active one it was opened from; hidden: the work area).
    static WindowPlacement* install(QWidget* window, Anchor anchor, std::function<QWidget*()> over = {});

    // Sizes the window for the room its screen leaves its client area, before it is placed.
    std::function<void(QSize room)> fit;

    // The frame the window manager puts around `window`: its own once framed, else the last one seen.
    static QMargins frameMargins(const QWidget& window);
    // The work area of the window's screen (the primary screen's when it has none); empty without one.
    static QRect workArea(const QWidget& window);
    // The largest client area a window can have there.
    static QSize room(const QWidget& window);
    // The window's rectangle with its frame.
    static QRect frameGeometry(const QWidget& window);
    // Gives the window the frame rectangle `frame`, moved and shrunk into the work area.
    static void setFrameGeometry(QWidget& window, const QRect& frame);

    // The rule itself. `frame` shrunk to `workArea` (never below `minimum`) and moved into it.
    static QRect fitted(const QRect& frame, const QSize& minimum, const QRect& workArea);
    // A frame of `size` centred over `over`.
    static QRect centredOver(const QSize& size, const QRect& over);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowPlacement(QWidget* window, Anchor anchor, std::function<QWidget*()> over);
    void place();
    void checkFrame();

    QWidget* window_;
    Anchor anchor_;
    std::function<QWidget*()> over_;
    QTimer frameCheck_;
    int checksLeft_ = 0;
    // The frame a kept window was given before the window manager framed it, and whether it has now.
    QRect kept_;
    // The window a centred one opened over.
    QPointer<QWidget> openedOver_;
    bool framed_ = false;
};

}  // namespace lumeret
