#include "catalogue/search/SearchTerms.h"

#include "platform/text/TextGraphemes.h"

#include <QChar>

namespace lumeret {

namespace {

// A character is whitespace when its first scalar has the White_Space property.
bool isWhitespace(QStringView character) {
    char32_t c = character[0].unicode();
    if (character[0].isHighSurrogate() && character.size() > 1 && character[1].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(character[0], character[1]);
    }
    return QChar::isSpace(c);
}

}  // namespace

std::vector<SearchTerms::Token> SearchTerms::tokenize(const QString& text) {
    std::vector<Token> tokens;
    QString current;
    bool inQuotes = false;
    bool quoted = false;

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
            if (characters.size() >= 2 && characters.front() == u"-") {
                negated = true;
                skip = 1;
            }
            QString piece;
            for (size_t i = skip; i < characters.size(); ++i) {
                if (characters[i] == u"/") {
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
        if (!clause.alternatives.isEmpty()) {
            clause.negated = negated;
            clause.exact = token.quoted;
            terms.clauses.push_back(std::move(clause));
        }
    }
    return terms;
}

}  // namespace lumeret
