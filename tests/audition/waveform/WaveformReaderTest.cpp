/*
 * Checks that WaveformReader turns audio files into peak pyramids, quick previews and raw sample
 * segments with exact, predictable numbers. Each test writes a small or sparse file into its own
 * temporary directory, calls the static reader functions on it and compares bins, frame counts or
 * error codes. Pyramids hold 16-bit integer peaks, while previews and segments hold floats, so the
 * expected values differ in scale. The later tests cover what happens around the reading:
 * cancellation, progress, truncation, bad files and out-of-range requests.
 */
#include "audition/waveform/WaveformReader.h"

#include "../AudioFixtures.h"
#include "audition/internal/PosixFile.h"
#include "fixtures/EncodedFixtures.h"
#include "fixtures/SparseFile.h"
#include "fixtures/TempDir.h"
#include "platform/CancellationError.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/PCMLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <unistd.h>

namespace lumeret {
namespace {

using fixtures::SampleFormat;
using fixtures::TempDir;
using testing::writeWav;

// Runs the body and returns the code of the NativeError it throws, or 0 when it returns normally,
// so a missing error shows up as a mismatch against the expected code. Exceptions of other types
// pass through to the test. The domain check does not stop the test.
int64_t errorCode(const std::function<void()>& body) {
    try {
        body();
    } catch (const NativeError& error) {
        EXPECT_EQ(error.domain(), NativeError::fileDomain);
        return error.code();
    }
    return 0;
}

// Interleaved 16-bit mono with `frames` frames: enough for more than one 4 MiB block.
void writeLongMono(const std::filesystem::path& path, int64_t frames) {
    writeWav(path, SampleFormat::int16, 1, 48000, {fixtures::sine(static_cast<size_t>(frames), 48000, 440, 0.5)});
}

TEST(WaveformReaderTest, DirectReadGivesTheExactBins) {
    TempDir dir;
    const auto path = dir / "square.wav";
    std::vector<double> right(600);
    for (size_t i = 0; i < right.size(); ++i) {
        // Alternating signs put both extremes into every bin while the magnitude stays constant,
        // so the RMS equals the peak.
        right[i] = i % 2 == 0 ? 0.25 : -0.25;
    }
    writeWav(path, SampleFormat::int16, 2, 44100, {std::vector<double>(600, 0.5), right});

    const SharedPeakPyramid pyramid = WaveformReader::computePyramid(path, 256);
    EXPECT_EQ(pyramid->channels(), 2);
    EXPECT_EQ(pyramid->sampleRate(), 44100);
    EXPECT_EQ(pyramid->totalFrames(), 600);
    EXPECT_EQ(pyramid->validFrames(), 600);
    const PeakLevel& base = pyramid->levels()[0];
    // 600 frames at 256 per bin make bins of 256, 256 and 88 frames. The short last bin must give
    // the same values as the full ones, so its RMS has to be divided by 88, not 256.
    ASSERT_EQ(base.count, 3);
    // 0.5 × 32767 = 16383.5 rounds to 16384; 0.25 × 32767 = 8191.75 to 8192.
    for (int bin = 0; bin < 3; ++bin) {
        // The signal never goes below 0.5, so the minimum is positive too: a bin's range does not
        // include zero unless a sample does.
        EXPECT_EQ(base.minima[0][bin], 16384);
        EXPECT_EQ(base.maxima[0][bin], 16384);
        EXPECT_EQ(base.rms[0][bin], 16384);
        EXPECT_EQ(base.minima[1][bin], -8192);
        EXPECT_EQ(base.maxima[1][bin], 8192);
        EXPECT_EQ(base.rms[1][bin], 8192);
    }
}

TEST(WaveformReaderTest, DirectAndDecodedStrategiesAgree) {
    TempDir dir;
    const auto path = dir / "sine24.wav";
    // The channels differ in pitch and level so that swapped or mixed channels would not compare
    // equal.
    writeWav(path, SampleFormat::int24, 2, 48000,
             {fixtures::sine(70'000, 48000, 220, 0.8), fixtures::sine(70'000, 48000, 330, 0.3)});
    const SharedPeakPyramid direct = WaveformReader::computePyramid(path, 256);
    const SharedPeakPyramid decoded = WaveformReader::computeDecoded(path, 256);
    EXPECT_EQ(direct->totalFrames(), decoded->totalFrames());
    EXPECT_EQ(direct->validFrames(), decoded->validFrames());
    const PeakLevel& a = direct->levels()[0];
    const PeakLevel& b = decoded->levels()[0];
    ASSERT_EQ(a.count, b.count);
    for (size_t c = 0; c < 2; ++c) {
        for (int64_t i = 0; i < a.count; ++i) {
            // The tolerance of 2 steps out of 32767 leaves room for rounding differences between
            // the two paths.
            EXPECT_NEAR(a.minima[c][i], b.minima[c][i], 2);
            EXPECT_NEAR(a.maxima[c][i], b.maxima[c][i], 2);
            EXPECT_NEAR(a.rms[c][i], b.rms[c][i], 2);
        }
    }
}

TEST(WaveformReaderTest, SixtyFourBitFilesAreReadDirectlyOrRefused) {
    TempDir dir;
    const auto floats = dir / "float64.wav";
    writeWav(floats, SampleFormat::float64, 1, 48000, {{1.5, -0.25, 0.0}});
    const SharedPeakPyramid pyramid = WaveformReader::computePyramid(floats, 256);
    // 1.5 is beyond full scale and saturates at 32767 instead of wrapping; -0.25 × 32767 =
    // -8191.75 rounds to -8192.
    EXPECT_EQ(pyramid->levels()[0].maxima[0][0], 32767);
    EXPECT_EQ(pyramid->levels()[0].minima[0][0], -8192);

    // A 64-bit file whose block align does not fit is never handed to a decoder.
    auto bytes = fixtures::WavBuilder().format(SampleFormat::float64, 2, 48000).samples({{0.1, 0.2}, {0.3, 0.4}}).build();
    // Two channels of 8 bytes need a block align of 16, so 18 contradicts the rest of the format
    // chunk.
    testing::patch16(bytes, testing::fmtBlockAlignOffset, 18);
    const auto broken = dir / "broken64.wav";
    testing::writeBytes(broken, bytes);
    EXPECT_EQ(errorCode([&] { WaveformReader::computePyramid(broken, 256); }), NativeError::fileReadCorruptFile);
    EXPECT_EQ(errorCode([&] { WaveformReader::sampledPreview(broken, 10); }), NativeError::fileReadCorruptFile);
    EXPECT_EQ(errorCode([&] { WaveformReader::readSamples(broken, 0, 2); }), NativeError::fileReadCorruptFile);
}

TEST(WaveformReaderTest, EightBitWavesAndMp3AreDecoded) {
    TempDir dir;
    const auto eight = dir / "eight.wav";
    writeWav(eight, SampleFormat::int8, 1, 22050, {std::vector<double>(300, 0.5)});
    const SharedPeakPyramid pyramid = WaveformReader::computePyramid(eight, 256);
    EXPECT_EQ(pyramid->totalFrames(), 300);
    EXPECT_EQ(pyramid->sampleRate(), 22050);
    // Bin 1 is the short one, holding frames 256 to 299.
    EXPECT_EQ(pyramid->levels()[0].maxima[0][1], 16384);

    // The skip comes after the 8-bit checks, so those still run on a machine without ffmpeg.
    if (!fixtures::ffmpegAvailable()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const auto mp3 = dir / "tone.mp3";
    fixtures::makeMp3(mp3, 2, 44100, 1.0);
    const SharedPeakPyramid decoded = WaveformReader::computePyramid(mp3, 256);
    // The length is compared with what AudioFile reports rather than with 44,100, because MP3
    // encoding can pad the sound.
    EXPECT_EQ(decoded->totalFrames(), AudioFile(mp3).frameLength());
    EXPECT_EQ(decoded->validFrames(), decoded->totalFrames());
    // Bin 50 covers frames 12,800 to 13,055, well inside the tone. The codec is lossy, so a lower
    // bound stands in for the exact peak of about 16,384.
    EXPECT_GT(decoded->levels()[0].maxima[0][50], 10000);  // a 0.5 sine
}

TEST(WaveformReaderTest, CancellationEndsAtTheNextBlock) {
    TempDir dir;
    const auto path = dir / "long.wav";
    writeLongMono(path, 2'500'000);  // mono 16-bit: blocks of 2,097,152 frames

    EXPECT_THROW(WaveformReader::computePyramid(path, 256, [] { return true; }), CancellationError);
    // Tested at the start, before block 1, then before block 2.
    int tests = 0;
    EXPECT_THROW(WaveformReader::computePyramid(path, 256, [&] { return ++tests > 2; }), CancellationError);
    // The third call is the first to return true. A count of exactly 3 shows one test per block
    // and none after the cancellation.
    EXPECT_EQ(tests, 3);
    EXPECT_THROW(WaveformReader::sampledPreview(path, 10, [] { return true; }), CancellationError);
    EXPECT_THROW(WaveformReader::readSamples(path, 0, 10, [] { return true; }), CancellationError);
}

TEST(WaveformReaderTest, ProgressIsProvisionalAndThrottled) {
    TempDir dir;
    const auto path = dir / "long.wav";
    writeLongMono(path, 2'500'000);

    std::vector<SharedPeakPyramid> updates;
    int pauses = 0;
    const SharedPeakPyramid pyramid = WaveformReader::computePyramid(
        path, 256, {}, [&] {
            ++pauses;
            // Sleeping 60 ms per block takes the run past the 50 ms progress interval, however
            // fast the disk is.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        },
        [&](const SharedPeakPyramid& partial) { updates.push_back(partial); });
    EXPECT_EQ(pauses, 2);
    // Two blocks give one update: the state after the last block arrives as the return value, not
    // as progress.
    ASSERT_EQ(updates.size(), 1u);
    // 2,097,152 frames are exactly 8,192 bins of 256. The check runs after the whole read, so a
    // pyramid already handed out must not change as later blocks come in.
    EXPECT_EQ(updates[0]->validFrames(), 2'097'152);
    EXPECT_EQ(updates[0]->totalFrames(), 2'500'000);
    EXPECT_EQ(pyramid->validFrames(), 2'500'000);

    // A file read in well under 50 ms gets no progress call.
    const auto small = dir / "small.wav";
    writeLongMono(small, 1000);
    int calls = 0;
    WaveformReader::computePyramid(small, 256, {}, {}, [&](const SharedPeakPyramid&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(WaveformReaderTest, FileTruncatedWhileReadingGivesAShorterPyramid) {
    TempDir dir;
    const auto path = dir / "truncated.wav";
    writeLongMono(path, 10'000);
    ReadOnlyFile file(path);
    const std::optional<PCMLayout> layout = PCMLayout::parse(file.fd());
    ASSERT_TRUE(layout);
    // Shortening the file after the layout was parsed leaves the layout promising 10,000 frames.
    // The cut keeps 3,000 whole frames of 2 bytes plus one stray byte, and that half frame must
    // not count.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(layout->dataOffset + 3000 * 2 + 1)), 0);
    const SharedPeakPyramid pyramid = WaveformReader::computeDirect(file.fd(), *layout, 256);
    EXPECT_EQ(pyramid->totalFrames(), 10'000);
    // Eleven bins take 2,816 frames and the twelfth gets the other 184, yet validFrames counts it
    // whole: 3,072, more than was read.
    EXPECT_EQ(pyramid->validFrames(), 12 * 256);  // 3,000 frames fill 12 bins, the last one short
    EXPECT_EQ(pyramid->levels()[0].count, 12);
}

TEST(WaveformReaderTest, MissingOrForeignFilesFail) {
    TempDir dir;
    EXPECT_THROW(WaveformReader::computePyramid(dir / "missing.wav", 256), NativeError);
    const auto text = dir / "notes.wav";
    testing::writeBytes(text, {'h', 'e', 'l', 'l', 'o'});
    EXPECT_THROW(WaveformReader::computePyramid(text, 256), NativeError);
    // This file would fail with NativeError as well, so std::invalid_argument shows that the bin
    // size is checked before the content is judged.
    EXPECT_THROW(WaveformReader::computePyramid(text, 0), std::invalid_argument);
}

TEST(WaveformReaderTest, PreviewProbesTheMiddleOfEachBin) {
    // Ten minutes at 48 kHz in 600 bins: each bin of 48,000 frames reads frames 23,936 to 24,063.
    TempDir dir;
    const auto path = dir / "tenminutes.wav";
    const int64_t frames = 28'800'000;
    const fixtures::WavBuilder builder = fixtures::WavBuilder().format(SampleFormat::int16, 1, 48000);
    const fixtures::WavLayout wav = builder.layout(frames);
    const auto click = [&](int64_t frame, int16_t value) {
        // A mono 16-bit frame starts at the header size plus twice its index, low byte first.
        return fixtures::SparseExtent{wav.head.size() + static_cast<uint64_t>(frame) * 2,
                                      {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}};
    };
    // Only these extents are written; the gaps read as zeros, which is silence. The clicks sit on
    // both inclusive edges of the 128-frame probe, 24,000 - 64 to 24,000 + 63, and one frame
    // outside it.
    fixtures::writeSparseFile(path, wav.totalSize(),
                              {{0, wav.head},
                               click(23'936, 16384),            // first probed frame of bin 0
                               click(24'063, -8192),            // last probed frame of bin 0
                               click(48'000 + 23'935, 16384),   // just before bin 1's probe
                               click(48'000 + 24'064, 16384),   // just after it
                               click(599 * 48'000 + 24'000, -16384)});

    const WaveformData preview = WaveformReader::sampledPreview(path, 600);
    EXPECT_TRUE(preview.isApproximate);
    EXPECT_TRUE(preview.rms.empty());
    EXPECT_EQ(preview.bins, 600);
    EXPECT_DOUBLE_EQ(preview.duration, 600.0);
    // Preview values are divided by 32768: 16384 gives 0.5 and -8192 gives -0.25.
    EXPECT_FLOAT_EQ(preview.maxima[0][0], 0.5f);
    EXPECT_FLOAT_EQ(preview.minima[0][0], -0.25f);
    EXPECT_EQ(preview.maxima[0][1], 0.0f);
    EXPECT_EQ(preview.minima[0][1], 0.0f);
    EXPECT_FLOAT_EQ(preview.minima[0][599], -0.5f);
}

TEST(WaveformReaderTest, PreviewBinCountsAndExactEightByteFiles) {
    TempDir dir;
    const auto shortFile = dir / "short.wav";
    writeWav(shortFile, SampleFormat::int16, 2, 48000, {{0.5, -0.5, 0.25}, {0.0, 0.0, 0.0}});
    // A request for zero bins is raised to one.
    EXPECT_EQ(WaveformReader::sampledPreview(shortFile, 0).bins, 1);
    const WaveformData perFrame = WaveformReader::sampledPreview(shortFile, 100);
    // Three frames cannot fill 100 bins, so the count drops to one bin per frame, and bin 1 is
    // just the sample -0.5.
    EXPECT_EQ(perFrame.bins, 3);
    EXPECT_EQ(perFrame.channels, 2);
    EXPECT_FLOAT_EQ(perFrame.maxima[0][1], -0.5f);

    const auto floats = dir / "float64.wav";
    writeWav(floats, SampleFormat::float64, 1, 48000, {fixtures::sine(4800, 48000, 100, 0.5)});
    const WaveformData exact = WaveformReader::sampledPreview(floats, 10);
    EXPECT_FALSE(exact.isApproximate);
    ASSERT_EQ(exact.rms.size(), 1u);
    // Each bin of 480 frames holds one full period of the 100 Hz sine, whose RMS is 0.5 / √2,
    // about 0.354.
    EXPECT_GT(exact.rms[0][0], 0.3f);
}

TEST(WaveformReaderTest, ReadSamplesClampsToTheFile) {
    TempDir dir;
    const auto path = dir / "codes.wav";
    writeWav(path, SampleFormat::int16, 1, 48000, {{-1.0, 0.5, 0.25, -0.25}});
    struct Case {
        int64_t start;
        int64_t count;
        int64_t expectedStart;
        std::vector<float> expected;
    };
    // A negative start moves to 0 without shortening the count, so -5 with 2 still gives two
    // frames. A start past the end moves to the length, 4, and a negative count reads nothing.
    for (const Case& c : std::vector<Case>{{0, 4, 0, {-1.0f, 0.5f, 0.25f, -0.25f}},
                                           {-5, 2, 0, {-1.0f, 0.5f}},
                                           {2, 400, 2, {0.25f, -0.25f}},
                                           {9, 3, 4, {}},
                                           {1, -1, 1, {}}}) {
        const WaveformSegment segment = WaveformReader::readSamples(path, c.start, c.count);
        EXPECT_EQ(segment.startFrame, c.expectedStart) << c.start;
        // Even an empty segment keeps one sample vector per channel, so callers can index by
        // channel.
        ASSERT_EQ(segment.samples.size(), 1u);
        EXPECT_EQ(segment.samples[0], c.expected) << c.start;
    }

    const auto floats64 = dir / "f64.wav";
    writeWav(floats64, SampleFormat::float64, 1, 48000, {{1.5, -0.5}});
    // 64-bit samples are clamped to 1.0 here, while the 32-bit file below keeps its 1.5.
    EXPECT_EQ(WaveformReader::readSamples(floats64, 0, 2).samples[0], (std::vector<float>{1.0f, -0.5f}));
    const auto floats32 = dir / "f32.wav";
    writeWav(floats32, SampleFormat::float32, 1, 48000, {{1.5, -0.5}});
    EXPECT_EQ(WaveformReader::readSamples(floats32, 0, 2).samples[0], (std::vector<float>{1.5f, -0.5f}));

    // The decoding path (8-bit samples) clamps the same way.
    const auto eight = dir / "eight.wav";
    writeWav(eight, SampleFormat::int8, 2, 8000, {{0.5, -0.5, 0.25}, {0.0, 0.0, 0.0}});
    const WaveformSegment decoded = WaveformReader::readSamples(eight, 1, 100);
    EXPECT_EQ(decoded.startFrame, 1);
    ASSERT_EQ(decoded.samples.size(), 2u);
    EXPECT_EQ(decoded.samples[0], (std::vector<float>{-0.5f, 0.25f}));
    EXPECT_EQ(decoded.samples[1], (std::vector<float>{0.0f, 0.0f}));
    EXPECT_TRUE(WaveformReader::readSamples(eight, 7, 10).samples[0].empty());
}

}  // namespace
}  // namespace lumeret
