/*
 * Checks how peaks are quantized to 16-bit integers, gathered into coarser levels and read back as
 * drawable columns. The pyramid tests build a base level by hand, hand it to PeakPyramid with
 * channels, sample rate, total frames and valid frames, then query levels(), columns() or
 * flattened(). Values are scaled by 32767 when stored and divided by 32768 when read, so expected
 * results sit slightly off full scale. The last two tests ask for the same kind of columns from
 * raw samples and from a float preview, which have no pyramid behind them.
 */
#include "audition/waveform/PeakData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumeret {
namespace {

// A base level whose every bin holds the same values, on `channels` channels.
PeakLevel uniformLevel(int64_t samplesPerBin, int64_t count, int channels, int16_t minimum, int16_t maximum, int16_t rms) {
    PeakLevel level;
    level.samplesPerBin = samplesPerBin;
    level.count = count;
    // The outer index is the channel, the inner one the bin. Tests overwrite single bins
    // afterwards to see which level a query reads.
    level.minima.assign(channels, std::vector<int16_t>(count, minimum));
    level.maxima.assign(channels, std::vector<int16_t>(count, maximum));
    level.rms.assign(channels, std::vector<int16_t>(count, rms));
    return level;
}

TEST(PeakQuantizationTest, ScalesBy32767RoundsHalfAwayAndClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        int16_t peak;
        int16_t rms;
    };
    // Peak and RMS share the scale but not the lower bound: -2.0 scales to -65534 and clamps to
    // -32768 as a peak, while a negative RMS becomes 0. Infinities become 0 like NaN instead of
    // clamping, so a broken sample does not draw as a full-height peak.
    for (const Case& c : std::vector<Case>{{1.0f, 32767, 32767},
                                           {-1.0f, -32767, 0},
                                           {1.5f, 32767, 32767},
                                           {-2.0f, -32768, 0},
                                           {0.5f, 16384, 16384},  // 16383.5 rounds away from zero
                                           {-0.5f, -16384, 0},
                                           {nan, 0, 0},
                                           {inf, 0, 0},
                                           {-inf, 0, 0},
                                           {0.0f, 0, 0}}) {
        EXPECT_EQ(PeakQuantization::peak(c.value), c.peak) << c.value;
        EXPECT_EQ(PeakQuantization::rms(c.value), c.rms) << c.value;
    }
}

TEST(PeakPyramidTest, LevelsStopAtSixteenBins) {
    // Sixteen bins already count as small enough, so no parent level is added.
    EXPECT_EQ(PeakPyramid(uniformLevel(256, 16, 1, 0, 0, 0), 1, 48000, 4096, 4096).levels().size(), 1u);
    const PeakPyramid seventeen(uniformLevel(256, 17, 1, 0, 0, 0), 1, 48000, 17 * 256, 17 * 256);
    ASSERT_EQ(seventeen.levels().size(), 2u);
    // Four children share a parent and a remainder still gets its own: 17 / 4 rounds up to 5 bins,
    // each 4 × 256 = 1,024 frames wide.
    EXPECT_EQ(seventeen.levels()[1].count, 5);
    EXPECT_EQ(seventeen.levels()[1].samplesPerBin, 1024);
    // 11,250 bins: 2,813, 704, 176, 44, 11.
    const PeakPyramid tall(uniformLevel(256, 11250, 2, 0, 0, 0), 2, 48000, 2'880'000, 2'880'000);
    std::vector<int64_t> counts;
    for (const PeakLevel& level : tall.levels()) {
        counts.push_back(level.count);
        EXPECT_EQ(level.minima.size(), 2u);
    }
    EXPECT_EQ(counts, (std::vector<int64_t>{11250, 2813, 704, 176, 44, 11}));
}

TEST(PeakPyramidTest, ParentRmsWeighsAShortFinalChildByItsFrames) {
    // 19 bins of 256 frames; the last holds 10 frames. Parent 4 covers children 16, 17 and 18.
    PeakLevel base = uniformLevel(256, 19, 1, -100, 100, 100);
    // The loud values sit in the 10-frame bin. An unweighted mean of the three children would give
    // sqrt((100² × 2 + 1000²) / 3) = 583 instead of 170. Extremes are not weighted, since one
    // frame is enough to set them.
    base.minima[0][18] = -5000;
    base.maxima[0][18] = 6000;
    base.rms[0][18] = 1000;
    const int64_t total = 18 * 256 + 10;
    const PeakPyramid pyramid(base, 1, 48000, total, total);
    const PeakLevel& parent = pyramid.levels()[1];
    ASSERT_EQ(parent.count, 5);
    // sqrt((100² × 256 × 2 + 1000² × 10) / 522) = 170.19
    EXPECT_EQ(parent.rms[0][4], 170);
    EXPECT_EQ(parent.minima[0][4], -5000);
    EXPECT_EQ(parent.maxima[0][4], 6000);
    EXPECT_EQ(parent.rms[0][0], 100);
}

TEST(PeakPyramidTest, StoredMaximumReadsBackBelowOne) {
    const PeakPyramid pyramid(uniformLevel(256, 4, 1, -32768, 32767, 32767), 1, 48000, 1024, 1024);
    const auto columns = pyramid.columns(0, 0, 256, 1);
    ASSERT_EQ(columns.size(), 1u);
    // Reading divides by 32768, so -32768 becomes exactly -1 while 32767 becomes about 0.99997 and
    // never reaches 1.
    EXPECT_FLOAT_EQ(columns[0].maximum, 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(columns[0].minimum, -1.0f);
    EXPECT_FLOAT_EQ(columns[0].rms, 32767.0f / 32768.0f);
}

TEST(PeakPyramidTest, ColumnsTakeTheCoarsestLevelNoWiderThanAColumn) {
    // Levels of 256, 1024, 4096 and 16384 frames per bin.
    PeakLevel base = uniformLevel(256, 1024, 1, -10, 10, 5);
    base.maxima[0][0] = 3000;   // only a level-1 bin starting at frame 0 reaches it from frame 300
    base.maxima[0][20] = 9000;  // only a level-2 bin reaches it from a column ending at frame 4224
    const PeakPyramid pyramid(base, 1, 48000, 1024 * 256, 1024 * 256);
    // 1,024 bins shrink to 256, 64 and 16, where the pyramid stops. The queries below start inside
    // a bin, and a bin that is touched in part counts whole: frames 300 to 1,323.9 take in base
    // bins 1 to 5.
    ASSERT_EQ(pyramid.levels().size(), 4u);

    // Below level 1's width: level 0, bins 1 to 5.
    EXPECT_FLOAT_EQ(pyramid.columns(0, 300, 1023.9, 1)[0].maximum, 10.0f / 32768.0f);
    // At level 1's width: level 1, whose bin 0 holds base bin 0.
    EXPECT_FLOAT_EQ(pyramid.columns(0, 300, 1024, 1)[0].maximum, 3000.0f / 32768.0f);
    // Exactly level 2's width: level 2, bins 0 and 1 (base bins 0 to 31).
    EXPECT_FLOAT_EQ(pyramid.columns(0, 128, 4096, 1)[0].maximum, 9000.0f / 32768.0f);
    // One frame narrower falls back to level 1. The column ends at frame 4,223, inside level-1 bin
    // 4, which covers base bins 16 to 19, so the 9000 in bin 20 stays out.
    EXPECT_FLOAT_EQ(pyramid.columns(0, 128, 4095, 1)[0].maximum, 3000.0f / 32768.0f);
}

TEST(PeakPyramidTest, ColumnRmsIsThePowerMeanOfItsBins) {
    PeakLevel base = uniformLevel(256, 2, 1, 0, 0, 300);
    // A plain mean of 300 and 400 would be 350; squaring first gives the true RMS of the joined
    // frames.
    base.rms[0][1] = 400;
    const PeakPyramid pyramid(base, 1, 48000, 512, 512);
    // sqrt((300² + 400²) / 2) = 353.55
    EXPECT_NEAR(pyramid.columns(0, 0, 512, 1)[0].rms, 353.5534f / 32768.0f, 1e-7);
}

TEST(PeakPyramidTest, ProvisionalPyramidDrawsOnlyItsValidRange) {
    // 5,625 bins × 256 frames = 1,440,000, exactly the valid range, while the total stays at the
    // whole file's 2,880,000.
    const PeakLevel half = uniformLevel(256, 5625, 2, -1000, 2000, 700);
    const PeakPyramid provisional(half, 2, 48000, 2'880'000, 1'440'000);
    const PeakPyramid complete(uniformLevel(256, 11250, 2, -1000, 2000, 700), 2, 48000, 2'880'000, 2'880'000);

    // The widths land on different levels: 100 frames is finer than a base bin, 10,000 picks bins
    // of 4,096 and 70,000 picks bins of 65,536.
    for (const double framesPerColumn : {100.0, 10'000.0, 70'000.0}) {
        for (const WaveColumn& column : provisional.columns(1, 2'160'000, framesPerColumn, 10)) {
            EXPECT_EQ(column, WaveColumn{}) << framesPerColumn;
        }
        // Stops one column short of the valid range's end. At 70,000 frames per column 20 fit
        // whole and 19 are compared, ending at frame 1,330,000.
        const auto count = static_cast<int64_t>(1'440'000 / framesPerColumn) - 1;
        EXPECT_EQ(provisional.columns(0, 0, framesPerColumn, count), complete.columns(0, 0, framesPerColumn, count))
            << framesPerColumn;
    }
    // Flattening gives zero columns beyond the valid range.
    const WaveformData flat = provisional.flattened(4);
    // Each of the four bins covers 720,000 frames, so bin 1 ends exactly at the valid limit and
    // bins 2 and 3 have no data.
    EXPECT_NE(flat.maxima[0][1], 0.0f);
    EXPECT_EQ(flat.maxima[0][2], 0.0f);
    EXPECT_EQ(flat.maxima[0][3], 0.0f);
}

TEST(PeakPyramidTest, ColumnsRejectBadRequestsWithoutCrashing) {
    const PeakPyramid pyramid(uniformLevel(256, 8, 2, -1, 1, 1), 2, 48000, 2048, 2048);
    EXPECT_TRUE(pyramid.columns(2, 0, 256, 4).empty());
    EXPECT_TRUE(pyramid.columns(-1, 0, 256, 4).empty());
    EXPECT_TRUE(pyramid.columns(0, 0, 256, 0).empty());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Non-finite and huge positions still give the requested number of columns. Converting such a
    // double to an integer is undefined in C++, so it must be bounded before a bin index is
    // computed from it.
    EXPECT_EQ(pyramid.columns(0, nan, 256, 3).size(), 3u);
    EXPECT_EQ(pyramid.columns(0, 0, inf, 3).size(), 3u);
    EXPECT_EQ(pyramid.columns(0, -1e300, 1e300, 3).size(), 3u);
}

TEST(PeakPyramidTest, FlatteningClampsTheBinCount) {
    const PeakPyramid pyramid(uniformLevel(256, 1, 1, -5, 5, 5), 1, 48000, 100, 100);
    // The count is held between 1 and the number of frames: 0 becomes 1, and 1,000 becomes 100 for
    // a file of 100 frames.
    EXPECT_EQ(pyramid.flattened(0).bins, 1);
    const WaveformData perFrame = pyramid.flattened(1000);
    EXPECT_EQ(perFrame.bins, 100);
    EXPECT_EQ(perFrame.minima[0].size(), 100u);
    EXPECT_FALSE(perFrame.isApproximate);
    EXPECT_DOUBLE_EQ(perFrame.duration, 100.0 / 48000.0);
    // A sample rate of zero gives a duration of 0 instead of a division by zero.
    EXPECT_EQ(PeakPyramid(uniformLevel(256, 1, 1, 0, 0, 0), 1, 0, 100, 100).flattened(10).duration, 0.0);
}

TEST(WaveformSegmentTest, ColumnsShareTheirBoundarySample) {
    // Holds frames 10 to 14 of one channel. A column includes the sample at its end as well as its
    // start, so neighbouring columns join without a gap.
    WaveformSegment segment{10, {{0.1f, -0.2f, 0.3f, 0.0f, -0.4f}}};
    // 0.25 frames per column: each column spans two neighbouring samples.
    const auto narrow = segment.columns(0, 10, 0.25, 8);
    ASSERT_EQ(narrow.size(), 8u);
    EXPECT_FLOAT_EQ(narrow[0].minimum, -0.2f);
    EXPECT_FLOAT_EQ(narrow[0].maximum, 0.1f);
    EXPECT_FLOAT_EQ(narrow[0].rms, std::sqrt((0.01f + 0.04f) / 2));
    // Column 4 starts at frame 10 + 4 × 0.25 = 11 and therefore joins the samples -0.2 and 0.3.
    EXPECT_FLOAT_EQ(narrow[4].minimum, -0.2f);
    EXPECT_FLOAT_EQ(narrow[4].maximum, 0.3f);
    // Four frames wide covers five samples.
    const auto wide = segment.columns(0, 10, 4, 1);
    EXPECT_FLOAT_EQ(wide[0].minimum, -0.4f);
    EXPECT_FLOAT_EQ(wide[0].maximum, 0.3f);
    // Before the segment, and on a missing channel.
    EXPECT_EQ(segment.columns(0, 0, 2, 2), (std::vector<WaveColumn>{{}, {}}));
    EXPECT_TRUE(segment.columns(1, 10, 1, 2).empty());
    const WaveformSegment empty{0, {{}}};
    EXPECT_EQ(empty.columns(0, 0, 1, 1), std::vector<WaveColumn>(1));
}

TEST(WaveformDataTest, ColumnsOfAPreviewWithoutRmsReadRmsZero) {
    WaveformData data;
    // Two seconds over four bins is 0.5 s per bin. Positions and widths are in seconds here, not
    // frames.
    data.duration = 2;
    data.channels = 1;
    data.bins = 4;
    data.minima = {{-0.1f, -0.2f, -0.3f, -0.4f}};
    data.maxima = {{0.1f, 0.2f, 0.3f, 0.4f}};
    data.isApproximate = true;
    const auto columns = data.columns(0, 0.5, 1.0, 2);  // bins 1-2, then 3 (and beyond)
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0], (WaveColumn{-0.3f, 0.3f, 0.0f}));
    EXPECT_EQ(columns[1], (WaveColumn{-0.4f, 0.4f, 0.0f}));

    data.rms = {{0.3f, 0.4f, 0.0f, 0.0f}};
    EXPECT_FLOAT_EQ(data.columns(0, 0, 1.0, 1)[0].rms, std::sqrt((0.09f + 0.16f) / 2));
    // Without a duration there is no bin width to divide by, so the answer is empty.
    data.duration = 0;
    EXPECT_TRUE(data.columns(0, 0, 1, 1).empty());
}

}  // namespace
}  // namespace lumeret
