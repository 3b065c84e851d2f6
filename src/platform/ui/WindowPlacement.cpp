#include "platform/ui/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace lumeret {

namespace {

using namespace std::chrono_literals;

// The frame last seen on any window: windows of one program are framed alike, so a window about to be
// mapped is placed with it until it has its own.
std::optional<QMargins>& lastSeenFrame() {
    static std::optional<QMargins> margins;
    return margins;
}

// The window manager's _NET_FRAME_EXTENTS on the window, once it has framed it.
std::optional<QMargins> ownFrame(const QWidget& window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
    if (!window.testAttribute(Qt::WA_WState_Created) || !window.windowHandle()) return std::nullopt;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return std::nullopt;
    static const xcb_atom_t extents = [connection] {
        const char name[] = "_NET_FRAME_EXTENTS";
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return atom;
    }();
    if (extents == XCB_ATOM_NONE) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.windowHandle()->winId());
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::optional<QMargins> margins;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // Left, right, top, bottom.
        margins = QMargins(static_cast<int>(value[0]), static_cast<int>(value[2]), static_cast<int>(value[1]),
                           static_cast<int>(value[3]));
    }
    std::free(reply);
    return margins;
}

// Moves the window's client area to `position` on the root where the X server has it elsewhere.
void keepAt(QWidget& window, const QPoint& position) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window.windowHandle()) return;
    const auto id = static_cast<xcb_window_t>(window.windowHandle()->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_translate_coordinates_reply_t* reply =
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    if (!reply) return;
    const QPoint actual(reply->dst_x, reply->dst_y);
    std::free(reply);
    if (actual == position) return;
    const uint32_t values[] = {static_cast<uint32_t>(position.x()), static_cast<uint32_t>(position.y())};
    xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(connection);
}

}  // namespace

WindowPlacement* WindowPlacement::install(QWidget* window, Anchor anchor, std::function<QWidget*()> over) {
    return new WindowPlacement(window, anchor, std::move(over));
}

WindowPlacement::WindowPlacement(QWidget* window, Anchor anchor, std::function<QWidget*()> over)
    : QObject(window), window_(window), anchor_(anchor), over_(std::move(over)) {
    frameCheck_.setInterval(20ms);
    connect(&frameCheck_, &QTimer::timeout, this, [this] { checkFrame(); });
    window_->installEventFilter(this);
}

QMargins WindowPlacement::frameMargins(const QWidget& window) {
    if (const auto own = ownFrame(window)) {
        lastSeenFrame() = *own;
        return *own;
    }
    return lastSeenFrame().value_or(QMargins());
}

QRect WindowPlacement::workArea(const QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize WindowPlacement::room(const QWidget& window) {
    return workArea(window).marginsRemoved(frameMargins(window)).size();
}

QRect WindowPlacement::frameGeometry(const QWidget& window) { return window.geometry().marginsAdded(frameMargins(window)); }

void WindowPlacement::setFrameGeometry(QWidget& window, const QRect& frame) {
    const QMargins margins = frameMargins(window);
    const QRect work = workArea(window);
    const QRect placed = work.isEmpty() ? frame : fitted(frame, window.minimumSize().grownBy(margins), work);
    // The client area's own position: the window manager puts the frame around it.
    const QRect client = placed.marginsRemoved(margins);
    if (client != window.geometry()) window.setGeometry(client);
}

QRect WindowPlacement::fitted(const QRect& frame, const QSize& minimum, const QRect& workArea) {
    const int width = std::max(std::min(frame.width(), workArea.width()), minimum.width());
    const int height = std::max(std::min(frame.height(), workArea.height()), minimum.height());
    // Larger than the area: the top left stays in, where the title bar and the close button are.
    const int x = std::max(std::min(frame.x(), workArea.x() + workArea.width() - width), workArea.x());
    const int y = std::max(std::min(frame.y(), workArea.y() + workArea.height() - height), workArea.y());
    return {x, y, width, height};
}

QRect WindowPlacement::centredOver(const QSize& size, const QRect& over) {
    return {over.x() + (over.width() - size.width()) / 2, over.y() + (over.height() - size.height()) / 2, size.width(),
            size.height()};
}

void WindowPlacement::place() {
    if (window_->isMaximized() || window_->isFullScreen()) return;
    if (fit) fit(room(*window_));
    // Where the program put it, with the frame assumed then.
    if (anchor_ == Anchor::kept && !framed_) kept_ = frameGeometry(*window_);
    QRect frame = anchor_ == Anchor::kept ? kept_ : frameGeometry(*window_);
    if (anchor_ == Anchor::centred) {
        // The window it belongs to is found when it opens: once it is up, it is the active one itself.
        if (!framed_) {
            QWidget* over = over_ ? over_() : nullptr;
            if (!over && window_->parentWidget()) over = window_->parentWidget()->window();
            // Else the window it was opened from.
            if (!over) over = QApplication::activeWindow();
            openedOver_ = over != window_ ? over : nullptr;
        }
        const bool shown = openedOver_ && openedOver_->isVisible() && !openedOver_->isMinimized();
        frame = centredOver(frame.size(), shown ? frameGeometry(*openedOver_) : workArea(*window_));
    }
    setFrameGeometry(*window_, frame);
}

void WindowPlacement::checkFrame() {
    const auto own = ownFrame(*window_);
    if (!own && --checksLeft_ > 0) return;
    frameCheck_.stop();
    // Placed again with the frame it has; nothing moves where the assumed one was right.
    framed_ = own.has_value();
    if (own) place();
    framed_ = false;
    // A request the window made before it was placed can still reach the window manager after the
    // placement (openbox then puts the window at the origin), and the toolkit does not always hear of
    // that move: where the window really is is read back a little later, and the placement sent again.
    if (own) {
        const QPointer<QWidget> window(window_);
        const QRect placed = window_->geometry();
        for (const auto delay : {150ms, 500ms}) {
            QTimer::singleShot(delay, this, [window, placed] {
                if (!window || !window->isVisible()) return;
                if (window->geometry() != placed) window->setGeometry(placed);
                keepAt(*window, placed.topLeft());
            });
        }
    }
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Show && !event->spontaneous()) {
        place();
        if (!ownFrame(*window_) && QGuiApplication::platformName() == QLatin1String("xcb")) {
            // A window manager frames the window within moments of its mapping, or never (none runs).
            checksLeft_ = 100;
            frameCheck_.start();
        }
    }
    return false;
}

}  // namespace lumeret
