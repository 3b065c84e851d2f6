#pragma once

#include "catalogue/search/SearchQuery.h"

#include <QtGlobal>

#include <atomic>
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
// case LIKE ignores), and a row whose text is not plain UTF-8 also in the one form in which bytes
// compare as LIKE compares the characters it decodes. A journal of the rows this connection changes
// (temporary triggers) keeps the index current row by row, and rows read while a transaction was
// open are read again when it rolls back; a change committed by another connection rebuilds it.
// Queue only.
class SearchIndex {
public:
    SearchIndex();
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Installs the journal on the connection; call once, after the schema is current.
    void attach(sqlite3* connection);

    // True when the index holds the catalogue as it is now, so a search may use it without reading.
    bool isCurrent(Database& database);
    // Brings the index up to date in blocks on the database queue, each of a bounded size, so that
    // searches run between them; nothing when a load is already on its way, held or stopped.
    void scheduleLoad(Database& database);
    // Brings the index up to date here and now.
    void load(Database& database);
    // A held load does nothing until released (a seam for tests); queue only.
    void holdLoad(Database& database, bool held);
    // No further load blocks; any thread, before the queue goes.
    void stop() { stopped_ = true; }

    // The ids of rows [offset, offset + limit) of the query's result (offset below 0 counts as 0, a
    // negative limit as no limit) and the number of its rows. isCancelled may end either with
    // CancellationError.
    std::vector<qint64> window(Database& database, const SearchQuery& query, qint64 offset, qint64 limit);
    qint64 count(Database& database, const SearchQuery& query, const std::function<bool()>& isCancelled);

    // Forgets the remembered result: the next search evaluates its query afresh.
    void forgetResult();
    // Runs before every fresh evaluation of a query's rows, on the database queue (a test slows the
    // evaluation with it); empty for none.
    static void setEvaluationHook(std::function<void()> hook);
    // Runs on the database queue before every block of a scheduled load (a test holds the load with
    // it); empty for none.
    static void setLoadBlockHook(std::function<void()> hook);

    // Bytes held now: texts, per-row fields, orders and the remembered result.
    qint64 memoryBytes() const;
    // Rows indexed (live or not), for sizing benchmarks.
    qint64 rowCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool loadScheduled_ = false;
    bool held_ = false;
    std::atomic<bool> stopped_ = false;
};

}  // namespace lumeret
