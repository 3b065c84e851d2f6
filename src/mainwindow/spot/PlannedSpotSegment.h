#pragma once

#include "catalogue/model/AudioRecord.h"
#include "protools/PTSLModel.h"

#include <vector>

namespace lumeret {

// One per-track send of a multichannel or multi-sound spot onto the selected Pro Tools tracks.
struct PlannedSpotSegment {
    AudioRecord record;
    // Its channel count is known and equals channels.size().
    PTSLSelectedTrack track;
    // Source channel indexes (0-based, the file's own numbering) in the order they fill the track.
    std::vector<int> channels;

    bool operator==(const PlannedSpotSegment&) const = default;
};

}  // namespace lumeret
