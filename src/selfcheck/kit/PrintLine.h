#pragma once

#include <QString>

namespace lumeret {

// Writes one line of a check's summary to standard output as UTF-8 and flushes it.
void printLine(const QString& line);

}  // namespace lumeret
