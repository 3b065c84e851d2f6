/*
 * Writes doubles without an exponent, however large or small, and spells out NaN and the
 * infinities.
 */
#include "audition/internal/DecimalText.h"

#include <charconv>
#include <cmath>

namespace lumeret {

std::string decimalText(double value) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    }
    // Fixed notation gets long at the extremes: the largest double has 309 digits before the
    // point.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

QString decimalQString(double value) {
    return QString::fromStdString(decimalText(value));
}

}  // namespace lumeret
