#pragma once

#include <QString>

#include <array>
#include <optional>

namespace lumeret {

// The hosts a spot can go to, in this order.
enum class SpotTarget { proTools, reaper };

inline constexpr std::array<SpotTarget, 2> allSpotTargets {SpotTarget::proTools, SpotTarget::reaper};

// "proTools" or "reaper".
QString spotTargetRawValue(SpotTarget target);
// Exactly a raw value (case-sensitive); any other text gives none.
std::optional<SpotTarget> spotTargetFromRawValue(const QString& text);
// "com.avid.ProTools" or "com.cockos.reaper".
QString spotTargetBundleIdentifier(SpotTarget target);
// The host an application's bundle identifier names, compared case-insensitively.
std::optional<SpotTarget> spotTargetForBundleIdentifier(const QString& bundleIdentifier);

}  // namespace lumeret
