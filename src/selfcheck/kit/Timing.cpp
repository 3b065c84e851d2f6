/*
 * Reads a steady clock and measures between two readings.
 */
#include "selfcheck/kit/Timing.h"

#include <chrono>

namespace lumeret {

uint64_t uptime() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The signed cast lets a reversed pair come out negative: from 3,000,000 to 1,000,000 gives -2.0.
double milliseconds(uint64_t from, uint64_t to) { return double(int64_t(to - from)) / 1'000'000.0; }

}  // namespace lumeret
