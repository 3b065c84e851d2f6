#pragma once

#include "platform/ui/Theme.h"

#include <QObject>
#include <QString>

#include <optional>

class QDBusVariant;

namespace lumeret {

// The desktop's light or dark preference: the XDG desktop portal's "color-scheme" setting when the
// portal answers one, else the lightness of the application palette's window colour.
class SystemAppearance : public QObject {
    Q_OBJECT
public:
    static inline const QString portalNamespace = QStringLiteral("org.freedesktop.appearance");
    static inline const QString portalKey = QStringLiteral("color-scheme");

    static SystemAppearance& shared();

    // The portal's value: 0 no preference, 1 dark, 2 light; nullopt when there is no portal.
    std::optional<uint> portalColorScheme() const { return portalValue_; }
    Appearance current() const;

    // 1 is dark and 2 light; anything else (no portal, no preference, unknown) goes by the palette:
    // a window colour darker than the middle (lightness below 128) is dark.
    static Appearance resolve(std::optional<uint> portalColorScheme, int paletteWindowLightness);

    // Tests replace what the portal said (and stop listening to it).
    void setPortalColorSchemeForTesting(std::optional<uint> value);

signals:
    void changed();

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    SystemAppearance();
    void readPortal();

    std::optional<uint> portalValue_;
    // The platform's window lightness, read before the application installs its themed palette.
    int platformLightness_ = 255;
    bool testing_ = false;
};

}  // namespace lumeret
