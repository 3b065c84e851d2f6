#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
struct xcb_connection_t;

namespace lumeret {

struct XcbRoot;

// Which application is in front, where an X11 desktop publishes it: the root window's
// _NET_ACTIVE_WINDOW, that window's _NET_WM_PID, then /proc/<pid>/exe. Watches the root window on a
// connection of its own and reports each change of the front executable. Main thread (the answers
// arrive through a socket notifier).
class ActiveWindowWatch : public QObject {
public:
    struct Front {
        // The root has _NET_ACTIVE_WINDOW at all; without it (no window manager) nothing is known.
        bool published = false;
        qint64 pid = 0;
        // The front window's executable; empty when no window is active or it names no process.
        QString executable;
        bool operator==(const Front&) const = default;
    };

    // Null where there is no X display to talk to (Wayland without X, no DISPLAY). An empty name
    // means DISPLAY.
    static std::unique_ptr<ActiveWindowWatch> connect(const QByteArray& display = {});
    ~ActiveWindowWatch() override;

    const Front& front() const { return front_; }
    // A different executable came to the front.
    std::function<void(const Front& front)> onChanged;

private:
    ActiveWindowWatch(const XcbRoot& root, quint32 activeAtom, quint32 pidAtom);
    void readEvents();
    Front readFront() const;
    std::optional<quint32> cardinal(quint32 window, quint32 atom, quint32 type) const;

    xcb_connection_t* connection_;
    quint32 root_;
    quint32 activeAtom_;
    quint32 pidAtom_;
    Front front_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace lumeret
