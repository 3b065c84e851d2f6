/*
 * Builds small WAV and AIFF files in memory, some with deliberately broken headers, and checks
 * what PCMLayout::parse reads from them: sample width, number kind, byte order, rate, data offset
 * and frame count. The fixture's parse() writes the bytes to a temporary file, opens it and runs
 * the parser on the descriptor, so each test deals only with bytes and results. Files that cannot
 * be read as plain PCM must give no layout rather than a partial one. The 64-bit WAV header check
 * runs on the same descriptor and is judged separately, because it can hold where parsing fails.
 */
#include "platform/audio/PCMLayout.h"

#include "fixtures/ByteWriter.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace fixtures;

class PCMLayoutTest : public testing::Test {
protected:
    // Writes the bytes to a file and answers with the descriptor's results; also checks that the
    // descriptor's position stays untouched.
    std::optional<PCMLayout> parse(const std::vector<uint8_t>& bytes, bool* has64 = nullptr) {
        // The counter gives each call within a test its own file name, so one case does not
        // overwrite another.
        const auto path = dir_.path() / std::to_string(counter_++);
        writeFileBytes(path, bytes);
        const int fd = ::open(path.c_str(), O_RDONLY);
        // EXPECT and not ASSERT, because ASSERT macros return without a value and this function
        // returns a layout.
        EXPECT_GE(fd, 0);
        ::lseek(fd, 5, SEEK_SET);
        // The descriptor stands at byte 5 here, so a parser that read from the current position
        // would miss the file header.
        auto layout = PCMLayout::parse(fd);
        if (has64 != nullptr) {
            *has64 = PCMLayout::has64BitWAVHeader(fd);
        }
        // Runs after both calls, so it covers parse() and, when requested, has64BitWAVHeader().
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
        ::close(fd);
        return layout;
    }

    // The two channels are mirrored ramps and thus hold different samples.
    static std::vector<std::vector<double>> stereo(size_t frames) {
        return {ramp(frames, -0.5, 0.5), ramp(frames, 0.5, -0.5)};
    }

    TempDir dir_{"pcm-layout"};
    int counter_ = 0;
};

TEST_F(PCMLayoutTest, WaveSampleFormats) {
    struct Case {
        SampleFormat format;
        bool extensible;
        std::optional<int64_t> bytes;  // nothing: no layout
        bool isFloat;
    };
    const std::vector<Case> cases = {
        {SampleFormat::int16, false, 2, false},  {SampleFormat::int24, false, 3, false},
        {SampleFormat::int32, false, 4, false},  {SampleFormat::float32, false, 4, true},
        {SampleFormat::float64, false, 8, true}, {SampleFormat::int24, true, 3, false},
        {SampleFormat::float32, true, 4, true},  {SampleFormat::int8, false, std::nullopt, false},
        {SampleFormat::int20, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sampleFormatName(c.format)) + (c.extensible ? " extensible" : ""));
        WavBuilder b;
        b.format(c.format, 2, 44100).samples(stereo(101));
        if (c.extensible) b.extensible(0x3);
        const auto bytes = b.build();
        const auto layout = parse(bytes);
        // Cases that expect no layout pass here with both sides empty and are then skipped, since
        // there are no fields to compare.
        ASSERT_EQ(layout.has_value(), c.bytes.has_value());
        if (!layout) continue;
        EXPECT_EQ(layout->channels, 2);
        EXPECT_EQ(layout->bytesPerSample, *c.bytes);
        EXPECT_EQ(layout->isFloat, c.isFloat);
        EXPECT_FALSE(layout->isBigEndian);
        EXPECT_EQ(layout->frameCount, 101);
        EXPECT_EQ(layout->sampleRate, 44100.0);
        // The samples must reach exactly to the end of the file: for int24 that is 101 × 2 × 3 =
        // 606 bytes after dataOffset. Two channels make the data size even, so no RIFF pad byte
        // follows.
        EXPECT_EQ(static_cast<size_t>(layout->dataOffset + 101 * 2 * *c.bytes), bytes.size());
    }
}

TEST_F(PCMLayoutTest, WaveHeadersThatGiveNoLayout) {
    // Returns a fresh builder on each call, so the changes made for one case do not leak into the
    // next.
    auto base = [] { return WavBuilder().format(SampleFormat::int16, 2, 48000).samples({silence(10), silence(10)}); };
    // A 14-byte fmt chunk before a valid one: nil at once.
    auto shortFmt = base().omitFmt().chunk("fmt ", std::vector<uint8_t>(14, 0)).fmtHere();
    // A-law tag 6, with a consistent block align.
    ByteWriter alaw;
    alaw.u16le(6).u16le(2).u32le(8000).u32le(16000).u16le(2).u16le(8);
    // 24-bit samples in 4-byte containers.
    ByteWriter wide;
    // Packed 24-bit stereo would need a block align of 2 × 3 = 6; this header states 8.
    wide.u16le(1).u16le(2).u32le(48000).u32le(48000 * 8).u16le(8).u16le(24);
    // EXTENSIBLE with a foreign sub-format GUID, and with a short extension size.
    auto foreignGuid = base().extensible(0x3).fmtPayload();
    // The GUID starts at byte 24 of the payload and its first two bytes carry the format tag.
    // Changing byte 26 leaves the tag valid, so the parser has to compare the rest of the GUID
    // too.
    foreignGuid[26] = 0x01;
    auto shortExtension = base().extensible(0x3).fmtPayload();
    // Byte 16 is the low byte of the extension size, which must be at least 22 for EXTENSIBLE.
    shortExtension[16] = 20;
    // Channels 0 and a sample rate of 0.
    auto noChannels = base().fmtPayload();
    // Clears the low byte of the channel count; the high byte is already 0 for two channels.
    noChannels[2] = 0;
    auto noRate = base().fmtPayload();
    noRate[4] = noRate[5] = noRate[6] = noRate[7] = 0;

    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"short fmt", shortFmt.build()},
        {"a-law", base().omitFmt().chunk("fmt ", alaw.take()).fmtHere().build()},
        {"wide container", base().omitFmt().chunk("fmt ", wide.take()).fmtHere().build()},
        {"foreign guid", base().omitFmt().chunk("fmt ", foreignGuid).fmtHere().build()},
        {"short extension", base().omitFmt().chunk("fmt ", shortExtension).fmtHere().build()},
        {"no channels", base().omitFmt().chunk("fmt ", noChannels).fmtHere().build()},
        {"no rate", base().omitFmt().chunk("fmt ", noRate).fmtHere().build()},
        {"no data", base().omitData().build()},
        {"no fmt", base().omitFmt().build()},
        {"text", bytesOf("This is not a WAVE file at all, just words.")},
        {"eleven bytes", bytesOf("RIFF1234WAV")},
    };
    // The last case is one byte short of the 12 bytes that the RIFF id, size and form type take.
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parse(bytes).has_value());
    }
}

TEST_F(PCMLayoutTest, DataBeforeFmtAndTruncatedData) {
    // The frame count needs the block align from fmt, so the parser has to remember a data chunk
    // it meets first.
    const auto dataFirst = WavBuilder().format(SampleFormat::int16, 1, 8000).samples({silence(7)}).dataHere().fmtHere().build();
    const auto layout = parse(dataFirst);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->frameCount, 7);

    // Claims 1000 frames, holds 10 and half a frame.
    auto truncated = WavBuilder().format(SampleFormat::int16, 2, 8000).samples(stereo(11)).dataSizeOverride(4000).build();
    // Eleven stereo frames of 4 bytes are 44 bytes; 42 remain, and 42 / 4 rounds down to 10. The
    // file's real length limits the count, not the 4000 bytes claimed.
    truncated.resize(truncated.size() - 2);
    const auto cut = parse(truncated);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->frameCount, 10);
}

TEST_F(PCMLayoutTest, Rf64TakesItsSizeFromDs64) {
    const auto samples = stereo(50);
    for (Container container : {Container::rf64, Container::bw64}) {
        const auto bytes = WavBuilder().container(container).format(SampleFormat::int24, 2, 96000).samples(samples).build();
        const auto layout = parse(bytes);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->frameCount, 50);
        EXPECT_EQ(layout->bytesPerSample, 3);
    }
    // ds64 states fewer bytes than the file holds: ds64 wins.
    Ds64Sizes sizes;
    // A frame takes 2 × 3 = 6 bytes, so 60 bytes make 10 frames although 300 bytes are present.
    sizes.dataSize = 60;
    const auto smaller = WavBuilder().container(Container::rf64).format(SampleFormat::int24, 2, 96000).samples(samples)
                             .forceDs64SizesOverride(sizes).build();
    EXPECT_EQ(parse(smaller)->frameCount, 10);
    // Without ds64, a 0xFFFFFFFF data size runs to the end of the file.
    const auto noDs64 = WavBuilder().container(Container::rf64).format(SampleFormat::int24, 2, 96000).samples(samples)
                            .omitDs64().dataSizeOverride(0xFFFFFFFF).build();
    EXPECT_EQ(parse(noDs64)->frameCount, 50);
}

TEST_F(PCMLayoutTest, SixtyFourBitHeaders) {
    // Shared by all the checks below; each parse() call overwrites it, so no earlier answer
    // carries over.
    bool has64 = false;
    const auto float64 = WavBuilder().format(SampleFormat::float64, 1, 48000).samples({silence(4)}).build();
    ASSERT_TRUE(parse(float64, &has64));
    EXPECT_TRUE(has64);

    ByteWriter int64fmt;
    // Integer PCM, one channel, 64 bits: the 32 data bytes hold 32 / 8 = 4 frames. The tag alone
    // tells it from float64, as the width is the same.
    int64fmt.u16le(1).u16le(1).u32le(48000).u32le(48000 * 8).u16le(8).u16le(64);
    const auto int64 = WavBuilder().omitFmt().chunk("fmt ", int64fmt.take()).fmtHere().rawData(std::vector<uint8_t>(32, 0)).build();
    const auto layout = parse(int64, &has64);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->bytesPerSample, 8);
    EXPECT_FALSE(layout->isFloat);
    EXPECT_EQ(layout->frameCount, 4);
    EXPECT_TRUE(has64);

    // Block align that does not match: no layout, but still a 64-bit header.
    ByteWriter badAlign;
    // One 64-bit channel needs a block align of 8, but 16 is stated.
    badAlign.u16le(1).u16le(1).u32le(48000).u32le(48000 * 8).u16le(16).u16le(64);
    const auto misaligned = WavBuilder().omitFmt().chunk("fmt ", badAlign.take()).fmtHere().rawData(std::vector<uint8_t>(32, 0)).build();
    EXPECT_FALSE(parse(misaligned, &has64));
    EXPECT_TRUE(has64);

    const auto int16 = WavBuilder().samples(stereo(3)).build();
    EXPECT_TRUE(parse(int16, &has64));
    EXPECT_FALSE(has64);
    // The samples are 64 bits wide, but the container is AIFF, and the check answers for WAV
    // headers only.
    const auto aiff = AiffBuilder().format(SampleFormat::float64, 1, 48000).aifc(AiffCompression::fl64).samples({silence(3)}).build();
    EXPECT_TRUE(parse(aiff, &has64));
    EXPECT_FALSE(has64);
}

TEST_F(PCMLayoutTest, AiffVariants) {
    // No compression means a plain AIFF file; a value makes it AIFF-C. Of the types listed, sowt
    // is the one with little-endian samples.
    struct Case {
        std::optional<AiffCompression> compression;
        SampleFormat format;
        std::optional<int64_t> bytes;
        bool isFloat;
        bool bigEndian;
    };
    const std::vector<Case> cases = {
        {std::nullopt, SampleFormat::int16, 2, false, true},
        {std::nullopt, SampleFormat::int24, 3, false, true},
        {std::nullopt, SampleFormat::int32, 4, false, true},
        {std::nullopt, SampleFormat::int8, std::nullopt, false, true},
        {AiffCompression::none, SampleFormat::int24, 3, false, true},
        {AiffCompression::sowt, SampleFormat::int16, 2, false, false},
        {AiffCompression::fl32, SampleFormat::float32, 4, true, true},
        {AiffCompression::fl64, SampleFormat::float64, 8, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sampleFormatName(c.format)));
        AiffBuilder b;
        b.format(c.format, 2, 44100).samples(stereo(33));
        if (c.compression) b.aifc(*c.compression);
        const auto layout = parse(b.build());
        ASSERT_EQ(layout.has_value(), c.bytes.has_value());
        if (!layout) continue;
        EXPECT_EQ(layout->bytesPerSample, *c.bytes);
        EXPECT_EQ(layout->isFloat, c.isFloat);
        EXPECT_EQ(layout->isBigEndian, c.bigEndian);
        EXPECT_EQ(layout->frameCount, 33);
        EXPECT_EQ(layout->sampleRate, 44100.0);
    }
    // The file is first made AIFF-C so that it has a compression type to replace. The 16-bit
    // format is otherwise accepted, so the unknown type is what rules it out.
    const auto unknown = AiffBuilder().format(SampleFormat::int16, 2, 44100).aifc(AiffCompression::none)
                             .compressionTypeOverride("ima4").samples(stereo(3)).build();
    EXPECT_FALSE(parse(unknown));
}

TEST_F(PCMLayoutTest, AiffSsndOffsetAndRate) {
    const auto plain = AiffBuilder().format(SampleFormat::int16, 1, 44100).samples({silence(20)}).build();
    const auto offset = AiffBuilder().format(SampleFormat::int16, 1, 44100).samples({silence(20)}).ssndOffset(8).build();
    const auto a = parse(plain);
    const auto b = parse(offset);
    ASSERT_TRUE(a && b);
    // The SSND chunk's own offset field moves the first sample. The 8 skipped bytes must not be
    // counted as samples, or they would add 4 frames to the 20.
    EXPECT_EQ(b->dataOffset, a->dataOffset + 8);
    EXPECT_EQ(b->frameCount, 20);
    EXPECT_EQ(a->sampleRate, 44100.0);
    // Checks the encoder the fixtures use: 44100 is 0xAC44, whose top bit is worth 2^15, so the
    // exponent field is 16383 + 15 = 0x400E and the mantissa begins with AC 44.
    EXPECT_EQ(extended80(44100.0), (std::array<uint8_t, 10>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PCMLayoutTest, AiffRateOutOfRangeGivesNoLayout) {
    // An exponent field of 0x7FFE makes mantissa × 2^e overflow to infinity.
    auto bytes = AiffBuilder().format(SampleFormat::int16, 1, 44100).samples({silence(4)}).build();
    // Starts behind the 12-byte FORM header. In COMM, the rate follows 8 bytes of id and size and
    // 8 bytes of channels, frame count and bit depth, hence i + 8 + 8. The exponent becomes 0x7FFE
    // - 16383 = 16383, far above the roughly 2^1024 a double can hold.
    for (size_t i = 12; i + 4 <= bytes.size(); ++i) {
        if (readFourcc(bytes, i) == "COMM") {
            bytes[i + 8 + 8] = 0x7F;
            bytes[i + 8 + 9] = 0xFE;
            break;
        }
    }
    EXPECT_FALSE(parse(bytes));
}

TEST(PCMLayoutWords, ReadsBothByteOrders) {
    // The leading 0 shows that reading starts at the given offset: from index 0, le32 would give
    // 0x03020100.
    const uint8_t bytes[] = {0, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(PCMLayout::le32(bytes, 1), 0x04030201u);
    EXPECT_EQ(PCMLayout::be32(bytes, 1), 0x01020304u);
}

}  // namespace
}  // namespace lumeret
