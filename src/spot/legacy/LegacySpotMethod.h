#pragma once

#include <QString>

#include <optional>

namespace lumeret {

// How current-track spots reach Pro Tools hosts before 2025.6.
enum class LegacySpotMethod { ptsl, appleEvents };

// "ptsl" / "appleEvents"; exactly these two texts.
QString rawValue(LegacySpotMethod method);
std::optional<LegacySpotMethod> legacySpotMethodFromRaw(const QString& raw);

}  // namespace lumeret
