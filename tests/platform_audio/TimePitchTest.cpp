/*
 * Shifts the pitch of sines offline, from a buffer and from a file, and in real time, block by
 * block, then measures the resulting frequency and length. Two modes run through the tests:
 * keeping the duration leaves the frame count alone, while varispeed divides it by the same factor
 * that raises the pitch. In the real-time tests render pulls its input from a BufferSource, whose
 * position shows how much was used. Frequencies are measured on the middle half of the output.
 */
#include "AudioTestSupport.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/TimePitch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumeret {
namespace {

using namespace fixtures;
using namespace testing_audio;

std::vector<float> monoSine(size_t frames, double rate, double hz) {
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    }
    return out;
}

// The middle half of a signal, away from start and end transients.
std::vector<float> middle(const std::vector<float>& s) {
    // For 8 samples this copies indexes 2 to 5; the end iterator is exclusive.
    return {s.begin() + static_cast<std::ptrdiff_t>(s.size() / 4), s.begin() + static_cast<std::ptrdiff_t>(3 * s.size() / 4)};
}

TEST(TimePitch, FrameCounts) {
    // Twelve semitones are a factor of exactly 2, so 480000 frames become 240000 going up and
    // 960000 going down. With true as the last argument the count stays the same whatever the
    // shift.
    EXPECT_EQ(TimePitch::varispeedRate(12), 2.0f);
    EXPECT_EQ(TimePitch::varispeedRate(-12), 0.5f);
    EXPECT_EQ(TimePitch::outputFrameCount(480000, 5, true), 480000);
    EXPECT_EQ(TimePitch::outputFrameCount(480000, 12, false), 240000);
    EXPECT_EQ(TimePitch::outputFrameCount(480000, -12, false), 960000);
    EXPECT_EQ(TimePitch::outputFrameCount(3, 12, false), 2);  // ceil
    EXPECT_EQ(TimePitch::outputFrameCount(0, 7, false), 0);
}

TEST(TimePitch, OfflineBufferShiftsPitch) {
    const double rate = 48000;
    const auto input = monoSine(static_cast<size_t>(rate), rate, 440);
    struct Case {
        float semitones;
        bool keep;
        size_t frames;
        double hz;
    };
    // The expected pitch is 440 times 2^(semitones/12): five up gives about 587.3 Hz. By
    // varispeed, three up also shortens 48000 frames to 40363.03, rounded up to 40364.
    for (const Case c : {Case{12, true, 48000, 880}, Case{-12, true, 48000, 220}, Case{5, true, 48000, 440 * std::pow(2.0, 5 / 12.0)},
                         Case{12, false, 24000, 880}, Case{-12, false, 96000, 220}, Case{3, false, static_cast<size_t>(TimePitch::outputFrameCount(48000, 3, false)), 440 * std::pow(2.0, 3 / 12.0)}}) {
        SCOPED_TRACE(testing::Message() << c.semitones << (c.keep ? " keeping duration" : " varispeed"));
        const auto out = TimePitch::renderBuffer(input, 1, rate, c.semitones, c.keep);
        ASSERT_EQ(out.size(), c.frames);
        EXPECT_NEAR(zeroCrossingHz(middle(out), rate), c.hz, c.hz * 0.01);
    }
    // NaN must be refused with an exception before it can turn into a rate or a length.
    EXPECT_THROW(TimePitch::renderBuffer(input, 1, rate, NAN, true), std::invalid_argument);
}

TEST(TimePitch, OfflineFileRenderKeepsChannelsAndLength) {
    TempDir dir("time-pitch");
    // Seven blocks of 4096 leave 1339 frames over, so padding or dropping the last partial block
    // would break the length check.
    const size_t frames = 30011;
    // 300 Hz on the first channel and 600 Hz on the second, so each can be recognised after the
    // render.
    const auto signal = multichannel(2, frames, [](size_t c, size_t n) { return sine(n, 44100, 300.0 * static_cast<double>(c + 1), 0.5); });
    const auto path = dir / "src.wav";
    WavBuilder().format(SampleFormat::int24, 2, 44100).samples(signal).write(path);
    AudioFile file(path);
    file.seek(1234);  // the render always starts at the beginning
    std::vector<float> out;
    int64_t largestBlock = 0;
    // n counts frames, so a stereo block holds n * 2 floats.
    TimePitch::renderFile(file, 7, true, [&](const float* data, int64_t n) {
        largestBlock = std::max(largestBlock, n);
        out.insert(out.end(), data, data + n * 2);
    });
    ASSERT_EQ(out.size(), frames * 2);
    EXPECT_LE(largestBlock, 4096);
    // Seven semitones are a factor of about 1.498, which puts the channels near 449.5 and 899 Hz.
    const double factor = std::pow(2.0, 7 / 12.0);
    EXPECT_NEAR(zeroCrossingHz(middle(channel(out, 2, 0)), 44100), 300 * factor, 3);
    EXPECT_NEAR(zeroCrossingHz(middle(channel(out, 2, 1)), 44100), 600 * factor, 6);
}

// Pulls from a buffer the way a player pulls from a file.
struct BufferSource {
    // Held by reference, so the vector must outlive the source. The position below counts floats,
    // not frames.
    const std::vector<float>& samples;
    int channels;
    size_t position = 0;
    // Takes and returns frames. Near the end it hands out what is left, and after that 0, without
    // reading past the vector.
    int64_t operator()(float* out, int64_t frames) {
        const size_t take = std::min(static_cast<size_t>(frames) * static_cast<size_t>(channels), samples.size() - position);
        std::copy_n(samples.data() + position, take, out);
        position += take;
        return static_cast<int64_t>(take) / channels;
    }
};

std::vector<float> renderRealtime(RealtimeTimePitch& pitch, const std::vector<float>& input, int channels, int64_t block) {
    BufferSource source{input, channels};
    std::vector<float> out;
    std::vector<float> buffer(static_cast<size_t>(block) * static_cast<size_t>(channels));
    // The cap ends the loop even if render never returns a short block, which is the normal sign
    // that the input has run out.
    for (int calls = 0; calls < 100000; ++calls) {
        // std::ref makes render advance this source; a copy would lose its position between calls.
        const int64_t n = pitch.render(buffer.data(), block, std::ref(source));
        out.insert(out.end(), buffer.begin(), buffer.begin() + n * channels);
        if (n < block) break;
    }
    return out;
}

TEST(RealtimeTimePitch, BypassPassesSamplesUnchanged) {
    const auto input = monoSine(10000, 48000, 1000);
    RealtimeTimePitch pitch(1, 48000);
    // A shift this small counts as none, so the output must equal the input exactly, with no delay
    // and no extra frames at the end.
    pitch.setSemitones(0.005f);
    EXPECT_EQ(renderRealtime(pitch, input, 1, 512), input);
}

TEST(RealtimeTimePitch, ShiftsPitchInBothKinds) {
    const double rate = 48000;
    const auto input = monoSine(2 * 48000, rate, 500);
    struct Case {
        float semitones;
        bool keep;
        double frames;
    };
    // From 96000 input frames, varispeed makes 48000 an octave up and 192000 an octave down. The
    // 2% tolerance leaves room for frames the filters add or hold back at the ends.
    for (const Case c : {Case{12, true, 96000}, Case{-7, true, 96000}, Case{12, false, 48000}, Case{-12, false, 192000}}) {
        SCOPED_TRACE(testing::Message() << c.semitones << (c.keep ? " keeping duration" : " varispeed"));
        RealtimeTimePitch pitch(1, rate);
        pitch.setSemitones(c.semitones);
        pitch.setPreservesDuration(c.keep);
        const auto out = renderRealtime(pitch, input, 1, 480);
        EXPECT_NEAR(static_cast<double>(out.size()), c.frames, c.frames * 0.02);
        EXPECT_NEAR(zeroCrossingHz(middle(out), rate), 500 * std::pow(2.0, c.semitones / 12.0), 500 * 0.02);
    }
}

TEST(RealtimeTimePitch, SettingsChangeWhilePlaying) {
    const double rate = 44100;
    const auto input = monoSine(4 * 44100, rate, 400);
    RealtimeTimePitch pitch(1, rate);
    BufferSource source{input, 1};
    std::vector<float> block(1024);
    std::vector<float> first, second;
    // The mode is left at its default here. The bound on the source position below depends on that
    // default keeping the duration: varispeed an octave up would pull about 81920 frames in the
    // first loop alone.
    pitch.setSemitones(12);
    for (int i = 0; i < 40; ++i) {
        const int64_t n = pitch.render(block.data(), 1024, std::ref(source));
        first.insert(first.end(), block.begin(), block.begin() + n);
    }
    // Both settings change between two render calls with no reset, and the 40 blocks that follow
    // must still all be full.
    pitch.setPreservesDuration(false);
    pitch.setSemitones(-12);
    for (int i = 0; i < 40; ++i) {
        const int64_t n = pitch.render(block.data(), 1024, std::ref(source));
        second.insert(second.end(), block.begin(), block.begin() + n);
    }
    EXPECT_NEAR(zeroCrossingHz(middle(first), rate), 800, 16);
    EXPECT_NEAR(zeroCrossingHz(middle(second), rate), 200, 4);
    EXPECT_EQ(second.size(), 40u * 1024u);
    // Source is pulled only as output needs it: about one frame per frame with the duration kept,
    // half a frame per frame an octave down by varispeed, plus the filters' lead.
    EXPECT_LT(source.position, 40u * 1024u + 20u * 1024u + 12000u);
    // The source keeps its position over the reset and still has over 100000 of its 176400 frames
    // left, so a full block is due at once.
    pitch.reset();
    EXPECT_EQ(pitch.render(block.data(), 1024, std::ref(source)), 1024);
}

}  // namespace
}  // namespace lumeret
