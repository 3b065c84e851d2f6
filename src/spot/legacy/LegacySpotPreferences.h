#pragma once

#include "spot/legacy/LegacySpotMethod.h"

#include <QString>

namespace lumeret {

class Preferences;

// The stored choice between PTSL and Apple Events for current-track spots on hosts before 2025.6.
namespace LegacySpotPreferences {

inline const QString methodKey = QStringLiteral("Lumeret.LegacySpotMethod.v1");

// Exactly "ptsl" gives ptsl; anything else, or nothing stored, gives appleEvents. Read on every call.
LegacySpotMethod method(const Preferences& preferences);
LegacySpotMethod method();

}  // namespace LegacySpotPreferences
}  // namespace lumeret
