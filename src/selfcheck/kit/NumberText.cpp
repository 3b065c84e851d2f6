#include "selfcheck/kit/NumberText.h"

#include "platform/JsonWriter.h"

#include <cmath>

namespace lumeret {

// QString::number formats in the C locale whatever the process's locale is.
QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

QString shortest(double value) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? QStringLiteral("nan") : (value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
    }
    return QString::fromStdString(JsonWriter::write(nlohmann::json(value)));
}

}  // namespace lumeret
