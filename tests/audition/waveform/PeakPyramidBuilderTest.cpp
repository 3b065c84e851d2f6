/*
 * Checks the step from raw PCM bytes to a peak pyramid. A builder is made for a known channel
 * count, rate, total length and bin width, then fed with consume() in file order; each call
 * continues where the previous one stopped, and snapshot() can be taken at any point to get a
 * pyramid of the bins done so far. scan() is tested on its own because it holds the decoding of
 * sample formats. The remaining tests cover short last bins, saturation, channel separation,
 * threading and input past the end.
 */
#include "audition/waveform/PeakPyramidBuilder.h"

#include "platform/audio/PCMLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace lumeret {
namespace {

PCMLayout layout(int64_t channels, int64_t bytesPerSample, bool isFloat = false, bool bigEndian = false,
                 int64_t frames = 0) {
    // No test here passes a frame count, so the layout says 0 frames; consume() and scan() get
    // theirs as a separate argument.
    return PCMLayout{channels, bytesPerSample, isFloat, bigEndian, 0, frames, 48000};
}

std::vector<uint8_t> int16Bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());  // the test machine is little-endian
    return bytes;
}

template <typename T>
std::vector<uint8_t> rawBytes(const std::vector<T>& values) {
    // Copies the values in the machine's own byte order, which matches the little-endian layouts
    // these bytes are paired with.
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

TEST(PeakPyramidBuilderTest, CapacityCoversTheWholeFile) {
    // 1,000 / 256 = 3.9 rounds up to 4 bins, an exact multiple adds none, and an empty file still
    // gets one.
    EXPECT_EQ(PeakPyramidBuilder(1, 48000, 1000, 256).capacity(), 4);
    EXPECT_EQ(PeakPyramidBuilder(1, 48000, 1024, 256).capacity(), 4);
    EXPECT_EQ(PeakPyramidBuilder(1, 48000, 0, 256).capacity(), 1);
}

TEST(PeakPyramidBuilderTest, ShortLastBinIsMeasuredOverItsOwnFrames) {
    std::vector<int16_t> samples(1000, 1000);
    // The last bin starts at 3 × 256 = 768 and holds 232 frames, split evenly between 3000 and
    // -4000. Dividing by the full 256 instead would lower its RMS from 3535 to about 3366.
    for (int i = 768; i < 884; ++i) {
        samples[i] = 3000;
    }
    for (int i = 884; i < 1000; ++i) {
        samples[i] = -4000;
    }
    PeakPyramidBuilder builder(1, 48000, 1000, 256);
    const auto bytes = int16Bytes(samples);
    builder.consume(bytes.data(), 1000, layout(1, 2));
    // The short bin counts as complete because the file's total length has been reached.
    EXPECT_EQ(builder.completeBins(), 4);

    const SharedPeakPyramid pyramid = builder.snapshot();
    EXPECT_EQ(pyramid->validFrames(), 1000);
    const PeakLevel& base = pyramid->levels()[0];
    ASSERT_EQ(base.count, 4);
    // 1000 × 2^-15 × 32767 = 999.97
    EXPECT_EQ(base.maxima[0][0], 1000);
    EXPECT_EQ(base.rms[0][0], 1000);
    // Over 232 frames: sqrt((116 × 3000² + 116 × 4000²) / 232) = 3535.53, × 32767/32768 = 3535.43.
    EXPECT_EQ(base.rms[0][3], 3535);
    EXPECT_EQ(base.minima[0][3], -4000);
    EXPECT_EQ(base.maxima[0][3], 3000);
}

TEST(PeakPyramidBuilderTest, ScanReadsEverySampleFormat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        PCMLayout layout;
        float minimum;
        float maximum;
        float rms;
    };
    // Integers are divided by the magnitude of their most negative value, so FE FF FF is -2 /
    // 8388608 once the 24-bit sign is extended. NaN and infinity count as 0 but stay in the
    // divisor, hence the thirds. float32 keeps its peak of 2.0, while float64 is limited to 1.0
    // before both the maximum and the RMS.
    const std::vector<Case> cases{
        {"int16 extremes", int16Bytes({-32768, 32767}), layout(1, 2), -1.0f, 32767.0f / 32768.0f,
         std::sqrt((32768.0f * 32768.0f + 32767.0f * 32767.0f) / 2) / 32768.0f},
        {"int16 big-endian", {0x80, 0x00, 0x00, 0x02}, layout(1, 2, false, true), -1.0f, 2.0f / 32768.0f,
         std::sqrt((32768.0f * 32768.0f + 4.0f) / 2) / 32768.0f},
        {"int24 little-endian FE FF FF", {0xFE, 0xFF, 0xFF}, layout(1, 3), -2.0f / 8388608.0f, -2.0f / 8388608.0f,
         2.0f / 8388608.0f},
        {"int24 big-endian FF FF FE", {0xFF, 0xFF, 0xFE}, layout(1, 3, false, true), -2.0f / 8388608.0f,
         -2.0f / 8388608.0f, 2.0f / 8388608.0f},
        {"int24 big-endian full scale", {0x7F, 0xFF, 0xFF, 0x80, 0x00, 0x00}, layout(1, 3, false, true), -1.0f,
         8388607.0f / 8388608.0f, std::sqrt((8388607.0f * 8388607.0f + 8388608.0f * 8388608.0f) / 2) / 8388608.0f},
        {"int32 half scale", rawBytes<int32_t>({1 << 30, -(1 << 30)}), layout(1, 4), -0.5f, 0.5f, 0.5f},
        {"int64 quarter scale", rawBytes<int64_t>({int64_t{1} << 61, -(int64_t{1} << 62)}), layout(1, 8), -0.5f, 0.25f,
         std::sqrt((0.0625f + 0.25f) / 2)},
        {"float32 over range with NaN", rawBytes<float>({2.0f, nan, -0.5f}), layout(1, 4, true), -0.5f, 2.0f,
         std::sqrt((4.0f + 0.25f) / 3)},
        {"float64 clamped", rawBytes<double>({1.5, -0.25, std::numeric_limits<double>::infinity()}), layout(1, 8, true),
         -0.25f, 1.0f, std::sqrt((1.0f + 0.0625f) / 3)},
    };
    for (const Case& c : cases) {
        // With one channel a frame is a single sample, so the byte count divided by the sample
        // size is the frame count.
        const int64_t frames = static_cast<int64_t>(c.bytes.size()) / c.layout.bytesPerSample;
        const auto stats = PeakPyramidBuilder::scan(c.bytes.data(), frames, c.layout.bytesPerSample, c.layout);
        EXPECT_FLOAT_EQ(stats.minimum, c.minimum) << c.name;
        EXPECT_FLOAT_EQ(stats.maximum, c.maximum) << c.name;
        EXPECT_FLOAT_EQ(stats.rms, c.rms) << c.name;
    }
}

TEST(PeakPyramidBuilderTest, StoredValuesSaturate) {
    // -32768 stores as -32767, 32767 as 32766; a float peak of 2.0 and an over-range RMS as 32767.
    PeakPyramidBuilder ints(1, 48000, 2, 256);
    const auto extremes = int16Bytes({-32768, 32767});
    ints.consume(extremes.data(), 2, layout(1, 2));
    // Copies the level, since the snapshot is a temporary and a reference into it could dangle
    // after this statement.
    const PeakLevel intLevel = ints.snapshot()->levels()[0];
    EXPECT_EQ(intLevel.minima[0][0], -32767);
    EXPECT_EQ(intLevel.maxima[0][0], 32766);

    // Scaling -2.0 gives -65534, which clamps to -32768. Integer input does not get that low: its
    // own minimum is -1.0 and stores as -32767.
    PeakPyramidBuilder floats(1, 48000, 2, 256);
    const auto loud = rawBytes<float>({2.0f, -2.0f});
    floats.consume(loud.data(), 2, layout(1, 4, true));
    const PeakLevel floatLevel = floats.snapshot()->levels()[0];
    EXPECT_EQ(floatLevel.maxima[0][0], 32767);
    EXPECT_EQ(floatLevel.minima[0][0], -32768);
    EXPECT_EQ(floatLevel.rms[0][0], 32767);
}

TEST(PeakPyramidBuilderTest, InterleavedChannelsAreSeparated) {
    // Stereo 16-bit: left a ramp, right its negation.
    std::vector<int16_t> samples;
    // The largest value is 511 × 10 = 5110, so neither the ramp nor its negation overflows 16
    // bits.
    for (int f = 0; f < 512; ++f) {
        samples.push_back(static_cast<int16_t>(f * 10));
        samples.push_back(static_cast<int16_t>(-f * 10));
    }
    PeakPyramidBuilder builder(2, 48000, 512, 256);
    const auto bytes = int16Bytes(samples);
    builder.consume(bytes.data(), 512, layout(2, 2));
    const PeakLevel level = builder.snapshot()->levels()[0];
    // Bin 1 covers frames 256..511: left 2560..5110. 5110 × 32767/32768 = 5109.84.
    EXPECT_EQ(level.minima[0][1], 2560);
    EXPECT_EQ(level.maxima[0][1], 5110);
    EXPECT_EQ(level.minima[1][1], -5110);
    EXPECT_EQ(level.maxima[1][1], -2560);
}

TEST(PeakPyramidBuilderTest, ParallelAndSerialConsumptionAgree) {
    // 4,096 bins in one call spread over several workers; 100-bin calls run on one.
    const int64_t frames = 4096 * 256;
    std::vector<int16_t> samples(frames * 2);
    uint32_t state = 12345;
    for (auto& s : samples) {
        // The unsigned state wraps around harmlessly and the fixed seed makes each run identical.
        // The upper 16 bits are used because the low bits of such a generator repeat quickly.
        state = state * 1664525u + 1013904223u;
        s = static_cast<int16_t>(state >> 16);
    }
    const auto bytes = int16Bytes(samples);
    PeakPyramidBuilder parallel(2, 48000, frames, 256);
    parallel.consume(bytes.data(), frames, layout(2, 2));
    PeakPyramidBuilder serial(2, 48000, frames, 256);
    for (int64_t done = 0; done < frames;) {
        // Each call ends on a bin boundary: 25,600 frames are 100 whole bins, so 4,096 bins take
        // 41 calls, the last with 96.
        const int64_t n = std::min<int64_t>(100 * 256, frames - done);
        // A stereo 16-bit frame is 4 bytes, which turns the frame offset into a byte offset.
        serial.consume(bytes.data() + done * 4, n, layout(2, 2));
        done += n;
    }
    EXPECT_EQ(parallel.completeBins(), 4096);
    // The levels must match exactly, not approximately, so the result may not depend on how the
    // bins were divided among workers.
    EXPECT_EQ(parallel.snapshot()->levels(), serial.snapshot()->levels());
}

TEST(PeakPyramidBuilderTest, FramesBeyondTheCapacityAreDropped) {
    PeakPyramidBuilder builder(1, 48000, 1000, 256);
    const std::vector<uint8_t> bytes(8 * 256 * 2, 0);
    // Offers 2,048 frames to a builder made for 1,000. A further call on the full builder must
    // change nothing.
    builder.consume(bytes.data(), 8 * 256, layout(1, 2));
    EXPECT_EQ(builder.completeBins(), 4);
    builder.consume(bytes.data(), 256, layout(1, 2));
    EXPECT_EQ(builder.completeBins(), 4);
}

TEST(PeakPyramidBuilderTest, HalfwaySnapshotIsProvisionalAndBuildingContinues) {
    // Two channels, 2,880,000 frames, fed 1,440,000 frames of 24-bit samples (5,625 of 11,250 bins).
    const int64_t total = 2'880'000;
    const int64_t half = 1'440'000;
    // A frame is 6 bytes, two channels of three. Half the file ends exactly on a bin boundary, so
    // no bin is left half measured.
    std::vector<uint8_t> bytes(half * 6);
    for (int64_t i = 0; i < half * 2; ++i) {
        const int32_t value = (i % 2 == 0) ? 4'194'304 : -4'194'304;  // ±0.5
        // Writes the low, middle and high byte in turn. The cast keeps the low eight bits, which
        // also gives the right two's complement bytes for -0.5.
        bytes[i * 3] = static_cast<uint8_t>(value);
        bytes[i * 3 + 1] = static_cast<uint8_t>(value >> 8);
        bytes[i * 3 + 2] = static_cast<uint8_t>(value >> 16);
    }
    PeakPyramidBuilder builder(2, 48000, total, 256);
    builder.consume(bytes.data(), half, layout(2, 3));
    const SharedPeakPyramid provisional = builder.snapshot();
    EXPECT_EQ(provisional->validFrames(), half);
    EXPECT_EQ(provisional->totalFrames(), total);
    EXPECT_EQ(provisional->levels()[0].count, 5625);
    // Frames 2,160,000 to 2,165,000 have not been fed yet, so these columns must be zero rather
    // than stale or uninitialised.
    EXPECT_EQ(provisional->columns(0, 2'160'000, 1000, 5), std::vector<WaveColumn>(5));
    EXPECT_FLOAT_EQ(provisional->columns(0, 0, 1000, 1)[0].maximum, 16384.0f / 32768.0f);  // 0.5 × 32767 = 16383.5

    // The same bytes serve as the second half; the builder appends them after bin 5,624 instead of
    // starting over.
    builder.consume(bytes.data(), half, layout(2, 3));
    const SharedPeakPyramid complete = builder.snapshot();
    EXPECT_EQ(complete->validFrames(), total);
    EXPECT_EQ(complete->levels()[0].count, 11250);
    // The first snapshot shares nothing with the builder.
    EXPECT_EQ(provisional->levels()[0].count, 5625);
}

}  // namespace
}  // namespace lumeret
