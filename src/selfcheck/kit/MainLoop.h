#pragma once

#include <functional>

namespace lumeret {

// Serves the main thread's queue and timers for `seconds` (at least a millisecond), so work that
// answers on the main queue arrives while a check waits on the main thread.
void runMainLoopFor(double seconds);

// Runs the main loop in slices of `slice` seconds until `done` answers true or `limit` seconds have
// passed; returns whether it is done. The condition is tested before the first slice.
bool runMainLoopUntil(const std::function<bool()>& done, double limit, double slice);

}  // namespace lumeret
