/*
 * Converts the placement details to text and back, with the reverse lookup comparing against
 * rawValue so that the texts are written only once.
 */
#include "spot/legacy/LegacySpotPlacement.h"

namespace lumeret {

QString rawValue(LegacySpotPlacementDetail detail) {
    switch (detail) {
    case LegacySpotPlacementDetail::absent: return QStringLiteral("absent");
    case LegacySpotPlacementDetail::trimmed: return QStringLiteral("trimmed");
    case LegacySpotPlacementDetail::moved: return QStringLiteral("moved");
    case LegacySpotPlacementDetail::duplicate: return QStringLiteral("duplicate");
    case LegacySpotPlacementDetail::ambiguous: return QStringLiteral("ambiguous");
    case LegacySpotPlacementDetail::unverified: return QStringLiteral("unverified");
    }
    return {};
}

std::optional<LegacySpotPlacementDetail> legacySpotPlacementDetailFromRaw(const QString& raw) {
    using D = LegacySpotPlacementDetail;
    // This list is kept by hand: a detail added to the enum but not here would have a text that
    // never parses back.
    for (const auto detail : {D::absent, D::trimmed, D::moved, D::duplicate, D::ambiguous, D::unverified}) {
        if (rawValue(detail) == raw) return detail;
    }
    return std::nullopt;
}

}  // namespace lumeret
