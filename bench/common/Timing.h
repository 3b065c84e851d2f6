#pragma once
// The wall-clock measure the benchmarks share.
#include <chrono>

namespace lumeret::bench {

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace lumeret::bench
