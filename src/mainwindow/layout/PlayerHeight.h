#pragma once

#include <QString>

#include <optional>

namespace lumeret {

// How tall the player area is: 200 unless a positive height was stored; a drag keeps it at least 150
// and leaves at least 150 above it, but the upper bound never falls below 160.
namespace PlayerHeight {

inline const QString preferenceKey = QStringLiteral("Lumeret.PlayerPanelHeight");
constexpr double standard = 200;

double initial(std::optional<double> stored);
double resized(double current, double distance, double contentHeight);

}  // namespace PlayerHeight

}  // namespace lumeret
