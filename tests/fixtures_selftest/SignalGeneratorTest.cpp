/*
 * Checks the fixture generators and sample conversions against values worked out by hand, exact
 * where doubles allow it and within 1e-12 where they do not.
 */
#include "fixtures/SignalGenerator.h"

#include <gtest/gtest.h>

using namespace lumeret::fixtures;

namespace {

TEST(SignalGenerator, ShapesHitTheirDefiningValues) {
    EXPECT_EQ(silence(3), (std::vector<double>{0, 0, 0}));
    // Five points span four steps, so the step is 2 / 4 = 0.5; with one point there is no step and
    // the start value is returned.
    EXPECT_EQ(ramp(5, -1.0, 1.0), (std::vector<double>{-1.0, -0.5, 0.0, 0.5, 1.0}));
    EXPECT_EQ(ramp(1, 0.25, 1.0), (std::vector<double>{0.25}));
    const auto s = sine(9, 8000, 1000, 0.5);  // 8 samples per period
    ASSERT_EQ(s.size(), 9u);
    EXPECT_DOUBLE_EQ(s[0], 0.0);
    EXPECT_DOUBLE_EQ(s[2], 0.5);
    // Sine at a multiple of pi is not exactly zero in doubles, hence the tolerance here and at
    // s[8].
    EXPECT_NEAR(s[4], 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(s[6], -0.5);
    EXPECT_NEAR(s[8], 0.0, 1e-12);
}

TEST(SignalGenerator, MultichannelCallsGeneratorPerChannelAndChecksLength) {
    const auto m = multichannel(3, 2, [](std::size_t c, std::size_t n) {
        return std::vector<double>(n, static_cast<double>(c) / 4);
    });
    EXPECT_EQ(m, (std::vector<std::vector<double>>{{0, 0}, {0.25, 0.25}, {0.5, 0.5}}));
    EXPECT_THROW(multichannel(2, 4, [](std::size_t, std::size_t) { return std::vector<double>(3); }),
                 std::invalid_argument);
}

TEST(SignalGenerator, QuantisationRoundsHalvesAwayFromZero) {
    // 0.5 LSB and -0.5 LSB of int16, and a value between codes.
    EXPECT_EQ(quantizedCode(0.5 / 32768, SampleFormat::int16), 1);
    EXPECT_EQ(quantizedCode(-0.5 / 32768, SampleFormat::int16), -1);
    EXPECT_EQ(quantizedCode(0.4 / 128, SampleFormat::int8), 0);
    // Full scale for int20 is 2^19 = 524288, half of which is 262144.
    EXPECT_EQ(quantizedCode(0.5, SampleFormat::int20), 262144);
    EXPECT_EQ(quantize(0.1, SampleFormat::float32), static_cast<double>(0.1f));
    EXPECT_EQ(interleave({{1, 2}, {3, 4}}), (std::vector<float>{1, 3, 2, 4}));
}

}  // namespace
