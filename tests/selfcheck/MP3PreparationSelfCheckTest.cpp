/*
 * Tests the two halves of the MP3 preparation self check: encodeMP3, which must notice an encoder
 * that leaves no fixture, and verify, which compares a prepared WAV with its source and the
 * requested rate. Most inputs to verify are silent WAVs built here with one property off, so no
 * encoder is needed for them. The last test needs ffmpeg and sends damaged MP3s through the real
 * renderer before verifying the result.
 */
#include "selfcheck/media/MP3PreparationSelfCheck.h"

#include "FailureText.h"
#include "fixtures/EncodedFixtures.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "selfcheck/kit/FileBytes.h"
#include "transfer/render/TransferRenderer.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using fixtures::SampleFormat;

// A silent WAV of `frames` frames.
std::filesystem::path silence(const std::filesystem::path& file, SampleFormat format, uint16_t channels, uint32_t rate,
                              uint64_t frames) {
    fixtures::WavBuilder builder;
    builder.format(format, channels, rate);
    // The format has to be set first, because blockAlign gives the bytes per frame: 76,800 frames
    // of 24-bit mono need 230,400 bytes. Zero bytes mean silence in the integer formats and in
    // float32 alike.
    builder.rawData(std::vector<uint8_t>(frames * builder.blockAlign(), 0));
    builder.write(file);
    return file;
}

QString failure(const char* message) {
    return QStringLiteral("assertion(\"MP3 preparation: %1\")").arg(QString::fromUtf8(message));
}

// An encoder that fails, or succeeds without writing the file, stops the check at its first fixture.
TEST(MP3PreparationSelfCheckTest, AnEncoderWithoutItsFixtureFailsTheEncode) {
    fixtures::TempDir folder("lumeret-mp3-test");
    for (const char* program : {"/bin/false", "/bin/true"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(failureText([&] { MP3PreparationSelfCheck::encodeMP3(program, folder / "tone.mp3", 1); }),
                  failure("local ffmpeg creates a 1-channel MP3 fixture"));
    }
}

struct Output {
    const char* name;
    const char* file;
    SampleFormat format;
    uint16_t channels;
    // The rate the file is written at; target is the rate the check is told to expect. They differ
    // in the "source rate kept" row, which is what makes it fail.
    uint32_t rate;
    int64_t frameOffset;  // from the selected source's frames at that rate
    double target;
    // Must be a string and not null, since the loop reads its first character to tell a passing
    // row from a failing one.
    const char* failure;  // empty: the output passes
};

// 1.6 s at 44.1 kHz is 70,560 source frames, 76,800 at 48 kHz; the frame tolerance is 132.3 frames at
// 44.1 kHz and 144 at 48 kHz.
TEST(MP3PreparationSelfCheckTest, APreparedWAVOutsideTheRequestFailsVerification) {
    fixtures::TempDir folder("lumeret-mp3-test");
    const auto source = silence(folder / "source.wav", SampleFormat::int16, 1, 44100, 70'560);
    // The c.caf row holds the same WAV content as a.wav, so the file name alone makes it fail. 100
    // extra frames at 44.1 kHz lie inside the tolerance of 132.3, while 150 at 48 kHz exceed 144
    // and give the 76,950 quoted in the message.
    const Output outputs[] = {
        {"exact at 48 kHz", "a.wav", SampleFormat::int24, 1, 48000, 0, 48000, ""},
        {"100 frames long at 44.1 kHz", "b.wav", SampleFormat::int24, 1, 44100, 100, 44100, ""},
        {"not a WAV", "c.caf", SampleFormat::int24, 1, 48000, 0, 48000, "MP3 preparation produces WAV output"},
        {"16-bit", "d.wav", SampleFormat::int16, 1, 48000, 0, 48000, "MP3 output is 24-bit integer PCM"},
        {"float", "e.wav", SampleFormat::float32, 1, 48000, 0, 48000, "MP3 output is 24-bit integer PCM"},
        {"source rate kept", "f.wav", SampleFormat::int24, 1, 44100, 0, 48000,
         "WAV reports the requested session sample rate"},
        {"stereo", "g.wav", SampleFormat::int24, 2, 48000, 0, 48000, "WAV has the requested channel count"},
        {"150 frames long at 48 kHz", "h.wav", SampleFormat::int24, 1, 48000, 150, 48000,
         "WAV frame count tracks decoded source duration (got 76950, expected about 76800)"},
    };
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.name);
        // Scales the source length to the output's rate and then adds the offset: 70,560 * 48000 /
        // 44100 is 76,800, and the last row adds 150.
        const auto frames = uint64_t(int64_t(70'560.0 * output.rate / 44100) + output.frameOffset);
        const auto file = silence(folder / output.file, output.format, output.channels, output.rate, frames);
        const QString expected = *output.failure ? failure(output.failure) : QString();
        EXPECT_EQ(failureText([&] { MP3PreparationSelfCheck::verify(file, source, std::nullopt, 1, output.target); }),
                  expected);
    }
}

// Damaged MP3 sources still prepare into a WAV that tracks what their decoder delivers: a frame of
// garbage in the middle, and an empty ID3 tag in front.
TEST(MP3PreparationSelfCheckTest, DamagedMP3SourcesPrepareIntoMatchingWAVs) {
    if (!fixtures::ffmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    fixtures::TempDir folder("lumeret-mp3-test");
    const auto intact = folder / "intact.mp3";
    fixtures::makeMp3(intact, 1, 44100, 1.6);
    const QByteArray bytes = readBytes(fromLocalPath(intact));

    QByteArray badFrame = bytes;
    // 400 bytes replace 400 bytes, so the file keeps its length and everything after the damage
    // stays at its offset.
    badFrame.replace(bytes.size() / 2, 400, QByteArray(400, char(0xA5)));
    // The length 10 is given because the literal contains zero bytes; without it the array would
    // end after the fourth byte. Ten bytes are a complete ID3v2 header, and its zero size field
    // says that no tag data follows.
    const QByteArray emptyTag = QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00", 10) + bytes;
    const std::pair<const char*, QByteArray> sources[] = {{"bad-frame.mp3", badFrame}, {"empty-id3.mp3", emptyTag}};

    TransferRenderer renderer(folder / "cache");
    for (const auto& [name, content] : sources) {
        SCOPED_TRACE(name);
        const auto source = folder / name;
        writeBytes(fromLocalPath(source), content);
        // The 48000.0 here must agree with the target passed to verify below, which checks the
        // output's rate against it.
        const TransferRequest request(source, std::nullopt, {}, 24, 0, true, std::nullopt, {}, std::nullopt,
                                      std::nullopt, 48000.0, true);
        const auto output = renderer.renderSynchronously(request);
        EXPECT_EQ(failureText([&] { MP3PreparationSelfCheck::verify(output, source, std::nullopt, 1, 48000); }),
                  QString());
        // Preparing must leave the source file byte for byte as it was, damage included.
        EXPECT_EQ(readBytes(fromLocalPath(source)), content);
    }
}

}  // namespace
}  // namespace lumeret
