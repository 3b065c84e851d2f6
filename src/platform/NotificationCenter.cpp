/*
 * Keeps a mutex-guarded list of registrations and calls the observers that match a posted name and
 * sender. A post copies the matching registrations into a snapshot under the lock and delivers it
 * without the lock, at once on the main thread or through MainQueue from elsewhere. The snapshot
 * shares ownership of the registrations, so a queued delivery needs neither the centre nor its
 * list; the `removed` flag tells it of a removal made in the meantime.
 */
#include "platform/NotificationCenter.h"

#include "platform/MainQueue.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace lumeret {

namespace {

struct Registration {
    uint64_t id;
    QString name;
    const void* object;
    NotificationCenter::Observer observer;
    // Atomic because deliver() reads it without the lock, possibly while another thread removes
    // the observer.
    std::atomic<bool> removed{false};
};

using Snapshot = std::vector<std::shared_ptr<Registration>>;

void deliver(const Snapshot& observers, const NotificationCenter::Notification& notification) {
    for (const auto& registration : observers) {
        // Checked right before each call, so an observer removed by an earlier one is skipped.
        if (!registration->removed.load()) {
            registration->observer(notification);
        }
    }
}

}  // namespace

struct NotificationCenter::Impl {
    std::mutex mutex;
    uint64_t nextId = 1;
    std::vector<std::shared_ptr<Registration>> registrations;

    // Observers come out in the order they were added. The lock ends with this call, so an
    // observer may add, remove or post without a deadlock on the mutex.
    Snapshot matching(const Notification& notification) {
        Snapshot result;
        std::lock_guard lock(mutex);
        for (const auto& registration : registrations) {
            if (registration->name == notification.name &&
                (registration->object == nullptr || registration->object == notification.object)) {
                result.push_back(registration);
            }
        }
        return result;
    }
};

NotificationCenter::NotificationCenter() : impl_(std::make_shared<Impl>()) {}

NotificationCenter::~NotificationCenter() {
    std::lock_guard lock(impl_->mutex);
    // Deliveries still queued hold these registrations through their snapshots; the flag makes
    // them skip the calls.
    for (const auto& registration : impl_->registrations) {
        registration->removed.store(true);
    }
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // never destroyed: posts may come late
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* object,
                                                          Observer observer) {
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->object = object;
    registration->observer = std::move(observer);
    std::lock_guard lock(impl_->mutex);
    // Ids start at 1, since 0 marks an empty token.
    registration->id = impl_->nextId++;
    impl_->registrations.push_back(registration);
    return Token(registration->id);
}

void NotificationCenter::removeObserver(const Token& token) {
    if (!token.isValid()) {
        return;
    }
    // Holds the registration beyond the erase, so the observer and what it captured are not
    // destroyed while the mutex is held.
    std::shared_ptr<Registration> removed;
    {
        std::lock_guard lock(impl_->mutex);
        auto& list = impl_->registrations;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if ((*it)->id == token.id_) {
                removed = *it;
                list.erase(it);
                break;
            }
        }
    }
    if (removed) {
        removed->removed.store(true);
    }
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo) {
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& notification) {
    Snapshot observers = impl_->matching(notification);
    if (observers.empty()) {
        return;
    }
    if (MainQueue::isMainThread()) {
        deliver(observers, notification);
        return;
    }
    MainQueue::post([observers = std::move(observers), notification] { deliver(observers, notification); });
}

}  // namespace lumeret
