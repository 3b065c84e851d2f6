#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace lumeret::ReaperResult {

// KEY=VALUE lines of a result file: split at line feeds, empty pieces dropped; the first equals sign
// ends the key and the value keeps any further ones; a piece without one is skipped; nothing is
// trimmed; a later key replaces an earlier one.
using Lines = QMap<QString, QString>;
Lines parseLines(const QString& text);

struct Capture {
    double cursorPositionSeconds = 0.0;
    int64_t selectedTrackCount = 0;
};
// A finite CURSOR and a SELECTED_TRACKS count of 0 or more; nothing while the answer is incomplete
// or malformed.
std::optional<Capture> parseCapture(const Lines& lines);

// RESULT is exactly "OK".
bool isSpotSuccess(const Lines& lines);

// A whole decimal floating-point text, optional sign, no spaces; infinities and NaN read as such.
std::optional<double> parseDouble(const QString& text);
// A whole base-10 integer with an optional sign that fits 64 bits.
std::optional<int64_t> parseInteger(const QString& text);

}  // namespace lumeret::ReaperResult
