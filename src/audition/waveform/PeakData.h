#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumeret {

// One drawn column. A column that covers no data is (0, 0, 0).
struct WaveColumn {
    float minimum = 0;
    float maximum = 0;
    float rms = 0;

    bool operator==(const WaveColumn&) const = default;
};

// Peak quantisation shared by every producer of level-0 bins: ×32767 on the way in, ×2^-15 on the
// way out, so that a full-scale peak never reads back above 1.
namespace PeakQuantization {
int16_t peak(float value);  // non-finite → 0; rounded half away from zero; clamped
int16_t rms(float value);   // as peak(), negatives → 0
constexpr float readScale = 1.0f / 32768.0f;
}  // namespace PeakQuantization

// One level of a pyramid: per channel, `count` quantised minima, maxima and RMS values.
struct PeakLevel {
    int64_t samplesPerBin = 1;
    int64_t count = 0;
    std::vector<std::vector<int16_t>> minima;
    std::vector<std::vector<int16_t>> maxima;
    std::vector<std::vector<int16_t>> rms;

    bool operator==(const PeakLevel&) const = default;
};

// Flat float peaks for display, already in sample units. `rms` may hold fewer arrays than
// `channels` (none for an approximate preview); such channels read as RMS 0.
struct WaveformData {
    double duration = 0;
    int64_t channels = 0;
    int64_t bins = 0;
    std::vector<std::vector<float>> minima;
    std::vector<std::vector<float>> maxima;
    std::vector<std::vector<float>> rms;
    bool isApproximate = false;

    std::vector<WaveColumn> columns(int64_t channel, double startTime, double secondsPerColumn, int64_t count) const;
};

// Raw float samples of one frame range, for deep zoom. Channel arrays have equal length.
struct WaveformSegment {
    int64_t startFrame = 0;
    std::vector<std::vector<float>> samples;

    std::vector<WaveColumn> columns(int64_t channel, double startFrame, double framesPerColumn, int64_t count) const;
};

// Exact multi-level peaks. Level 0 is the base; every level above has bins 4 times as wide, and the
// top level holds at most 16 bins. Immutable once built, so it is shared freely between threads.
class PeakPyramid {
public:
    // The base widths a cache file may declare (the three waveform resolutions).
    static constexpr std::array<int64_t, 3> supportedBaseSamplesPerBin{128, 256, 512};

    // validFrames < totalFrames marks a provisional pyramid (still being computed).
    PeakPyramid(PeakLevel base, int64_t channels, double sampleRate, int64_t totalFrames, int64_t validFrames);

    int64_t channels() const { return channels_; }
    double sampleRate() const { return sampleRate_; }
    int64_t totalFrames() const { return totalFrames_; }
    int64_t validFrames() const { return validFrames_; }
    const std::vector<PeakLevel>& levels() const { return levels_; }

    std::vector<WaveColumn> columns(int64_t channel, double startFrame, double framesPerColumn, int64_t count) const;
    WaveformData flattened(int64_t bins) const;

private:
    static PeakLevel reduce(const PeakLevel& level, int64_t totalFrames, int64_t validFrames);

    int64_t channels_;
    double sampleRate_;
    int64_t totalFrames_;
    int64_t validFrames_;
    std::vector<PeakLevel> levels_;
};

using SharedPeakPyramid = std::shared_ptr<const PeakPyramid>;

}  // namespace lumeret
