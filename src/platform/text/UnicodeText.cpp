/*
 * Compares two strings code point by code point, joining surrogate pairs on the way.
 */
#include "platform/text/UnicodeText.h"

namespace lumeret {

namespace {

// Moves i past what it read: two units for a pair, one otherwise, a lone surrogate included.
char32_t scalarAt(const QString& s, qsizetype& i) {
    const QChar c = s.at(i++);
    if (c.isHighSurrogate() && i < s.size() && s.at(i).isLowSurrogate()) {
        return QChar::surrogateToUcs4(c, s.at(i++));
    }
    return c.unicode();
}

}  // namespace

bool codePointLess(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = scalarAt(a, i);
        const char32_t y = scalarAt(b, j);
        if (x != y) {
            return x < y;
        }
    }
    // With no difference found, a proper prefix comes first; equal texts give false.
    return i >= a.size() && j < b.size();
}

}  // namespace lumeret
