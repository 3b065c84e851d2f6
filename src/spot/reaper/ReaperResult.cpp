/*
 * Splits a script's text answer into a map and reads typed results from it. parseLines comes
 * first; parseCapture and isSpotSuccess only look keys up, and a missing key means no result, not
 * an error. Numbers go through from_chars, which ignores the locale, so the decimal separator is a
 * point on every system.
 */
#include "spot/reaper/ReaperResult.h"

#include <charconv>
#include <cmath>
#include <string>

namespace lumeret::ReaperResult {

Lines parseLines(const QString& text) {
    Lines lines;
    for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0) continue;
        // "A=1=2" gives key A with value "1=2". A carriage return before the line feed stays in
        // the value, so "RESULT=OK" with one would not count as success.
        lines.insert(piece.left(equals), piece.mid(equals + 1));
    }
    return lines;
}

namespace {
// The text without one leading plus sign, which from_chars does not take; a sign after it is refused.
std::optional<std::string> unsignedPlus(const QString& text) {
    std::string bytes = text.toStdString();
    if (!bytes.empty() && bytes.front() == '+') {
        bytes.erase(0, 1);
        // Otherwise "+-5" would lose its plus and be read as -5.
        if (!bytes.empty() && (bytes.front() == '+' || bytes.front() == '-')) return std::nullopt;
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}
}  // namespace

std::optional<double> parseDouble(const QString& text) {
    const auto bytes = unsignedPlus(text);
    if (!bytes) return std::nullopt;
    double value = 0;
    const char* end = bytes->data() + bytes->size();
    const auto [ptr, error] = std::from_chars(bytes->data(), end, value, std::chars_format::general);
    // from_chars stops at the first character it cannot use and still reports success, so "12.5 s"
    // is refused only by the test on ptr. Values out of range come back as an error.
    if (error != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<int64_t> parseInteger(const QString& text) {
    const auto bytes = unsignedPlus(text);
    if (!bytes) return std::nullopt;
    int64_t value = 0;
    const char* end = bytes->data() + bytes->size();
    const auto [ptr, error] = std::from_chars(bytes->data(), end, value, 10);
    if (error != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<Capture> parseCapture(const Lines& lines) {
    const auto cursorText = lines.constFind(QStringLiteral("CURSOR"));
    if (cursorText == lines.constEnd()) return std::nullopt;
    const auto cursor = parseDouble(*cursorText);
    // parseDouble accepts "inf" and "nan", which are no usable cursor position.
    if (!cursor || !std::isfinite(*cursor)) return std::nullopt;
    const auto countText = lines.constFind(QStringLiteral("SELECTED_TRACKS"));
    if (countText == lines.constEnd()) return std::nullopt;
    const auto count = parseInteger(*countText);
    if (!count || *count < 0) return std::nullopt;
    return Capture {*cursor, *count};
}

// A missing RESULT yields an empty text here and so counts as no success.
bool isSpotSuccess(const Lines& lines) { return lines.value(QStringLiteral("RESULT")) == QLatin1String("OK"); }

}  // namespace lumeret::ReaperResult
