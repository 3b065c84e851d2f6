// The playback engine on the real sound output, against a sound server of the test's own: what its
// sink's monitor carries is what a listener would have heard.
#include "audition/AudioPlaybackController.h"

#include "AudioFixtures.h"
#include "AuditionTestSupport.h"
#include "diagnostics/DiagnosticEnvironment.h"
#include "fixtures/EnvironmentGuard.h"
#include "fixtures/PrivatePulse.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "fixtures/TimedHold.h"
#include "platform/audio/PulseAudioOutput.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <optional>

namespace lumeret {
namespace {

using fixtures::MonitorRecording;
using fixtures::PrivatePulse;
using fixtures::SampleFormat;
using testing::pumpFor;
using testing::pumpUntil;
using namespace std::chrono_literals;

constexpr uint32_t rate = 48000;
constexpr float heard = 0.1f;  // the tone peaks at 0.5
const QString noOutput = QStringLiteral(
    "No sound output is available, so nothing can be heard. Sounds play as soon as a sound device appears.");

// A controller on the sound server's default device, with what it told its owner.
class Listener {
public:
    explicit Listener(std::optional<std::chrono::milliseconds> restDelay = std::nullopt) {
        AudioPlaybackController::Options options;
        options.makeOutput = [] { return std::make_unique<PulseAudioOutput>(); };
        if (restDelay) options.restDelay = *restDelay;
        controller = std::make_unique<AudioPlaybackController>(options);
        controller->onStateChange = [this](bool playing) { states.push_back(playing); };
        controller->onOutputNotice = [this](const QString& text) { notices << text; };
    }

    std::exception_ptr load(const std::filesystem::path& url) { return testing::loadAndWait(*controller, url); }

    // Waits until the output has said whether a device is there, and says whether one is.
    bool waitForDevice(bool available) {
        return pumpUntil(
            [&] {
                const auto device = controller->outputDevice();
                return device && device->available == available;
            },
            5s);
    }

    // The transport shows playing exactly when the engine plays.
    bool showsPlaying() const { return !states.empty() && states.back(); }

    std::unique_ptr<AudioPlaybackController> controller;
    std::vector<bool> states;
    QStringList notices;
};

// Waits, with the main thread running, until the monitor carried sound.
bool hearsSound(const MonitorRecording& recording, std::chrono::milliseconds timeout = 3s) {
    return pumpUntil([&] { return recording.waitForSound(0, heard, 0ms) != MonitorRecording::npos; }, timeout);
}

class PlaybackSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.available()) << pulse.why();
        pulse.useInThisProcess();
        tone = dir.path() / "tone.wav";
        testing::writeWav(tone, SampleFormat::float32, 2, rate,
                          {fixtures::sine(rate * 20, rate, 440, 0.5), fixtures::sine(rate * 20, rate, 440, 0.5)});
    }

    fixtures::TempDir dir{"lumeret-sound-server"};
    PrivatePulse pulse;
    std::filesystem::path tone;
};

TEST_F(PlaybackSoundServerTest, AServerKilledAndStartedAgainIsHeardAtTheNextPlay) {
    Listener listener;
    ASSERT_TRUE(listener.waitForDevice(true));
    ASSERT_EQ(listener.load(tone), nullptr);
    const auto first = pulse.recordMonitor();
    ASSERT_TRUE(first);
    listener.controller->play();
    ASSERT_TRUE(hearsSound(*first));

    pulse.kill();
    // Nothing is heard now, so the transport stops showing playing and the status names the output.
    ASSERT_TRUE(pumpUntil([&] { return !listener.controller->isPlaying() && !listener.showsPlaying(); }, 5s));
    ASSERT_FALSE(listener.notices.isEmpty());
    EXPECT_EQ(listener.notices.last(),
              QStringLiteral("The sound output \u201CNull Output\u201D (PulseAudio %1) went away, so playback paused. "
                             "Press Play to go on once a sound device is there.")
                  .arg(listener.controller->outputDevice()->backendVersion));

    ASSERT_TRUE(pulse.start());
    ASSERT_TRUE(listener.waitForDevice(true));
    EXPECT_TRUE(listener.notices.last().startsWith(QStringLiteral("Sound output: \u201CNull Output\u201D (PulseAudio ")))
        << listener.notices.last().toStdString();
    // Choosing a sound again loads it: the file was never at fault.
    ASSERT_EQ(listener.load(tone), nullptr);
    const auto second = pulse.recordMonitor();
    ASSERT_TRUE(second);
    listener.controller->play();
    EXPECT_TRUE(listener.showsPlaying());
    EXPECT_TRUE(hearsSound(*second));
}

// The index of the one stream playing, from `pactl list short sink-inputs`.
std::string playingStream(const PrivatePulse& pulse) {
    const std::string inputs = pulse.control({"list", "short", "sink-inputs"});
    return inputs.substr(0, inputs.find_first_of(" \t\n"));
}

bool environmentNames(const std::string& device) {
    return pumpUntil([&] {
        return DiagnosticEnvironment::capture().value(QStringLiteral("audio_output")) == QString::fromStdString(device);
    }, 5s);
}

TEST_F(PlaybackSoundServerTest, AStreamMovedOrUnpluggedPlaysOnAndTheDeviceItIsOnIsNamed) {
    // Streams follow the server's routing, as on a desktop.
    fixtures::EnvironmentGuard environment;
    environment.unset("PULSE_SINK");
    const std::string module = pulse.control({"load-module", "module-null-sink", "sink_name=lumeret_headset", "norewinds=1"});
    ASSERT_FALSE(module.empty());
    Listener listener;
    ASSERT_TRUE(listener.waitForDevice(true));
    ASSERT_EQ(listener.load(tone), nullptr);
    listener.controller->play();
    ASSERT_TRUE(environmentNames(pulse.sinkName()));

    // The user moves the sound to the headset in the sound settings.
    pulse.control({"move-sink-input", playingStream(pulse), "lumeret_headset"});
    EXPECT_TRUE(environmentNames("lumeret_headset"));

    // The headset is unplugged: the server takes the stream back to the device that is left.
    const auto recording = pulse.recordMonitor();
    ASSERT_TRUE(recording);
    pulse.control({"unload-module", module.substr(0, module.find_first_of(" \n"))});
    EXPECT_TRUE(hearsSound(*recording));
    EXPECT_TRUE(listener.controller->isPlaying());
    EXPECT_TRUE(listener.showsPlaying());
    EXPECT_TRUE(environmentNames(pulse.sinkName()));
}

TEST_F(PlaybackSoundServerTest, AServerStartedAfterTheProgramIsHeardAtTheFirstPlay) {
    pulse.kill();
    Listener listener;
    ASSERT_TRUE(listener.waitForDevice(false));
    // The file is fine: it loads, and the play that cannot be heard names the output, not the file.
    ASSERT_EQ(listener.load(tone), nullptr);
    listener.controller->play();
    EXPECT_FALSE(listener.controller->isPlaying());
    EXPECT_EQ(std::count(listener.states.begin(), listener.states.end(), true), 0);
    EXPECT_EQ(listener.notices.last(), noOutput);

    ASSERT_TRUE(pulse.start());
    ASSERT_TRUE(listener.waitForDevice(true));
    const auto recording = pulse.recordMonitor();
    ASSERT_TRUE(recording);
    listener.controller->play();
    EXPECT_TRUE(listener.showsPlaying());
    EXPECT_TRUE(hearsSound(*recording));
}

TEST_F(PlaybackSoundServerTest, TheDiagnosticEnvironmentNamesTheOutputInUse) {
    const QString version = [&] {
        static const QRegularExpression line(QStringLiteral("Server Version: (\\S+)"));
        return line.match(QString::fromStdString(pulse.control({"info"}))).captured(1);
    }();
    ASSERT_FALSE(version.isEmpty());
    {
        Listener listener;
        ASSERT_TRUE(listener.waitForDevice(true));
        const DiagnosticDetails environment = DiagnosticEnvironment::capture();
        EXPECT_EQ(environment.value(QStringLiteral("audio_output")), QString::fromStdString(pulse.sinkName()));
        EXPECT_EQ(environment.value(QStringLiteral("audio_backend")), QStringLiteral("pulseaudio"));
        EXPECT_EQ(environment.value(QStringLiteral("audio_backend_version")), version);
    }
    pulse.kill();
    Listener without;
    ASSERT_TRUE(without.waitForDevice(false));
    EXPECT_EQ(DiagnosticEnvironment::capture().value(QStringLiteral("audio_output")), QStringLiteral("none"));
}

// A server that stops answering (hung, or busy) never holds up the window. A start made before the
// server first answered waits for it on libpulse's thread, so the play is heard once it answers,
// where a start that waited on the main thread waited out its limit and failed. While the server
// hangs, the controls and the output's rest and restart return at once, and the play after them is
// heard once it answers again.
TEST_F(PlaybackSoundServerTest, AServerThatStopsAnsweringNeverHoldsUpTheWindow) {
    testing::EventRecorder events;
    pulse.freeze();
    Listener listener(100ms);
    ASSERT_EQ(listener.load(tone), nullptr);
    listener.controller->play();
    pulse.thaw();
    const auto first = pulse.recordMonitor();
    ASSERT_TRUE(first);
    EXPECT_TRUE(hearsSound(*first)) << "a play made before the server first answered was not heard";
    EXPECT_TRUE(listener.showsPlaying());
    EXPECT_TRUE(events.named("audio_engine_start_failed").empty());
    EXPECT_TRUE(events.named("playback_start_failed").empty());

    {
        pulse.freeze();
        fixtures::TimedHold hang([&] { pulse.thaw(); });
        struct Call {
            const char* name;
            std::function<void()> make;
        };
        const Call calls[] = {
            {"pause", [&] { listener.controller->pause(); }},
            {"play", [&] { listener.controller->play(); }},
            {"seek", [&] { listener.controller->seek(2.0); }},
            {"stop", [&] { listener.controller->stop(); }},
            {"the output's rest", [&] { pumpFor(400ms); }},
            {"play after the rest", [&] { listener.controller->play(); }},
        };
        for (const Call& call : calls) {
            call.make();
            ASSERT_TRUE(hang.held()) << call.name << " waited for the sound server";
        }
        hang.release();
    }
    const auto second = pulse.recordMonitor();
    ASSERT_TRUE(second);
    EXPECT_TRUE(listener.showsPlaying());
    EXPECT_TRUE(hearsSound(*second)) << "the play made while the server hung was not heard once it answered";
}

}  // namespace
}  // namespace lumeret
