#include "spot/legacy/LegacySpotPreferences.h"

#include "platform/Preferences.h"

namespace lumeret::LegacySpotPreferences {

LegacySpotMethod method(const Preferences& preferences) {
    const auto stored = preferences.string(methodKey);
    return stored && *stored == rawValue(LegacySpotMethod::appleEvents) ? LegacySpotMethod::appleEvents
                                                                        : LegacySpotMethod::ptsl;
}

LegacySpotMethod method() {
    return method(Preferences::standard());
}

}  // namespace lumeret::LegacySpotPreferences
