/*
 * Runs PlaybackProbe on broken, vanishing and unprofiled input and compares the text that
 * failureText catches with the expected one. The fixture gives each test a temporary folder, a
 * profile below that folder and a null audio output, and wav() writes tones into it. The probe's
 * after-load hook is set through a static function, outside the fixture's members, so TearDown has
 * to clear it.
 */
#include "selfcheck/probes/PlaybackProbe.h"

#include "FailureText.h"
#include "fixtures/EnvironmentGuard.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "TestProfileScope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

// Runs the probes under a test profile of their own.
class PlaybackProbeTest : public ::testing::Test {
protected:
    // Measured on the null output: the machine running the tests may have no sound server.
    PlaybackProbeTest() { environment_.set("LUMERET_AUDIO_OUTPUT", "null"); }
    // Puts an empty hook back, so that a lambda set by one test can't delete its file during the
    // next one.
    void TearDown() override { PlaybackProbe::setAfterLoadForTesting({}); }

    // The length in seconds is frames / 48000: 4800 frames last 0.1 s, and 0 frames give a file
    // with a format but no sound.
    fs::path wav(const std::string& name, size_t frames) {
        const fs::path path = folder_ / name;
        fixtures::WavBuilder()
            .format(fixtures::SampleFormat::int16, 1, 48000)
            .samples({fixtures::sine(frames, 48000, 440, 0.5)})
            .write(path);
        return path;
    }

    // Order matters: profile_ builds its path from folder_, so folder_ must be declared first.
    // Destruction runs the other way, so the profile scope ends before the folder object.
    fixtures::EnvironmentGuard environment_;
    fixtures::TempDir folder_ {"lumeret-playback-probe-test"};
    TestProfileScope profile_ {QString::fromStdString((folder_ / "profile").string())};
};

TEST_F(PlaybackProbeTest, BrokenFilesFailWithTheLoadsErrorOrNotPlaying) {
    const fs::path notAudio = folder_ / "notes.wav";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the probe opens it.
    std::ofstream(notAudio) << "not audio at all";
    struct Case {
        const char* name;
        fs::path file;
        const char* failure;
    };
    const Case cases[] = {
        {"not audio", notAudio, "audio: unsupported_format (open)"},
        {"0 frames", wav("empty.wav", 0), "notPlaying"},
        {"missing", folder_ / "missing.wav", "audio: file_missing (open)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureText([&] { PlaybackProbe::run(c.file); }), QString::fromLatin1(c.failure));
        EXPECT_EQ(failureText([&] { PlaybackProbe::runToEnd(c.file); }), QString::fromLatin1(c.failure));
    }
}

// Playback goes on from the open file; the measurement's copy is what fails.
TEST_F(PlaybackProbeTest, AFileRemovedAfterItsLoadFailsTheMeasurementsCopy) {
    const fs::path file = wav("short.wav", 4800);
    PlaybackProbe::setAfterLoadForTesting([file] { fs::remove(file); });
    const QString failure = failureText([&] { PlaybackProbe::run(file); });
    EXPECT_TRUE(failure.contains(QStringLiteral("cannot copy file"))) << failure.toStdString();
}

TEST_F(PlaybackProbeTest, WithoutATestProfileNothingRuns) {
    // Overrides the fixture's profile until the test ends. The tone itself is playable, so the
    // failure can only come from the absent profile.
    const TestProfileScope noProfile(std::nullopt);
    const fs::path file = wav("tone.wav", 4800);
    EXPECT_EQ(failureText([&] { PlaybackProbe::run(file); }), QStringLiteral("profileRequired"));
    EXPECT_EQ(failureText([&] { PlaybackProbe::runToEnd(file); }), QStringLiteral("profileRequired"));
}

}  // namespace
}  // namespace lumeret
