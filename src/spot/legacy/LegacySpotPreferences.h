#pragma once

#include "spot/legacy/LegacySpotMethod.h"

#include <QString>

namespace lumeret {

class Preferences;

// The stored choice between PTSL and Apple Events for current-track spots on hosts before 2025.6.
namespace LegacySpotPreferences {

inline const QString methodKey = QStringLiteral("Lumeret.LegacySpotMethod.v1");

// Exactly "appleEvents" gives appleEvents; anything else, or nothing stored, gives ptsl: the Apple
// Events transport here finds no host, so it is only ever the user's own choice. Read on every call.
LegacySpotMethod method(const Preferences& preferences);

// The method a spot takes: the stored one, but PTSL where Apple Events cannot reach a host (always on
// Linux). The stored choice is left as it is.
LegacySpotMethod methodInUse(const Preferences& preferences);
LegacySpotMethod methodInUse();

}  // namespace LegacySpotPreferences
}  // namespace lumeret
