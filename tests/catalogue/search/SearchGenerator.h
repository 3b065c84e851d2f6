#pragma once

#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace lumeret::testing {

// Catalogues and queries from a seed, for comparing the fast search path with the reference
// statement: Unicode names, descriptions, UCS fields, metadata, lists, recents, use counts, ties in
// every sort column, empty files and several libraries.
struct GeneratedCatalogue {
    std::vector<qint64> libraries;
    std::vector<qint64> lists;
};

GeneratedCatalogue generateCatalogue(Database& database, int rows, quint64 seed);
std::vector<SearchQuery> generateQueries(const GeneratedCatalogue& catalogue, int count, quint64 seed);

// Reads the query through SearchReader (first window, a middle and the last window, the count, in
// an order that depends on `variant`) and through the reference statement; one line per difference.
// With `throughIndex` the index is brought up to date first, so that the index answers.
QStringList differencesFromReference(Database& database, const SearchQuery& query, int variant,
                                     bool throughIndex = true);

// The query as one line, for failure messages.
QString describe(const SearchQuery& query);

}  // namespace lumeret::testing
