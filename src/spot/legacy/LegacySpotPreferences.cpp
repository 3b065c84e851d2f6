/*
 * Reads the stored method afresh on each call and falls back to PTSL unless the text matches
 * exactly.
 */
#include "spot/legacy/LegacySpotPreferences.h"

#include "platform/Preferences.h"
#include "platform/appleevents/AppleEvents.h"

namespace lumeret::LegacySpotPreferences {

LegacySpotMethod method(const Preferences& preferences) {
    const auto stored = preferences.string(methodKey);
    return stored && *stored == rawValue(LegacySpotMethod::appleEvents) ? LegacySpotMethod::appleEvents
                                                                        : LegacySpotMethod::ptsl;
}

LegacySpotMethod methodInUse(const Preferences& preferences) {
    // Availability is asked first, so the preference is not even read where Apple Events cannot be
    // used.
    return AppleEvents::available() ? method(preferences) : LegacySpotMethod::ptsl;
}

LegacySpotMethod methodInUse() {
    return methodInUse(Preferences::standard());
}

}  // namespace lumeret::LegacySpotPreferences
