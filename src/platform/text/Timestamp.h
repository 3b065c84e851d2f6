#pragma once

#include <QString>

namespace lumeret {

// A duration in seconds for display, "%d:%06.3f" of (minutes, seconds); an em dash when the value is
// negative, infinite or NaN.
QString lumeretTimestamp(double seconds);

}  // namespace lumeret
