#pragma once

#include "catalogue/search/SearchQuery.h"

#include <QtGlobal>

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
};

}  // namespace lumeret
