/*
 * Tests the playback controller against a null output, down to the sample. The frame-code files
 * hold a distinct value in each frame, so the captured sound shows exactly which frames were
 * played, and the expected sound is the same codes with the fades applied. Harness builds the
 * controller and collects both what it renders and the states and positions it tells its owner.
 * Loads and ends of playback reach the test through the event loop, so tests pump it until a
 * condition holds. Later tests cover when the output rests and what happens when reads stall.
 */
#include "audition/AudioPlaybackController.h"

#include "AudioFixtures.h"
#include "AuditionTestSupport.h"
#include "fixtures/FaultyShare.h"
#include "fixtures/OwnMounts.h"
#include "fixtures/TempDir.h"
#include "fixtures/TimedHold.h"
#include "platform/audio/NullAudioOutput.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <cmath>
#include <numbers>

namespace lumeret {
namespace {

using fixtures::SampleFormat;
using fixtures::TempDir;
using testing::EventRecorder;
using testing::pumpFor;
using testing::pumpUntil;
using namespace std::chrono_literals;

constexpr uint32_t rate = 48000;

// A controller on the null output that records what it plays and what it tells its owner, and shows
// whether its output runs and how loud the last block the output played was.
class Harness {
public:
    // Without a rest delay, the program's own.
    explicit Harness(double speed, std::function<uint64_t()> uptime = {},
                     std::optional<std::chrono::milliseconds> restDelay = std::nullopt) {
        AudioPlaybackController::Options options;
        // The controller calls this when it needs an output, and owns what it gets; the harness
        // keeps a plain pointer to look at it.
        options.makeOutput = [this, speed] {
            // The output's own blocks include the silence after a sound, so the peak of the last
            // one tells whether the output stopped on sound. The render tap below collects only
            // what the player sends.
            auto made = std::make_unique<NullAudioOutput>(speed, std::nullopt, [this](const float* samples, int64_t frames) {
                const int64_t channels = output_.load()->deviceFormat().channels;
                float peak = 0;
                for (int64_t i = 0; i < frames * channels; ++i) {
                    peak = std::max(peak, std::fabs(samples[i]));
                }
                lastBlockPeak_.store(peak);
            });
            // Stored before the output is handed over, because the block callback reads the device
            // format through it.
            output_.store(made.get());
            return made;
        };
        options.uptime = std::move(uptime);
        if (restDelay) options.restDelay = *restDelay;
        controller = std::make_unique<AudioPlaybackController>(options);
        controller->onStateChange = [this](bool playing) { states.push_back(playing); };
        controller->onPositionChange = [this](double seconds) { positions.push_back(seconds); };
        controller->setRenderTapForTesting([this](const float* samples, int64_t frames, int channels) {
            // Samples arrive while the test thread may be reading them, so both sides take the
            // lock.
            std::lock_guard lock(mutex_);
            captured_.insert(captured_.end(), samples, samples + frames * channels);
        });
    }

    // The controller is declared first and would otherwise be destroyed last, after the mutex, the
    // buffer and the lists its callbacks write to.
    ~Harness() { controller.reset(); }

    std::exception_ptr load(const std::filesystem::path& url) { return testing::loadAndWait(*controller, url); }

    // Waits until the current segment ended without looping (the owner hears false after true).
    bool waitForCompletion() {
        // A state of false from before the start would satisfy this as well, so play() has to come
        // first.
        return pumpUntil([&] { return !states.empty() && !states.back() && !controller->isPlaying(); });
    }

    std::vector<float> captured() {
        std::lock_guard lock(mutex_);
        return captured_;
    }
    size_t capturedFrames(int channels) { return captured().size() / static_cast<size_t>(channels); }
    void clearCaptured() {
        std::lock_guard lock(mutex_);
        captured_.clear();
    }

    bool outputRunning() const {
        // The pointer is null until the controller has asked for its output, which counts as not
        // running.
        const NullAudioOutput* output = output_.load();
        return output != nullptr && output->isRunning();
    }
    float lastBlockPeak() const { return lastBlockPeak_.load(); }

    std::unique_ptr<AudioPlaybackController> controller;
    std::vector<bool> states;
    std::vector<double> positions;

private:
    std::mutex mutex_;
    std::vector<float> captured_;
    std::atomic<NullAudioOutput*> output_{nullptr};
    std::atomic<float> lastBlockPeak_{0};
};

// Interleaved stereo frames [first, end) of the frame-code file.
std::vector<float> codes(size_t first, size_t end, float scale = 1.0f) {
    std::vector<float> result;
    for (size_t i = first; i < end; ++i) {
        // Frame i holds i + 1, so no frame is zero and silence cannot pass for one. The right
        // channel is the negative, which shows swapped channels. codes(4'800, 9'600) begins with
        // 4801 / 1048576.
        result.push_back(scale * static_cast<float>(i + 1) / 1048576.0f);
        result.push_back(-scale * static_cast<float>(i + 1) / 1048576.0f);
    }
    return result;
}

// A start is never a step: the first 5 ms of what the player sends rise along a raised cosine.
constexpr size_t rampFrames = rate / 200;

float rampGain(size_t frame) {
    // Frame 0 gets 0, frame 120 gets 0.5 and frame 239 almost 1. Sounds are compared for exact
    // equality, so the gain is computed in double and narrowed once; another rounding could fail
    // the tests.
    return static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(frame) / rampFrames));
}

std::vector<float> fadedIn(std::vector<float> samples, size_t channels = 2) {
    // rampFrames is 48000 / 200 = 240. A sound shorter than that is faded as far as it goes, and
    // the check on the size keeps the index inside the vector.
    for (size_t i = 0; i < rampFrames && (i + 1) * channels <= samples.size(); ++i) {
        for (size_t c = 0; c < channels; ++c) {
            samples[i * channels + c] *= rampGain(i);
        }
    }
    return samples;
}

// And a stop is never a step: the last 5 ms before it fall along the same curve.
std::vector<float> fadedOut(std::vector<float> samples, size_t channels = 2) {
    const size_t frames = samples.size() / channels;
    for (size_t i = 0; i < rampFrames && i < frames; ++i) {
        // The ramp covers the last 240 frames: with 1000 frames it runs from 760 to 999.
        const size_t frame = frames - rampFrames + i;
        for (size_t c = 0; c < channels; ++c) {
            // The rise turned over: 1 at the first frame of the ramp, 0.5 in its middle, close to
            // 0 at the end.
            samples[frame * channels + c] *= static_cast<float>(1.0 - (0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / rampFrames)));
        }
    }
    return samples;
}

class PlaybackTest : public ::testing::Test {
protected:
    std::filesystem::path writeCodes(const std::string& name, size_t frames) {
        const auto path = dir / name;
        // Left and right carry opposite signs, so a mono mix would cancel to zero.
        testing::writeWav(path, SampleFormat::float32, 2, rate, {testing::frameCodes(frames), testing::frameCodes(frames, -1)});
        return path;
    }

    std::filesystem::path writeTone(const std::string& name, size_t frames, double hz) {
        const auto path = dir / name;
        testing::writeWav(path, SampleFormat::float32, 1, rate, {fixtures::sine(frames, rate, hz, 0.5)});
        return path;
    }

    TempDir dir;
    // Outlives each Harness, which the tests create in their own bodies, so events from the
    // controller's end still have a place to go.
    EventRecorder events;
};

TEST_F(PlaybackTest, PlaysTheWholeFileThenRewinds) {
    const auto file = writeCodes("codes.wav", 24'000);
    Harness h(0);
    ASSERT_EQ(h.load(file), nullptr);
    EXPECT_DOUBLE_EQ(h.controller->duration(), 0.5);
    EXPECT_EQ(h.controller->url(), file);
    const QString operation = testing::newOperationID();
    h.controller->play(std::nullopt, operation);
    ASSERT_TRUE(h.waitForCompletion());
    EXPECT_EQ(h.captured(), fadedIn(codes(0, 24'000)));
    // The first false comes before the start, so the owner hears of a state even when nothing has
    // played yet.
    EXPECT_EQ(h.states, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(h.positions.back(), 0.0);
    // At the end the position goes back to where playing may start again, 0 without a selection.
    EXPECT_EQ(h.controller->position(), 0.0);

    const QString path = QString::fromStdString(file.string());
    ASSERT_EQ(events.named("playback_started").size(), 1u);
    EXPECT_EQ(events.named("playback_started")[0].details,
              EventRecorder::stored("playback_started", {{"path", path}, {"start", "0.0"}, {"end", "0.5"},
                                                         {"operation_id", operation}, {"playback_origin", "player"}}));
    EXPECT_EQ(events.named("playback_started")[0].details.value("operation_id"), operation);
    EXPECT_EQ(events.named("playback_completed")[0].details,
              EventRecorder::stored("playback_completed", {{"path", path}, {"position", "0.0"}}));
    EXPECT_EQ(events.named("audio_load_succeeded")[0].details,
              EventRecorder::stored("audio_load_succeeded",
                                    {{"path", path}, {"duration", "0.5"}, {"sample_rate", "48000.0"}, {"channels", "2"}}));
    const auto started = events.named("operation_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].result, "audio/audio_load");
    EXPECT_EQ(started[0].details, EventRecorder::stored("operation_started", {{"format", "wav"}}));
    const auto finished = events.named("operation_finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].result, "success");
    EXPECT_EQ(finished[0].details, (DiagnosticDetails{{"channels", "2"}, {"sample_rate", "48000.0"}}));
}

TEST_F(PlaybackTest, ASelectionBoundsPlayback) {
    const auto file = writeCodes("codes.wav", 24'000);
    Harness h(0);
    ASSERT_EQ(h.load(file), nullptr);
    h.controller->setSelection(AudioPlaybackController::Selection{0.1, 0.2});
    h.controller->play(0.0);  // starts at the selection's start
    ASSERT_TRUE(h.waitForCompletion());
    // 0.1 s and 0.2 s at 48000 Hz are frames 4800 and 9600; the end is not included.
    EXPECT_EQ(h.captured(), fadedIn(codes(4'800, 9'600)));
    EXPECT_DOUBLE_EQ(h.controller->position(), 0.1);
    EXPECT_DOUBLE_EQ(h.positions.back(), 0.1);

    h.clearCaptured();
    events.clear();
    h.controller->play(5.0);  // clamped to the selection's end: nothing to play
    ASSERT_EQ(events.named("playback_ignored").size(), 1u);
    EXPECT_EQ(events.named("playback_ignored")[0].details.value("reason"), "empty_range");
    h.controller->setSelection(std::nullopt);
    h.controller->play(9.0);  // beyond the duration
    EXPECT_EQ(events.named("playback_ignored").size(), 2u);
    EXPECT_FALSE(h.controller->isPlaying());
    // Sound that was started by mistake needs a moment to arrive before its absence means
    // anything.
    pumpFor(30ms);
    EXPECT_TRUE(h.captured().empty());
}

TEST_F(PlaybackTest, LoopingRestartsAtTheSelectionStart) {
    const auto file = writeCodes("codes.wav", 24'000);
    Harness h(0);
    ASSERT_EQ(h.load(file), nullptr);
    h.controller->setSelection(AudioPlaybackController::Selection{0.1, 0.15});
    h.controller->setLoopsSelection(true);
    const QString operation = testing::newOperationID();
    h.controller->play(std::nullopt, operation, QStringLiteral("autoplay"), QStringLiteral("gen-1"));
    // One pass from 0.1 to 0.15 s is 2400 frames, so this waits for three passes.
    ASSERT_TRUE(pumpUntil([&] { return h.capturedFrames(2) >= 3 * 2'400; }));
    h.controller->stop();
    pumpFor(50ms);  // each wrap is told to the main thread after the fact
    // Every pass follows the one before it with no gap; only the first fades in. What follows the
    // stop fades out, and is left out here.
    std::vector<float> played = h.captured();
    // Drops 480 samples, the 240 stereo frames of the fade-out. min() keeps the subtraction from
    // wrapping if less was captured.
    played.resize(played.size() - std::min(played.size(), rampFrames * 2));
    const std::vector<float> segment = codes(4'800, 7'200);
    std::vector<float> passes;
    while (passes.size() < played.size()) {
        passes.insert(passes.end(), segment.begin(), segment.end());
    }
    passes.resize(played.size());
    EXPECT_EQ(played, fadedIn(passes));
    const auto started = events.named("playback_started");
    ASSERT_GE(started.size(), 3u);
    EXPECT_EQ(started[0].details.value("operation_id"), operation);
    // A wrap is reported as a start of its own. It keeps the origin and the generation of the play
    // that began the loop, but its operation id is empty.
    for (size_t i = 1; i < started.size(); ++i) {
        EXPECT_EQ(started[i].details,
                  EventRecorder::stored("playback_started",
                                        {{"path", QString::fromStdString(file.string())}, {"start", "0.1"}, {"end", "0.15"},
                                         {"operation_id", ""}, {"playback_origin", "autoplay"}, {"selection_generation", "gen-1"}}));
    }
    EXPECT_TRUE(events.named("playback_completed").empty());
}

TEST_F(PlaybackTest, GainScalesTheOutput) {
    const auto file = writeCodes("codes.wav", 4'800);
    Harness h(0);
    h.controller->setGain(0.5f);  // before the graph exists: applied at its hand-over
    ASSERT_EQ(h.load(file), nullptr);
    h.controller->play();
    ASSERT_TRUE(h.waitForCompletion());
    EXPECT_EQ(h.captured(), fadedIn(codes(0, 4'800, 0.5f)));

    // The gain is held within 0 and 2, and gain() returns the limited value.
    h.controller->setGain(3.0f);
    EXPECT_EQ(h.controller->gain(), 2.0f);
    h.controller->setGain(-1.0f);
    EXPECT_EQ(h.controller->gain(), 0.0f);
}

TEST_F(PlaybackTest, SeekWhilePausedMovesTheNextStart) {
    const auto file = writeCodes("codes.wav", 24'000);
    Harness h(0);
    ASSERT_EQ(h.load(file), nullptr);
    h.controller->seek(0.25);
    EXPECT_FALSE(h.controller->isPlaying());
    EXPECT_EQ(h.positions.back(), 0.25);
    EXPECT_EQ(events.named("playback_seek")[0].details,
              EventRecorder::stored("playback_seek", {{"path", QString::fromStdString(file.string())},
                                                      {"position", "0.25"}, {"was_playing", "false"}}));
    h.controller->toggle(testing::newOperationID());
    ASSERT_TRUE(h.waitForCompletion());
    // 0.25 s is frame 12000, so the toggle starts there and not at the beginning.
    EXPECT_EQ(h.captured(), fadedIn(codes(12'000, 24'000)));
    EXPECT_EQ(events.named("playback_toggle")[0].details.value("currently_playing"), "false");

    // Seeks are limited to the file: -3 gives 0 and 99 gives the duration of 0.5.
    h.controller->seek(-3);
    EXPECT_EQ(h.controller->position(), 0.0);
    h.controller->seek(99);
    EXPECT_EQ(h.controller->position(), 0.5);
}

TEST_F(PlaybackTest, SeekWhilePlayingContinuesFromTheNewPlace) {
    const auto file = writeCodes("codes.wav", 96'000);  // two seconds, played in real time
    Harness h(1.0);
    ASSERT_EQ(h.load(file), nullptr);
    h.controller->play();
    // Past 480 frames the fade-in of 240 is over, so it cannot overlap the fade-out that the seek
    // brings.
    ASSERT_TRUE(pumpUntil([&] { return h.capturedFrames(2) > rampFrames * 2; }));
    h.controller->seek(1.5);
    ASSERT_TRUE(h.waitForCompletion());
    // The sound before the seek fades out, and the sound after it fades in right after.
    const std::vector<float> played = h.captured();
    const std::vector<float> tail = fadedIn(codes(72'000, 96'000));
    ASSERT_GT(played.size(), tail.size());
    // The seek goes to frame 72000, which leaves 24000 frames to the end. What was captured before
    // those is the first part, whose length depends on when the seek came; head counts samples, so
    // head / 2 is frames.
    const size_t head = played.size() - tail.size();
    EXPECT_EQ(std::vector<float>(played.begin() + head, played.end()), tail);
    EXPECT_EQ(std::vector<float>(played.begin(), played.begin() + head), fadedOut(fadedIn(codes(0, head / 2))));
    EXPECT_EQ(events.named("playback_seek")[0].details.value("was_playing"), "true");
    EXPECT_EQ(events.named("playback_started")[1].details.value("playback_origin"), "seek");
}

TEST_F(PlaybackTest, PauseKeepsThePositionAndLivePositionStaysInTheSelection) {
    const auto file = writeCodes("codes.wav", 96'000);
    Harness h(1.0);
    ASSERT_EQ(h.load(file), nullptr);
    h.controller->setSelection(AudioPlaybackController::Selection{0.5, 1.5});
    h.controller->play();
    // Waits until the position has clearly moved on from the selection's start, so that a pause
    // that lost it would show.
    ASSERT_TRUE(pumpUntil([&] { return h.positions.size() > 3 && h.positions.back() > 0.55; }));
    h.controller->toggle();  // pauses
    EXPECT_FALSE(h.controller->isPlaying());
    const double paused = h.controller->position();
    EXPECT_GT(paused, 0.5);
    EXPECT_LE(paused, 1.5);
    // Once paused there is no live position, and position() holds the place.
    EXPECT_FALSE(h.controller->livePosition().has_value());
    EXPECT_EQ(events.named("playback_paused").size(), 1u);

    h.controller->play();
    ASSERT_TRUE(h.waitForCompletion());
    // The list holds the positions of both runs; none may pass the selection's end, not even the
    // last report before completion.
    for (const double position : h.positions) {
        EXPECT_LE(position, 1.5);
    }
    EXPECT_DOUBLE_EQ(h.controller->position(), 0.5);
}

TEST_F(PlaybackTest, PitchByVarispeedAndByTimePitch) {
    const auto tone = writeTone("tone.wav", 24'000, 1000);
    // Counts sign changes in the middle half only, away from the fades. Two changes make one
    // cycle: 12,000 frames leave 6,000 to look at, or 0.125 s, and 500 changes there are 250
    // cycles, hence 2000 Hz.
    const auto frequency = [](const std::vector<float>& samples) {
        const size_t from = samples.size() / 4;
        const size_t to = samples.size() * 3 / 4;
        int crossings = 0;
        for (size_t i = from + 1; i < to; ++i) {
            crossings += (samples[i - 1] < 0) != (samples[i] < 0);
        }
        return crossings / 2.0 / (static_cast<double>(to - from) / rate);
    };
    struct Case {
        float semitones;
        bool keepDuration;
        size_t minFrames;
        size_t maxFrames;
        double hz;
    };
    // An octave up by speed halves 24,000 frames to 12,000, an octave down doubles them to 48,000.
    // With the duration kept the length stays near 24,000, with a wider margin, and only the
    // frequency doubles.
    for (const Case& c : std::vector<Case>{{12, false, 11'800, 12'200, 2000},
                                           {-12, false, 47'800, 48'200, 500},
                                           {12, true, 22'000, 26'000, 2000}}) {
        Harness h(0);
        h.controller->setCompensatesPitchDuration(c.keepDuration);
        h.controller->setPitchSemitones(c.semitones);
        ASSERT_EQ(h.load(tone), nullptr);
        h.controller->play();
        ASSERT_TRUE(h.waitForCompletion());
        const std::vector<float> played = h.captured();
        // The tone is mono, so samples and frames are the same number here.
        EXPECT_GE(played.size(), c.minFrames) << c.semitones << c.keepDuration;
        EXPECT_LE(played.size(), c.maxFrames) << c.semitones << c.keepDuration;
        EXPECT_NEAR(frequency(played), c.hz, c.hz * 0.03) << c.semitones << c.keepDuration;
    }

    // A pitch below a hundredth of a semitone passes the audio through untouched.
    Harness h(0);
    h.controller->setPitchSemitones(-0.005f);
    ASSERT_EQ(h.load(tone), nullptr);
    h.controller->play();
    ASSERT_TRUE(h.waitForCompletion());
    const std::vector<float> played = h.captured();
    // The expected sound goes through the same 32-bit float the file stores, or exact equality
    // could not hold.
    const auto source = fixtures::expectedDecodedFloat({fixtures::sine(24'000, rate, 1000, 0.5)}, SampleFormat::float32);
    EXPECT_EQ(played, fadedIn(source[0], 1));
}

TEST(PlaybackPitchSettingsTest, ClampsAndChoosesTheActiveUnit) {
    using Controller = AudioPlaybackController;
    // 30 semitones are limited to 12, and 100 cents to the semitone make 1200. With the duration
    // kept the time pitch works and varispeed is bypassed; without it the roles change.
    const auto wide = Controller::pitchSettings(30, true);
    EXPECT_EQ(wide.semitones, 12.0f);
    EXPECT_EQ(wide.timePitchCents, 1200.0f);
    EXPECT_FALSE(wide.bypassTimePitch);
    EXPECT_TRUE(wide.bypassVarispeed);

    // A shift this small bypasses the unit that would otherwise work, so the sound passes
    // unchanged.
    const auto tiny = Controller::pitchSettings(-0.005f, true);
    EXPECT_TRUE(tiny.bypassTimePitch);
    EXPECT_TRUE(tiny.bypassVarispeed);
    const auto tinySpeed = Controller::pitchSettings(-0.005f, false);
    EXPECT_TRUE(tinySpeed.bypassVarispeed);

    const auto octave = Controller::pitchSettings(12, false);
    // 2 to the power of 12 / 12 is 2; twelve semitones down give 0.5.
    EXPECT_EQ(octave.varispeedRate, 2.0f);
    EXPECT_EQ(octave.timePitchCents, 0.0f);
    EXPECT_TRUE(octave.bypassTimePitch);
    EXPECT_FALSE(octave.bypassVarispeed);

    // NaN compares false with everything, so a plain clamp would let it through to the rate. Here
    // it ends at the lower limit.
    EXPECT_EQ(Controller::pitchSettings(std::nanf(""), false).semitones, -12.0f);
    EXPECT_EQ(Controller::pitchSettings(std::nanf(""), false).varispeedRate, 0.5f);
}

TEST_F(PlaybackTest, AFileThatCannotBeOpenedStopsThePreviousSound) {
    const auto music = writeCodes("music.wav", 96'000);
    const auto empty = dir / "empty.wav";
    testing::writeBytes(empty, {});
    const auto text = dir / "text.wav";
    testing::writeBytes(text, {'R', 'I', 'F', 'F', 'x'});
    Harness h(1.0);
    // An empty file, one cut off within its header and one that does not exist take the same path:
    // the failed load still ends the old sound and becomes the current url, with no duration.
    for (const auto& bad : {empty, text, dir / "missing.wav"}) {
        ASSERT_EQ(h.load(music), nullptr);
        h.controller->play();
        ASSERT_TRUE(pumpUntil([&] { return h.capturedFrames(2) > 0; }));
        EXPECT_NE(h.load(bad), nullptr) << bad;
        EXPECT_FALSE(h.controller->isPlaying());
        EXPECT_FALSE(h.states.back());
        EXPECT_EQ(h.controller->duration(), 0.0);
        EXPECT_EQ(h.controller->url(), bad);
        const size_t frames = h.capturedFrames(2);
        pumpFor(60ms);
        EXPECT_LE(h.capturedFrames(2), frames + rampFrames) << bad;  // nothing more of the previous sound than its fade
        h.controller->play();
        EXPECT_EQ(events.named("playback_ignored").back().details.value("reason"), "no_loaded_file");
        // Otherwise the next round would find sound at once, left from this one.
        h.clearCaptured();
    }
    const auto failed = events.named("audio_load_failed");
    ASSERT_EQ(failed.size(), 3u);
    // Only the path and the resource id are compared by value; the error has to be there, but its
    // text is left open.
    const DiagnosticDetails path = EventRecorder::stored("audio_load_failed", {{"path", QString::fromStdString(empty.string())}});
    EXPECT_EQ(failed[0].details.value("path"), path.value("path"));
    EXPECT_EQ(failed[0].details.value("resource_id"), path.value("resource_id"));
    EXPECT_TRUE(failed[0].details.contains("error"));
}

TEST_F(PlaybackTest, SixtyFourBitIntegerFilesAreRefusedWithTheirMessage) {
    const auto ints = dir / "int64.wav";
    testing::writeBytes(ints, testing::int64WavBytes(1, rate, {0, int64_t{1} << 62, -(int64_t{1} << 62)}));
    const auto floats = dir / "float64.wav";
    testing::writeWav(floats, SampleFormat::float64, 1, rate, {{0.1, 0.2, 0.3}});
    // Two channels of 8 bytes make a block of 16; the 18 patched in below contradicts that.
    auto broken = fixtures::WavBuilder().format(SampleFormat::float64, 2, rate).samples({{0.1}, {0.2}}).build();
    testing::patch16(broken, testing::fmtBlockAlignOffset, 18);
    const auto brokenPath = dir / "broken64.wav";
    testing::writeBytes(brokenPath, broken);

    EXPECT_TRUE(AudioPlaybackController::previewOpenError(ints));
    EXPECT_TRUE(AudioPlaybackController::previewOpenError(brokenPath));
    EXPECT_FALSE(AudioPlaybackController::previewOpenError(floats));
    // A missing file is not this check's business; load() reports it when opening fails.
    EXPECT_FALSE(AudioPlaybackController::previewOpenError(dir / "missing.wav"));

    Harness h(0);
    const std::exception_ptr error = h.load(ints);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const UnsupportedPreview& refused) {
        EXPECT_STREQ(refused.what(),
                     "Preview is unavailable for 64-bit integer PCM. Convert a copy to 32-bit float or 24-bit PCM to listen.");
    }
    EXPECT_EQ(h.load(floats), nullptr);
    EXPECT_DOUBLE_EQ(h.controller->duration(), 3.0 / rate);
}

TEST_F(PlaybackTest, OnlyTheLatestLoadCompletes) {
    const auto first = writeCodes("first.wav", 4'800);
    const auto second = writeCodes("second.wav", 9'600);
    Harness h(0);
    int firstCalls = 0;
    bool secondDone = false;
    // This callback must never come: the second load takes its place, and an owner that heard from
    // both could show the wrong file.
    h.controller->load(first, [&](std::exception_ptr) { ++firstCalls; });
    h.controller->load(second, [&](std::exception_ptr error) {
        EXPECT_EQ(error, nullptr);
        secondDone = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return secondDone; }));
    pumpFor(50ms);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_DOUBLE_EQ(h.controller->duration(), 0.2);
    // Whether the first load got far enough to be recorded as superseded is a matter of timing, so
    // none and one are both right.
    EXPECT_LE(events.named("audio_load_superseded").size(), 1u);
}

TEST_F(PlaybackTest, PrefetchedFilesAreReusedForTwentySeconds) {
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(writeCodes(std::to_string(i) + "-neighbour.wav", 480));
    }
    // The clock counts nanoseconds and moves only when the test moves it, so twenty seconds pass
    // without waiting.
    std::atomic<uint64_t> now{1'000'000'000'000};
    Harness h(0, [&] { return now.load(); });
    ASSERT_EQ(h.load(files[7]), nullptr);  // the graph is ready
    h.controller->prefetch(files);
    pumpFor(300ms);

    now += 19'000'000'000;
    ASSERT_EQ(h.load(files[0]), nullptr);
    EXPECT_EQ(h.controller->prefetchHits(), 1);
    ASSERT_EQ(h.load(files[5]), nullptr);  // beyond the first five
    EXPECT_EQ(h.controller->prefetchHits(), 1);

    h.controller->prefetch({files[1], files[2]});  // keeps the entries it still wants
    pumpFor(100ms);
    now += 2'000'000'000;  // 21 seconds after they were opened
    // The second prefetch did not renew the age: 19 + 2 is past twenty, so the file is opened
    // afresh and the count of hits stays at 1.
    ASSERT_EQ(h.load(files[1]), nullptr);
    EXPECT_EQ(h.controller->prefetchHits(), 1);
}

TEST_F(PlaybackTest, TheOutputRestsOnceNothingHasPlayedForTheRestDelay) {
    const auto file = writeCodes("codes.wav", 96'000);
    const auto brief = writeCodes("brief.wav", 24'000);
    constexpr auto rest = 150ms;
    // Longer than the rest delay, so that only what silenced the player can set the rest going.
    const auto playing = [&](Harness& h) {
        h.controller->play();
        pumpFor(rest * 2);
        ASSERT_TRUE(h.controller->isPlaying());
    };
    struct Case {
        const char* silencedBy;
        std::function<void(Harness&)> silence;
    };
    const std::vector<Case> cases{
        {"a stop", [&](Harness& h) { ASSERT_EQ(h.load(file), nullptr); playing(h); h.controller->stop(); }},
        {"a pause", [&](Harness& h) { ASSERT_EQ(h.load(file), nullptr); playing(h); h.controller->pause(); }},
        {"the end of the file", [&](Harness& h) {
             ASSERT_EQ(h.load(brief), nullptr);
             playing(h);
             ASSERT_TRUE(h.waitForCompletion());
         }},
        {"a load that only started it", [&](Harness& h) { ASSERT_EQ(h.load(file), nullptr); }},
        {"a prefetch that only started it", [&](Harness& h) {
             h.controller->prefetch({file});
             ASSERT_TRUE(pumpUntil([&] { return h.outputRunning(); }));
         }},
        {"a play of an empty range", [&](Harness& h) {
             // The stop and the wait let the output rest first. An empty play then starts it again
             // without any sound, and it must not run on for ever.
             ASSERT_EQ(h.load(file), nullptr);
             h.controller->stop();
             ASSERT_TRUE(pumpUntil([&] { return !h.outputRunning(); }));
             h.controller->play(99.0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silencedBy);
        Harness h(1.0, {}, rest);
        c.silence(h);
        ASSERT_FALSE(h.controller->isPlaying());
        EXPECT_TRUE(h.outputRunning()) << "the output runs on for a while";
        EXPECT_TRUE(pumpUntil([&] { return !h.outputRunning(); }, 5s)) << "the output never rested";
        // A zero peak in the last block means the fade-out was played to its end before the output
        // stopped.
        EXPECT_EQ(h.lastBlockPeak(), 0.0f) << "the output stopped on sound";
    }
}

// The program's output runs on for five seconds once the player fell silent, so that a short pause
// resumes on a running output, then rests. Read from the rest the output counts down, so that no test
// waits the five seconds.
TEST_F(PlaybackTest, TheProgramsOutputRestsFiveSecondsAfterThePlayerFellSilent) {
    const auto file = writeCodes("codes.wav", 96'000);
    const struct {
        const char* silencedBy;
        std::function<void(Harness&)> silence;
    } cases[] = {
        {"a pause", [](Harness& h) {
             h.controller->play();
             ASSERT_TRUE(pumpUntil([&] { return h.capturedFrames(2) > 0; }));
             h.controller->pause();
         }},
        {"a load that only started it", [](Harness&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.silencedBy);
        Harness h(1.0);
        ASSERT_EQ(h.load(file), nullptr);
        c.silence(h);
        ASSERT_FALSE(h.controller->isPlaying());
        EXPECT_TRUE(h.outputRunning());
        EXPECT_EQ(h.controller->pendingOutputRestForTesting(), std::optional(5000ms));
    }
}

// A play before, as or after the rest comes: playing goes on for longer than the rest delay from where
// the pause left it, on a running output, and the output rests again once paused.
TEST_F(PlaybackTest, APlayAroundTheRestPlaysOnWithoutAGap) {
    const auto file = writeCodes("codes.wav", 96'000);
    constexpr auto rest = 100ms;
    struct Case {
        const char* playComes;
        std::optional<std::chrono::milliseconds> after;  // after the pause; none: once the output rested
    };
    for (const Case& c : {Case{"before the rest", rest / 2}, Case{"as the rest comes", rest}, Case{"after the rest", std::nullopt}}) {
        SCOPED_TRACE(c.playComes);
        Harness h(1.0, {}, rest);
        ASSERT_EQ(h.load(file), nullptr);
        h.controller->play();
        ASSERT_TRUE(pumpUntil([&] { return h.capturedFrames(2) > 0; }));
        h.controller->pause();
        // -1 means the resume has not run yet; with a timer it happens inside the pumping below.
        int64_t resumedAt = -1;
        const auto resume = [&] {
            // Cleared just before the play, so the capture holds the resumed sound alone. The
            // position read right after gives its first frame.
            h.clearCaptured();
            h.controller->play();
            resumedAt = static_cast<int64_t>(h.controller->position() * rate);
        };
        if (c.after) {
            // With the delay equal to the rest, the two fall due at about the same time and either
            // may come first; the outcome must be the same.
            QTimer::singleShot(*c.after, resume);
        } else {
            ASSERT_TRUE(pumpUntil([&] { return !h.outputRunning(); }));
            resume();
        }
        ASSERT_TRUE(pumpUntil([&] { return resumedAt >= 0; }));
        // 400 ms is well over the 100 ms rest, so a countdown left over from the pause would stop
        // the output in the middle of this.
        pumpFor(rest * 4);
        EXPECT_TRUE(h.controller->isPlaying());
        EXPECT_TRUE(h.outputRunning()) << "the output rested while playing";
        const std::vector<float> played = h.captured();
        // 100 ms of stereo at 48000 Hz are 9600 samples; fewer would mean the sound broke off at
        // the rest.
        ASSERT_GT(played.size(), static_cast<size_t>(rest.count()) * rate / 1000 * 2);
        EXPECT_EQ(played, fadedIn(codes(static_cast<size_t>(resumedAt), static_cast<size_t>(resumedAt) + played.size() / 2)));
        h.controller->pause();
        EXPECT_TRUE(pumpUntil([&] { return !h.outputRunning(); }, 5s)) << "the output never rested after the pause";
    }
}

TEST_F(PlaybackTest, ALoadStartsARestingOutputWhileTheFileOpens) {
    const auto first = writeCodes("first.wav", 4'800);
    const auto second = writeCodes("second.wav", 4'800);
    Harness h(1.0, {}, 100ms);
    ASSERT_EQ(h.load(first), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !h.outputRunning(); }));
    bool loaded = false;
    h.controller->load(second, [&](std::exception_ptr) { loaded = true; });
    // The callback comes through the event loop, which has not run since load(), so the check
    // below sees the output while the load is still pending.
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(h.outputRunning()) << "the output waits for the file to open";
    ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    h.controller->play();
    ASSERT_TRUE(h.waitForCompletion());
    EXPECT_EQ(h.captured(), fadedIn(codes(0, 4'800)));
}

TEST_F(PlaybackTest, StopWithoutAFileOnlyTellsTheOwner) {
    Harness h(0);
    h.controller->stop();
    // The owner hears false although nothing was playing, but no event is recorded.
    EXPECT_EQ(h.states, std::vector<bool>{false});
    EXPECT_TRUE(events.named("playback_stopped").empty());
    h.controller->play();
    ASSERT_EQ(events.named("playback_ignored").size(), 1u);
    EXPECT_EQ(events.named("playback_ignored")[0].details,
              EventRecorder::stored("playback_ignored", {{"reason", "no_loaded_file"}, {"operation_id", ""}}));
}

// Holds every read asked of a share until released, as a share that stops answering.
class HeldReads {
public:
    explicit HeldReads(fixtures::FaultyShare& share) : share_(share) {
        // The handler blocks inside the request, so the reader that asked gets no data until hold_
        // is released.
        share_.onRequest(fixtures::FaultyShare::Step::read, [this](std::uint64_t, const std::string&) { hold_.wait(); });
    }
    ~HeldReads() {
        // Waiting reads are let go first, since they are still inside the handler that the next
        // line removes and use hold_, which goes with this object.
        hold_.release();
        share_.onRequest(fixtures::FaultyShare::Step::read, {});
    }
    bool waitForARead() { return hold_.waitForAWaiter(10s); }
    // Asked after a call, it tells that the call came back on its own and not because the hold had
    // ended.
    bool stillHeld() { return hold_.held(); }
    void open() { hold_.release(); }

private:
    fixtures::FaultyShare& share_;
    fixtures::TimedHold hold_;
};

// A file on a share that stops answering: every control call, and the player's end, returns while
// the player's read waits, a new segment has not started while its reads are held, and once the share
// answers it plays from where it was asked to, sample for sample, though a stale read of the same
// file was in flight.
TEST_F(PlaybackTest, ReadsThatStallNeverHoldUpAControlCall) {
    LUMERET_IN_OWN_MOUNTS();
    // Such a share cannot be set up everywhere; the refusal's text then becomes the reason for
    // skipping.
    if (const std::string why = fixtures::FaultyShare::refusal(); !why.empty()) GTEST_SKIP() << why;
    std::filesystem::create_directories(dir / "backing");
    std::filesystem::create_directories(dir / "share");
    const auto local = writeCodes("local.wav", 4'800);
    // Written behind the share, so that making the file does not go through it; the player opens
    // it by its path under share.
    testing::writeWav(dir / "backing" / "codes.wav", SampleFormat::float32, 2, rate,
                      {testing::frameCodes(96'000), testing::frameCodes(96'000, -1)});
    fixtures::FaultyShare share(dir / "backing", dir / "share");
    ASSERT_EQ(share.error(), "");
    const auto file = dir / "share" / "codes.wav";
    Harness h(1.0);
    ASSERT_EQ(h.load(file), nullptr);
    h.controller->play();
    // Heard for a while: the ring is full, and the reader reads a block as the output takes one.
    ASSERT_TRUE(pumpUntil([&] { return h.capturedFrames(2) > rate / 5; }));
    {
        HeldReads reads(share);
        ASSERT_TRUE(reads.waitForARead()) << "the player read nothing more of the file";
        struct Call {
            const char* name;
            std::function<void()> make;
        };
        // The order matters: each call drops a segment or asks for a new one while a read is
        // waiting, and the last leaves a play from 1.5 s pending for the checks that follow.
        const Call calls[] = {
            {"seek", [&] { h.controller->seek(1.0); }},
            {"pause", [&] { h.controller->pause(); }},
            {"play", [&] { h.controller->play(); }},
            {"stop", [&] { h.controller->stop(); }},
            {"play from a place", [&] { h.controller->play(1.5); }},
        };
        for (const Call& call : calls) {
            call.make();
            ASSERT_TRUE(reads.stillHeld()) << call.name << " waited for a read the share held";
            pumpFor(50ms);  // the reader goes for the file of the segment just made, and waits there
        }
        pumpFor(100ms);  // the sound before the stop fades out
        // After the fade-out the count must stand still, since the pending segment has no data
        // yet. isPlaying() is true all the same: the play was accepted and waits.
        const size_t heard = h.capturedFrames(2);
        pumpFor(300ms);
        EXPECT_EQ(h.capturedFrames(2), heard) << "a segment whose reads are held sounded";
        EXPECT_TRUE(h.controller->isPlaying());
        // Cleared before the release, so that only the late segment is captured: from 1.5 s, frame
        // 72000, to the end.
        h.clearCaptured();
        reads.open();
        ASSERT_TRUE(h.waitForCompletion());
    }
    EXPECT_EQ(h.captured(), fadedIn(codes(72'000, 96'000)));

    // A load, which ends what plays.
    h.controller->play(0.0);
    ASSERT_TRUE(pumpUntil([&] { return h.capturedFrames(2) > rampFrames; }));
    // Declared after the share and the harness, so it is destroyed before them: a failed assertion
    // below still releases the reads before the share goes.
    HeldReads reads(share);
    ASSERT_TRUE(reads.waitForARead()) << "the player read nothing more of the file";
    bool loaded = false;
    h.controller->load(local, [&](std::exception_ptr error) { loaded = error == nullptr; });
    ASSERT_TRUE(reads.stillHeld()) << "a load waited for a read the share held";
    // Stops on either outcome, and the next line asks for both, so a load that answered only after
    // the hold ended fails.
    EXPECT_TRUE(pumpUntil([&] { return loaded || !reads.stillHeld(); }));
    EXPECT_TRUE(loaded && reads.stillHeld()) << "the load's answer waited for a read the share held";
    // And the player's end, at quit: the reader left in the read ends once it returns.
    h.controller.reset();
    EXPECT_TRUE(reads.stillHeld()) << "ending the player waited for a read the share held";
}

}  // namespace
}  // namespace lumeret
