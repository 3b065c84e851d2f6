/*
 * Splits and counts text by grapheme boundaries, and trims blanks from its ends by code point.
 */
#include "platform/text/TextGraphemes.h"

#include <QChar>
#include <QTextBoundaryFinder>

namespace lumeret {

// The views point into the caller's text, which must outlive them.
std::vector<QStringView> graphemes(QStringView text) {
    std::vector<QStringView> result;
    if (text.isEmpty()) {
        return result;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    // The finder starts at 0 and returns -1 once past the end, so each step closes the piece that
    // began at the previous boundary.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start) {
            result.push_back(text.mid(start, end - start));
        }
        start = end;
    }
    return result;
}

// Walks the same boundaries as graphemes, without building the list; the two loops must stay in
// step.
qsizetype graphemeCount(QStringView text) {
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start) {
            ++count;
        }
        start = end;
    }
    return count;
}

namespace {

bool isSpaceOrTab(char32_t c) { return c == U'\t' || QChar::category(c) == QChar::Separator_Space; }

}  // namespace

QString trimSpacesAndTabs(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        char32_t c = text[begin].unicode();
        qsizetype width = 1;
        // A pair is judged as one code point and skipped whole. A lone surrogate is no space, so
        // trimming stops at it.
        if (text[begin].isHighSurrogate() && begin + 1 < end && text[begin + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[begin], text[begin + 1]);
            width = 2;
        }
        if (!isSpaceOrTab(c)) {
            break;
        }
        begin += width;
    }
    // Text of blanks alone has begin at end by now, so this loop is skipped and the result is
    // empty.
    while (end > begin) {
        char32_t c = text[end - 1].unicode();
        qsizetype width = 1;
        // Read backwards, the low half comes first; its partner must not lie before begin.
        if (text[end - 1].isLowSurrogate() && end - 2 >= begin && text[end - 2].isHighSurrogate()) {
            c = QChar::surrogateToUcs4(text[end - 2], text[end - 1]);
            width = 2;
        }
        if (!isSpaceOrTab(c)) {
            break;
        }
        end -= width;
    }
    return text.mid(begin, end - begin).toString();
}

}  // namespace lumeret
