#pragma once

#include <QString>

namespace lumeret {

// One line of a benchmark's or check's own output, flushed at once so that lines printed before a
// failure stay printed and interleave correctly with the failure line.
void printLine(const QString& line);
// The same on standard error, for notes that are not part of a mode's result lines.
void printNote(const QString& line);

}  // namespace lumeret
