/*
 * Answers whether the desktop wants a dark or a light look. On first use the one shared object
 * notes the lightness of the palette's window colour, then asks the settings portal over the
 * session bus. Both values feed resolve(), where a portal answer of 1 or 2 wins over the palette.
 * After a successful read the object subscribes to the portal's change signal, and changed() tells
 * listeners when the stored value differs.
 */
#include "platform/ui/SystemAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace lumeret {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
// A missing portal must not hold up the first window for long.
constexpr int portalTimeoutMs = 800;

// Read() wraps the value twice, ReadOne() once; unwrap whatever arrives.
std::optional<uint> unwrapScheme(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return scheme;
}

std::optional<uint> readSetting(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, method);
    call << SystemAppearance::portalNamespace << SystemAppearance::portalKey;
    // Blocks the caller for up to 800 ms. readPortal() may come through here twice, so a bus that
    // answers neither call costs up to 1.6 s.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, portalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return unwrapScheme(reply.arguments().constFirst());
}

}  // namespace

SystemAppearance& SystemAppearance::shared() {
    // Never deleted, so connections to it hold until the process ends. The first call must come
    // before a themed palette is installed, since the constructor samples the palette.
    static SystemAppearance* instance = new SystemAppearance();
    return *instance;
}

SystemAppearance::SystemAppearance() {
    if (qGuiApp) {
        platformLightness_ = QGuiApplication::palette().color(QPalette::Window).lightness();
    }
    readPortal();
}

void SystemAppearance::readPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    portalValue_ = readSetting(QStringLiteral("ReadOne"));
    // A portal that lacks ReadOne replies with an error, which arrives here as nullopt.
    if (!portalValue_) {
        portalValue_ = readSetting(QStringLiteral("Read"));
    }
    if (portalValue_) {
        bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    }
}

void SystemAppearance::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    if (testing_ || nameSpace != portalNamespace || key != portalKey) {
        return;
    }
    const std::optional<uint> scheme = unwrapScheme(value.variant());
    if (scheme == portalValue_) {
        return;
    }
    // May be nullopt when the new value is no number; current() then goes by the palette.
    portalValue_ = scheme;
    emit changed();
}

Appearance SystemAppearance::current() const {
    return resolve(portalValue_, platformLightness_);
}

Appearance SystemAppearance::resolve(std::optional<uint> portalColorScheme, int paletteWindowLightness) {
    // An empty optional equals no number, so nullopt passes both tests and reaches the palette.
    if (portalColorScheme == 1u) {
        return Appearance::dark;
    }
    if (portalColorScheme == 2u) {
        return Appearance::light;
    }
    return paletteWindowLightness < 128 ? Appearance::dark : Appearance::light;
}

void SystemAppearance::setPortalColorSchemeForTesting(std::optional<uint> value) {
    testing_ = true;
    const bool differs = value != portalValue_;
    portalValue_ = value;
    if (differs) {
        emit changed();
    }
}

}  // namespace lumeret
