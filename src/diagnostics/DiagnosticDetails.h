#pragma once

#include <QMap>
#include <QString>

namespace lumeret {

// Event details and detail fields: text keys to text values, ordered by key.
using DiagnosticDetails = QMap<QString, QString>;

}  // namespace lumeret
