#include "audition/view/WaveformMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumeret {
namespace {

namespace WM = WaveformMath;
using Resolution = WaveformPreferences::Resolution;

TEST(SelectionLengthTextTest, FormatsMinutesSecondsAndMilliseconds) {
    struct Case {
        double lower, upper;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1.2, 4.45, "0:03.250"},       {10, 75.5, "1:05.500"},  {0, 3725.5, "62:05.500"}, {0, 0, "0:00.000"},
        {0, 59.9996, "1:00.000"},      {0, 59.9994, "0:59.999"}, {0, inf, "\u2014"},       {0, std::nan(""), "\u2014"},
        {5, 4, "\u2014"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelectionLengthLabel::lengthText(c.lower, c.upper), QString::fromUtf8(c.text)) << c.lower << "…" << c.upper;
    }
}

TEST(WaveformMathTest, ClickToleranceIsThreePointsCappedByTheLengthRule) {
    struct Case {
        double visible, width;
        std::optional<double> duration;
        double tolerance;
    };
    const Case cases[] = {
        {10, 500, 10, 0.02},     // min(0.06, 0.02)
        {2, 500, 2, 0.01},       // min(0.012, max(0.004, 0.01))
        {1, 500, 10, 0.006},     // zoomed in: three points win
        {0, 500, std::nullopt, 0},  // no content: never a click
        {10, 0.5, 10, 0.02},     // a view narrower than a point counts 3 × the visible duration
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(WM::clickTolerance(c.visible, c.width, c.duration), c.tolerance, 1e-12) << c.visible << " " << c.width;
    }
}

TEST(WaveformMathTest, MaximumZoomFollowsTheResolution) {
    struct Case {
        std::optional<int64_t> frames;
        double width;
        Resolution resolution;
        double zoom;
    };
    const Case cases[] = {
        {std::nullopt, 1000, Resolution::maximum, 64},  // flat data only
        {480'000, 1000, Resolution::high, 1024},        // min(480,000 / 125, 1,024)
        {480'000, 1000, Resolution::maximum, 480},      // 480,000 / 1,000
        {480'000, 1000, Resolution::standard, 64},
        {1'000, 1000, Resolution::high, 8},             // 1,000 / 125
        {10, 100, Resolution::maximum, 1},              // at least 1
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(WM::maximumZoom(c.frames, c.width, c.resolution), c.zoom);
    }
}

TEST(WaveformMathTest, TimeMappingAndViewportClamping) {
    EXPECT_DOUBLE_EQ(WM::secondsAt(250, 500, 10, {1, 0}), 5);
    EXPECT_DOUBLE_EQ(WM::secondsAt(250, 500, 10, {4, 2}), 3.25);
    EXPECT_DOUBLE_EQ(WM::secondsAt(900, 500, 10, {1, 0}), 10);  // capped at the duration
    EXPECT_DOUBLE_EQ(WM::secondsAt(-20, 500, 10, {1, 0}), 0);
    EXPECT_DOUBLE_EQ(WM::secondsAt(250, 500, 0, {1, 0}), 0);    // no content

    EXPECT_EQ(WM::clamped({100, 9.9}, 10, 64), (WM::Viewport{64, 9.84375}));
    EXPECT_EQ(WM::clamped({2, -3}, 10, 64), (WM::Viewport{2, 0}));
    EXPECT_EQ(WM::clamped({2, std::nan("")}, 10, 64), (WM::Viewport{2, 0}));

    EXPECT_FALSE(WM::viewportFor(1, 0, 10, 64));       // span 0 changes nothing
    EXPECT_FALSE(WM::viewportFor(1, 2, 0, 64));        // no content
    EXPECT_EQ(*WM::viewportFor(3, 50, 10, 64), (WM::Viewport{1, 0}));  // longer than the file
    EXPECT_EQ(*WM::viewportFor(3, 2, 10, 64), (WM::Viewport{5, 3}));
}

TEST(WaveformMathTest, TheWheelZoomsAroundThePointer) {
    const WM::Viewport start{2, 2};  // 5 s visible from 2 s
    // At the right edge, the end of the visible range stays put.
    const auto right = WM::wheelZoom(start, 10, 64, 500, 500, 10, false);
    ASSERT_TRUE(right);
    EXPECT_NEAR(right->zoom, 2 * std::exp(1.6), 1e-9);
    EXPECT_NEAR(right->start + 10 / right->zoom, 7, 1e-9);
    // Precise deltas are scaled by 0.035; the time under the pointer stays under it.
    const auto middle = WM::wheelZoom(start, 10, 64, 250, 500, 20, true);
    ASSERT_TRUE(middle);
    EXPECT_NEAR(middle->zoom, 2 * std::exp(0.7), 1e-9);
    EXPECT_NEAR(middle->start + 10 / middle->zoom * 0.5, 4.5, 1e-9);
    // Zooming out stops at 1, in at the maximum, and a negligible delta does nothing.
    EXPECT_DOUBLE_EQ(WM::wheelZoom(start, 10, 64, 250, 500, -100, false)->zoom, 1);
    EXPECT_DOUBLE_EQ(WM::wheelZoom(start, 10, 3, 250, 500, 100, false)->zoom, 3);
    EXPECT_FALSE(WM::wheelZoom(start, 10, 64, 250, 500, 0.002, true));
}

TEST(WaveformMathTest, PlayheadFramesAndMasks) {
    // 10 s in a 502-point view (container 500): 5 s sits at x = 250 in the container.
    const auto g = WM::playhead(5, 0, 10, 502, 500, 80);
    EXPECT_TRUE(g.visible);
    EXPECT_EQ(g.line, QRectF(249, 0, 2, 80));
    EXPECT_EQ(g.head, QRectF(246, 0, 8, 8));
    EXPECT_EQ(g.playedMask, QRectF(0, 0, 250, 80));
    EXPECT_EQ(g.remainingMask, QRectF(250, 0, 250, 80));
    // Outside the visible range: hidden, the played mask covers nothing or everything.
    const auto before = WM::playhead(1, 2, 5, 502, 500, 80);
    EXPECT_FALSE(before.visible);
    EXPECT_EQ(before.playedMask.width(), 0);
    const auto after = WM::playhead(9, 2, 5, 502, 500, 80);
    EXPECT_FALSE(after.visible);
    EXPECT_EQ(after.playedMask.width(), 500);
}

TEST(WaveformMathTest, SelectionFramesEdgesAndPill) {
    const auto whole = WM::selection(2, 4, 0, 10, 500, 80);
    EXPECT_FALSE(whole.hidden);
    EXPECT_EQ(whole.fill, QRectF(99, 0, 100, 80));
    EXPECT_EQ(*whole.leftEdge, QRectF(99, 0, 1.5, 80));
    EXPECT_EQ(*whole.rightEdge, QRectF(197.5, 0, 1.5, 80));
    // Reaching beyond the left edge: no left line, the fill starts at the edge.
    const auto clipped = WM::selection(1, 4, 2, 5, 500, 80);
    EXPECT_FALSE(clipped.leftEdge);
    EXPECT_TRUE(clipped.rightEdge);
    EXPECT_EQ(clipped.fill, QRectF(-1, 0, 200, 80));
    EXPECT_TRUE(WM::selection(0, 1, 2, 5, 500, 80).hidden);
    // The pill stays 4 points inside the view.
    EXPECT_DOUBLE_EQ(WM::pillX(500, 60, 0, 2), 4);
    EXPECT_DOUBLE_EQ(WM::pillX(500, 60, 498, 500), 436);
    EXPECT_DOUBLE_EQ(WM::pillX(500, 60, 100, 200), 120);
}

TEST(WaveformMathTest, SegmentRequestsReachOneSpanEachSideWithinTheByteCap) {
    const auto need = WM::segmentNeed(48000, 1, 0.01, 480'000);
    EXPECT_EQ(need, (WM::FrameRange{47999, 48482}));
    EXPECT_EQ(WM::segmentRequest(need, 2, 480'000), (WM::FrameRange{47516, 47516 + 3 * 483}));
    // Near the start and the end the request is cut at the file.
    EXPECT_EQ(WM::segmentRequest({0, 100}, 1, 150), (WM::FrameRange{0, 150}));
    // 64 channels of floats: 16,000,000 / 256 = 62,500 frames at most.
    EXPECT_EQ(WM::segmentRequest({100'000, 200'000}, 64, 10'000'000), (WM::FrameRange{0, 62'500}));
    EXPECT_EQ(WM::segmentNeed(48000, 9.9, 1, 480'000).upper, 480'000);
}

TEST(WaveformMathTest, LogarithmicMappingAndLanes) {
    EXPECT_FLOAT_EQ(WM::logMapped(1), 1);
    EXPECT_FLOAT_EQ(WM::logMapped(0), 0);
    EXPECT_FLOAT_EQ(WM::logMapped(0.001f), 0);   // −60 dBFS
    EXPECT_FLOAT_EQ(WM::logMapped(0.0001f), 0);  // below
    EXPECT_NEAR(WM::logMapped(0.5f), 0.8997, 1e-4);
    EXPECT_NEAR(WM::logMapped(-0.5f), -0.8997, 1e-4);

    EXPECT_EQ(WM::lanes(1, {3}), (std::vector<int64_t>{0}));
    EXPECT_EQ(WM::lanes(6, {1, 4}), (std::vector<int64_t>{1, 4}));
    EXPECT_EQ(WM::lanes(2, {}), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(WM::lanes(0, {0}), (std::vector<int64_t>{}));

    EXPECT_EQ(WM::columnCount(0.5, 400), 200);
    EXPECT_EQ(WM::columnCount(2, 400), 800);
    EXPECT_EQ(WM::columnCount(0.5, 1), 1);
}

TEST(WaveformMathTest, VerticalGainNormalisesUpToTheUsersZoom) {
    struct Case {
        float peak;
        bool logarithmic;
        double zoom;
        float gain;
    };
    const Case cases[] = {
        {0.04f, false, 1, 1},    // quiet material keeps its size at zoom 1
        {0.04f, false, 4, 4},    // ×20 allowed, the zoom caps it
        {0.04f, false, 40, 20},
        {0.5f, false, 4, 2},     // normalised to the peak
        {2.0f, false, 1, 0.5f},  // above full scale is reduced
        {0.0f, false, 1, 1},
    };
    for (const Case& c : cases) {
        const std::vector<WaveColumn> columns{{-c.peak / 2, c.peak, 0.1f}, {0, 0, 0}};
        EXPECT_FLOAT_EQ(WM::verticalGain(columns, c.logarithmic, c.zoom), c.gain) << c.peak << " " << c.zoom;
    }
}

TEST(WaveformMathTest, ColumnSpansAndExactColumns) {
    // A lane 100 pixels high at the top: centre 50, amplitude 46.
    EXPECT_EQ(*WM::peakSpan({-0.5f, 0.5f, 0}, 1, false, 50, 46, 0, 100), (WM::Span{27, 73}));
    EXPECT_EQ(*WM::peakSpan({-1.5f, 1.5f, 0}, 1, false, 50, 46, 0, 100), (WM::Span{1, 99}));  // clamped
    const auto thin = WM::peakSpan({0.001f, 0.001f, 0}, 1, false, 50, 46, 0, 100);
    ASSERT_TRUE(thin);
    EXPECT_DOUBLE_EQ(thin->bottom - thin->top, 1);  // at least one pixel
    EXPECT_FALSE(WM::peakSpan({0, 0, 0}, 1, false, 50, 46, 0, 100));
    EXPECT_FALSE(WM::peakSpan({-0.0005f, 0.0005f, 0}, 1, true, 50, 46, 0, 100));  // −66 dBFS is a gap
    // Log scale, gain 1: a peak of 0.5 reaches about 0.9 of the amplitude.
    EXPECT_NEAR(50 - WM::peakSpan({-0.5f, 0.5f, 0}, 1, true, 50, 46, 0, 100)->top, 0.8997 * 46, 0.01);
    // RMS: symmetric, never past the peak band.
    EXPECT_EQ(*WM::rmsSpan({-0.5f, 0.5f, 0.25f}, 1, false, 50, 46, 0, 100), (WM::Span{38.5, 61.5}));
    const auto lopsided = WM::rmsSpan({-0.1f, 0.5f, 0.25f}, 1, false, 50, 46, 0, 100);
    ASSERT_TRUE(lopsided);
    EXPECT_DOUBLE_EQ(lopsided->top, 38.5);
    EXPECT_NEAR(lopsided->bottom, 54.6, 1e-5);  // the peak band's bottom
    EXPECT_FALSE(WM::rmsSpan({-0.5f, 0.5f, 0}, 1, false, 50, 46, 0, 100));

    EXPECT_EQ(WM::exactColumns(100, 100, 0, 1, 50), 50);
    EXPECT_EQ(WM::exactColumns(50, 100, 0, 1, 100), 50);
    EXPECT_EQ(WM::exactColumns(50, 100, 60, 1, 100), 0);
    EXPECT_EQ(WM::exactColumns(50, 100, 0, 0.1, 100), 100);
}

}  // namespace
}  // namespace lumeret
