/*
 * Turns a query's sort and scope into texts and back, and compares whole queries. Reading back
 * walks allSorts or allScopes and compares each entry's rawValue, so an enumerator missing from
 * its list could be written but never read.
 */
#include "catalogue/search/SearchQuery.h"

#include "platform/text/UnicodeText.h"

namespace lumeret {

QString SearchQuery::rawValue(Sort sort) {
    switch (sort) {
    case Sort::relevance: return QStringLiteral("relevance");
    case Sort::filename: return QStringLiteral("filename");
    case Sort::duration: return QStringLiteral("duration");
    case Sort::modified: return QStringLiteral("modified");
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // of one left out.
    return {};
}

QString SearchQuery::rawValue(Scope scope) {
    switch (scope) {
    case Scope::all: return QStringLiteral("all");
    case Scope::favorites: return QStringLiteral("favorites");
    case Scope::recent: return QStringLiteral("recent");
    }
    return {};
}

std::optional<SearchQuery::Sort> SearchQuery::sortFromRawValue(const QString& rawValue) {
    for (Sort sort : allSorts()) {
        if (SearchQuery::rawValue(sort) == rawValue) {
            return sort;
        }
    }
    return std::nullopt;
}

std::optional<SearchQuery::Scope> SearchQuery::scopeFromRawValue(const QString& rawValue) {
    for (Scope scope : allScopes()) {
        if (SearchQuery::rawValue(scope) == rawValue) {
            return scope;
        }
    }
    return std::nullopt;
}

const std::array<SearchQuery::Sort, 4>& SearchQuery::allSorts() {
    static const std::array<Sort, 4> all{Sort::relevance, Sort::filename, Sort::duration, Sort::modified};
    return all;
}

const std::array<SearchQuery::Scope, 3>& SearchQuery::allScopes() {
    static const std::array<Scope, 3> all{Scope::all, Scope::favorites, Scope::recent};
    return all;
}

bool operator==(const SearchQuery& a, const SearchQuery& b) {
    // Every field takes part, so a new one belongs here too, or different queries would compare
    // equal. QString's own == would tell a precomposed "é" from "e" with a combining accent.
    return unicodeEqual(a.text, b.text) && a.libraryIDs == b.libraryIDs && a.sort == b.sort &&
           a.sortColumn == b.sortColumn && a.sortAscending == b.sortAscending && a.scope == b.scope &&
           a.favoriteListID == b.favoriteListID;
}

}  // namespace lumeret
