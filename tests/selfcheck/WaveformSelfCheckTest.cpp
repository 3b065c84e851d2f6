#include "selfcheck/media/WaveformSelfCheck.h"

#include "FailureText.h"
#include "audition/waveform/PeakData.h"
#include "audition/waveform/WaveformReader.h"
#include "selfcheck/kit/CheckFolders.h"

#include <QFile>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using Member = std::vector<std::vector<int16_t>> PeakLevel::*;

struct Shift {
    const char* name;
    Member member;
    int channel;
    int steps;
    const char* failure;  // empty: the check passes
};

// The decoded peaks of a real click file, with one level-0 value moved, against the direct peaks:
// 2 steps is decoder rounding, 3 is a fault.
TEST(WaveformSelfCheckTest, ADecodedColumnOffByThreeStepsFailsTheComparison) {
    TemporaryFolder folder(QStringLiteral("lumeret-waveform-test-"));
    const std::filesystem::path file(QFile::encodeName(folder.filePath(QStringLiteral("clicks.wav"))).toStdString());
    WaveformSelfCheck::writeWAV(file, 24, false, 2, 70'000);
    const SharedPeakPyramid direct = WaveformReader::computePyramid(file, 256);
    const SharedPeakPyramid decoded = WaveformReader::computeDecoded(file, 256);
    ASSERT_EQ(failureText([&] { WaveformSelfCheck::compareDirectAndDecoded(*direct, *decoded); }), QString());

    const Shift shifts[] = {
        {"maximum +2", &PeakLevel::maxima, 0, 2, ""},
        {"minimum -2", &PeakLevel::minima, 1, -2, ""},
        {"maximum +3", &PeakLevel::maxima, 0, 3, "waveform: direct PCM and AVAudioFile peaks differ by 3 steps"},
        {"minimum -3", &PeakLevel::minima, 1, -3, "waveform: direct PCM and AVAudioFile peaks differ by 3 steps"},
        {"rms +3", &PeakLevel::rms, 1, 3, "waveform: direct PCM and AVAudioFile peaks differ by 3 steps"},
    };
    for (const Shift& shift : shifts) {
        SCOPED_TRACE(shift.name);
        PeakLevel base = decoded->levels()[0];
        // One bin of the decoded peaks moved to the direct value plus the shift.
        (base.*shift.member)[size_t(shift.channel)][100] =
            int16_t((direct->levels()[0].*shift.member)[size_t(shift.channel)][100] + shift.steps);
        const PeakPyramid shifted(base, decoded->channels(), decoded->sampleRate(), decoded->totalFrames(),
                                  decoded->validFrames());
        EXPECT_EQ(failureText([&] { WaveformSelfCheck::compareDirectAndDecoded(*direct, shifted); }),
                  QString::fromLatin1(shift.failure));
    }
}

}  // namespace
}  // namespace lumeret
