#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

namespace lumeret {

// Named notifications delivered on the main thread. A post made on the main thread reaches its
// observers before post() returns; a post from another thread is delivered later through MainQueue
// to the observers registered at the time of the post that are still registered at delivery.
class NotificationCenter {
public:
    struct Notification {
        QString name;
        // The sender's identity, or null; only compared, never dereferenced.
        const void* object = nullptr;
        QVariantMap userInfo;
    };
    using Observer = std::function<void(const Notification&)>;

    class Token {
    public:
        Token() = default;
        bool isValid() const { return id_ != 0; }
        bool operator==(const Token&) const = default;

    private:
        friend class NotificationCenter;
        explicit Token(uint64_t id) : id_(id) {}
        uint64_t id_ = 0;
    };

    NotificationCenter();
    // Observers not yet called for pending deliveries are not called any more.
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    // Observes `name` from any sender, or only from `object` when it is not null.
    Token addObserver(const QString& name, const void* object, Observer observer);
    Token addObserver(const QString& name, Observer observer) { return addObserver(name, nullptr, std::move(observer)); }
    // Safe from any thread, also from inside an observer; an unknown or empty token is ignored.
    void removeObserver(const Token& token);

    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});
    void post(const Notification& notification);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumeret
