/*
 * Wraps a libsoxr resampler, both as a stream and as a one-call conversion of a whole buffer. The
 * constructor checks its arguments and creates the handle; after that, input goes through
 * process() until it ends, then drain() empties the filter, and reset() must come before another
 * stream. convert() runs that sequence on a temporary object and fits the result to the computed
 * length. Bad arguments or a failed creation throw NativeError, while errors during conversion
 * throw std::runtime_error.
 */
#include "platform/audio/SampleRateConverter.h"

#include "platform/NativeError.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lumeret {

namespace {

bool usableRate(double rate) { return std::isfinite(rate) && rate > 0 && rate <= 10'000'000.0; }

NativeError invalidFormat(const char* what) {
    return NativeError(NativeError::audioDomain, NativeError::audioUnsupportedFormat,
                       QStringLiteral("The sample-rate conversion cannot be made: %1.").arg(QString::fromUtf8(what)));
}

}  // namespace

SampleRateConverter::SampleRateConverter(double inputRate, double outputRate, int channels)
    : inputRate_(inputRate), outputRate_(outputRate), channels_(channels) {
    // Checked before the division, so the ratio below is a finite positive number.
    if (!usableRate(inputRate) || !usableRate(outputRate)) {
        throw invalidFormat("unusable sample rate");
    }
    const double ratio = inputRate / outputRate;
    // The limit applies both ways: 192000 to 48000 is a ratio of 4 and passes, 768000 to 2000 is
    // 384 and does not.
    if (ratio > 256 || ratio < 1.0 / 256) {
        throw invalidFormat("rate ratio too large");
    }
    if (channels < 1 || channels > 1024) {
        throw invalidFormat("unusable channel count");
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(inputRate, outputRate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
    if (soxr_ == nullptr || error != nullptr) {
        // The destructor does not run when a constructor throws, so the handle has to be released
        // here.
        soxr_delete(soxr_);
        soxr_ = nullptr;
        throw invalidFormat(error != nullptr ? error : "resampler not created");
    }
}

SampleRateConverter::~SampleRateConverter() { soxr_delete(soxr_); }

SampleRateConverter::Progress SampleRateConverter::process(const float* input, int64_t inputFrames, float* output,
                                                           int64_t outputCapacity) {
    size_t consumed = 0;
    size_t produced = 0;
    // Returning early also keeps an empty buffer's null pointer from soxr, which takes null input
    // as the end of the stream.
    if (inputFrames <= 0 || outputCapacity <= 0) {
        return {};
    }
    if (soxr_error_t e = soxr_process(soxr_, input, static_cast<size_t>(inputFrames), &consumed, output,
                                      static_cast<size_t>(outputCapacity), &produced)) {
        throw std::runtime_error(e);
    }
    // Input can be consumed with nothing produced, because the filter needs later samples before
    // it can write earlier ones.
    return {static_cast<int64_t>(consumed), static_cast<int64_t>(produced)};
}

int64_t SampleRateConverter::drain(float* output, int64_t outputCapacity) {
    size_t produced = 0;
    if (outputCapacity <= 0) {
        return 0;
    }
    // The null input tells soxr that no more will come. Call again until 0 is returned, as one
    // call writes no more than the capacity.
    if (soxr_error_t e = soxr_process(soxr_, nullptr, 0, nullptr, output, static_cast<size_t>(outputCapacity), &produced)) {
        throw std::runtime_error(e);
    }
    return static_cast<int64_t>(produced);
}

void SampleRateConverter::reset() { soxr_clear(soxr_); }

int64_t SampleRateConverter::outputFrameCount(int64_t inputFrames, double inputRate, double outputRate) {
    // For example, 1000 frames from 44100 to 48000 Hz give 1088.4, so 1088.
    return static_cast<int64_t>(std::llround(static_cast<double>(inputFrames) * outputRate / inputRate));
}

std::vector<float> SampleRateConverter::convert(std::span<const float> interleaved, int channels, double inputRate,
                                                double outputRate) {
    // Built first because it rejects a channel count below 1, which would otherwise divide by zero
    // two lines down.
    SampleRateConverter converter(inputRate, outputRate, channels);
    const auto count = static_cast<size_t>(channels);
    // Samples that do not fill a last frame are dropped: 7 stereo samples make 3 frames.
    const int64_t frames = static_cast<int64_t>(interleaved.size() / count);
    const int64_t expected = outputFrameCount(frames, inputRate, outputRate);
    // One spare frame takes a possible extra one from the filter before the final cut.
    std::vector<float> out(static_cast<size_t>(expected + 1) * count);
    int64_t written = 0;
    int64_t offered = 0;
    while (offered < frames && written < expected) {
        const auto step = converter.process(interleaved.data() + static_cast<size_t>(offered) * count, frames - offered,
                                            out.data() + static_cast<size_t>(written) * count, expected + 1 - written);
        offered += step.consumed;
        written += step.produced;
        // Without progress on either side the loop would never end.
        if (step.consumed == 0 && step.produced == 0) {
            break;
        }
    }
    // The filter still holds the end of the sound once all input is taken. Empty input skips both
    // loops and returns an empty vector.
    while (written < expected) {
        const int64_t n = converter.drain(out.data() + static_cast<size_t>(written) * count, expected + 1 - written);
        if (n == 0) {
            break;
        }
        written += n;
    }
    // The filter's output can differ from the rounded count by a frame: cut, or pad with silence.
    out.resize(static_cast<size_t>(expected) * count, 0.0f);
    return out;
}

}  // namespace lumeret
