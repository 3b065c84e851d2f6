#pragma once

#include <functional>

namespace lumeret::mainwindowtest {

// Processes main-thread work until the condition holds or the time is up; true when it held.
bool pumpUntil(const std::function<bool()>& condition, int milliseconds = 20000);
// Processes main-thread work for the given time.
void pumpFor(int milliseconds);

}  // namespace lumeret::mainwindowtest
