#pragma once

#include <chrono>
#include <functional>

namespace lumeret {

// Serves the main thread's queue in slices of `slice` until `done` answers true or `limit` has passed;
// answers `done` once more at the end. For services that hand their answers to the main queue while the
// check itself runs on the main thread.
bool waitOnMainLoop(const std::function<bool()>& done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds slice = std::chrono::milliseconds(5));

}  // namespace lumeret
