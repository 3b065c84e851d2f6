#pragma once

#include "catalogue/model/ResultColumn.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/search/SearchTerms.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumeret {

// The statement of a search. Pure: reads no database state. SQL text comes only from constants; user
// values are bindings.
class SearchSQL {
public:
    struct Built {
        std::string sql;
        QStringList bindings;  // one per "?" in textual order, all bound as text
    };
    // The reference statement: every other form selects exactly its rows in its order.
    static Built build(const SearchQuery& query, bool countOnly, std::optional<qint64> limit = std::nullopt,
                       std::optional<qint64> offset = std::nullopt);

    // The clauses a query searches for (control characters removed, limits applied).
    static SearchTerms terms(const SearchQuery& query);

    // Per clause an optional trigram candidate filter (empty text: none). The trigram index leaves out
    // the rows of a library in its first scan (listed in fulltext_pending): with withUnindexed those
    // rows are candidates too.
    // With ids, only the candidates whose ids lie in that closed range (one part of a search read
    // in parts).
    struct Candidates {
        std::vector<QString> matches;
        bool withUnindexed = false;
        std::optional<std::pair<qint64, qint64>> ids;
        bool any() const;
    };
    // Fast forms of the same statement: no list join without a list, and the candidate filters
    // ahead of the clauses' own conditions.
    // namedIDs: each row's id and file name, in no order (the caller puts them in the file-name order).
    enum class Shape { page, count, ids, namedIDs };
    static Built buildFast(const SearchQuery& query, const SearchTerms& terms, Shape shape,
                           const Candidates& candidates, std::optional<qint64> limit = std::nullopt,
                           std::optional<qint64> offset = std::nullopt);
    // The ids of the rows whose searched columns contain the word by the statement's LIKE (its "%"
    // and "_" act as wildcards).
    static Built plainWordIDs(const QString& word);
    // The word as a full-text phrase query.
    static QString ftsPhrase(const QString& word);
    // One row by id ("a.id=?" is the last binding, left to the caller).
    static Built rowByID(const SearchQuery& query);
    // " ORDER BY …"; sortCandidates keeps the planner from walking a sort index.
    static std::string orderBy(const SearchQuery& query, bool sortCandidates = false);
    // The trigram MATCH text that finds a superset of a clause's rows, or empty when the clause has
    // none (exact, negated, a word with a wildcard or of fewer than three characters).
    static QString trigramMatch(const SearchTerms::Clause& clause);
    // The words a plain clause searches: alternatives, UCS widening, canonical spellings.
    static QStringList clauseWords(const SearchTerms::Clause& clause);
    static const char* sortExpression(ResultColumn column);
    // The word, its composed (NFC) and decomposed (NFD) spellings, each byte sequence once.
    static QStringList canonicalSearchVariants(const QString& word);
};

}  // namespace lumeret
