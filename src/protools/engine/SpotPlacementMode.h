#pragma once

namespace lumeret {

// How a spot lands on the current track: the whole clip at the edit cursor, or fitted to the captured
// timeline selection. Only Spot to Fill Selection chooses fillSelection.
enum class SpotPlacementMode { fullClip, fillSelection };

}  // namespace lumeret
