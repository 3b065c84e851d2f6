#include "platform/text/Timestamp.h"

#include <cmath>
#include <cstdio>

namespace lumeret {

QString lumeretTimestamp(double seconds) {
    if (!(seconds >= 0) || std::isinf(seconds)) {
        return QString(QChar(0x2014));
    }
    // Minutes from the truncated value; the format then rounds the seconds (59.9996 gives 0:60.000).
    const double minutes = std::floor(std::trunc(seconds) / 60.0);
    const double rest = seconds - minutes * 60.0;
    char buffer[400];
    if (minutes < 9.2e18) {
        std::snprintf(buffer, sizeof buffer, "%lld:%06.3f", static_cast<long long>(minutes), rest);
    } else {
        // Beyond a 64-bit integer: keep the digits rather than overflow.
        std::snprintf(buffer, sizeof buffer, "%.0f:%06.3f", minutes, rest);
    }
    return QString::fromLatin1(buffer);
}

}  // namespace lumeret
