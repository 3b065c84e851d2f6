#pragma once

#include "audition/AuditionEvents.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumeret::testing {

// Runs the main thread's events until `done` holds or the time is up; answers `done()`.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the main thread's events for a while.
inline void pumpFor(std::chrono::milliseconds duration) {
    pumpUntil([] { return false; }, duration);
}

// Records the events of AuditionEvents while it lives.
class EventRecorder {
public:
    struct Event {
        QString name;
        QString category;  // "failure" for classified failures, "operation" for traced operations
        AuditionDetails details;
        QString result;    // operations: the finish result
    };

    EventRecorder() {
        AuditionEvents::Sink sink;
        sink.record = [this](const QString& name, const QString& category, const AuditionDetails& details) {
            add({name, category, details, {}});
        };
        sink.failure = [this](const QString& name, std::exception_ptr, const QString& context, const AuditionDetails& details) {
            add({name, QStringLiteral("failure:") + context, details, {}});
        };
        sink.startOperation = [this](const QString& area, const QString& action, const AuditionDetails& fields) {
            add({QStringLiteral("operation_started"), QStringLiteral("operation"), fields, area + QStringLiteral("/") + action});
            return std::make_shared<Operation>(this);
        };
        AuditionEvents::setSink(std::move(sink));
    }
    ~EventRecorder() { AuditionEvents::setSink({}); }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> named(const QString& name) const {
        std::vector<Event> result;
        for (const Event& event : events()) {
            if (event.name == name) {
                result.push_back(event);
            }
        }
        return result;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    class Operation : public AuditionOperation {
    public:
        explicit Operation(EventRecorder* owner) : owner_(owner) {}
        void finish(std::exception_ptr error, const QString& result, const AuditionDetails& fields) override {
            owner_->add({QStringLiteral("operation_finished"), QStringLiteral("operation"), fields,
                         error ? QStringLiteral("error") : result});
        }

    private:
        EventRecorder* owner_;
    };

    void add(Event event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace lumeret::testing
