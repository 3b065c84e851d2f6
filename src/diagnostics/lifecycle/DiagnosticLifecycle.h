#pragma once

#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/SupportReport.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lumeret {

// What the lifecycle takes from the system, replaceable for checks. Empty members use the system's.
struct DiagnosticLifecycleHooks {
    // Monotonic uptime in nanoseconds (stops while the computer is suspended).
    std::function<uint64_t()> uptime;
    // Nanoseconds spent suspended since boot.
    std::function<uint64_t()> suspended;
    // Runs a block on the main thread later (MainQueue::post).
    std::function<void(std::function<void()>)> postToMain;
    // Period of the watchdog tick; zero starts no timer (checks then call tick()).
    std::chrono::milliseconds tickInterval {3000};
    // How many events the main thread has handled so far, and a call it makes once as it begins its
    // next one. With both the watchdog's timer rests while the main thread waits for events, since a
    // thread that waits cannot stall. Empty: the application's own where the main queue is the
    // system's; without them the timer never rests.
    std::function<uint64_t()> mainEvents;
    std::function<void(std::function<void()>)> atNextMainEvent;
};

// Follows one launch: the session marker that tells the next launch whether this one ended cleanly,
// the launch stages, the report of an unclean previous session, and a watchdog that reports a main
// thread silent for more than 6 seconds, once per stall, and its recovery. A suspend of the computer
// (growth of CLOCK_BOOTTIME - CLOCK_MONOTONIC) and any gap of more than 15 seconds between ticks
// count as a pause, never as a stall.
class DiagnosticLifecycle : public std::enable_shared_from_this<DiagnosticLifecycle> {
public:
    using Hooks = DiagnosticLifecycleHooks;

    // The process-wide instance, created on first use and kept until the process ends.
    static std::shared_ptr<DiagnosticLifecycle> shared();
    static std::shared_ptr<DiagnosticLifecycle> create(Hooks hooks = {});
    ~DiagnosticLifecycle();
    DiagnosticLifecycle(const DiagnosticLifecycle&) = delete;
    DiagnosticLifecycle& operator=(const DiagnosticLifecycle&) = delete;

    // Early in launch, on the main thread: reads the previous marker, reports an unclean previous
    // session, writes this launch's marker and starts the watchdog. Returns at once.
    void start();
    // Records a launch stage and keeps it in the marker. Any thread; returns at once.
    void stage(const QString& name);
    // Calls completion on the main thread with the report of the unclean previous session, or nothing.
    void recovered(std::function<void(std::optional<SupportReport>)> completion);
    // At termination, on the main thread: stops the watchdog and blocks until the marker says "closed".
    void finish();

    // Whether the process a marker names is a running instance of this application.
    static bool isLiveApp(const DiagnosticDetails& marker);

    // Runs one watchdog tick now on the lifecycle queue and waits for it (the timer does the same).
    void tick();
    // Waits until the work queued on the lifecycle queue so far has run.
    void waitForQueue();

private:
    explicit DiagnosticLifecycle(Hooks hooks);

    void begin(const DiagnosticDetails& environment);
    void writeMarker();
    void tickNow();
    void pingReturned(uint64_t sentAt, bool modal, uint64_t mainEvents);
    // The timer: one tick an interval ahead, then the next unless the watchdog rests.
    void scheduleTick();
    void timedTick();
    void wake();

    Hooks hooks_;
    // The application's main-thread activity stands in for the hooks, once start() found it.
    bool followsApplication_ = false;
    std::unique_ptr<SerialQueue> queue_;

    // Everything below is read and written on the lifecycle queue only.
    DiagnosticDetails marker_;
    std::optional<DiagnosticDetails> oldMarker_;
    std::optional<uint64_t> pendingPing_;
    bool delayReported_ = false;
    uint64_t lastTick_ = 0;
    uint64_t lastSuspended_ = 0;
    bool terminating_ = false;
    bool timed_ = false;
    bool resting_ = false;
    // The main thread's event count when the last ping ran there.
    std::optional<uint64_t> eventsAtAnswer_;
};

}  // namespace lumeret
