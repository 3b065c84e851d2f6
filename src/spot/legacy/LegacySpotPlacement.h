#pragma once

#include <QString>

#include <optional>

namespace lumeret {

// Why an Apple Events placement was not confirmed.
enum class LegacySpotPlacementDetail { absent, trimmed, moved, duplicate, ambiguous, unverified };

QString rawValue(LegacySpotPlacementDetail detail);
// Exactly the six raw values; none for anything else.
std::optional<LegacySpotPlacementDetail> legacySpotPlacementDetailFromRaw(const QString& raw);

// The verdict of one placement check against the session's text export.
enum class LegacySpotPlacementResult { verified, absent, ambiguous };

}  // namespace lumeret
