// An independent decoder (libsndfile) must read what the builders write as exactly the values the
// quantisation helpers predict.
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <optional>

using namespace lumeret::fixtures;

namespace {

// One file to write and decode. An empty optional leaves that builder call out, so the builder's
// own choice applies. container and mask are read for WAV cases alone, compression for AIFF cases
// alone.
struct RoundTrip {
    std::string name;
    bool aiff;
    SampleFormat format;
    std::optional<Container> container;
    std::optional<uint32_t> mask;
    std::optional<AiffCompression> compression;
};

TEST(DecodeRoundTrip, LibsndfileReadsTheQuantisedValues) {
    const std::vector<RoundTrip> cases = {
        {"wav int8", false, SampleFormat::int8, {}, {}, {}},
        {"wav int16", false, SampleFormat::int16, {}, {}, {}},
        {"wav int20", false, SampleFormat::int20, {}, {}, {}},
        {"wav int24", false, SampleFormat::int24, {}, {}, {}},
        {"wav int32", false, SampleFormat::int32, {}, {}, {}},
        {"wav float32", false, SampleFormat::float32, {}, {}, {}},
        {"wav float64", false, SampleFormat::float64, {}, {}, {}},
        {"wav extensible int20", false, SampleFormat::int20, {}, 0x3, {}},
        {"wav extensible float32", false, SampleFormat::float32, {}, 0x3, {}},
        {"rf64 int24", false, SampleFormat::int24, Container::rf64, {}, {}},
        {"aiff int8", true, SampleFormat::int8, {}, {}, {}},
        {"aiff int16", true, SampleFormat::int16, {}, {}, {}},
        {"aiff int24", true, SampleFormat::int24, {}, {}, {}},
        {"aiff int32", true, SampleFormat::int32, {}, {}, {}},
        {"aifc none int16", true, SampleFormat::int16, {}, {}, AiffCompression::none},
        {"aifc sowt int24", true, SampleFormat::int24, {}, {}, AiffCompression::sowt},
        {"aifc fl32", true, SampleFormat::float32, {}, {}, AiffCompression::fl32},
        {"aifc fl64", true, SampleFormat::float64, {}, {}, AiffCompression::fl64},
    };
    // The two channels carry different signals, so swapped channels would show. The ramp covers
    // the whole range from -1 to 1, which takes the integer formats to both of their limits.
    const auto signal = multichannel(2, 97, [](std::size_t c, std::size_t frames) {
        return c == 0 ? ramp(frames, -1.0, 1.0) : sine(frames, 44100, 1234.5, 0.9);
    });
    TempDir dir("lumeret-fixtures-roundtrip");
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (c.name + (c.aiff ? ".aif" : ".wav"));
        if (c.aiff) {
            AiffBuilder b;
            // The annotation is three bytes long, and AIFF pads an odd chunk to an even length. A
            // missing pad byte could make the decoder lose its place.
            b.format(c.format, 2, 44100).samples(signal).chunk("ANNO", bytesOf("odd"));
            if (c.compression) b.aifc(*c.compression);
            b.write(path);
        } else {
            WavBuilder b;
            b.format(c.format, 2, 44100).chunk("LIST", listInfoChunk({{"ICMT", "x"}})).samples(signal);
            if (c.container) b.container(*c.container);
            if (c.mask) b.extensible(*c.mask);
            b.write(path);
        }
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.frames, 97);
        // Room for one frame more than was written: asking for 98 frames and getting 97 shows that
        // nothing decodable follows the signal.
        std::vector<float> decoded(2 * 97 + 2);
        const sf_count_t got = sf_readf_float(file, decoded.data(), 98);
        // Closed ahead of the assertion, which leaves the test at once when it fails.
        sf_close(file);
        ASSERT_EQ(got, 97);
        decoded.resize(2 * 97);
        // Compared without a tolerance, so rounding or scaling that is off by a single step in an
        // integer format fails the case.
        EXPECT_EQ(decoded, interleave(expectedDecodedFloat(signal, c.format)));
    }
}

}  // namespace
