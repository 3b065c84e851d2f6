#pragma once

#include <QString>

#include <functional>

namespace lumeret {

// Serves the main thread's queue and timers for `seconds` (at least a millisecond), so answers that
// services post there arrive while a check waits on the main thread. Main thread only.
void runMainLoop(double seconds);

// Runs the main loop in slices of `slice` seconds until `done` answers true or `limit` seconds have
// passed; returns whether it is done. The condition is tested before the first slice and once more
// at the deadline (the answer may have come with the last slice).
bool runMainLoopUntil(const std::function<bool()>& done, double limit, double slice);

// Runs the main loop in 0.002-second slices until `done` answers true; throws
// SelfCheckError::assertion(timeoutMessage) once `seconds` have passed and it still answers false.
void waitOnMainLoop(const std::function<bool()>& done, double seconds, const QString& timeoutMessage);

}  // namespace lumeret
