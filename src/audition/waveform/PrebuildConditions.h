#pragma once

#include "platform/PowerSource.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace lumeret {

// What the machine tells about power, heat and input, for background work that must only run while
// the computer is idle on mains power. Called from any thread.
class PrebuildConditions {
public:
    static inline const QString acPower = QStringLiteral("AC Power");
    static inline const QString batteryPower = QStringLiteral("Battery Power");

    virtual ~PrebuildConditions() = default;
    // "AC Power" or "Battery Power"; none when the machine gives no power information.
    virtual std::optional<QString> providingPowerSourceType() = 0;
    virtual bool isLowPowerModeEnabled() = 0;
    virtual bool isThermalStateNominal() = 0;
    virtual double secondsSinceLastInput() = 0;

    // All four tests at once: mains power, no low-power mode, nominal thermal state and no input for
    // at least `idleSeconds`.
    bool allow(double idleSeconds);
};

// The Linux sources: the platform's power source (UPower, else /sys/class/power_supply), the
// power-profiles daemon's "power-saver" profile for Low Power Mode (off when the daemon is absent), and
// this application's own input events for the idle time. Linux has no thermal-pressure signal, so the
// thermal state is nominal.
class LinuxPrebuildConditions : public PrebuildConditions {
public:
    struct Sources {
        PowerSource::Sources power;
        QStringList powerProfilesCommand = {QStringLiteral("powerprofilesctl"), QStringLiteral("get")};
        // How long one answer of a daemon is reused: the test runs before every block of a build.
        std::chrono::milliseconds powerAnswerLifetime{5'000};
        std::chrono::milliseconds lowPowerAnswerLifetime{10'000};
    };

    // Construct on the main thread, where the input watch is installed.
    LinuxPrebuildConditions();
    explicit LinuxPrebuildConditions(Sources sources);

    std::optional<QString> providingPowerSourceType() override;
    bool isLowPowerModeEnabled() override;
    bool isThermalStateNominal() override { return true; }
    double secondsSinceLastInput() override;

    // Whether the output of `powerprofilesctl get` names the power-saver profile.
    static bool isPowerSaverProfile(const QByteArray& output);

private:
    Sources sources_;
    std::mutex mutex_;
    std::optional<std::optional<PowerSource::Supply>> power_;
    std::chrono::steady_clock::time_point powerReadAt_;
    std::optional<bool> lowPower_;
    std::chrono::steady_clock::time_point lowPowerReadAt_;
};

// Seconds since the last keyboard, mouse, wheel, touch or tablet event that this application received
// (since the watch started when there was none). Started once, on the main thread.
class InputIdleMonitor {
public:
    static void start();
    static double secondsSinceLastInput();
};

}  // namespace lumeret
