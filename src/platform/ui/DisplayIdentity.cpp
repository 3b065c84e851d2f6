/*
 * Turns what a screen reports about itself into a name-based UUID, so equal reports give equal
 * identities. Serial number comes first, connector name second.
 */
#include "platform/ui/DisplayIdentity.h"

#include <QScreen>
#include <QUuid>

namespace lumeret {

namespace {
// Fixed namespace so that the same display always gives the same name-based UUID.
const QUuid identityNamespace(QStringLiteral("{6b1f3c0e-52a4-4d0b-9a8e-3c7d2f1e9b40}"));
}  // namespace

std::optional<QString> DisplayIdentity::make(const QString& name, const QString& manufacturer, const QString& model,
                                              const QString& serialNumber) {
    // Trimmed first, so a serial number of blanks counts as missing.
    const QString serial = serialNumber.trimmed();
    const QString maker = manufacturer.trimmed();
    const QString product = model.trimmed();
    const QString connector = name.trimmed();
    QString key;
    if (!serial.isEmpty()) {
        // The leading word keeps a serial number apart from a connector of the same text, and the
        // line breaks keep "AB", "C" apart from "A", "BC". Changing this layout would give every
        // display a new identity.
        key = QStringLiteral("serial\n%1\n%2\n%3").arg(maker, product, serial);
    } else if (!connector.isEmpty()) {
        key = QStringLiteral("connector\n%1\n%2\n%3").arg(maker, product, connector);
    } else {
        return std::nullopt;
    }
    return QUuid::createUuidV5(identityNamespace, key).toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> DisplayIdentity::of(const QScreen* screen) {
    if (!screen) {
        return std::nullopt;
    }
    return make(screen->name(), screen->manufacturer(), screen->model(), screen->serialNumber());
}

}  // namespace lumeret
