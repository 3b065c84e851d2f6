/*
 * Decides between mains and battery from two sources, asked in order. current() takes UPower's
 * D-Bus answer if there is one and otherwise reads the small text files under the power_supply
 * root. Both report failure as an empty optional, which is what lets the second stand in for the
 * first. The D-Bus question blocks the calling thread until a reply comes or the timeout ends.
 */
#include "platform/PowerSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <fstream>
#include <sstream>

namespace lumeret {

namespace {

// Drops the newline that ends such a value: "Battery\n" becomes "Battery". A blank file gives an
// empty string, one that cannot be opened gives nothing.
std::optional<std::string> readTrimmed(const std::filesystem::path& path) {
    std::ifstream stream(path);
    if (!stream) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << stream.rdbuf();
    std::string value = text.str();
    const auto end = value.find_last_not_of(" \t\r\n");
    value.erase(end == std::string::npos ? 0 : end + 1);
    return value;
}

// A battery that charges, is full or holds its charge is fed from outside.
bool onExternalPower(const std::string& status) {
    return status == "Charging" || status == "Full" || status == "Not charging";
}

}  // namespace

std::optional<PowerSource::Supply> PowerSource::current(const Sources& sources) {
    if (const auto told = fromUPower(sources)) {
        return told;
    }
    return fromPowerSupplyFolder(sources.powerSupplyRoot);
}

std::optional<PowerSource::Supply> PowerSource::fromUPower(const Sources& sources) {
    if (!sources.askUPower) {
        return std::nullopt;
    }
    // A bus given by address is opened under a name made from that address; Qt hands back the
    // existing connection when the name is already in use.
    const QDBusConnection bus =
        sources.upowerBusAddress.isEmpty()
            ? QDBusConnection::systemBus()
            : QDBusConnection::connectToBus(sources.upowerBusAddress,
                                            QStringLiteral("lumeret-power:") + sources.upowerBusAddress);
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    const QString upower = QStringLiteral("org.freedesktop.UPower");
    QDBusMessage get = QDBusMessage::createMethodCall(upower, QStringLiteral("/org/freedesktop/UPower"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << upower << QStringLiteral("OnBattery");
    const QDBusMessage reply = bus.call(get, QDBus::Block, static_cast<int>(sources.upowerTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return std::nullopt;
    }
    // The property arrives wrapped in a D-Bus variant. If the reply holds something else, the cast
    // yields an invalid value, which the type check below turns away.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    if (value.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return value.toBool() ? Supply::battery : Supply::mains;
}

std::optional<PowerSource::Supply> PowerSource::fromPowerSupplyFolder(const std::filesystem::path& root) {
    std::error_code error;
    std::filesystem::directory_iterator it(root, error);
    if (error) {
        return std::nullopt;
    }
    bool mainsReported = false;
    bool mainsOnline = false;
    bool systemBattery = false;
    // Starts true and is and-ed with each counted battery: "Full" and "Discharging" together give
    // false, and so does a battery without a readable status.
    bool batteriesFedFromOutside = true;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        const std::filesystem::path supply = it->path();
        const std::string type = readTrimmed(supply / "type").value_or(std::string());
        if (type == "Battery") {
            // Missing files have a meaning: without "scope" the battery belongs to the system,
            // without "present" it is there.
            const bool peripheral = readTrimmed(supply / "scope").value_or(std::string()) == "Device";
            const bool absent = readTrimmed(supply / "present").value_or("1") == "0";
            if (peripheral || absent) {
                continue;
            }
            systemBattery = true;
            batteriesFedFromOutside =
                batteriesFedFromOutside && onExternalPower(readTrimmed(supply / "status").value_or(std::string()));
        } else if (!type.empty()) {
            if (const auto online = readTrimmed(supply / "online")) {
                mainsReported = true;
                mainsOnline = mainsOnline || *online == "1";
            }
        }
    }
    // An online adapter outweighs the batteries, even a "Discharging" one. With the adapter at "0"
    // and a system battery, the status is not consulted either: "Full" still counts as battery.
    if (mainsOnline || !systemBattery) {
        return Supply::mains;
    }
    if (mainsReported) {
        return Supply::battery;
    }
    return batteriesFedFromOutside ? Supply::mains : Supply::battery;
}

}  // namespace lumeret
