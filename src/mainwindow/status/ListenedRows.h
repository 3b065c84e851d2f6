#pragma once

#include "catalogue/search/SearchQuery.h"

#include <QSet>
#include <QString>

#include <optional>

namespace lumeret {

// The sounds the user has listened to in the current search. The marks belong to the search's key, so
// re-sorting keeps them and another text, library selection or scope drops them.
struct ListenedRows {
    QSet<QString> paths;
    std::optional<SearchQuery> searchKey;

    // The query without its sort; the favourite list counts only in the Favorites scope.
    static SearchQuery key(const SearchQuery& query);
    // Before each search: drops the paths when the key changes. True when paths were dropped (the list
    // is drawn again).
    bool prepare(const SearchQuery& query);
    // True when the path was new (the list is drawn again).
    bool insert(const QString& path);
};

}  // namespace lumeret
