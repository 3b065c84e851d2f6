#pragma once

#include <QString>

#include <string>

namespace lumeret {

// The shortest decimal text that reads back as the same double, always with a decimal point
// ("12.5", "12.0", "0.0"), as diagnostics and cache file names write seconds.
std::string decimalText(double value);
QString decimalQString(double value);

}  // namespace lumeret
