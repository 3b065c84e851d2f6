/*
 * Decides whether a phrase's words stand as an unbroken run in a text, and offers the answer to
 * SQLite. Both UTF-8 entries cut at the first NUL and meet in matchesUtf8, which compares bytes
 * when both sides are ASCII and otherwise converts them for exactPhraseMatches. There fold evens
 * out the spelling, words splits and containsRun compares. The two paths must agree on ASCII, so a
 * change to the word rule concerns isWordScalar and isAsciiWordByte alike.
 */
#include "catalogue/search/internal/ExactMatch.h"

#include <sqlite3.h>

#include <QChar>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <QString>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace lumeret {

namespace {

// Full-width and half-width forms become their ordinary forms; no other compatibility mapping
// applies (a circled digit or a roman numeral keeps its identity).
QString narrowWidths(QStringView text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Half of a surrogate pair has no mapping of its own and is copied as it stands.
        if (!c.isSurrogate()) {
            const QChar::Decomposition tag = c.decompositionTag();
            if (tag == QChar::Wide || tag == QChar::Narrow) {
                result += c.decomposition();
                continue;
            }
        }
        result += c;
    }
    return result;
}

// Full case folding ("ß" folds to "ss"), which QString::toCaseFolded does not do.
QString fullCaseFold(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    // A full fold yields at most three units for one, as "ΐ" does. The contents are undefined
    // until ICU has written them, hence the truncate to the written length.
    QString folded(text.size() * 3 + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()),
                                          source, length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
        // Simple folding stands in when ICU fails, so the caller gets a usable text and no error.
        return text.toCaseFolded();
    }
    folded.truncate(written);
    return folded;
}

// Widths narrowed, full case folding, canonical decomposition, then every combining mark (Mn, Mc,
// Me) removed.
QString fold(QStringView text) {
    // Marks can be removed only after decomposition, since a precomposed "é" is a single letter.
    // "Ｃａｆé" goes through "Café" and "café" to "cafe".
    const QString decomposed = fullCaseFold(narrowWidths(text)).normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed[i];
        char32_t scalar = c.unicode();
        qsizetype width = 1;
        if (c.isHighSurrogate() && i + 1 < decomposed.size() && decomposed[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(c, decomposed[i + 1]);
            width = 2;
        }
        const QChar::Category category = QChar::category(scalar);
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining &&
            category != QChar::Mark_Enclosing) {
            stripped.append(decomposed.mid(i, width));
        }
        // The loop's own step covers one unit; this adds the second of a pair.
        i += width - 1;
    }
    return stripped;
}

// Numbers beyond the decimal digits count too, so "m²" is one word, while an underscore or
// apostrophe separates.
bool isWordScalar(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// The views point into text, which must outlive them. "big-bang 2" gives big, bang and 2.
std::vector<QStringView> words(const QString& text) {
    std::vector<QStringView> result;
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size();) {
        char32_t scalar = text[i].unicode();
        qsizetype width = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        if (isWordScalar(scalar)) {
            if (start < 0) {
                start = i;
            }
        } else if (start >= 0) {
            result.push_back(QStringView(text).mid(start, i - start));
            start = -1;
        }
        i += width;
    }
    if (start >= 0) {
        result.push_back(QStringView(text).mid(start));
    }
    return result;
}

// An empty phrase matches nothing. With five text words and a phrase of two, the run is tried at
// starts 0 to 3.
template <typename Word>
bool containsRun(const std::vector<Word>& textWords, const std::vector<Word>& phraseWords) {
    if (phraseWords.empty() || textWords.size() < phraseWords.size()) {
        return false;
    }
    for (size_t i = 0; i + phraseWords.size() <= textWords.size(); ++i) {
        bool equal = true;
        for (size_t j = 0; j < phraseWords.size() && equal; ++j) {
            equal = textWords[i + j] == phraseWords[j];
        }
        if (equal) {
            return true;
        }
    }
    return false;
}

// ASCII needs no normalisation: words are runs of [A-Za-z0-9], compared without case. This is the
// common case for every row an exact phrase is tested against, so it avoids any conversion.
bool isAscii(std::string_view bytes) {
    for (unsigned char c : bytes) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61), while '@' and '[' land just outside the
// letters.
bool isAsciiWordByte(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Equality ignores bit 0x20, which is right only for bytes that passed isAsciiWordByte: digits
// already have the bit set, but '@' and '`' would compare equal.
struct AsciiWord {
    std::string_view bytes;
    friend bool operator==(const AsciiWord& a, const AsciiWord& b) {
        if (a.bytes.size() != b.bytes.size()) {
            return false;
        }
        for (size_t i = 0; i < a.bytes.size(); ++i) {
            if ((a.bytes[i] | 0x20) != (b.bytes[i] | 0x20)) {
                return false;
            }
        }
        return true;
    }
};

std::vector<AsciiWord> asciiWords(std::string_view bytes) {
    std::vector<AsciiWord> result;
    size_t i = 0;
    while (i < bytes.size()) {
        while (i < bytes.size() && !isAsciiWordByte(static_cast<unsigned char>(bytes[i]))) {
            ++i;
        }
        const size_t start = i;
        while (i < bytes.size() && isAsciiWordByte(static_cast<unsigned char>(bytes[i]))) {
            ++i;
        }
        if (i > start) {
            result.push_back(AsciiWord{bytes.substr(start, i - start)});
        }
    }
    return result;
}

// One side beyond ASCII sends both through folding, as the phrase "strasse" must still find
// "Straße".
bool matchesUtf8(std::string_view text, std::string_view phrase) {
    if (isAscii(text) && isAscii(phrase)) {
        return containsRun(asciiWords(text), asciiWords(phrase));
    }
    return exactPhraseMatches(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                              QString::fromUtf8(phrase.data(), static_cast<qsizetype>(phrase.size())));
}

// The flag tells SQL NULL from empty text. The view points into memory SQLite owns, so it must not
// be kept after the SQL function returns.
std::string_view valueText(sqlite3_value* value, bool& isNull) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    isNull = bytes == nullptr;
    // Up to the first NUL, as the text is read everywhere else.
    return bytes ? std::string_view(bytes, std::strlen(bytes)) : std::string_view();
}

}  // namespace

// The phrase goes first, so one without words, such as "!?", ends before the text is folded. Both
// folded strings need names here because the word views point into them.
bool exactPhraseMatches(QStringView text, QStringView phrase) {
    const QString foldedPhrase = fold(phrase);
    const std::vector<QStringView> phraseWords = words(foldedPhrase);
    if (phraseWords.empty()) {
        return false;
    }
    const QString foldedText = fold(text);
    return containsRun(words(foldedText), phraseWords);
}

bool exactPhraseMatchesUtf8(std::string_view text, std::string_view phrase) {
    // Without a NUL, find gives npos and min brings it down to the size, so the whole text is
    // kept.
    return matchesUtf8(text.substr(0, std::min(text.find('\0'), text.size())),
                       phrase.substr(0, std::min(phrase.find('\0'), phrase.size())));
}

// Database installs this as deterministic, so the result may depend on the two arguments alone.
// NULL gives 0 and not NULL, so a NOT around the call is true for a row without text.
void lumeretExactMatch(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) {
    if (argumentCount != 2) {
        sqlite3_result_int(context, 0);
        return;
    }
    bool textNull = false;
    bool phraseNull = false;
    const std::string_view text = valueText(arguments[0], textNull);
    const std::string_view phrase = valueText(arguments[1], phraseNull);
    if (textNull || phraseNull) {
        sqlite3_result_int(context, 0);
        return;
    }
    sqlite3_result_int(context, matchesUtf8(text, phrase) ? 1 : 0);
}

}  // namespace lumeret
