#pragma once

#include <cstdint>

namespace lumeret {

// The monotonic clock the checks and benchmarks time with, in nanoseconds.
uint64_t uptime();
// (to - from) / 1,000,000.
double milliseconds(uint64_t from, uint64_t to);

}  // namespace lumeret
