/*
 * Runs synthetic stereo sines through the converter, in one call and in small pieces, and checks
 * the pitch, length and phase of what comes out. The whole-buffer result is held against the ideal
 * sine and also serves as the reference for the streamed one. A stream is offered to process until
 * its input is used up and then emptied with drain, while reset lets the same converter begin
 * again. Rates and channel counts it cannot work with must be refused at construction.
 */
#include "AudioTestSupport.h"

#include "platform/NativeError.h"
#include "platform/audio/SampleRateConverter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumeret {
namespace {

using namespace testing_audio;

// Interleaved: left at even indexes, right at odd ones. With a different pitch on each side,
// swapped or mixed channels show up as a wrong frequency.
std::vector<float> stereoSine(size_t frames, double rate, double hzLeft, double hzRight) {
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hzLeft * static_cast<double>(i) / rate));
        out[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * hzRight * static_cast<double>(i) / rate));
    }
    return out;
}

TEST(SampleRateConverter, WholeBufferKeepsFrequencyAndLength) {
    struct Case {
        double from;
        double to;
    };
    for (const Case c : {Case{48000, 44100}, Case{44100, 48000}, Case{96000, 48000}, Case{22050, 96000}}) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        // The extra 7 frames make the output length fractional: 24007 frames from 48000 to 44100
        // come to 22056.43, which must round to 22056.
        const size_t frames = static_cast<size_t>(c.from / 2) + 7;
        const auto input = stereoSine(frames, c.from, 1000, 3000);
        const auto output = SampleRateConverter::convert(input, 2, c.from, c.to);
        const int64_t expected = SampleRateConverter::outputFrameCount(static_cast<int64_t>(frames), c.from, c.to);
        EXPECT_EQ(expected, std::llround(static_cast<double>(frames) * c.to / c.from));
        ASSERT_EQ(output.size(), static_cast<size_t>(expected) * 2);
        EXPECT_NEAR(zeroCrossingHz(channel(output, 2, 0), c.to), 1000, 0.5);
        EXPECT_NEAR(zeroCrossingHz(channel(output, 2, 1), c.to), 3000, 1.5);
        // Linear phase and no delay: the middle of the output matches the ideal sine closely.
        const size_t mid = static_cast<size_t>(expected / 2);
        // A delay of one frame at 48000 Hz would move this sine by up to 0.065 near its zero
        // crossings, far more than 1e-3.
        for (size_t i = mid; i < mid + 50; ++i) {
            const double ideal = 0.5 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / c.to);
            ASSERT_NEAR(output[2 * i], ideal, 1e-3) << i;
        }
    }
}

TEST(SampleRateConverter, StreamingInSmallPiecesMatchesWholeBuffer) {
    const auto input = stereoSine(20000, 48000, 440, 4400);
    const auto whole = SampleRateConverter::convert(input, 2, 48000, 44100);
    SampleRateConverter converter(48000, 44100, 2);
    std::vector<float> streamed;
    // Room for only 97 frames, while a piece of 331 makes about 304, so process has to stop with
    // input left over.
    std::vector<float> out(2 * 97);
    int64_t offered = 0;
    while (offered < 20000) {
        const int64_t piece = std::min<int64_t>(331, 20000 - offered);
        int64_t taken = 0;
        // Each call goes on from the first frame not yet consumed. A call may consume nothing as
        // long as it produces output, otherwise this loop would not end.
        while (taken < piece) {
            const auto step = converter.process(input.data() + (offered + taken) * 2, piece - taken, out.data(), 97);
            taken += step.consumed;
            streamed.insert(streamed.end(), out.begin(), out.begin() + step.produced * 2);
        }
        offered += piece;
    }
    // The last frames come out only here, once no more input follows.
    for (int64_t n = converter.drain(out.data(), 97); n > 0; n = converter.drain(out.data(), 97)) {
        streamed.insert(streamed.end(), out.begin(), out.begin() + n * 2);
    }
    ASSERT_GE(streamed.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        ASSERT_NEAR(streamed[i], whole[i], 1e-6) << i;
    }
    // After a reset the converter starts a new stream.
    converter.reset();
    // 1000 frames at 48000 make at most 919 at 44100, so output room cannot be what limits
    // consumption.
    std::vector<float> again(2 * 1000);
    const auto step = converter.process(input.data(), 1000, again.data(), 1000);
    EXPECT_EQ(step.consumed, 1000);
}

TEST(SampleRateConverter, RefusesUnusableRates) {
    struct Case {
        double from;
        double to;
        int channels;
    };
    // The last two cases have finite, positive rates and a valid channel count, and are refused
    // all the same.
    for (const Case c : {Case{0, 48000, 2}, Case{48000, -1, 2}, Case{NAN, 48000, 2}, Case{INFINITY, 48000, 2},
                         Case{48000, 44100, 0}, Case{1, 384000, 2}, Case{2e7, 48000, 1}}) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " " << c.channels);
        try {
            SampleRateConverter converter(c.from, c.to, c.channels);
            FAIL() << "converter created";
        } catch (const NativeError& e) {
            EXPECT_EQ(e.code(), NativeError::audioUnsupportedFormat);
        }
    }
    EXPECT_TRUE(SampleRateConverter::convert({}, 2, 48000, 44100).empty());
}

}  // namespace
}  // namespace lumeret
