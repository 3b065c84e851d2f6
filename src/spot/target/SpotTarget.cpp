/*
 * Translates between a host and its two texts, the raw value and the bundle identifier; both
 * reverse lookups compare against the forward functions, so no text is written twice.
 */
#include "spot/target/SpotTarget.h"

namespace lumeret {

QString spotTargetRawValue(SpotTarget target) {
    return target == SpotTarget::proTools ? QStringLiteral("proTools") : QStringLiteral("reaper");
}

std::optional<SpotTarget> spotTargetFromRawValue(const QString& text) {
    for (const SpotTarget target : allSpotTargets) {
        if (spotTargetRawValue(target) == text) return target;
    }
    return std::nullopt;
}

QString spotTargetBundleIdentifier(SpotTarget target) {
    return target == SpotTarget::proTools ? QStringLiteral("com.avid.ProTools") : QStringLiteral("com.cockos.reaper");
}

std::optional<SpotTarget> spotTargetForBundleIdentifier(const QString& bundleIdentifier) {
    for (const SpotTarget target : allSpotTargets) {
        // Case is ignored, so "COM.AVID.PROTOOLS" still gives Pro Tools.
        if (bundleIdentifier.compare(spotTargetBundleIdentifier(target), Qt::CaseInsensitive) == 0) return target;
    }
    return std::nullopt;
}

}  // namespace lumeret
