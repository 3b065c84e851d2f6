/*
 * Maps the method to its stored text and back; parsing compares against rawValue itself, so both
 * directions share one set of texts and the match is case-sensitive.
 */
#include "spot/legacy/LegacySpotMethod.h"

namespace lumeret {

QString rawValue(LegacySpotMethod method) {
    switch (method) {
    case LegacySpotMethod::ptsl: return QStringLiteral("ptsl");
    case LegacySpotMethod::appleEvents: return QStringLiteral("appleEvents");
    }
    return {};
}

std::optional<LegacySpotMethod> legacySpotMethodFromRaw(const QString& raw) {
    for (const auto method : {LegacySpotMethod::ptsl, LegacySpotMethod::appleEvents}) {
        if (rawValue(method) == raw) return method;
    }
    return std::nullopt;
}

}  // namespace lumeret
