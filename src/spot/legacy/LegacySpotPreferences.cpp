#include "spot/legacy/LegacySpotPreferences.h"

#include "platform/Preferences.h"

namespace lumeret::LegacySpotPreferences {

LegacySpotMethod method(const Preferences& preferences) {
    const auto stored = preferences.string(methodKey);
    return stored && *stored == QLatin1String("ptsl") ? LegacySpotMethod::ptsl : LegacySpotMethod::appleEvents;
}

LegacySpotMethod method() {
    return method(Preferences::standard());
}

}  // namespace lumeret::LegacySpotPreferences
