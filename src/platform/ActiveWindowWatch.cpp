#include "platform/ActiveWindowWatch.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace lumeret {

namespace {

std::optional<xcb_atom_t> atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return std::nullopt;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

}  // namespace

std::unique_ptr<ActiveWindowWatch> ActiveWindowWatch::connect(const QByteArray& display) {
    // The notifier needs the main thread's event loop.
    if (!QCoreApplication::instance()) return nullptr;
    if (display.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")) return nullptr;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    const auto active = atom(connection, "_NET_ACTIVE_WINDOW");
    const auto pid = atom(connection, "_NET_WM_PID");
    if (screens.rem == 0 || !active || !pid) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_window_t root = screens.data->root;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return std::unique_ptr<ActiveWindowWatch>(new ActiveWindowWatch(connection, root, *active, *pid));
}

ActiveWindowWatch::ActiveWindowWatch(xcb_connection_t* connection, quint32 root, quint32 activeAtom, quint32 pidAtom)
    : connection_(connection), root_(root), activeAtom_(activeAtom), pidAtom_(pidAtom) {
    front_ = readFront();
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

ActiveWindowWatch::~ActiveWindowWatch() {
    delete notifier_;
    xcb_disconnect(connection_);
}

void ActiveWindowWatch::readEvents() {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property->window == root_ && property->atom == activeAtom_) changed = true;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection_)) {
        // The display went away: nothing more will be known.
        notifier_->setEnabled(false);
        return;
    }
    if (!changed) return;
    const Front now = readFront();
    if (now == front_) return;
    const bool otherExecutable = now.executable != front_.executable;
    front_ = now;
    if (otherExecutable && onChanged) onChanged(front_);
}

std::optional<quint32> ActiveWindowWatch::cardinal(quint32 window, quint32 atom, quint32 type) const {
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection_, 0, window, atom, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::optional<quint32> value;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

ActiveWindowWatch::Front ActiveWindowWatch::readFront() const {
    Front front;
    const auto window = cardinal(root_, activeAtom_, XCB_ATOM_WINDOW);
    if (!window) return front;
    front.published = true;
    if (*window == XCB_NONE) return front;
    const auto pid = cardinal(*window, pidAtom_, XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0) return front;
    front.pid = *pid;
    // A process of another user (or gone already) leaves the executable unknown.
    front.executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(*pid)).symLinkTarget();
    return front;
}

}  // namespace lumeret
