// The player heard where a listener hears it: the real sound output on a PulseAudio server of the
// test's own, its null sink's monitor recorded and compared with the file.
#include "audition/AudioPlaybackController.h"

#include "AudioFixtures.h"
#include "AuditionTestSupport.h"
#include "fixtures/PrivatePulse.h"
#include "fixtures/TempDir.h"
#include "platform/audio/PulseAudioOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

namespace lumeret {
namespace {

using fixtures::MonitorRecording;
using fixtures::PrivatePulse;
using fixtures::SampleFormat;
using testing::pumpFor;
using testing::pumpUntil;
using namespace std::chrono_literals;

// Plays generated stereo sounds through a controller on PulseAudioOutput and judges the samples
// the sink's monitor recorded. One test demands exact equality with the file across the wraps of a
// loop; the other drives the transport through its edges and bounds the step between samples and
// the energy above 3 kHz. The fixture begins recording before a test loads its file, so the start
// of playback is in the recording. Files, server and measurements share this rate, which lets a
// recorded frame be matched to a file frame by counting.
constexpr int rate = 48000;

// One server for the whole program, pointed at once: every output the tests make reaches it.
PrivatePulse& soundServer() {
    static PrivatePulse server(rate, 2);
    // The lambda runs once, during the first call and after the server is constructed; its value
    // carries no meaning. With no server available the process is left as it was, and SetUp
    // reports why.
    static const bool pointed = [] {
        if (server.available()) {
            server.useInThisProcess();
        }
        return true;
    }();
    (void)pointed;
    return server;
}

// Interleaved stereo noise, the channels unlike each other, so that every frame tells where it is.
std::vector<std::vector<double>> noise(size_t frames) {
    std::vector<std::vector<double>> channels(2);
    // A fixed seed gives the same noise on each run, so a mismatch can be reproduced.
    uint32_t state = 12345;
    for (size_t i = 0; i < frames; ++i) {
        for (auto& channel : channels) {
            // One state feeds both channels in turn, which keeps them unlike each other. The
            // unsigned product wraps at 2^32 by definition, and that wrap is the generator's
            // modulus.
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits are scaled to [-0.4, 0.4). The first draw is state 87628868, which
            // shifts to 342300, divides to 0.0204 and ends as about -0.384.
            channel.push_back((static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.8);
        }
    }
    return channels;
}

std::vector<std::vector<double>> tone(size_t frames, double hz) {
    return {fixtures::sine(frames, rate, hz, 0.5), fixtures::sine(frames, rate, hz, 0.5, 0.7)};
}

// The largest step from one sample to the next in any channel.
double largestStep(const std::vector<float>& interleaved) {
    double largest = 0;
    // Samples alternate left and right, so the previous one of the same channel is two back. With
    // less than two frames the result is 0.
    for (size_t i = 2; i < interleaved.size(); ++i) {
        largest = std::max(largest, std::fabs(static_cast<double>(interleaved[i]) - interleaved[i - 2]));
    }
    return largest;
}

// The same measure for a source held as one vector per channel; it gives the bound the recording
// is held to.
double largestStep(const std::vector<std::vector<double>>& channels) {
    double largest = 0;
    for (const auto& channel : channels) {
        for (size_t i = 1; i < channel.size(); ++i) {
            // Samples are rounded to float before subtracting, as in the file. Steps taken between
            // the unrounded doubles could come out a hair smaller than the same steps heard.
            largest = std::max(largest, std::fabs(static_cast<double>(static_cast<float>(channel[i])) -
                                                  static_cast<float>(channel[i - 1])));
        }
    }
    return largest;
}

// The loudest 10 ms of what lies above 3 kHz (an 8th-order Butterworth high-pass), in dBFS, and where.
struct Loudest {
    // Lies below what a silent window scores (about -397, from the 1e-40 floor), so it survives
    // just when the recording is shorter than one window.
    double dbfs = -400;
    size_t frame = 0;
};

Loudest loudestAbove3kHz(const std::vector<float>& interleaved) {
    const size_t frames = interleaved.size() / 2;
    std::vector<double> energy(frames, 0.0);
    for (int channel = 0; channel < 2; ++channel) {
        std::vector<double> x(frames);
        for (size_t i = 0; i < frames; ++i) {
            x[i] = interleaved[i * 2 + static_cast<size_t>(channel)];
        }
        // Four second-order sections in a row make the 8th order; these Q values are the
        // Butterworth ones, 1 / (2 cos(k pi / 16)) for k = 1, 3, 5, 7. They share one corner, w =
        // pi / 8 at 48 kHz.
        for (const double q : {0.50979558, 0.60134489, 0.89997622, 2.56291545}) {
            const double w = 2 * std::numbers::pi * 3000.0 / rate;
            const double alpha = std::sin(w) / (2 * q);
            const double c = std::cos(w);
            const double a0 = 1 + alpha;
            // Dividing by a0 here keeps it out of the recurrence. The three b terms sum to zero,
            // so a constant level is removed.
            const double b0 = (1 + c) / 2 / a0, b1 = -(1 + c) / a0, b2 = (1 + c) / 2 / a0;
            const double a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (double& v : x) {
                const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                // The history takes the input from v before v is overwritten; the output left in x
                // is the next section's input.
                x2 = x1;
                x1 = v;
                y2 = y1;
                y1 = y;
                v = y;
            }
        }
        for (size_t i = 0; i < frames; ++i) {
            // Halved to average the two channels, so a click in one channel alone counts 3 dB less
            // than the same click in both.
            energy[i] += x[i] * x[i] / 2;
        }
    }
    Loudest loudest;
    const size_t window = rate / 100;
    // Windows of 480 frames advance by 120, so a short click cut by one window's edge lies whole
    // in a neighbouring one. Adding on the left avoids an unsigned underflow when there are fewer
    // frames than a window.
    for (size_t at = 0; at + window <= frames; at += window / 4) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) {
            sum += energy[i];
        }
        const double dbfs = 10 * std::log10(std::max(sum / window, 1e-40) * 2);  // a full-scale sine is 0 dBFS
        if (dbfs > loudest.dbfs) {
            loudest = {dbfs, at};
        }
    }
    return loudest;
}

class HeardPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(soundServer().available()) << soundServer().why();
        AudioPlaybackController::Options options;
        options.makeOutput = [] { return std::make_unique<PulseAudioOutput>(); };
        controller = std::make_unique<AudioPlaybackController>(options);
        // Recording starts before the test body can play, so even the first faded-in frames are
        // caught.
        monitor = soundServer().recordMonitor();
        ASSERT_NE(monitor, nullptr);
    }

    // The controller goes first, while the recording still exists. This also runs after a failed
    // SetUp, where resetting an empty pointer does nothing.
    void TearDown() override {
        controller.reset();
        monitor.reset();
    }

    std::filesystem::path write(const std::string& name, const std::vector<std::vector<double>>& channels) {
        const auto path = dir / name;
        // float32 keeps the samples as the floats that the comparisons cast to; an integer format
        // would round them and break exact equality.
        testing::writeWav(path, SampleFormat::float32, 2, rate, channels);
        return path;
    }

    void load(const std::filesystem::path& file) {
        bool done = false;
        controller->load(file, [&](std::exception_ptr error) {
            EXPECT_EQ(error, nullptr);
            done = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }

    fixtures::TempDir dir;
    // Declared before the controller and so destroyed after it: diagnostics from the controller's
    // own teardown still go to the private store.
    testing::EventRecorder events;
    std::unique_ptr<AudioPlaybackController> controller;
    std::unique_ptr<MonitorRecording> monitor;
};

TEST_F(HeardPlaybackTest, ALoopFollowsItsRangeSampleForSampleAtEveryWrap) {
    const auto channels = noise(24'000);
    load(write("noise.wav", channels));
    constexpr size_t first = 4'800;  // the range: 0.1 s to 0.2 s
    constexpr size_t length = 4'800;
    constexpr int passes = 6;
    controller->setSelection(AudioPlaybackController::Selection{0.1, 0.2});
    controller->setLoopsSelection(true);
    controller->play();

    // Where the range's start was heard: found from a stretch well past the fade-in.
    const size_t sound = monitor->waitForSound(0, 0.0f, 5s);
    ASSERT_NE(sound, MonitorRecording::npos) << "nothing was heard";
    ASSERT_TRUE(monitor->waitForFrames(sound + 2'000, 5s));
    const std::vector<float> opening = monitor->samples();
    // Compares both channels exactly, so a frame that was faded, scaled or resampled does not
    // count as a match.
    const auto matchesAt = [&](const std::vector<float>& heard, size_t at, size_t frame) {
        return heard[at * 2] == static_cast<float>(channels[0][first + frame]) &&
               heard[at * 2 + 1] == static_cast<float>(channels[1][first + frame]);
    };
    size_t begin = MonitorRecording::npos;
    // The first sound heard marks the start just roughly, and the fade alters the first 480
    // frames. So frame 1000 of the range is sought instead, with frame 1001 after it to rule out a
    // chance match; found at 8003, it puts the start at 7003.
    for (size_t at = sound + 900; at < sound + 2'000 && begin == MonitorRecording::npos; ++at) {
        if (matchesAt(opening, at, 1'000) && matchesAt(opening, at + 1, 1'001)) {
            begin = at - 1'000;
        }
    }
    ASSERT_NE(begin, MonitorRecording::npos) << "the range's sound was not found in the recording";

    ASSERT_TRUE(monitor->waitForFrames(begin + passes * length + 1, 10s));
    controller->stop();
    const std::vector<float> heard = monitor->samples();
    const size_t fade = rate / 100;  // the start fades in
    // k counts frames since the range began: k = 4800 is pass 1, frame 0, and must equal file
    // frame 4800 again. A frame lost or repeated at a wrap shifts what follows, and a fade there
    // fails too. The six passes hold five wraps.
    for (size_t k = fade; k < passes * length; ++k) {
        if (!matchesAt(heard, begin + k, k % length)) {
            std::ostringstream where;
            where << "pass " << k / length << ", frame " << k % length << " of the range: heard "
                  << heard[(begin + k) * 2] << " " << heard[(begin + k) * 2 + 1] << ", the range has "
                  << static_cast<float>(channels[0][first + k % length]) << " "
                  << static_cast<float>(channels[1][first + k % length]);
            FAIL() << "the loop was not followed sample for sample at " << where.str();
        }
    }
}

TEST_F(HeardPlaybackTest, NoEdgeIsLouderThanTheSignal) {
    const auto low = tone(3 * rate, 440);
    const auto high = tone(2 * rate, 660);
    const auto lowFile = write("low.wav", low);
    const auto highFile = write("high.wav", high);
    load(lowFile);
    controller->play();  // a start
    pumpFor(250ms);
    controller->pause();  // a pause
    pumpFor(150ms);
    controller->play();  // a resume
    pumpFor(250ms);
    // From 2.0 s the 3 s file has 1 s left, and about 0.55 s of it plays before the next load, so
    // the end of the file adds no edge of its own.
    controller->seek(2.0);  // a seek while playing
    pumpFor(250ms);
    controller->setGain(0.5f);  // gain changes while playing
    pumpFor(150ms);
    controller->setGain(1.0f);
    pumpFor(150ms);
    bool loaded = false;
    controller->load(highFile, [&](std::exception_ptr) {  // another sound while playing
        controller->play();
        loaded = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    pumpFor(250ms);
    controller->stop();  // a stop
    // Leaves time for the tail of the stop to reach the monitor before the samples are copied.
    pumpFor(200ms);
    const std::vector<float> heard = monitor->samples();
    // Silence would meet both limits below, so sound has to be proved first.
    ASSERT_NE(monitor->waitForSound(0, 0.01f, 0ms), MonitorRecording::npos) << "nothing was heard";

    // The 660 Hz tone sets the bound, about 0.043 per sample, while a cut from its 0.5 peak
    // straight to zero would step by 0.5.
    const double signalStep = std::max(largestStep(low), largestStep(high));
    EXPECT_LE(largestStep(heard), signalStep) << "an edge stepped further than the signal itself ever does";
    // Both tones lie far under the corner: the filter takes more than 100 dB off 660 Hz, which
    // leaves it below -110 dBFS. What nears -90 therefore comes from an edge.
    const Loudest loudest = loudestAbove3kHz(heard);
    EXPECT_LT(loudest.dbfs, -90.0) << "a click above 3 kHz at " << static_cast<double>(loudest.frame) / rate
                                   << " s into the recording";
}

}  // namespace
}  // namespace lumeret
