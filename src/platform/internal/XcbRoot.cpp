/*
 * Opens a connection to an X display, finds the root window of its screen and talks to the server
 * over it. connect gives a value only once both are known, and ends the connection itself where it
 * fails later. atom and cardinals send a request, wait for its reply and free it after copying
 * what they need.
 */
#include "platform/internal/XcbRoot.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace lumeret {

std::optional<XcbRoot> XcbRoot::connect(const QByteArray& display) {
    if (display.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")) return std::nullopt;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return std::nullopt;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The display name picks the screen (":0.1" gives 1). Running out of screens leaves rem at 0,
    // which is caught below.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    return XcbRoot {connection, screens.data->root};
}

std::optional<quint32> XcbRoot::atom(const char* name) const {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return std::nullopt;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

void XcbRoot::watchProperties() const {
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Replaces the event mask this connection had on the root. No reply is awaited, so the flush
    // is what sends the request.
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

std::optional<std::vector<quint32>> XcbRoot::cardinals(quint32 window, quint32 atom, quint32 type, quint32 most) const {
    // The limit counts 32-bit units, while the value length below is in bytes, hence the division
    // by 4.
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, atom, type, 0, most);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::vector<quint32>> values;
    if (reply->format == 32 && reply->type == type) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.emplace(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

}  // namespace lumeret
