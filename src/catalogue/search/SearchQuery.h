/*
 * A plain value that holds the search text, the filters and the order, with text forms for its two
 * enums and an equality that covers the fields.
 */
#pragma once

#include "catalogue/model/ResultColumn.h"

#include <QString>

#include <array>
#include <optional>
#include <set>

namespace lumeret {

// Everything that selects and orders the results.
struct SearchQuery {
    enum class Sort { relevance, filename, duration, modified };
    enum class Scope { all, favorites, recent };

    QString text;
    std::set<qint64> libraryIDs;  // empty: every library
    Sort sort = Sort::relevance;
    std::optional<ResultColumn> sortColumn;
    // Counts in equality even while sortColumn is empty, so flipping it alone makes a different
    // query.
    bool sortAscending = true;
    Scope scope = Scope::all;
    // Nothing here ties this to scope: a query can hold a list under any scope.
    std::optional<qint64> favoriteListID;

    static QString rawValue(Sort sort);
    static QString rawValue(Scope scope);
    // Exact raw values only ("favourites" is no scope).
    static std::optional<Sort> sortFromRawValue(const QString& rawValue);
    static std::optional<Scope> scopeFromRawValue(const QString& rawValue);
    static const std::array<Sort, 4>& allSorts();
    static const std::array<Scope, 3>& allScopes();

    friend bool operator==(const SearchQuery& a, const SearchQuery& b);
    friend bool operator!=(const SearchQuery& a, const SearchQuery& b) { return !(a == b); }
};

}  // namespace lumeret
