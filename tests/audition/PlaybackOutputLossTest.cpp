// The engine's answer to a stream the sound server drops, on an output that models the server's state.
#include "audition/AudioPlaybackController.h"

#include "AudioFixtures.h"
#include "AuditionTestSupport.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lumeret {
namespace {

using fixtures::SampleFormat;
using testing::pumpFor;
using testing::pumpUntil;
using namespace std::chrono_literals;

// A sound server's device as the output sees it: there or not, and a stream on it that the server
// can drop. Nothing is rendered; only the state is modelled.
class ServerOutput final : public AudioOutput {
public:
    void pause() override {}
    void resume() override {}
    // True from a successful startDevice() until stopDevice() or drop(); pausing does not touch
    // it.
    bool isRunning() const override { return streaming_.load(); }
    bool isPaused() const override { return false; }
    Device device() const override {
        // The backend and its version are reported even with no device, while the device's own
        // names are emptied. The notices the tests expect are worded from these values.
        return available_.load() ? Device{true, QStringLiteral("speakers"), QStringLiteral("Speakers"),
                                          QStringLiteral("pulseaudio"), QStringLiteral("16.1")}
                                 : Device{false, {}, {}, QStringLiteral("pulseaudio"), QStringLiteral("16.1")};
    }

    // The server drops the stream; `available`: whether a device is still there to take a new one.
    void drop(bool available) {
        // Both flags are set before changed() is called, so whoever looks at the output in answer
        // finds the new state. Availability goes first: a reader that sees the stream gone also
        // sees whether a device is left.
        available_.store(available);
        streaming_.store(false);
        changed();
    }

    // A device appears again.
    void restore() {
        // Brings back the device but no stream; a stream comes from startDevice() alone.
        available_.store(true);
        changed();
    }

    std::atomic<int> streamsMade{0};

protected:
    Format deviceFormatFor(const Format& source) override { return source; }
    void startDevice(const Format&) override {
        if (!available_.load()) {
            // Thrown before the flag and the counter change, so streamsMade counts successful
            // starts and a failed one leaves no stream behind.
            throw NativeError(NativeError::audioDomain, NativeError::audioOutputUnavailable, QStringLiteral("none"));
        }
        streaming_.store(true);
        ++streamsMade;
    }
    void stopDevice() override { streaming_.store(false); }
    // No frames are ever played, so the tests can't expect the position to advance.
    int64_t deviceFramesPlayed() const override { return 0; }

private:
    std::atomic<bool> available_{true};
    std::atomic<bool> streaming_{false};
};

class PlaybackOutputLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        AudioPlaybackController::Options options;
        options.makeOutput = [this] {
            auto made = std::make_unique<ServerOutput>();
            // The controller owns the output; this plain pointer lets a test drop and restore the
            // device, and is good while the controller keeps that output.
            output = made.get();
            return made;
        };
        controller = std::make_unique<AudioPlaybackController>(options);
        controller->onStateChange = [this](bool playing) { states.push_back(playing); };
        controller->onOutputNotice = [this](const QString& text) { notices << text; };
        // Waits for the first device report, so that later reports are changes the test itself
        // caused.
        ASSERT_TRUE(pumpUntil([&] { return controller->outputDevice().has_value(); }));
        const auto path = dir.path() / "tone.wav";
        testing::writeWav(path, SampleFormat::float32, 1, 48000, {fixtures::sine(48000 * 10, 48000, 440, 0.5)});
        bool loaded = false;
        controller->load(path, [&](std::exception_ptr error) {
            EXPECT_EQ(error, nullptr);
            loaded = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return loaded; }));
        controller->play();
        ASSERT_TRUE(controller->isPlaying());
        // Forgets the change made by play(), so states holds just what the loss brings about. The
        // notices are not cleared: the tests compare the full list and so also require a silent
        // start.
        states.clear();
    }

    fixtures::TempDir dir{"lumeret-output-loss"};
    std::unique_ptr<AudioPlaybackController> controller;
    ServerOutput* output = nullptr;
    std::vector<bool> states;
    QStringList notices;
};

TEST_F(PlaybackOutputLossTest, ADroppedStreamIsMadeAgainOnTheDeviceThereAndPlaysOn) {
    const int before = output->streamsMade.load();
    output->drop(true);
    // One more stream than before shows that the controller called startDevice() again. The empty
    // states below then prove that the owner was not told of a pause in between.
    ASSERT_TRUE(pumpUntil([&] { return output->streamsMade.load() == before + 1; }));
    EXPECT_TRUE(output->isRunning());
    EXPECT_TRUE(controller->isPlaying());
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(PlaybackOutputLossTest, ADroppedStreamWithNoDeviceLeftPausesAndNamesTheOutput) {
    const double position = controller->position();
    output->drop(false);
    ASSERT_TRUE(pumpUntil([&] { return !controller->isPlaying(); }));
    // Exactly one change: a second report of the same pause, or a brief return to playing, would
    // lengthen the list.
    EXPECT_EQ(states, std::vector<bool>{false});
    EXPECT_GE(controller->position(), position);
    EXPECT_EQ(notices, QStringList{QStringLiteral("The sound output \u201CSpeakers\u201D (PulseAudio 16.1) went away, so "
                                                  "playback paused. Press Play to go on once a sound device is there.")});
}

TEST_F(PlaybackOutputLossTest, NoSoundOutputIsToldOncePerAbsence) {
    const QString noOutput = QStringLiteral(
        "No sound output is available, so nothing can be heard. Sounds play as soon as a sound device appears.");
    // Paused first, so the loss interrupts nothing and the general notice is due instead of the
    // one about playback having paused.
    controller->pause();
    output->drop(false);
    output->drop(false);  // the server says more while there is still no device
    ASSERT_TRUE(pumpUntil([&] { return !controller->outputDevice()->available; }));
    // Allows a wrongly repeated notice time to arrive before the list is compared.
    pumpFor(100ms);
    EXPECT_EQ(notices, QStringList{noOutput});
    output->restore();
    ASSERT_TRUE(pumpUntil([&] { return controller->outputDevice()->available; }));
    // The device came back in between, so this is a new absence and is told again: absent,
    // present, absent makes three notices.
    output->drop(false);
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 3; }));
    EXPECT_EQ(notices, (QStringList{noOutput, QStringLiteral("Sound output: \u201CSpeakers\u201D (PulseAudio 16.1)."), noOutput}));
}

}  // namespace
}  // namespace lumeret
