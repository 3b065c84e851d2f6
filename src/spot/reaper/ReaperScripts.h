#pragma once

#include "diagnostics/DiagnosticBatch.h"

#include <QByteArray>
#include <QString>

namespace lumeret::ReaperScripts {

// A Lua string literal holding exactly these bytes, every byte written as a backslash and three
// decimal digits, so nothing in a path can end the literal or change the script.
QString luaString(const QByteArray& bytes);

// The cursor as Lua reads it back: the shortest text that round-trips, always with a fraction or
// an exponent ("0.0", "12.5", "1e-05").
QString luaNumber(double value);

// Reports the edit cursor and the number of selected tracks into the result file.
QString captureScript(const QByteArray& resultPath);

// Optionally appends a track and selects only it, then inserts the media at the cursor on the
// selected track and reports the outcome into the result file.
QString spotScript(const QByteArray& resultPath, const QByteArray& mediaPath, double cursorPositionSeconds,
                   DiagnosticSpotDestination destination);

}  // namespace lumeret::ReaperScripts
