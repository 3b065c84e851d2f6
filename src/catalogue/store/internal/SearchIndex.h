#pragma once

#include "catalogue/search/SearchQuery.h"

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace lumeret {

class Database;

// The catalogue's searchable texts and sort orders in memory, so that a search scans memory rather
// than running its statement over every row, and answers the same rows in the same order.
// Texts are kept as LIKE reads them: each column up to its first NUL, ASCII letters lowered (the only
// case LIKE ignores). A journal of the rows this connection changes (temporary triggers) keeps the
// index current row by row; a change committed by another connection rebuilds it. Queue only.
class SearchIndex {
public:
    SearchIndex();
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Installs the journal on the connection; call once, after the schema is current.
    void attach(sqlite3* connection);

    // The ids of rows [offset, offset + limit) of the query's result (offset below 0 counts as 0, a
    // negative limit as no limit) and the number of its rows. isCancelled may end either with
    // CancellationError.
    std::vector<qint64> window(Database& database, const SearchQuery& query, qint64 offset, qint64 limit);
    qint64 count(Database& database, const SearchQuery& query, const std::function<bool()>& isCancelled);

    // Bytes held now: texts, per-row fields, orders and the remembered result.
    qint64 memoryBytes() const;
    // Rows indexed (live or not), for sizing benchmarks.
    qint64 rowCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumeret
