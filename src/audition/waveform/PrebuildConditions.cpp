/*
 * Decides whether background work may run now: on mains power, outside low-power mode, at a
 * nominal thermal state and after enough time without input. allow() combines these answers and
 * stops at the first refusal. The Linux class caches its power and profile answers under one
 * mutex, while the idle time comes from a timestamp that an application-wide event filter
 * refreshes.
 */
#include "audition/waveform/PrebuildConditions.h"

#include "platform/ChildProcess.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>

namespace lumeret {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps idle times right when the system time is changed.
int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Atomic because the filter writes it without a lock and idle queries may come from another
// thread.
std::atomic<int64_t> lastInput{0};
std::once_flag monitorStarted;

class InputEventFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
            lastInput.store(nowNanoseconds());
            break;
        default:
            break;
        }
        // Passes the event on, so the filter observes input without consuming it.
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

bool PrebuildConditions::allow(double idleSeconds) {
    // An unknown power source counts as a refusal, just like battery power.
    const std::optional<QString> source = providingPowerSourceType();
    if (!source || *source != acPower) {
        return false;
    }
    if (isLowPowerModeEnabled() || !isThermalStateNominal()) {
        return false;
    }
    return secondsSinceLastInput() >= idleSeconds;
}

LinuxPrebuildConditions::LinuxPrebuildConditions() : LinuxPrebuildConditions(Sources{}) {}

LinuxPrebuildConditions::LinuxPrebuildConditions(Sources sources) : sources_(std::move(sources)) {
    InputIdleMonitor::start();
}

std::optional<QString> LinuxPrebuildConditions::providingPowerSourceType() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // The outer optional says whether the source was ever asked, the inner one whether it gave an
    // answer. An unknown source is thus cached too.
    if (!power_ || now - powerReadAt_ >= sources_.powerAnswerLifetime) {
        power_ = PowerSource::current(sources_.power);
        powerReadAt_ = now;
    }
    if (!*power_) {
        return std::nullopt;
    }
    return **power_ == PowerSource::Supply::mains ? acPower : batteryPower;
}

bool LinuxPrebuildConditions::isPowerSaverProfile(const QByteArray& output) {
    return output.trimmed() == "power-saver";
}

bool LinuxPrebuildConditions::isLowPowerModeEnabled() {
    // The lock is held while the command runs, so concurrent callers wait for one result instead
    // of each launching a process.
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (lowPower_ && now - lowPowerReadAt_ < sources_.lowPowerAnswerLifetime) {
        return *lowPower_;
    }
    bool enabled = false;
    try {
        const ChildProcess::Result result =
            ChildProcess::run(sources_.powerProfilesCommand, {}, std::chrono::milliseconds(2000));
        enabled = result.exitCode == 0 && isPowerSaverProfile(result.standardOutput);
    } catch (...) {
        // No daemon (or no client): there is no low-power mode to respect.
        enabled = false;
    }
    // Failures are cached as "off", so a missing command isn't retried on every call.
    lowPower_ = enabled;
    lowPowerReadAt_ = now;
    return enabled;
}

double LinuxPrebuildConditions::secondsSinceLastInput() {
    return InputIdleMonitor::secondsSinceLastInput();
}

void InputIdleMonitor::start() {
    LUMERET_ASSERT_MAIN_THREAD();
    std::call_once(monitorStarted, [] {
        // Counts the start as input; otherwise the idle time would be measured from the clock's
        // epoch and look very long at once.
        lastInput.store(nowNanoseconds());
        QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread()) {
            // The application is the filter's parent and deletes it.
            app->installEventFilter(new InputEventFilter(app));
        }
    });
}

double InputIdleMonitor::secondsSinceLastInput() {
    return static_cast<double>(nowNanoseconds() - lastInput.load()) / 1e9;
}

}  // namespace lumeret
