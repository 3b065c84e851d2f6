/*
 * Converts between time, frames, samples and pixels for drawing and navigating a waveform. Wheel
 * and range zooming build a candidate viewport and pass it through one clamping step, which keeps
 * the start within the content. The overlay functions take that start and the visible duration and
 * give rectangles, while the sample functions derive frame ranges, lanes, gains and band extents
 * for the raster. Results depend on the arguments alone, and many comparisons are negated so that
 * NaN falls into the rejecting branch.
 */
#include "audition/view/WaveformMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumeret {

namespace WaveformMath {

double roundHalfAway(double x) { return std::round(x); }

double visibleDuration(double duration, double zoom) {
    if (!(duration > 0)) {
        return 0;
    }
    return duration / std::max(zoom, 1.0);
}

double secondsAt(double x, double width, double duration, const Viewport& viewport) {
    if (!(duration > 0)) {
        return 0;
    }
    const double t = viewport.start + visibleDuration(duration, viewport.zoom) * x / std::max(width, 1.0);
    if (std::isnan(t) || t < 0) {
        return 0;
    }
    return std::min(t, duration);
}

double maximumZoom(std::optional<int64_t> totalFrames, double width, WaveformPreferences::Resolution resolution) {
    if (!totalFrames) {
        return 64;
    }
    const double d = resolution == WaveformPreferences::Resolution::maximum ? 1 : 8;
    const double cap = WaveformPreferences::zoomLimit(resolution).value_or(std::numeric_limits<double>::infinity());
    // The divisor never goes below 32 frames. For 48,000 frames and width 1000, d = 8 gives 48,000
    // / 125 = 384 and d = 1 gives 48, before the cap.
    const double value = std::min(static_cast<double>(*totalFrames) / std::max(width / d, 32.0), cap);
    return std::isnan(value) ? 1 : std::max(value, 1.0);
}

Viewport clamped(Viewport viewport, double duration, double maximumZoom) {
    viewport.zoom = std::min(viewport.zoom, maximumZoom);
    if (std::isnan(viewport.zoom)) {
        viewport.zoom = 1;
    }
    const double d = duration > 0 ? duration : 0;
    // The latest start leaves a full visible range: 10 s at zoom 4 shows 2.5 s, so start stops at
    // 7.5. The outer max makes 0 win over negative starts.
    const double start = std::max(std::min(viewport.start, std::max(d - visibleDuration(d, viewport.zoom), 0.0)), 0.0);
    viewport.start = std::isnan(start) ? 0 : start;
    return viewport;
}

double clickTolerance(double visibleDuration, double width, std::optional<double> duration) {
    const double a = width >= 1 ? 3 * visibleDuration / width : 3 * visibleDuration;
    const double b = duration ? std::max(*duration / 500, 0.01) : 0.01;
    return std::min(a, b);
}

std::optional<Viewport> wheelZoom(const Viewport& viewport, double duration, double maximumZoom, double x,
                                  double width, double deltaY, bool precise) {
    double fraction = width >= 1 ? x / width : x;
    fraction = std::isnan(fraction) ? 1 : std::clamp(fraction, 0.0, 1.0);
    // The time under the pointer stays put: with 10 s at zoom 1 and the pointer in the middle, the
    // anchor is 5; at zoom 2 the view spans 5 s and starts at 2.5. Clamping at the ends of the
    // content may still shift it.
    const double anchor = viewport.start + visibleDuration(duration, viewport.zoom) * fraction;
    const double delta = deltaY * (precise ? 0.035 : 0.16);
    if (!(std::fabs(delta) > 0.0001)) {
        return std::nullopt;
    }
    Viewport next;
    next.zoom = std::max(std::min(viewport.zoom * std::exp(delta), maximumZoom), 1.0);
    next.start = anchor - visibleDuration(duration, next.zoom) * fraction;
    return clamped(next, duration, maximumZoom);
}

std::optional<Viewport> viewportFor(double start, double span, double duration, double maximumZoom) {
    if (!(duration > 0) || !(span > 0)) {
        return std::nullopt;
    }
    Viewport next;
    next.zoom = std::max(std::min(duration / span, maximumZoom), 1.0);
    next.start = start;
    return clamped(next, duration, maximumZoom);
}

PlayheadGeometry playhead(double seconds, double viewportStart, double visibleDuration, double viewWidth,
                          double containerWidth, double containerHeight) {
    PlayheadGeometry g;
    const double frac = (seconds - viewportStart) / std::max(visibleDuration, 0.000001);
    // Line and head are centred on this x, one unit left of the mapped time, the same shift that
    // the selection fill uses.
    const double x = frac * viewWidth - 1;
    g.visible = viewportStart <= seconds && seconds <= viewportStart + visibleDuration;
    g.line = QRectF(x - 1, 0, 2, containerHeight);
    g.head = QRectF(x - 4, 0, 8, 8);
    // Both masks meet at p, so it is held inside the container even when the playhead is out of
    // view.
    double p = std::isnan(x) ? 0 : std::clamp(x, 0.0, std::max(containerWidth, 0.0));
    g.playedMask = QRectF(0, 0, p, containerHeight);
    g.remainingMask = QRectF(p, 0, containerWidth - p, containerHeight);
    return g;
}

SelectionGeometry selection(double lower, double upper, double viewportStart, double visibleDuration,
                            double viewWidth, double containerHeight) {
    SelectionGeometry g;
    const double end = viewportStart + visibleDuration;
    if (!(upper >= viewportStart) || !(lower <= end)) {
        return g;
    }
    g.hidden = false;
    const double v = std::max(visibleDuration, 0.000001);
    const double lo = std::max(lower, viewportStart);
    const double hi = std::min(upper, end);
    g.x1 = (lo - viewportStart) / v * viewWidth;
    g.x2 = (hi - viewportStart) / v * viewWidth;
    const double w = std::max(g.x2 - g.x1, 0.0);
    g.fill = QRectF(g.x1 - 1, 0, w, containerHeight);
    // An edge is drawn where the selection really ends; a side cut off by the viewport has none.
    if (!(viewportStart > lower)) {
        g.leftEdge = QRectF(g.x1 - 1, 0, 1.5, containerHeight);
    }
    if (!(upper > end)) {
        g.rightEdge = QRectF(std::max(g.x1 + w - 1.5, g.x1) - 1, 0, 1.5, containerHeight);
    }
    return g;
}

double pillX(double viewWidth, double pillWidth, double x1, double x2) {
    const double centre = (x1 + x2) / 2;
    // The left margin is applied last and wins when the pill does not fit. With view width 300,
    // pill 60 and x1, x2 at 280 and 300, the centred 260 is pulled back to 236.
    return std::max(std::min(viewWidth - pillWidth - 4, centre - pillWidth / 2), 4.0);
}

FrameRange segmentNeed(double sampleRate, double viewportStart, double visibleDuration, int64_t totalFrames) {
    FrameRange r;
    r.lower = static_cast<int64_t>(std::max(std::floor(sampleRate * viewportStart) - 1, 0.0));
    const double upper = std::ceil(sampleRate * (viewportStart + visibleDuration)) + 2;
    // Compared as doubles before the cast, so a value past the end cannot overflow int64_t. At
    // 48,000 Hz, start 1 s and 0.5 s visible, the range is 47,999 to 72,002.
    r.upper = upper >= static_cast<double>(totalFrames) ? totalFrames : static_cast<int64_t>(upper);
    return r;
}

FrameRange segmentRequest(const FrameRange& need, int64_t channels, int64_t totalFrames) {
    const int64_t span = std::max<int64_t>(need.upper - need.lower, 1);
    // Four bytes per float sample: two channels allow 16,000,000 / 8 = 2,000,000 frames.
    const int64_t limit = std::max<int64_t>(segmentByteCap / (std::max<int64_t>(channels, 1) * 4), 1);
    const int64_t start = std::max<int64_t>(need.lower - span, 0);
    // A need of 5000 to 6000 becomes 4000 to 7000, so a view moved by up to one span is still
    // covered.
    const int64_t count = std::max<int64_t>(std::min({3 * span, totalFrames - start, limit}), 0);
    return {start, start + count};
}

float logMapped(float x) {
    if (x == 0 || std::isnan(x)) {
        return 0;
    }
    // 0.1 is −20 dB and maps to 40 / 60, about 0.67; values above 1 map above 1.
    const float magnitude = std::max(0.0f, (20.0f * std::log10(std::fabs(x)) + 60.0f) / 60.0f);
    return x < 0 ? -magnitude : magnitude;
}

std::vector<int64_t> lanes(int64_t channelCount, const std::set<int>& activeChannels) {
    std::vector<int64_t> result;
    for (int ch : activeChannels) {
        if (ch >= 0 && ch < channelCount) {
            result.push_back(ch);
        }
    }
    if (result.empty()) {
        for (int64_t ch = 0; ch < channelCount; ++ch) {
            result.push_back(ch);
        }
    }
    return result;
}

int64_t columnCount(double columnsPerPixel, int64_t pixelWidth) {
    return std::max<int64_t>(static_cast<int64_t>(roundHalfAway(columnsPerPixel * static_cast<double>(pixelWidth))), 1);
}

namespace {
float gainFor(float peak, double verticalZoom) {
    // Peaks up to 0.05 share the limit of 20, which also avoids dividing by zero on silence. A
    // peak of 0.25 asks for 4, but a vertical zoom of 2 holds it at 2.
    const float gain = peak <= 0.05f ? 20.0f : 1.0f / peak;
    return std::min(gain, static_cast<float>(verticalZoom));
}
float mapped(float v, bool logarithmic) { return logarithmic ? logMapped(v) : v; }
}  // namespace

float verticalGain(const std::vector<WaveColumn>& columns, bool logarithmic, double verticalZoom) {
    float peak = 0;
    for (const WaveColumn& c : columns) {
        peak = std::max({peak, std::fabs(mapped(c.minimum, logarithmic)), std::fabs(mapped(c.maximum, logarithmic))});
    }
    return gainFor(peak, verticalZoom);
}

float sampleGain(const std::vector<float>& values, bool logarithmic, double verticalZoom) {
    float peak = 0;
    for (float v : values) {
        peak = std::max(peak, std::fabs(mapped(v, logarithmic)));
    }
    return gainFor(peak, verticalZoom);
}

int64_t exactColumns(int64_t validFrames, int64_t totalFrames, double startFrame, double framesPerColumn,
                     int64_t columns) {
    if (validFrames >= totalFrames) {
        return columns;
    }
    const double value = (static_cast<double>(validFrames) - startFrame) / framesPerColumn;
    if (std::isnan(value)) {
        return 0;
    }
    // Truncation leaves out a column that is only partly backed: 1000 valid frames, start 200 and
    // 64 per column give 12.5, so 12.
    return static_cast<int64_t>(std::clamp(std::trunc(value), 0.0, static_cast<double>(columns)));
}

std::optional<Span> peakSpan(const WaveColumn& column, float gain, bool logarithmic, double centre, double amplitude,
                             double laneTop, double laneHeight) {
    const float mMax = mapped(column.maximum * gain, logarithmic);
    const float mMin = mapped(column.minimum * gain, logarithmic);
    if (mMax == 0 && mMin == 0) {
        return std::nullopt;
    }
    Span s;
    s.top = std::max(centre - mMax * amplitude, laneTop + 1);
    s.bottom = std::min(centre - mMin * amplitude, laneTop + laneHeight - 1);
    if (s.bottom - s.top < 1) {
        // Thin spans grow downwards to one pixel so quiet audio stays visible, without leaving the
        // lane.
        s.bottom = std::min(s.top + 1, laneTop + laneHeight - 1);
    }
    return s;
}

std::optional<Span> rmsSpan(const WaveColumn& column, float gain, bool logarithmic, double centre, double amplitude,
                            double laneTop, double laneHeight) {
    if (!(column.rms > 0)) {
        return std::nullopt;
    }
    const float mMax = mapped(column.maximum * gain, logarithmic);
    const float mMin = mapped(column.minimum * gain, logarithmic);
    const float r = mapped(column.rms * gain, logarithmic);
    const float up = std::min(mMax, r);
    // The RMS is held within the peaks on each side. With maximum 0.5, minimum -0.2, RMS 0.3, gain
    // 1, linear scale, centre 50 and amplitude 46, the band runs from 36.2 to 59.2.
    const float down = std::min(r, -mMin);
    const double peakTop = std::max(centre - mMax * amplitude, laneTop + 1);
    const double peakBottom = std::min(centre - mMin * amplitude, laneTop + laneHeight - 1);
    Span s;
    s.top = std::max(centre - up * amplitude, peakTop);
    s.bottom = std::min(centre + down * amplitude, peakBottom);
    if (s.bottom > s.top) {
        return s;
    }
    return std::nullopt;
}

}  // namespace WaveformMath

namespace SelectionLengthLabel {

QString lengthText(double lower, double upper) {
    const double length = upper - lower;
    if (!std::isfinite(length) || length < 0) {
        return QStringLiteral("\u2014");
    }
    // Rounding to milliseconds before splitting keeps seconds below 60: 59.9996 s becomes 60,000
    // ms and prints "1:00.000", not "0:60.000".
    const double ms = std::round(length * 1000);
    const auto minutes = static_cast<int64_t>(ms / 60000);
    const double seconds = (ms - static_cast<double>(minutes) * 60000) / 1000;
    return QString::asprintf("%lld:%06.3f", static_cast<long long>(minutes), seconds);
}

}  // namespace SelectionLengthLabel

}  // namespace lumeret
