#pragma once

#include "protools/PTSLModel.h"

namespace lumeret::PTSLCaptureRules {

// The capture resolves the session's Audio Files folder only for the current track: a new-track spot
// looks its folder up later, on its own path.
inline bool resolvesSessionAudioFilesAtCapture(PTSLSpotDestination destination) {
    return destination == PTSLSpotDestination::currentTrack;
}

}  // namespace lumeret::PTSLCaptureRules
