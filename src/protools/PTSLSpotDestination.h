#pragma once

namespace lumeret {

// Where a spot lands.
enum class PTSLSpotDestination { currentTrack, newTrack };

}  // namespace lumeret
