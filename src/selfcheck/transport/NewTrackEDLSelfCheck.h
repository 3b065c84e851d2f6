#pragma once

namespace lumeret {

// Holds the spot engine to its exact command sequences on a host before 2025.6: a classic new-track
// import sends two track lists and the Import and nothing else; a legacy current-track spot selects,
// imports and spots without reading session text. Runs against a scripted host of its own in a
// temporary folder. Throws SelfCheckError; prints nothing on success.
namespace NewTrackEDLSelfCheck {
void run();
}

}  // namespace lumeret
