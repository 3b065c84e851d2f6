/*
 * Turns the search field's text into clauses in two passes: tokenize splits at whitespace and
 * quotes, then parse reads the minus and slashes of unquoted tokens. parseLimited wraps both,
 * cleaning the text before and cutting the clauses after. Thus wind -rain/hail "big bang" gives
 * wind, a negated clause of rain and hail, and one exact phrase.
 */
#include "catalogue/search/SearchTerms.h"

#include "platform/text/TextGraphemes.h"

#include <QChar>

namespace lumeret {

namespace {

// A character is whitespace when its first scalar has the White_Space property.
bool isWhitespace(QStringView character) {
    // The character must not be empty, as its first unit is read unchecked.
    char32_t c = character[0].unicode();
    if (character[0].isHighSurrogate() && character.size() > 1 && character[1].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(character[0], character[1]);
    }
    return QChar::isSpace(c);
}

// A tab or line break becomes a space so that the words around it stay apart; other controls
// vanish and join their neighbours.
QString withoutControls(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control) {
            result += c;
        } else if (c.isSpace()) {
            result += QLatin1Char(' ');
        }
    }
    return result;
}

// At most `limit` code points, never splitting a surrogate pair.
QString cutWord(const QString& word, bool& truncated) {
    // Counts units for the cut and points for the limit: 300 emoji of two units each stop at 256
    // points, which is 512 units. The flag is only ever set, so one flag can gather the cuts of
    // many words.
    qsizetype units = 0;
    int points = 0;
    while (units < word.size() && points < SearchTerms::maximumWordLength) {
        units += (word[units].isHighSurrogate() && units + 1 < word.size() && word[units + 1].isLowSurrogate()) ? 2 : 1;
        ++points;
    }
    if (units < word.size()) {
        truncated = true;
        return word.left(units);
    }
    return word;
}

}  // namespace

std::vector<SearchTerms::Token> SearchTerms::tokenize(const QString& text) {
    std::vector<Token> tokens;
    QString current;
    bool inQuotes = false;
    bool quoted = false;

    // Ends the token being built. Blank text makes none, and the quoted mark is cleared even then,
    // so an empty pair of quotes cannot mark the next word as exact.
    auto flush = [&] {
        QString trimmed = trimSpacesAndTabs(current);
        if (!trimmed.isEmpty()) {
            tokens.push_back(Token{std::move(trimmed), quoted});
        }
        current.clear();
        quoted = false;
    };

    for (QStringView character : graphemes(text)) {
        if (character == u"\"") {
            // A closing quote closes a quoted token; an opening one closes the text before it.
            quoted = inQuotes;
            flush();
            inQuotes = !inQuotes;
        } else if (!inQuotes && isWhitespace(character)) {
            flush();
        } else {
            current += character;
        }
    }
    // A quote left open still makes an exact phrase of the rest.
    if (inQuotes) {
        quoted = true;
    }
    flush();
    return tokens;
}

SearchTerms SearchTerms::parse(const QString& text) {
    SearchTerms terms;
    for (const Token& token : tokenize(text)) {
        QStringList pieces;
        bool negated = false;
        if (token.quoted) {
            pieces.append(token.text);
        } else {
            const std::vector<QStringView> characters = graphemes(token.text);
            qsizetype skip = 0;
            // A minus needs something after it to negate; alone it stays a word. Only the first is
            // taken, so --a negates "-a".
            if (characters.size() >= 2 && characters.front() == u"-") {
                negated = true;
                skip = 1;
            }
            QString piece;
            for (size_t i = skip; i < characters.size(); ++i) {
                if (characters[i] == u"/") {
                    // Empty pieces are skipped: a//b/ gives just a and b.
                    if (!piece.isEmpty()) {
                        pieces.append(piece);
                    }
                    piece.clear();
                } else {
                    piece += characters[i];
                }
            }
            if (!piece.isEmpty()) {
                pieces.append(piece);
            }
        }
        Clause clause;
        for (const QString& piece : pieces) {
            QString trimmed = trimSpacesAndTabs(piece);
            if (!trimmed.isEmpty()) {
                clause.alternatives.append(trimmed);
            }
        }
        // A token such as "/" leaves no alternatives and is dropped here, which keeps every clause
        // non-empty.
        if (!clause.alternatives.isEmpty()) {
            clause.negated = negated;
            clause.exact = token.quoted;
            terms.clauses.push_back(std::move(clause));
        }
    }
    return terms;
}

SearchTerms::Limited SearchTerms::parseLimited(const QString& text) {
    Limited limited;
    SearchTerms parsed = parse(withoutControls(text));
    int words = 0;
    for (Clause& clause : parsed.clauses) {
        // Tested before a clause is taken, so at least one word is still free below and the cut
        // cannot empty a clause.
        if (static_cast<int>(limited.terms.clauses.size()) >= maximumClauses || words >= maximumWords) {
            limited.truncated = true;
            break;
        }
        // With 62 words taken, a clause of five alternatives keeps its first two, and the next
        // clause ends the loop.
        if (clause.alternatives.size() > maximumWords - words) {
            clause.alternatives.resize(maximumWords - words);
            limited.truncated = true;
        }
        for (QString& alternative : clause.alternatives) {
            alternative = cutWord(alternative, limited.truncated);
        }
        words += static_cast<int>(clause.alternatives.size());
        limited.terms.clauses.push_back(std::move(clause));
    }
    return limited;
}

}  // namespace lumeret
