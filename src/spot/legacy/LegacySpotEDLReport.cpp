/*
 * Matches headers by exact, case-sensitive text, so "Center (Mono)" passes on the prefix "Center
 * (" while "Centered" fails; an unknown track gives an empty list.
 */
#include "spot/legacy/LegacySpotEDLReport.h"

namespace lumeret {

QStringList LegacySpotEDLReport::targetHeaders(const QString& trackName) const {
    const QString prefix = trackName + QStringLiteral(" (");
    QStringList result;
    for (const QString& header : trackHeaders) {
        if (header == trackName || (header.startsWith(prefix) && header.endsWith(QLatin1Char(')'))))
            result.append(header);
    }
    return result;
}

}  // namespace lumeret
