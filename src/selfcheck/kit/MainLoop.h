#pragma once

#include <QString>

#include <functional>

namespace lumeret {

// Serves the main thread's queue for the given time, so answers that services post there arrive.
// Main thread only.
void runMainLoop(double seconds);

// Runs the main loop in 0.002-second slices until `done` answers true; throws
// SelfCheckError::assertion(timeoutMessage) once `seconds` have passed and it still answers false.
void waitOnMainLoop(const std::function<bool()>& done, double seconds, const QString& timeoutMessage);

}  // namespace lumeret
