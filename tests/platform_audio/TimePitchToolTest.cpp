// The offline pitch render against the rubberband tool with the same engine: the same samples.
#include "platform/ChildProcess.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/TimePitch.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>

namespace lumeret {
namespace {

using namespace fixtures;

TEST(TimePitchTool, KeepingTheDurationMatchesTheRubberbandTool) {
    // The reference samples come from an external program, so a machine without it skips the test
    // instead of failing.
    if (QStandardPaths::findExecutable(QStringLiteral("rubberband")).isEmpty()) {
        GTEST_SKIP() << "the rubberband tool is not installed";
    }
    TempDir dir("time-pitch-tool");
    const size_t frames = 3 * 48000;
    std::vector<std::vector<double>> signal{sine(frames, 48000, 220, 0.4), sine(frames, 48000, 330, 0.3)};
    // Adds a tone near 382 Hz to the left channel only, swelling and fading at about 5 Hz, so the
    // comparison covers a changing signal and two unlike channels. The peak stays within 0.5.
    for (size_t i = 0; i < frames; ++i) signal[0][i] += 0.1 * std::sin(double(i) * 0.0007) * std::sin(double(i) * 0.05);
    WavBuilder().format(SampleFormat::float32, 2, 48000).samples(signal).write(dir / "in.wav");

    for (const float semitones : {3.0f, -5.0f}) {
        SCOPED_TRACE(semitones);
        const auto out = dir / "tool.wav";
        // The -p option takes semitones and leaves the duration alone, like the true passed to
        // renderFile. The -3 option picks the engine; another one would give different samples.
        const auto result = ChildProcess::run({QStringLiteral("rubberband"), QStringLiteral("-q"), QStringLiteral("-3"),
                                               QStringLiteral("-p"), QString::number(double(semitones)),
                                               QString::fromStdString((dir / "in.wav").string()),
                                               QString::fromStdString(out.string())});
        // Stops here on failure, because tool.wav from the pass before would still be there to
        // compare with.
        ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();

        AudioFile source(dir / "in.wav");
        std::vector<float> ours;
        TimePitch::renderFile(source, semitones, true,
                              [&](const float* data, int64_t n) { ours.insert(ours.end(), data, data + n * 2); });
        AudioFile tool(out);
        // The length is checked first so that the read below fills the whole buffer.
        ASSERT_EQ(tool.frameLength(), int64_t(frames));
        std::vector<float> theirs(frames * 2);
        ASSERT_EQ(tool.readInterleaved(theirs.data(), int64_t(frames)), int64_t(frames));
        ASSERT_EQ(ours.size(), theirs.size());
        // The largest difference over both channels. Floats just below 1 are about 6e-8 apart, so
        // 1e-6 allows for rounding and little else.
        float worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - theirs[i]));
        EXPECT_LE(worst, 1e-6f);
    }
}

}  // namespace
}  // namespace lumeret
