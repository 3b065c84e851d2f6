#pragma once

#include <QString>
#include <QStringView>

namespace lumeret::DiagnosticText {

// The first `limit` user-perceived characters (extended grapheme clusters) of a text; the whole text
// when it has no more.
QStringView graphemePrefix(QStringView text, qsizetype limit);

// Whether the text has more than `limit` grapheme clusters. Cheap when the UTF-16 length already
// answers it.
bool graphemeCountExceeds(QStringView text, qsizetype limit);

// Whether the text reads as a UUID in its hyphenated 8-4-4-4-12 form (either letter case).
bool isUUID(QStringView text);

// A double in the shortest text that reads back to the same value, always with a fraction or an
// exponent: "3.0", "12.345678", "5e-05".
QString shortestDecimal(double value);

}  // namespace lumeret::DiagnosticText
