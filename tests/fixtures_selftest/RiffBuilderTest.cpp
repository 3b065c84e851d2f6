/*
 * Builds small WAV and AIFF files in memory and compares them, byte by byte or field by field,
 * with values worked out by hand. A test chains calls on a builder, takes the finished bytes from
 * build(), and then either compares the whole image or locates a chunk with findChunk and cuts its
 * body out with slice. The tests share no state, so their order does not matter. findChunk is
 * given false for the little-endian WAV files and true for the big-endian AIFF ones, and its
 * result is asserted before it is dereferenced. The quantisation tests run the same sample values
 * through both builders, so the two byte orders and the decoded float are checked side by side.
 */
#include "ChunkWalk.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace lumeret::fixtures;
using lumeret::fixtures::selftest::findChunk;
using lumeret::fixtures::selftest::slice;

namespace {

// Joins byte strings so that expected images read in file order. The left operand is taken by
// value, so in a chain each temporary result is moved in and extended instead of being copied.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WavBuilder, SmallStereoRiffMatchesHandComputedBytes) {
    // The outer list of samples holds channels and the inner ones their frames: left is 0, 1 and
    // right is -1, 0.5. The data chunk interleaves them as L0 R0 L1 R1.
    const auto bytes = WavBuilder().format(SampleFormat::int16, 2, 8000).samples({{0.0, 1.0}, {-1.0, 0.5}}).build();
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 16 for
    // the data chunk make 44. The byte rate is 8000 frames of 4 bytes, 32000.
    const std::vector<uint8_t> expected = bytesOf("RIFF") + std::vector<uint8_t>{44, 0, 0, 0} + bytesOf("WAVEfmt ") +
                                          std::vector<uint8_t>{16, 0, 0, 0,                 // fmt size
                                                               1, 0, 2, 0,                  // PCM, 2 channels
                                                               0x40, 0x1F, 0, 0,            // 8000 Hz
                                                               0x00, 0x7D, 0, 0,            // 32000 bytes/s
                                                               4, 0, 16, 0} +               // align 4, 16 bits
                                          bytesOf("data") +
                                          std::vector<uint8_t>{8, 0, 0, 0,                  // data size
                                                               0x00, 0x00, 0x00, 0x80,      // L 0, R -1
                                                               0xFF, 0x7F, 0x00, 0x40};     // L +1, R 0.5
    EXPECT_EQ(bytes, expected);
}

TEST(WavBuilder, OddChunksArePaddedUnlessDisabled) {
    struct Case {
        bool pad;
        uint32_t riffSize;
        // Everything from the end of the fmt chunk to the end of the file.
        std::vector<uint8_t> afterFmt;
    };
    // Padding changes the RIFF size but not a chunk's own size field, which stays 3 and 1 in both
    // cases. With padding, 4 + 24 + (8 + 3 + 1) + (8 + 1 + 1) = 50; without the two pad bytes it
    // is 48. The one int8 sample is silence, stored as 0x80 because 8-bit WAV is unsigned.
    const std::vector<Case> cases = {
        {true, 50, bytesOf("abcd") + std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 3, 0} + bytesOf("data") +
                       std::vector<uint8_t>{1, 0, 0, 0, 0x80, 0}},
        {false, 48, bytesOf("abcd") + std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 3} + bytesOf("data") +
                        std::vector<uint8_t>{1, 0, 0, 0, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pad);
        const auto bytes = WavBuilder()
                               .format(SampleFormat::int8, 1, 8000)
                               .chunk("abcd", {1, 2, 3})
                               .samples({{0.0}})
                               .padOddChunks(c.pad)
                               .build();
        EXPECT_EQ(readU32le(bytes, 4), c.riffSize);
        EXPECT_EQ(bytes.size(), c.riffSize + 8u);
        // The 12-byte RIFF header and the 24-byte fmt chunk end at 36. With no fmtHere() or
        // dataHere(), fmt comes before the added chunk and data after it.
        EXPECT_EQ(slice(bytes, 36, bytes.size() - 36), c.afterFmt);
    }
}

TEST(WavBuilder, ChunksAppearInCallOrderAroundPlacedFmtAndData) {
    const auto bytes = WavBuilder()
                           .chunk("JUNK", {0, 0})
                           .dataHere()
                           .chunk("LIST", listInfoChunk({{"INAM", "ab"}}))
                           .fmtHere()
                           .build();
    std::vector<std::string> order;
    // Starts past the 12-byte RIFF header and goes on while a whole 8-byte chunk header still
    // fits. Adding size % 2 steps over the pad byte of an odd chunk; without it, the next id would
    // be read one byte early.
    for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
        order.push_back(readFourcc(bytes, pos));
        const uint32_t size = readU32le(bytes, pos + 4);
        pos += 8 + size + size % 2;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"JUNK", "data", "LIST", "fmt "}));
    const auto list = findChunk(bytes, "LIST", false);
    ASSERT_TRUE(list);
    // The INAM size of 3 counts the text's terminating zero; the second zero is the pad byte that
    // makes the entry even.
    EXPECT_EQ(slice(bytes, list->offset, list->size),
              (bytesOf("INFOINAM") + std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 0, 0}));
}

// In both wide containers the 32-bit RIFF and data sizes hold 0xFFFFFFFF, which sends a reader to
// the 64-bit values in ds64.
TEST(WavBuilder, WideContainersCarryDs64WithTrueSizes) {
    for (auto [container, magic] : {std::pair{Container::rf64, "RF64"}, std::pair{Container::bw64, "BW64"}}) {
        SCOPED_TRACE(magic);
        const auto bytes = WavBuilder()
                               .container(container)
                               .format(SampleFormat::int24, 1, 48000)
                               .samples({{0.0, 0.5, -0.5}})
                               .build();
        // An assertion, since the fixed offsets below only make sense for this layout: ds64 at 12,
        // fmt at 48, data at 72 and samples at 80.
        ASSERT_EQ(bytes.size(), 90u);  // 12 + ds64 36 + fmt 24 + data 8 + 9 + pad
        EXPECT_EQ(readFourcc(bytes, 0), magic);
        EXPECT_EQ(readU32le(bytes, 4), 0xFFFFFFFFu);
        EXPECT_EQ(readFourcc(bytes, 12), "ds64");
        // Three 64-bit numbers and the 32-bit table length: 8 + 8 + 8 + 4 = 28.
        EXPECT_EQ(readU32le(bytes, 16), 28u);
        EXPECT_EQ(readU64le(bytes, 20), 82u);  // riff size
        // Three samples of 3 bytes. The pad byte is left out here but counted in the RIFF size, 90
        // - 8 = 82.
        EXPECT_EQ(readU64le(bytes, 28), 9u);   // data size
        EXPECT_EQ(readU64le(bytes, 36), 3u);   // sample count
        EXPECT_EQ(readU32le(bytes, 44), 0u);   // table length
        EXPECT_EQ(readFourcc(bytes, 48), "fmt ");
        EXPECT_EQ(readFourcc(bytes, 72), "data");
        EXPECT_EQ(readU32le(bytes, 76), 0xFFFFFFFFu);
        const std::vector<uint8_t> payload = {0, 0, 0, 0, 0, 0x40, 0, 0, 0xC0, 0};  // 0, 0.5, -0.5, pad
    EXPECT_EQ(slice(bytes, 80, 10), payload);
    }
}

// The 32-bit size fields and the ds64 ones are overridden separately. Only the ds64 data size is
// forced, so the RIFF size and sample count beside it must stay true, and the data chunk still
// holds just its two samples.
TEST(WavBuilder, OverridesReplaceOnlyTheNamedFields) {
    const auto bytes = WavBuilder()
                           .container(Container::rf64)
                           .format(SampleFormat::int16, 1, 48000)
                           .samples({{0.0, 0.0}})
                           .forceDs64SizesOverride({.dataSize = 0x123456789ull})
                           .ds64TableEntry("LIST", 0x100000000ull)
                           .riffSizeOverride(7)
                           .dataSizeOverride(4)
                           .build();
    EXPECT_EQ(readU32le(bytes, 4), 7u);
    // The plain 28 bytes plus one 12-byte table entry, a 4-byte id and a 64-bit size.
    EXPECT_EQ(readU32le(bytes, 16), 40u);
    EXPECT_EQ(readU64le(bytes, 20), bytes.size() - 8);
    EXPECT_EQ(readU64le(bytes, 28), 0x123456789ull);
    EXPECT_EQ(readU64le(bytes, 36), 2u);
    EXPECT_EQ(readU32le(bytes, 44), 1u);
    EXPECT_EQ(readFourcc(bytes, 48), "LIST");
    EXPECT_EQ(readU64le(bytes, 52), 0x100000000ull);
    // Two int16 samples take the last 4 bytes, so the data chunk's 8-byte header starts 12 from
    // the end.
    EXPECT_EQ(readFourcc(bytes, bytes.size() - 12), "data");
    EXPECT_EQ(readU32le(bytes, bytes.size() - 8), 4u);
}

TEST(WavBuilder, FmtChunkBytesForPlainAndExtensibleLayouts) {
    struct Case {
        std::string name;
        SampleFormat format;
        uint16_t channels;
        uint32_t rate;
        // Left empty for the plain layout; a value selects the extensible one and is its channel
        // mask.
        std::optional<uint32_t> mask;
        std::vector<uint8_t> fmt;
    };
    // The last 12 bytes of the sub-format GUID, the same for integer and float. The 4 bytes before
    // them tell the two apart: 1 for PCM, 3 for float.
    const std::vector<uint8_t> guidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // int20 is stored in 3 bytes. The plain layout puts 20 in the bits field, while the extensible
    // one puts the container's 24 there and 20 in the valid bits field. Block align and byte rate
    // follow the container: 6 channels of 3 bytes are 18 a frame, and at 48000 Hz that is 864000,
    // or 0x000D2F00.
    const std::vector<Case> cases = {
        {"plain int20", SampleFormat::int20, 1, 48000, {},
         {1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0x80, 0x32, 0x02, 0x00, 3, 0, 20, 0}},
        {"plain float32 has cbSize", SampleFormat::float32, 1, 48000, {},
         {3, 0, 1, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0x00, 4, 0, 32, 0, 0, 0}},
        {"extensible int20", SampleFormat::int20, 6, 48000, 0x3F,
         std::vector<uint8_t>{0xFE, 0xFF, 6, 0, 0x80, 0xBB, 0, 0, 0x00, 0x2F, 0x0D, 0x00, 18, 0, 24, 0, 22, 0, 20, 0,
                              0x3F, 0, 0, 0, 1, 0, 0, 0} +
             guidTail},
        {"extensible float32", SampleFormat::float32, 2, 44100, 0x80000003,
         std::vector<uint8_t>{0xFE, 0xFF, 2, 0, 0x44, 0xAC, 0, 0, 0x20, 0x62, 0x05, 0x00, 8, 0, 32, 0, 22, 0, 32, 0,
                              0x03, 0, 0, 0x80, 3, 0, 0, 0} +
             guidTail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavBuilder b;
        b.format(c.format, c.channels, c.rate);
        if (c.mask) b.extensible(*c.mask);
        const auto bytes = b.build();
        const auto fmt = findChunk(bytes, "fmt ", false);
        ASSERT_TRUE(fmt);
        EXPECT_EQ(slice(bytes, fmt->offset, fmt->size), c.fmt);
    }
}

// The text fields have fixed widths and are filled up with zeros, so each offset holds whatever
// the text's length: description at 0, originator at 256, its reference at 288, date at 320. The
// coding history starts at 602 and runs to the end with no terminator, hence 602 + 7.
TEST(WavBuilder, BextLaysOutFixedFieldsThenCodingHistory) {
    const std::vector<uint8_t> umid = {0x06, 0x0A, 0x2B};
    const auto body = bextChunk("desc", "orig", "ref", "2024-01-02", "03:04:05", 0x0000000100000002ull, 2, umid,
                                "A=PCM\r\n");
    ASSERT_EQ(body.size(), 602u + 7u);
    EXPECT_EQ(slice(body, 0, 5), (std::vector<uint8_t>{'d', 'e', 's', 'c', 0}));
    EXPECT_EQ(slice(body, 256, 4), bytesOf("orig"));
    EXPECT_EQ(slice(body, 288, 3), bytesOf("ref"));
    // The date fills its 10 bytes exactly, so the time follows at 330 with no zero between them.
    EXPECT_EQ(slice(body, 320, 18), bytesOf("2024-01-0203:04:05"));
    EXPECT_EQ(readU32le(body, 338), 2u);  // time reference low
    EXPECT_EQ(readU32le(body, 342), 1u);  // time reference high
    EXPECT_EQ(readU16le(body, 346), 2u);
    EXPECT_EQ(slice(body, 348, 4), (std::vector<uint8_t>{0x06, 0x0A, 0x2B, 0}));
    EXPECT_EQ(slice(body, 602, 7), bytesOf("A=PCM\r\n"));
    // One character more than the 256-byte description field holds is refused, not cut short.
    EXPECT_THROW(bextChunk(std::string(257, 'x'), "", "", "", "", 0), std::invalid_argument);
}

// One mono sample per row: stored bytes in WAV and AIFF(-C) and what a float decoder returns.
struct QuantCase {
    SampleFormat format;
    double value;
    std::vector<uint8_t> wav;
    std::vector<uint8_t> aiff;
    float decoded;
};

TEST(Quantisation, ExtremesAndZeroInEveryFormat) {
    // Integer formats have no code for +1.0, so it becomes the highest one: 127 for int8, which
    // decodes to 127/128. int20 sits in the top of its 3 bytes, so 0x7FFFF is stored as 0x7FFFF0.
    // Only int8 differs between the files by more than byte order: WAV adds 128, AIFF keeps it
    // signed.
    const std::vector<QuantCase> cases = {
        {SampleFormat::int8, -1.0, {0x00}, {0x80}, -1.0f},
        {SampleFormat::int8, 0.0, {0x80}, {0x00}, 0.0f},
        {SampleFormat::int8, 1.0, {0xFF}, {0x7F}, 127.0f / 128},
        {SampleFormat::int16, -1.0, {0x00, 0x80}, {0x80, 0x00}, -1.0f},
        {SampleFormat::int16, 0.0, {0, 0}, {0, 0}, 0.0f},
        {SampleFormat::int16, 1.0, {0xFF, 0x7F}, {0x7F, 0xFF}, 32767.0f / 32768},
        {SampleFormat::int20, -1.0, {0x00, 0x00, 0x80}, {0x80, 0x00, 0x00}, -1.0f},
        {SampleFormat::int20, 0.0, {0, 0, 0}, {0, 0, 0}, 0.0f},
        {SampleFormat::int20, 1.0, {0xF0, 0xFF, 0x7F}, {0x7F, 0xFF, 0xF0}, 524287.0f / 524288},
        {SampleFormat::int24, -1.0, {0x00, 0x00, 0x80}, {0x80, 0x00, 0x00}, -1.0f},
        {SampleFormat::int24, 0.0, {0, 0, 0}, {0, 0, 0}, 0.0f},
        {SampleFormat::int24, 1.0, {0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF}, 8388607.0f / 8388608},
        {SampleFormat::int32, -1.0, {0x00, 0x00, 0x00, 0x80}, {0x80, 0x00, 0x00, 0x00}, -1.0f},
        {SampleFormat::int32, 0.0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0.0f},
        // 2^31-1 has no float32 neighbour below 1.0 close enough: it decodes as exactly 1.0f.
        {SampleFormat::int32, 1.0, {0xFF, 0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF, 0xFF}, 1.0f},
        {SampleFormat::float32, -1.0, {0x00, 0x00, 0x80, 0xBF}, {0xBF, 0x80, 0x00, 0x00}, -1.0f},
        {SampleFormat::float32, 0.0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0.0f},
        {SampleFormat::float32, 1.0, {0x00, 0x00, 0x80, 0x3F}, {0x3F, 0x80, 0x00, 0x00}, 1.0f},
        {SampleFormat::float64, -1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}, -1.0f},
        {SampleFormat::float64, 0.0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 0.0f},
        {SampleFormat::float64, 1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, 1.0f},
    };
    for (const QuantCase& c : cases) {
        SCOPED_TRACE(std::string(sampleFormatName(c.format)) + " at " + std::to_string(c.value));
        const auto wav = WavBuilder().format(c.format, 1, 48000).samples({{c.value}}).build();
        const auto data = findChunk(wav, "data", false);
        ASSERT_TRUE(data);
        EXPECT_EQ(slice(wav, data->offset, data->size), c.wav);

        AiffBuilder aiff;
        aiff.format(c.format, 1, 48000).samples({{c.value}});
        // The float formats need a matching AIFF-C compression type, because a plain AIFF build
        // rejects them.
        if (c.format == SampleFormat::float32) aiff.aifc(AiffCompression::fl32);
        if (c.format == SampleFormat::float64) aiff.aifc(AiffCompression::fl64);
        const auto aiffBytes = aiff.build();
        const auto ssnd = findChunk(aiffBytes, "SSND", true);
        ASSERT_TRUE(ssnd);
        // The SSND body opens with two 32-bit numbers, offset and block size; the samples follow
        // those 8 bytes.
        EXPECT_EQ(slice(aiffBytes, ssnd->offset + 8, ssnd->size - 8), c.aiff);

        EXPECT_EQ(expectedDecodedFloat(c.value, c.format), c.decoded);
    }
}

TEST(Quantisation, RejectsValuesIntegerFormatsCannotHold) {
    // 1.0 itself is accepted, so the first value lies just past the limit. NaN is listed because
    // it compares false with everything, so a check for values below -1 or above 1 would let it
    // through.
    for (double bad : {1.0000001, -1.5, std::nan("")}) {
        EXPECT_THROW(quantizedCode(bad, SampleFormat::int16), std::invalid_argument);
        EXPECT_THROW(WavBuilder().format(SampleFormat::int24, 1, 48000).samples({{bad}}).build(),
                     std::invalid_argument);
    }
    // Float formats keep over-range values so clipping can be tested.
    EXPECT_EQ(quantize(1.5, SampleFormat::float32), 1.5);
}

TEST(AiffBuilder, Extended80SampleRates) {
    // An 80-bit float has a 16-bit sign and exponent, biased by 16383, then a 64-bit mantissa with
    // its leading 1 written out. 8000 is 0x1F40, with its top bit at 12: the exponent is 0x3FFF +
    // 12 = 0x400B, and the mantissa, shifted left until that bit leads, starts 0xFA00. 0.5 covers
    // a negative exponent.
    const std::vector<std::pair<double, std::array<uint8_t, 10>>> cases = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
        {0.5, {0x3F, 0xFE, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [rate, bytes] : cases) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(extended80(rate), bytes);
    }
}

TEST(AiffBuilder, SmallAiffMatchesHandComputedBytes) {
    const auto bytes = AiffBuilder().format(SampleFormat::int16, 1, 44100).samples({{1.0, -1.0}}).build();
    // The FORM size is 4 + (8 + 18) + (8 + 12) = 50. COMM holds channels, frame count, bits and
    // the 10-byte rate; the 12 bytes of SSND are its two zero fields and two big-endian samples.
    const std::vector<uint8_t> expected =
        bytesOf("FORM") + std::vector<uint8_t>{0, 0, 0, 50} + bytesOf("AIFFCOMM") +
        std::vector<uint8_t>{0, 0, 0, 18, 0, 1, 0, 0, 0, 2, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0} +
        bytesOf("SSND") + std::vector<uint8_t>{0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0x80, 0x00};
    EXPECT_EQ(bytes, expected);
}

TEST(AiffBuilder, AifcSowtWithOffsetAndOddChunk) {
    const auto bytes = AiffBuilder()
                           .format(SampleFormat::int16, 1, 48000)
                           .aifc(AiffCompression::sowt)
                           .compressionName("abc")
                           .chunk("NAME", bytesOf("odd"))
                           .ssndOffset(2, 0)
                           .samples({{0.5}})
                           .build();
    EXPECT_EQ(readFourcc(bytes, 8), "AIFC");
    EXPECT_EQ(slice(bytes, 12, 12), (bytesOf("FVER") + std::vector<uint8_t>{0, 0, 0, 4, 0xA2, 0x80, 0x51, 0x40}));
    const auto comm = findChunk(bytes, "COMM", true);
    ASSERT_TRUE(comm);
    // An AIFF-C COMM chunk goes on after the 18 bytes of the plain one with the compression type
    // and a name led by its length. The literal is split because a, b and c are hex digits and
    // would otherwise be read as part of the \x03 escape.
    EXPECT_EQ(slice(bytes, comm->offset + 18, comm->size - 18), bytesOf("sowt") + bytesOf("\x03" "abc"));
    const auto name = findChunk(bytes, "NAME", true);
    ASSERT_TRUE(name);
    // Reads one byte past the chunk's 3 to see the pad byte.
    EXPECT_EQ(slice(bytes, name->offset, 4), (std::vector<uint8_t>{'o', 'd', 'd', 0}));
    const auto ssnd = findChunk(bytes, "SSND", true);
    ASSERT_TRUE(ssnd);
    // The offset of 2 puts two zero bytes before the sound, and the chunk size counts them. sowt
    // stores samples little-endian, so 0.5, which is 0x4000, appears as 00 40.
    const std::vector<uint8_t> ssndBody = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x00, 0x40};  // offset 2, block 0
    EXPECT_EQ(slice(bytes, ssnd->offset, ssnd->size), ssndBody);
    EXPECT_EQ(readU32be(bytes, 4), bytes.size() - 8);
}

// The sample format and compression type must agree in kind and width: float without a compression
// type, integer samples as fl32 and 32-bit float as fl64 all throw. The whole chain is inside the
// macro, so the test does not depend on which call throws.
TEST(AiffBuilder, FormatThatCompressionCannotHoldIsRejected) {
    EXPECT_THROW(AiffBuilder().format(SampleFormat::float32, 1, 48000).build(), std::invalid_argument);
    EXPECT_THROW(AiffBuilder().format(SampleFormat::int16, 1, 48000).aifc(AiffCompression::fl32).build(),
                 std::invalid_argument);
    EXPECT_THROW(AiffBuilder().format(SampleFormat::float32, 1, 48000).aifc(AiffCompression::fl64).build(),
                 std::invalid_argument);
}

}  // namespace
