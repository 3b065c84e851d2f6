#include "AudioTestSupport.h"

#include "platform/audio/NullAudioOutput.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace lumeret {
namespace {

using namespace testing_audio;
using Clock = std::chrono::steady_clock;

// Polls until the condition holds or the time is up; true when it held.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A render callback that plays a fixed number of frames of a ramp, then nothing.
struct FiniteSource {
    int channels;
    int64_t total;
    std::atomic<int64_t> given{0};
    int64_t operator()(float* out, int64_t frames) {
        const int64_t n = std::min(frames, total - given.load());
        for (int64_t i = 0; i < n * channels; ++i) out[i] = 0.25f;
        given += n;
        return n;
    }
};

TEST(NullAudioOutput, PlaysABufferAtRealTimePace) {
    NullAudioOutput output;
    FiniteSource source{2, 24000};  // half a second at 48 kHz
    const auto started = Clock::now();
    output.start({48000, 2}, std::ref(source));
    EXPECT_TRUE(output.isRunning());
    ASSERT_TRUE(waitUntil([&] { return output.framesPlayed() >= 24000; }, std::chrono::seconds(20)));
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // Never faster than real time; generous above for a loaded machine.
    EXPECT_GE(elapsed, 0.45);
    EXPECT_LT(elapsed, 10.0);
    // The clock keeps running on silence once the source is spent.
    const int64_t after = output.framesPlayed();
    EXPECT_TRUE(waitUntil([&] { return output.framesPlayed() > after + 480; }, std::chrono::seconds(10)));
    EXPECT_EQ(source.given.load(), 24000);
    output.stop();
    EXPECT_FALSE(output.isRunning());
}

TEST(NullAudioOutput, UnpacedConsumesAsFastAsTheSourceFills) {
    NullAudioOutput output(0);
    FiniteSource source{2, 48000 * 60};  // a minute of audio
    const auto started = Clock::now();
    output.start({48000, 2}, std::ref(source));
    ASSERT_TRUE(waitUntil([&] { return source.given.load() == 48000 * 60; }, std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 30.0);
    output.stop();
}

TEST(NullAudioOutput, PauseStopsTheClock) {
    NullAudioOutput output(4);
    FiniteSource source{1, 1'000'000};
    output.start({8000, 1}, std::ref(source));
    ASSERT_TRUE(waitUntil([&] { return output.framesPlayed() > 100; }, std::chrono::seconds(10)));
    output.pause();
    EXPECT_TRUE(output.isPaused());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t held = output.framesPlayed();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(output.framesPlayed(), held);
    output.resume();
    EXPECT_FALSE(output.isPaused());
    EXPECT_TRUE(waitUntil([&] { return output.framesPlayed() > held + 100; }, std::chrono::seconds(10)));
    // A paused time does not count: no catching up after the pause.
    EXPECT_LT(output.framesPlayed(), held + 8000 * 4);
    output.stop();
}

TEST(NullAudioOutput, ConvertsToTheDeviceFormat) {
    std::mutex mutex;
    std::vector<float> device;
    NullAudioOutput output(0, AudioOutput::Format{48000, 2}, [&](const float* data, int64_t frames) {
        std::lock_guard lock(mutex);
        if (device.size() < 2 * 48000) device.insert(device.end(), data, data + frames * 2);
    });
    int64_t phase = 0;
    output.start({24000, 1}, [&](float* out, int64_t frames) {
        for (int64_t i = 0; i < frames; ++i, ++phase) out[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * phase / 24000.0));
        return frames;
    });
    ASSERT_TRUE(waitUntil([&] { std::lock_guard lock(mutex); return device.size() >= 2 * 48000; }, std::chrono::seconds(30)));
    output.stop();
    EXPECT_EQ(output.deviceFormat(), (AudioOutput::Format{48000, 2}));
    EXPECT_EQ(output.sourceFormat(), (AudioOutput::Format{24000, 1}));
    const auto left = channel(device, 2, 0);
    EXPECT_EQ(left, channel(device, 2, 1));  // mono reaches both device channels
    EXPECT_NEAR(zeroCrossingHz({left.begin() + 4800, left.end()}, 48000), 1000, 1);
    // The clock counts source frames: never more than were rendered, and behind by at most a buffer.
    EXPECT_LE(output.framesPlayed(), phase);
    EXPECT_NEAR(static_cast<double>(output.framesPlayed()), static_cast<double>(phase), 24000);
}

TEST(NullAudioOutput, SurvivesAThrowingCallbackAndRestarts) {
    NullAudioOutput output(0);
    std::atomic<int> calls{0};
    output.start({44100, 2}, [&](float*, int64_t) -> int64_t {
        ++calls;
        throw std::runtime_error("decoder failed");
    });
    ASSERT_TRUE(waitUntil([&] { return calls.load() > 3; }, std::chrono::seconds(10)));
    EXPECT_TRUE(output.isRunning());
    FiniteSource source{2, 1000};
    output.start({44100, 2}, std::ref(source));  // stops the first run, clock from zero
    ASSERT_TRUE(waitUntil([&] { return source.given.load() == 1000; }, std::chrono::seconds(10)));
    output.stop();
    output.stop();
}

}  // namespace
}  // namespace lumeret

namespace lumeret {
namespace {

TEST(AudioOutputDefault, NullWhenAskedFor) {
    qputenv("LUMERET_AUDIO_OUTPUT", "null");
    const auto output = AudioOutput::makeDefault();
    qunsetenv("LUMERET_AUDIO_OUTPUT");
    EXPECT_NE(dynamic_cast<NullAudioOutput*>(output.get()), nullptr);
}

}  // namespace
}  // namespace lumeret
