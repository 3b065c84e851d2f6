#pragma once

#include <QByteArray>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lumeret {

class PeakPyramid;
class TemporaryFolder;

// The waveform pipeline end to end on click WAVs it writes itself: the direct reader against the
// decoder, display bins, the sampled preview, every pyramid level, drawn columns, raw segments and a
// partial pyramid; then the cache format, the resolution table, the vertical fit and the preferences.
// Nothing outside a temporary folder and an isolated preference suite is touched. Throws CheckFailure
// ("waveform: …") or the services' own errors.
namespace WaveformSelfCheck {

void run();

// Click frames of a file of `total` frames: every multiple of 65,760 below it.
std::vector<int64_t> clickFrames(int64_t total);
// v(i, c): the click burst or the deterministic noise of frame i, channel c.
float sampleValue(int64_t frame, int64_t channel);
// The fixture file's bytes (48 kHz, a LIST/INFO chunk, then the samples v(i, c)).
QByteArray waveBytes(int bits, bool isFloat, int channels, int64_t frames);
void writeWAV(const std::filesystem::path& url, int bits, bool isFloat, int channels, int64_t frames);

// Direct and decoded level-0 peaks agree in size and within 2 Int16 steps.
void compareDirectAndDecoded(const PeakPyramid& direct, const PeakPyramid& decoded);

// The second half of run(): cache entries, format versions, invalidation, the resolution table, the
// vertical fit and the preferences, on the run's folder, its 24-bit click file and that file's
// 256-frame pyramid.
void cacheAndPreferenceChecks(const TemporaryFolder& folder, const std::filesystem::path& clicks,
                              const PeakPyramid& pyramid);

}  // namespace WaveformSelfCheck

}  // namespace lumeret
