#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

struct xcb_connection_t;

namespace lumeret {

// A connection of our own to an X display and its screen's root window, where an X11 desktop publishes
// what it knows (the window in front, the top-level windows). The connection is the caller's to end.
struct XcbRoot {
    xcb_connection_t* connection = nullptr;
    quint32 root = 0;

    // Nothing where no display answers (Wayland without X, no DISPLAY). An empty name means DISPLAY.
    static std::optional<XcbRoot> connect(const QByteArray& display);
    std::optional<quint32> atom(const char* name) const;
    // Property changes of the root arrive as events on the connection from now on.
    void watchProperties() const;
    // A 32-bit property of a window: its values, or nothing when the window lacks it (or has another type).
    std::optional<std::vector<quint32>> cardinals(quint32 window, quint32 atom, quint32 type, quint32 most = 1) const;
};

}  // namespace lumeret
