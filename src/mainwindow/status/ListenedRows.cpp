/*
 * Ties the set of listened paths to one search key: prepare() empties the set when the key
 * changes, and insert() adds to it.
 */
#include "mainwindow/status/ListenedRows.h"

namespace lumeret {

SearchQuery ListenedRows::key(const SearchQuery& query) {
    SearchQuery key = query;
    key.sort = SearchQuery::Sort::relevance;
    key.sortColumn = std::nullopt;
    key.sortAscending = true;
    if (query.scope != SearchQuery::Scope::favorites) key.favoriteListID = std::nullopt;
    return key;
}

bool ListenedRows::prepare(const SearchQuery& query) {
    const SearchQuery next = key(query);
    bool dropped = false;
    if (searchKey && *searchKey != next) {
        // A changed key with nothing marked returns false, as there are no marks to erase from the
        // list.
        dropped = !paths.isEmpty();
        paths.clear();
    }
    searchKey = next;
    return dropped;
}

bool ListenedRows::insert(const QString& path) {
    if (paths.contains(path)) return false;
    paths.insert(path);
    return true;
}

}  // namespace lumeret
