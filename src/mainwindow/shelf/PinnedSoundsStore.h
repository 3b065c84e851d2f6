#pragma once

#include "catalogue/model/AudioRecord.h"

#include <QString>

#include <functional>
#include <vector>

namespace lumeret {

// The sounds pinned to the shelf for this run, newest first, at most 50, one per path; nothing of it
// is stored on disk. Main thread.
class PinnedSoundsStore {
public:
    static constexpr std::size_t capacity = 50;

    const std::vector<AudioRecord>& records() const { return records_; }
    bool contains(const QString& path) const;

    // A path already pinned changes nothing and calls nothing, even when the record differs.
    void pin(const AudioRecord& record);
    void unpin(const QString& path);
    void clearAll();
    void setFavorite(bool isFavorite, const QString& path);

    // Called after every change.
    std::function<void()> onChange;

private:
    void changed();

    std::vector<AudioRecord> records_;
};

}  // namespace lumeret
