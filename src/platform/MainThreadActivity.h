#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace lumeret {

// Whether the main thread handles anything, seen by a filter on the application that every event it
// delivers passes (posted blocks, timers, notifiers, input): how many it has handled, and a call at
// the next one, for watchers that rest while the main thread waits.
class MainThreadActivity : public QObject {
public:
    // On the main thread with an application; null elsewhere. Lives as long as the process.
    static MainThreadActivity* shared();

    // Any thread.
    uint64_t events() const { return events_.load(); }
    // The call runs once, on the main thread, as its next event begins; a later call replaces it. Any thread.
    void callAtNextEvent(std::function<void()> call);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainThreadActivity() = default;

    std::atomic<uint64_t> events_ {0};
    std::atomic<bool> armed_ {false};
    std::mutex lock_;
    std::function<void()> call_;
};

}  // namespace lumeret
