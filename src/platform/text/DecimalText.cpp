/*
 * Reads a decimal integer digit by digit, refusing a value before it can overflow.
 */
#include "platform/text/DecimalText.h"

#include <limits>

namespace lumeret {

std::optional<int64_t> strictDecimalInteger(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    qsizetype at = 0;
    bool negative = false;
    if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) {
        negative = text[0] == QLatin1Char('-');
        at = 1;
    }
    if (at == text.size()) return std::nullopt;
    // Accumulated as a negative number so that the lowest value reads too.
    int64_t value = 0;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // At -922337203685477580 an 8 still fits and gives the lowest value; for a 9 the bound
        // becomes -922337203685477579, so it is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart: "9223372036854775808" without a minus ends
    // here.
    if (value == lowest) return std::nullopt;
    return -value;
}

}  // namespace lumeret
