#pragma once

#include <QString>

namespace lumeret {

// Numbers in the texts of the checks, the same everywhere and independent of the locale.
// `fixed(3.14159, 1)` is "3.1" (as "%.1f" in the C locale); `shortest(3)` is "3.0" and
// `shortest(5e-05)` "5e-05": the shortest text that reads back as the same double, keeping a fraction.
QString fixed(double value, int decimals);
QString shortest(double value);

}  // namespace lumeret
