#pragma once

#include "catalogue/search/SearchQuery.h"

#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

namespace lumeret {

// The ordered ids of the last search counted on a connection, so that its later windows are read
// by id rather than by re-running the statement with a growing OFFSET. Valid while the catalogue
// is unchanged (no change by this connection, none by another, no rollback on this one).
struct SearchCache {
    bool valid = false;
    SearchQuery query;
    qint64 changes = -1;
    qint64 dataVersion = -1;
    qint64 rollbacks = -1;
    std::vector<qint64> ids;
    // Rows read in no order with their file names, put in the file-name order when a window past the
    // first needs them; while not empty, ids is empty and these are the search's rows.
    std::vector<std::pair<std::string, qint64>> unordered;
};

}  // namespace lumeret
