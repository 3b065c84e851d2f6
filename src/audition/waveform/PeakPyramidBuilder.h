#pragma once

#include "audition/waveform/PeakData.h"

#include <cstdint>
#include <vector>

namespace lumeret {

struct PCMLayout;

// Fills the level-0 bins of a pyramid, block after block, from interleaved PCM read straight from a
// file; a snapshot of the bins completed so far can be taken at any time. Used by one thread at a time.
class PeakPyramidBuilder {
public:
    struct BinStats {
        float minimum = 0;
        float maximum = 0;
        float rms = 0;
    };

    PeakPyramidBuilder(int64_t channels, double sampleRate, int64_t totalFrames, int64_t samplesPerBin);

    // `data` holds `frames` interleaved frames in the layout's sample format, starting at frame
    // completeBins() × samplesPerBin() of the file; every call but the last covers whole bins.
    // Frames past the capacity are dropped. Large blocks are spread over up to 4 threads of the shared worker pool.
    void consume(const void* data, int64_t frames, const PCMLayout& layout);

    // For readers that compute bins themselves: stores one bin (one entry per channel) at
    // completeBins() and advances; ignored once the capacity is reached.
    void appendBin(const BinStats* perChannel);

    SharedPeakPyramid snapshot() const;

    int64_t channels() const { return channels_; }
    double sampleRate() const { return sampleRate_; }
    int64_t totalFrames() const { return totalFrames_; }
    int64_t capacity() const { return capacity_; }
    int64_t completeBins() const { return completeBins_; }
    int64_t samplesPerBin() const { return base_; }

    // Minimum, maximum and RMS in sample units of `frames` frames of one channel (`first` points at its
    // first sample; frames lie `stride` bytes apart). frames ≥ 1.
    static BinStats scan(const uint8_t* first, int64_t frames, int64_t stride, const PCMLayout& layout);

private:
    void scanBins(const uint8_t* data, int64_t frames, const PCMLayout& layout, int64_t firstBin, int64_t endBin);

    int64_t channels_;
    double sampleRate_;
    int64_t totalFrames_;
    int64_t capacity_;
    int64_t completeBins_ = 0;
    std::vector<std::vector<int16_t>> minima_;
    std::vector<std::vector<int16_t>> maxima_;
    std::vector<std::vector<int16_t>> rms_;
    int64_t base_;
};

}  // namespace lumeret
