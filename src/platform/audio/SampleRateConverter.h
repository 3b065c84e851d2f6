#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct soxr;

namespace lumeret {

// Sample-rate conversion of interleaved 32-bit float audio with libsoxr at very high quality
// (28-bit precision, linear phase). One object converts one stream; use it from one thread at a time.
class SampleRateConverter {
public:
    // Rates must be finite, above 0 and at most 10 MHz, with a ratio within 1:256 either way;
    // otherwise NativeError (audio domain, unsupported format).
    SampleRateConverter(double inputRate, double outputRate, int channels);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    struct Progress {
        int64_t consumed = 0;  // input frames taken
        int64_t produced = 0;  // output frames written
    };

    // Streaming: takes input frames and writes converted frames, at most outputCapacity of them.
    // Input that is not consumed must be offered again.
    Progress process(const float* input, int64_t inputFrames, float* output, int64_t outputCapacity);
    // After the last input: writes what the filter still holds; 0 once everything has come out.
    int64_t drain(float* output, int64_t outputCapacity);
    // Forgets everything, ready for a new stream with the same rates.
    void reset();

    double inputRate() const { return inputRate_; }
    double outputRate() const { return outputRate_; }
    int channels() const { return channels_; }

    // Whole buffer: exactly outputFrameCount(frames) frames out.
    static std::vector<float> convert(std::span<const float> interleaved, int channels, double inputRate,
                                      double outputRate);
    // round(frames × outputRate ÷ inputRate).
    static int64_t outputFrameCount(int64_t inputFrames, double inputRate, double outputRate);

private:
    soxr* soxr_ = nullptr;
    double inputRate_;
    double outputRate_;
    int channels_;
};

}  // namespace lumeret
