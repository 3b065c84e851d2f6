#pragma once

#include <filesystem>
#include <functional>

namespace lumeret::PlaybackProbe {

// Muted playback of one file on a controller of the probe's own (the null output when there is no
// device), timed on the main thread. Both refuse to run without a test profile (`profileRequired`).
// Failures are CaseErrors (`budget("…")`, `unexpectedStates([…])`, `prefetchMissed`, `timeout`,
// `notPlaying`, `didNotRewind`, `profileRequired`, `replayDidNotAdvance`) or the failed load's or file
// operation's own error.

// Load, play and first rendered position, then the prefetch measurement; prints two lines.
void run(const std::filesystem::path& url);
// Plays the file to its end, checks the rewind and that a toggle plays again; prints one line.
void runToEnd(const std::filesystem::path& url);
// Cold versus prefetched select-to-loaded time within the 500 ms budget; prints its line first.
void measurePrefetch(const std::filesystem::path& url);

// Tests: runs between the load's success and the play of `run` (a file removed there, say).
void setAfterLoadForTesting(std::function<void()> afterLoad);

}  // namespace lumeret::PlaybackProbe
