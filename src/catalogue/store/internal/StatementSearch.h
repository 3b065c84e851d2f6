#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/search/SearchQuery.h"

#include <QtGlobal>

#include <functional>
#include <vector>

namespace lumeret {

class Database;

// Searches answered by the catalogue's statement alone, in forms that read few rows. Run on the
// database queue; both give exactly the rows and order of SearchSQL::build.
struct StatementSearch {
    static std::vector<AudioRecord> results(Database& database, const SearchQuery& query, qint64 offset, qint64 limit);
    // Ends with CancellationError when isCancelled answers true.
    static qint64 count(Database& database, const SearchQuery& query, const std::function<bool()>& isCancelled);
};

}  // namespace lumeret
