/*
 * Checks AudioFileWriter by writing small files to a temporary folder and reading them back,
 * either through AudioFile and PCMLayout or as raw bytes at fixed header offsets. Sample values
 * are first quantised to the target format, so round trips compare with exact equality rather than
 * a tolerance. A writer lives in an inner block wherever its file is read afterwards: the file
 * must be finished, by close() or by the destructor, before a reader opens it.
 */
#include "AudioTestSupport.h"

#include "fixtures/TempDir.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/ChannelLayout.h"
#include "platform/audio/PCMLayout.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumeret {
namespace {

using namespace fixtures;
using namespace testing_audio;
using Format = AudioFileWriter::SampleFormat;

SampleFormat fixtureFormat(Format f) {
    switch (f) {
    case Format::int16: return SampleFormat::int16;
    case Format::int24: return SampleFormat::int24;
    case Format::int32: return SampleFormat::int32;
    case Format::float32: return SampleFormat::float32;
    case Format::float64: return SampleFormat::float64;
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new format is missing above.
    return SampleFormat::int16;
}

// Interleaved values every format can hold exactly, including both ends of the integer range.
std::vector<double> representable(Format format, int channels, size_t frames) {
    // Needs at least three values in total, since the first three are overwritten. Quantising
    // comes last so that it covers those too: for int16, 1.0 becomes 32767/32768.
    const SampleFormat f = fixtureFormat(format);
    auto values = noise(frames * static_cast<size_t>(channels), 0.99, 99);
    values[0] = -1.0;
    values[1] = 1.0;  // quantised to the largest code
    values[2] = 0.0;
    for (double& v : values) v = quantize(v, f);
    return values;
}

// Reads the header through PCMLayout directly, with no AudioFile in between. The descriptor
// belongs to this function and stays open until parse has returned.
std::optional<PCMLayout> layoutOf(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    auto layout = PCMLayout::parse(fd);
    ::close(fd);
    return layout;
}

class AudioFileWriterTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so file names may repeat between tests
    // but are shared by the loop passes within one.
    TempDir dir_{"audio-writer"};
};

TEST_F(AudioFileWriterTest, EveryFormatRoundTripsBitExactly) {
    for (Format format : {Format::int16, Format::int24, Format::int32, Format::float32, Format::float64}) {
        for (int channels : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << sampleFormatName(fixtureFormat(format)) << " " << channels << " ch");
            // Five channels of 24 bits are odd as well: 777 * 5 * 3 = 11655 bytes. The even file
            // size checked at the end depends on the pad byte.
            const size_t frames = 777;  // odd: 24-bit mono data needs a pad byte
            const auto values = representable(format, channels, frames);
            const auto path = dir_ / "out.wav";
            {
                AudioFileWriter writer(path, {44100, channels, format, std::nullopt});
                writer.writeInterleaved(values.data(), 300);
                // The pointer advances in samples but the count is in frames: with 5 channels the
                // second call starts at value 1500 and writes 477 frames. Splitting the write
                // shows that calls append.
                writer.writeInterleaved(values.data() + 300 * channels, static_cast<int64_t>(frames) - 300);
                EXPECT_EQ(writer.framesWritten(), static_cast<int64_t>(frames));
                writer.close();
            }
            AudioFile file(path);
            EXPECT_EQ(file.fileType(), AudioFileType::wave);
            EXPECT_EQ(file.frameLength(), static_cast<int64_t>(frames));
            EXPECT_EQ(file.sampleRate(), 44100.0);
            EXPECT_EQ(file.bitsPerChannel(), AudioFileWriter::bytesPerSample(format) * 8);
            std::vector<double> back(values.size());
            ASSERT_EQ(file.readInterleaved(back.data(), static_cast<int64_t>(frames)), static_cast<int64_t>(frames));
            EXPECT_EQ(back, values);
            const auto layout = layoutOf(path);
            ASSERT_TRUE(layout);
            EXPECT_EQ(layout->frameCount, static_cast<int64_t>(frames));
            EXPECT_EQ(std::filesystem::file_size(path) % 2, 0u);
        }
    }
}

TEST_F(AudioFileWriterTest, FloatInputRoundTripsThroughFloatReads) {
    // What the reader gives as float32 comes back as the same float after writing 16 and 24 bits.
    for (Format format : {Format::int16, Format::int24, Format::float32}) {
        const auto values = representable(format, 2, 500);
        // Narrowing loses nothing here, because 16 and 24-bit codes fit a float's 24-bit
        // significand. int32 is left out of the loop because its codes may not.
        std::vector<float> floats(values.begin(), values.end());
        const auto path = dir_ / "float.wav";
        {
            AudioFileWriter writer(path, {48000, 2, format, std::nullopt});
            std::vector<float> left = channel(floats, 2, 0), right = channel(floats, 2, 1);
            const float* planes[] = {left.data(), right.data()};
            // No close() here: the destructor at the end of the block has to finish the file.
            writer.write(planes, 500);
        }
        AudioFile file(path);
        EXPECT_EQ(readAll(file), floats);
    }
}

TEST_F(AudioFileWriterTest, IntegerSamplesRoundAndClip) {
    const auto path = dir_ / "clip.wav";
    const std::vector<double> in{1.5, -1.5, 1.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                 0.4 / 32768, 0.6 / 32768, -0.6 / 32768, 32767.4 / 32768};
    {
        AudioFileWriter writer(path, {48000, 1, Format::int16, std::nullopt});
        writer.writeInterleaved(in.data(), static_cast<int64_t>(in.size()));
    }
    AudioFile file(path);
    std::vector<double> out(in.size());
    file.readInterleaved(out.data(), static_cast<int64_t>(in.size()));
    // Expected codes, in input order: 1.5 and 1.0 both clip to 32767 because +32768 does not
    // exist, NaN becomes 0, 0.4 of a step rounds to 0 and 0.6 to 1.
    const std::vector<double> codes{32767, -32768, 32767, -32768, 0, 0, 1, -1, 32767};
    for (size_t i = 0; i < in.size(); ++i) {
        // Scaling by a power of two is exact in a double, so the code can be compared without a
        // tolerance.
        EXPECT_EQ(out[i] * 32768, codes[i]) << i;
    }
}

TEST_F(AudioFileWriterTest, HeadersCarryFormatAndLayout) {
    struct Case {
        int channels;
        Format format;
        std::optional<uint32_t> layout;
        uint32_t fmtSize;
        uint16_t tag;
        // Empty means a plain fmt chunk with no mask field to check; 0 means the extensible form
        // is present but names no speakers.
        std::optional<uint32_t> mask;
        std::optional<uint32_t> readLayout;
    };
    const std::vector<Case> cases = {
        {2, Format::int24, std::nullopt, 16, 1, std::nullopt, ChannelLayout::stereo},
        {1, Format::float32, ChannelLayout::mono, 18, 3, std::nullopt, ChannelLayout::mono},
        {6, Format::int24, ChannelLayout::mpeg51A, 40, 0xFFFE, 0x3F, ChannelLayout::mpeg51A},
        {6, Format::float64, ChannelLayout::mpeg51C, 40, 0xFFFE, 0, std::nullopt},  // no mask for this order
        {4, Format::int16, ChannelLayout::discreteInOrder(4), 40, 0xFFFE, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch");
        // Each case replaces the previous file. The last one holds less audio than the one before
        // it, so leftover bytes would break the RIFF size check.
        const auto path = dir_ / "header.wav";
        {
            AudioFileWriter writer(path, {96000, c.channels, c.format, c.layout});
            std::vector<float> silence(static_cast<size_t>(c.channels) * 10, 0.0f);
            writer.writeInterleaved(silence.data(), 10);
        }
        const auto bytes = readFileBytes(path);
        EXPECT_EQ(readFourcc(bytes, 0), "RIFF");
        EXPECT_EQ(readU32le(bytes, 4), bytes.size() - 8);
        // Placeholder of 8 + 28 bytes, which puts fmt at offset 48. The RF64 test finds ds64 in
        // this same place.
        EXPECT_EQ(readFourcc(bytes, 12), "JUNK");
        EXPECT_EQ(readFourcc(bytes, 48), "fmt ");
        EXPECT_EQ(readU32le(bytes, 52), c.fmtSize);
        EXPECT_EQ(readU16le(bytes, 56), c.tag);
        EXPECT_EQ(readU32le(bytes, 60), 96000u);
        if (c.mask) {
            // Offsets count from the fmt body at 56. The mask is at 20, and the subformat GUID at
            // 24 begins with the real format tag, since the outer tag only says extensible.
            EXPECT_EQ(readU32le(bytes, 56 + 20), *c.mask);
            const bool floats = c.format == Format::float32 || c.format == Format::float64;
            EXPECT_EQ(readU16le(bytes, 56 + 24), floats ? 3 : 1);
        }
        AudioFile file(path);
        EXPECT_EQ(file.channelLayoutTag(), c.readLayout);
        EXPECT_EQ(file.frameLength(), 10);
    }
}

TEST_F(AudioFileWriterTest, BecomesRf64PastTheRiffLimit) {
    const auto values = representable(Format::int24, 2, 1000);
    for (bool overLimit : {false, true}) {
        SCOPED_TRACE(overLimit);
        const auto path = dir_ / "big.wav";
        AudioFileWriter::Settings settings{48000, 2, Format::int24, std::nullopt};
        // The finished file holds 6000 data bytes after an 80-byte header: a RIFF size of 6072.
        settings.riffLimit = overLimit ? 6071 : 6072;
        {
            AudioFileWriter writer(path, settings);
            writer.writeInterleaved(values.data(), 1000);
            writer.close();
            // A repeated close() must change nothing, and the destructor still runs after it.
            writer.close();
        }
        const auto bytes = readFileBytes(path);
        // Both variants have the same length, so switching to RF64 rewrites header fields without
        // moving the audio. The fixed offsets below rely on this.
        ASSERT_EQ(bytes.size(), 6080u);
        if (overLimit) {
            EXPECT_EQ(readFourcc(bytes, 0), "RF64");
            // In RF64 an all-ones 32-bit size sends the reader to ds64, which holds the 64-bit
            // RIFF size, data size and frame count in that order.
            EXPECT_EQ(readU32le(bytes, 4), 0xFFFFFFFFu);
            EXPECT_EQ(readFourcc(bytes, 12), "ds64");
            EXPECT_EQ(readU64le(bytes, 20), 6072u);
            EXPECT_EQ(readU64le(bytes, 28), 6000u);
            EXPECT_EQ(readU64le(bytes, 36), 1000u);
            EXPECT_EQ(readU32le(bytes, 76), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(readFourcc(bytes, 0), "RIFF");
            EXPECT_EQ(readU32le(bytes, 4), 6072u);
            EXPECT_EQ(readU32le(bytes, 76), 6000u);
        }
        AudioFile file(path);
        EXPECT_EQ(file.fileType(), overLimit ? AudioFileType::rf64 : AudioFileType::wave);
        std::vector<double> back(values.size());
        ASSERT_EQ(file.readInterleaved(back.data(), 1000), 1000);
        EXPECT_EQ(back, values);
        EXPECT_EQ(layoutOf(path)->frameCount, 1000);
    }
}

TEST_F(AudioFileWriterTest, RefusesWhatAFormatChunkCannotHold) {
    const auto path = dir_ / "refused.wav";
    using S = AudioFileWriter::Settings;
    // Two cases overflow header fields: 10000 channels * 8 bytes = 80000 exceeds the 16-bit block
    // size, and 1e9 * 64 bytes per second exceeds the 32-bit byte rate, though the rate itself
    // would fit.
    for (const S& s : {S{48000, 0, Format::int16, {}}, S{48000, 10000, Format::float64, {}}, S{0, 2, Format::int16, {}},
                       S{std::nan(""), 2, Format::int16, {}}, S{1e9, 8, Format::float64, {}}}) {
        EXPECT_THROW(AudioFileWriter(path, s), std::invalid_argument);
    }
    // Settings must be checked before the file is created, so a refusal leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(path));
    try {
        // Default settings have to be acceptable here, so that the error comes from opening the
        // file and not from the settings check.
        AudioFileWriter writer(dir_ / "missing-folder" / "x.wav", {});
        FAIL() << "created a file in a missing folder";
    } catch (const NativeError& e) {
        EXPECT_EQ(e.domain(), NativeError::fileDomain);
        EXPECT_EQ(e.code(), NativeError::fileNoSuchFile);
    }
}

}  // namespace
}  // namespace lumeret
