#pragma once

#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>

namespace lumeret {

// Whether the computer runs on mains power or on its battery, as the system tells it: UPower's
// "OnBattery" when the daemon answers on the system bus, else the supplies the kernel lists under
// /sys/class/power_supply. Every member may be called from any thread.
class PowerSource {
public:
    enum class Supply { mains, battery };

    struct Sources {
        // Whether UPower is asked at all, and on which bus: the system bus when the address is empty.
        bool askUPower = true;
        QString upowerBusAddress;
        std::chrono::milliseconds upowerTimeout{1000};
        std::filesystem::path powerSupplyRoot = "/sys/class/power_supply";
    };

    // The first source that tells: UPower, then the power_supply folder; nothing when neither does.
    static std::optional<Supply> current(const Sources& sources);

    // UPower's "OnBattery" property; nothing when no UPower answers on the bus in time.
    static std::optional<Supply> fromUPower(const Sources& sources);

    // The supplies of a power_supply folder; nothing when it cannot be listed. Batteries of
    // peripherals (scope "Device") and empty battery bays do not count. A mains-type supply (any type
    // but "Battery") that reports "online" decides: mains when one is online. Without such a report
    // the system batteries' "status" decides: mains when none is "Discharging" and each is "Charging",
    // "Full" or "Not charging"; any other status counts as on battery. No system battery at all is a
    // desktop: mains.
    static std::optional<Supply> fromPowerSupplyFolder(const std::filesystem::path& root);
};

}  // namespace lumeret
