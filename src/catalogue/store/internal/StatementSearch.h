#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/search/SearchQuery.h"

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <vector>

namespace lumeret {

class Database;

class ReadConnections;

// Searches answered by the catalogue's statement alone, in forms that read few rows. Run on the
// database queue; both give exactly the rows and order of SearchSQL::build.
struct StatementSearch {
    // The database's readers joined to the search's read transaction, or null when they cannot join
    // (see ReadConnections::join). Empty: the search reads on the database's connection alone.
    using Readers = std::function<ReadConnections*()>;

    // With readers, a pass over many candidates reads its parts on them at once.
    static std::vector<AudioRecord> results(Database& database, const SearchQuery& query, qint64 offset, qint64 limit,
                                            const Readers& readers = {});
    // Ends with CancellationError when isCancelled answers true.
    static qint64 count(Database& database, const SearchQuery& query, const std::function<bool()>& isCancelled,
                        const Readers& readers = {});

    // The sizes at which a search takes its other forms (a seam for tests, which reach every form with
    // small catalogues): from walkFrom candidates a first window in an indexed order walks that order,
    // for at most walkBudget; from partsFrom candidates a pass is read in parts.
    struct Thresholds {
        qint64 walkFrom;
        std::chrono::milliseconds walkBudget;
        qint64 partsFrom;
    };
    static Thresholds usualThresholds();
    static void setThresholds(const Thresholds& thresholds);
};

}  // namespace lumeret
