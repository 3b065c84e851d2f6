#include "platform/HostProcessWatch.h"

#include "platform/MainQueue.h"
#include "platform/ProcessTable.h"
#include "platform/internal/XcbRoot.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace lumeret {

// What the looks have seen, on the queue.
struct HostProcessWatch::Looker {
    QStringList names;
    bool first = true;
    std::set<qint64> settled;  // read, and not read again while the process lives
    std::set<qint64> fresh;    // first read in the last look: a forked launcher may have become a host since
    std::set<qint64> hosts;    // found under one of the names

    struct Changes {
        std::vector<std::pair<qint64, QString>> started;
        std::vector<qint64> ended;
        bool first = false;
    };

    Changes look() {
        Changes changes;
        changes.first = std::exchange(first, false);
        std::set<qint64> nowSettled;
        std::set<qint64> nowFresh;
        std::set<qint64> nowHosts;
        for (const qint64 pid : ProcessTable::pids()) {
            if (settled.contains(pid)) {
                nowSettled.insert(pid);
                if (hosts.contains(pid)) nowHosts.insert(pid);
                continue;
            }
            if (const auto name = ProcessTable::ownProcessNamed(pid, names)) {
                changes.started.emplace_back(pid, *name);
                nowHosts.insert(pid);
                nowSettled.insert(pid);
            } else if (changes.first || fresh.contains(pid)) {
                nowSettled.insert(pid);
            } else {
                nowFresh.insert(pid);
            }
        }
        // Where no pidfd tells, a host that is no longer listed has ended.
        for (const qint64 pid : hosts) {
            if (!nowHosts.contains(pid)) changes.ended.push_back(pid);
        }
        settled = std::move(nowSettled);
        fresh = std::move(nowFresh);
        hosts = std::move(nowHosts);
        return changes;
    }
};

HostProcessWatch::HostProcessWatch(QStringList names, Options options)
    : options_(std::move(options)), looker_(std::make_shared<Looker>()),
      queue_(std::make_unique<SerialQueue>("lumeret.host-process-watch")) {
    looker_->names = std::move(names);
    waylandBeside_ = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

HostProcessWatch::~HostProcessWatch() {
    poll_.cancel();
    // Joins the queue; what it posted finds this watch gone.
    queue_.reset();
    for (auto& [pid, host] : hosts_) {
        delete host.notifier;
        if (host.pidfd >= 0) ::close(host.pidfd);
    }
    delete windowNotifier_;
    if (connection_) xcb_disconnect(connection_);
}

void HostProcessWatch::start() {
    // Notifiers need the main thread's event loop; without one there is nothing to follow with.
    if (!QCoreApplication::instance()) return;
    if (options_.followWindows) followWindows(options_.display);
    look();
    updatePolling();
}

void HostProcessWatch::look() { queue_->async(looking(this, looker_)); }

std::function<void()> HostProcessWatch::looking(HostProcessWatch* watch, std::shared_ptr<Looker> looker) {
    // Made on the main thread, read there only.
    const QPointer<HostProcessWatch> self(watch);
    return [self, looker = std::move(looker)] {
        Looker::Changes changes = looker->look();
        if (changes.started.empty() && changes.ended.empty() && !changes.first) return;
        MainQueue::post([self, changes = std::move(changes)] {
            if (!self) return;
            for (const auto& [pid, name] : changes.started) self->found(pid, name);
            for (const qint64 pid : changes.ended) self->ended(pid);
            if (changes.first && self->onSettled) self->onSettled();
        });
    };
}

void HostProcessWatch::found(qint64 pid, const QString& name) {
    if (hosts_.contains(pid)) return;
    Host host {name};
    host.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (host.pidfd < 0 && errno == ESRCH) return;  // gone already: it neither starts nor ends here
    if (host.pidfd >= 0) {
        host.notifier = new QSocketNotifier(host.pidfd, QSocketNotifier::Read, this);
        connect(host.notifier, &QSocketNotifier::activated, this, [this, pid] { ended(pid); });
    } else if (!pidfdMissing_) {
        // An older kernel: ends are seen by the looks, so the looks go on.
        pidfdMissing_ = true;
        updatePolling();
    }
    hosts_.emplace(pid, host);
    if (onStarted) onStarted(pid, name);
}

void HostProcessWatch::ended(qint64 pid) {
    const auto host = hosts_.find(pid);
    if (host == hosts_.end()) return;
    // Off before its descriptor closes, and deleted later, as this may run in its own signal.
    if (host->second.notifier) {
        host->second.notifier->setEnabled(false);
        host->second.notifier->deleteLater();
    }
    if (host->second.pidfd >= 0) ::close(host->second.pidfd);
    hosts_.erase(host);
    // Its number may come back as another process, which the looks must read.
    queue_->async([looker = looker_, pid] {
        looker->settled.erase(pid);
        looker->hosts.erase(pid);
    });
    if (onEnded) onEnded(pid);
}

void HostProcessWatch::followWindows(const QByteArray& display) {
    const std::optional<XcbRoot> root = XcbRoot::connect(display);
    if (!root) return;
    const auto clientList = root->atom("_NET_CLIENT_LIST");
    if (!clientList) {
        xcb_disconnect(root->connection);
        return;
    }
    connection_ = root->connection;
    root_ = root->root;
    clientListAtom_ = *clientList;
    root->watchProperties();
    const auto now = clients();
    clientsPublished_ = now.has_value();
    windows_ = now.value_or(std::set<quint32> {});
    windowNotifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
    connect(windowNotifier_, &QSocketNotifier::activated, this, [this] { readWindowEvents(); });
}

std::optional<std::set<quint32>> HostProcessWatch::clients() const {
    // A desktop lists its windows by the thousand at most, in practice.
    const auto values = XcbRoot {connection_, root_}.cardinals(root_, clientListAtom_, XCB_ATOM_WINDOW, 65536);
    if (!values) return std::nullopt;
    return std::set<quint32>(values->begin(), values->end());
}

void HostProcessWatch::readWindowEvents() {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property->window == root_ && property->atom == clientListAtom_) changed = true;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection_)) {
        // The display went away: from now on only the poll tells.
        windowNotifier_->setEnabled(false);
        clientsPublished_ = false;
        updatePolling();
        return;
    }
    if (!changed) return;
    const auto now = clients();
    const bool wasPublished = std::exchange(clientsPublished_, now.has_value());
    const std::set<quint32> windows = now.value_or(std::set<quint32> {});
    bool joined = false;
    for (const quint32 window : windows) joined = joined || !windows_.contains(window);
    windows_ = windows;
    // A window that joins may be a host's first: the look finds its process. Windows that leave say
    // nothing; a host's end comes from the host.
    if (joined) look();
    if (wasPublished != clientsPublished_) updatePolling();
}

void HostProcessWatch::updatePolling() {
    const bool wanted = options_.pollInterval > std::chrono::milliseconds::zero() && (!followsWindows() || pidfdMissing_);
    if (wanted == poll_.isActive()) return;
    if (!wanted) {
        poll_.cancel();
        return;
    }
    poll_ = queue_->scheduleRepeating(options_.pollInterval, looking(this, looker_), options_.pollInterval);
}

}  // namespace lumeret
