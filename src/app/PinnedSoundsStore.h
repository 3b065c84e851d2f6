#pragma once

#include "catalogue/model/AudioRecord.h"

#include <functional>
#include <vector>

namespace lumeret {

// The sounds pinned to the shelf for this run, newest first; nothing of it is stored on disk.
class PinnedSoundsStore {
public:
    static constexpr std::size_t capacity = 50;

    const std::vector<AudioRecord>& records() const { return records_; }
    // Called after every change.
    std::function<void()> onChange;

private:
    std::vector<AudioRecord> records_;
};

}  // namespace lumeret
