#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace lumeret {

// The search field's text as clauses: words, alternatives split at "/", negation by a leading
// "-", and double-quoted exact phrases.
struct SearchTerms {
    struct Clause {
        QStringList alternatives;  // never empty; a row matches the clause when it matches any one
        bool negated = false;
        bool exact = false;  // a quoted phrase: one alternative, never negated

        friend bool operator==(const Clause&, const Clause&) = default;
    };

    std::vector<Clause> clauses;  // in text order; empty sets no condition

    static SearchTerms parse(const QString& text);

    // What a search runs: the text without control characters (line breaks and tabs become spaces),
    // parsed, then cut to what SQLite accepts: at most maximumClauses clauses, maximumWords words
    // or alternatives in all and maximumWordLength characters a word. `truncated` tells that
    // something was left out, for a note beside the count.
    static constexpr int maximumClauses = 64;
    static constexpr int maximumWords = 64;
    static constexpr int maximumWordLength = 256;
    struct Limited;
    static Limited parseLimited(const QString& text);

    friend bool operator==(const SearchTerms&, const SearchTerms&) = default;

private:
    struct Token {
        QString text;
        bool quoted = false;
    };
    static std::vector<Token> tokenize(const QString& text);
};

struct SearchTerms::Limited {
    SearchTerms terms;
    bool truncated = false;
};

}  // namespace lumeret
