#pragma once

#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QSocketNotifier;
struct xcb_connection_t;

namespace lumeret {

// The processes of this user that run under some names, told as they start and end, without reading
// every process of the machine again and again. The first look reads them all; later looks read only
// the names of processes not seen before, and a look is made only when there is reason to: where an
// X11 desktop lists its top-level windows (_NET_CLIENT_LIST), when a window joins the list; where
// nothing tells (no such desktop, or a Wayland session beside it), once a poll interval. A process's
// end comes from the process itself (a pidfd). Made on the main thread; the callbacks arrive there.
class HostProcessWatch : public QObject {
public:
    static constexpr std::chrono::milliseconds defaultPollInterval {10000};
    struct Options {
        // The X display whose windows are followed; empty means DISPLAY.
        QByteArray display;
        bool followWindows = true;
        // Where nothing tells of new windows; zero never polls.
        std::chrono::milliseconds pollInterval = defaultPollInterval;
    };

    HostProcessWatch(QStringList names, Options options);
    ~HostProcessWatch() override;
    HostProcessWatch(const HostProcessWatch&) = delete;
    HostProcessWatch& operator=(const HostProcessWatch&) = delete;

    // A process runs under one of the names (those running at the first look included).
    std::function<void(qint64 pid, const QString& name)> onStarted;
    std::function<void(qint64 pid)> onEnded;
    // The first look has been reported.
    std::function<void()> onSettled;

    // Makes the first look and starts following; the callbacks are set before.
    void start();
    // Whether a desktop tells of new windows, so that no poll runs.
    bool followsWindows() const { return clientsPublished_ && !waylandBeside_; }

private:
    struct Looker;
    void look();
    static std::function<void()> looking(HostProcessWatch* watch, std::shared_ptr<Looker> looker);
    void found(qint64 pid, const QString& name);
    void ended(qint64 pid);
    void followWindows(const QByteArray& display);
    void readWindowEvents();
    std::optional<std::set<quint32>> clients() const;
    void updatePolling();

    struct Host {
        QString name;
        int pidfd = -1;
        QSocketNotifier* notifier = nullptr;
    };

    Options options_;
    std::shared_ptr<Looker> looker_;  // used on the queue only
    std::unique_ptr<SerialQueue> queue_;
    SerialQueue::Timer poll_;
    std::map<qint64, Host> hosts_;
    bool pidfdMissing_ = false;
    bool waylandBeside_ = false;
    bool clientsPublished_ = false;
    xcb_connection_t* connection_ = nullptr;
    quint32 root_ = 0;
    quint32 clientListAtom_ = 0;
    std::set<quint32> windows_;
    QSocketNotifier* windowNotifier_ = nullptr;
};

}  // namespace lumeret
