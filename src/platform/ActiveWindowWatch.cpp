/*
 * Follows the front application over a private X connection. connect() resolves the atoms and asks
 * for property events, the constructor takes a first reading and hooks the connection's socket
 * into the Qt event loop, and readEvents() reads the front again when the active window property
 * has changed. The connection passes from connect() to the object, whose destructor closes it.
 */
#include "platform/ActiveWindowWatch.h"

#include "platform/internal/XcbRoot.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace lumeret {

std::unique_ptr<ActiveWindowWatch> ActiveWindowWatch::connect(const QByteArray& display) {
    // The notifier needs the main thread's event loop.
    if (!QCoreApplication::instance()) return nullptr;
    const std::optional<XcbRoot> root = XcbRoot::connect(display);
    if (!root) return nullptr;
    const auto active = root->atom("_NET_ACTIVE_WINDOW");
    const auto pid = root->atom("_NET_WM_PID");
    if (!active || !pid) {
        // No object takes over the connection on this path, so it is closed here.
        xcb_disconnect(root->connection);
        return nullptr;
    }
    // Asked for before the constructor's first reading, so a change between the two still produces
    // an event.
    root->watchProperties();
    return std::unique_ptr<ActiveWindowWatch>(new ActiveWindowWatch(*root, *active, *pid));
}

ActiveWindowWatch::ActiveWindowWatch(const XcbRoot& root, quint32 activeAtom, quint32 pidAtom)
    : connection_(root.connection), root_(root.root), activeAtom_(activeAtom), pidAtom_(pidAtom) {
    front_ = readFront();
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

ActiveWindowWatch::~ActiveWindowWatch() {
    // The notifier watches the connection's descriptor, so it has to go before the disconnect
    // closes that descriptor.
    delete notifier_;
    xcb_disconnect(connection_);
}

void ActiveWindowWatch::readEvents() {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit of response_type only marks events sent by another client; it is masked off
        // so that the type compares equal either way.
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
    // The queue is drained before this single reading, so a burst of window changes costs one
    // lookup and reports only the final state.
    const Front now = readFront();
    if (now == front_) return;
    const bool otherExecutable = now.executable != front_.executable;
    // Stored even when only the pid differs: a second process of the same executable updates
    // front() but does not call onChanged.
    front_ = now;
    if (otherExecutable && onChanged) onChanged(front_);
}

std::optional<quint32> ActiveWindowWatch::cardinal(quint32 window, quint32 atom, quint32 type) const {
    const auto values = XcbRoot {connection_, root_}.cardinals(window, atom, type);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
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
