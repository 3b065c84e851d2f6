#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/search/SearchQuery.h"

#include <functional>
#include <vector>

namespace lumeret {

class Database;

// Runs searches against the catalogue, each in one block on the database queue.
class SearchReader {
public:
    explicit SearchReader(Database& database) : database_(database) {}

    // A page of rows; throws DatabaseError when the statement cannot be prepared or a step fails.
    std::vector<AudioRecord> results(const SearchQuery& query, qint64 offset, qint64 limit);
    // The number of matching rows. isCancelled runs on the database queue inside the statement;
    // when it answers true the count ends with CancellationError.
    qint64 resultCount(const SearchQuery& query, const std::function<bool()>& isCancelled = {});

private:
    Database& database_;
};

}  // namespace lumeret
