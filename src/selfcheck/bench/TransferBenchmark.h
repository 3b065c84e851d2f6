#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lumeret {

// Times the four ways a prepared delivery file is made to appear under a new name beside its source
// (link and rename; copy, clone and byte copy, each followed by a fresh UMID) on generated broadcast
// WAVs of 0.7, 50 and 250 MB, and prints one line of medians per size.
namespace TransferBenchmark {

// The whole benchmark in a fresh folder in the temporary directory (TMPDIR), removed on every way out.
// Needs about 551 MB there; says where on standard error before it starts.
void run();

// A RIFF/WAVE file of 654 header bytes (fmt, a bext without UMID, data) and silence, totalBytes long
// (one less when totalBytes - 654 is odd). Throws NativeError naming the file.
void makeWAV(const std::filesystem::path& url, int64_t totalBytes);

// The element at count / 2 of the values sorted; 0 for none.
double median(std::vector<double> values);

}  // namespace TransferBenchmark
}  // namespace lumeret
