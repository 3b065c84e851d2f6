/*
 * Keeps the pinned records in a vector searched by path and calls onChange after each
 * modification; requests that find nothing to do return before that call.
 */
#include "mainwindow/shelf/PinnedSoundsStore.h"

#include <algorithm>

namespace lumeret {

bool PinnedSoundsStore::contains(const QString& path) const {
    return std::any_of(records_.begin(), records_.end(), [&](const AudioRecord& r) { return r.path == path; });
}

void PinnedSoundsStore::pin(const AudioRecord& record) {
    if (contains(record.path)) return;
    // Newest goes first, so trimming drops the oldest: a 51st sound pushes out the last record.
    records_.insert(records_.begin(), record);
    if (records_.size() > capacity) records_.resize(capacity);
    changed();
}

void PinnedSoundsStore::unpin(const QString& path) {
    const auto found = std::find_if(records_.begin(), records_.end(), [&](const AudioRecord& r) { return r.path == path; });
    if (found == records_.end()) return;
    records_.erase(found);
    changed();
}

void PinnedSoundsStore::clearAll() {
    if (records_.empty()) return;
    records_.clear();
    changed();
}

void PinnedSoundsStore::setFavorite(bool isFavorite, const QString& path) {
    const auto found = std::find_if(records_.begin(), records_.end(), [&](const AudioRecord& r) { return r.path == path; });
    if (found == records_.end()) return;
    found->isFavorite = isFavorite;
    // Reported even when the flag already had this value. An unknown path returns earlier, without
    // a call.
    changed();
}

void PinnedSoundsStore::changed() {
    if (onChange) onChange();
}

}  // namespace lumeret
