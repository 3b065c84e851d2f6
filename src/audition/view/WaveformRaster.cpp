/*
 * Renders waveform lanes, stacked top to bottom, into a transparent image. Where a lane has a
 * usable sample trace, it is drawn as a line through raw samples; otherwise its columns become
 * filled peak bands with an optional RMS band on top. Columns past the lane's exact count are
 * drawn at half the opacity. Neighbouring columns are collected into one polygon until a gap, so
 * no antialiased seams show between them.
 */
#include "audition/view/WaveformRaster.h"

#include "audition/view/WaveformMath.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace lumeret {

namespace WaveformRaster {

namespace {

using WaveformMath::Span;

// Consecutive columns form one polygon; a gap or the end flushes it into the path.
class BandPath {
public:
    explicit BandPath(double columnWidth) : columnWidth_(columnWidth) {}

    void add(double x, const Span& span) { points_.push_back({x, span}); }
    void gap() { flush(); }
    QPainterPath finish() {
        flush();
        return path_;
    }

private:
    struct Point {
        double x;
        Span span;
    };
    // One column has no width as a polygon, so it becomes a rectangle. Longer runs go along the
    // tops to the right and back along the bottoms: three columns give six points. Clearing the
    // points lets the next run start fresh.
    void flush() {
        if (points_.size() == 1) {
            const Point& p = points_.front();
            path_.addRect(QRectF(QPointF(p.x, p.span.top), QPointF(p.x + columnWidth_, p.span.bottom)));
        } else if (points_.size() > 1) {
            QPolygonF polygon;
            for (const Point& p : points_) {
                polygon << QPointF(p.x, p.span.top);
            }
            for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
                polygon << QPointF(it->x, it->span.bottom);
            }
            path_.addPolygon(polygon);
            path_.closeSubpath();
        }
        points_.clear();
    }

    double columnWidth_;
    std::vector<Point> points_;
    QPainterPath path_;
};

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

void fill(QPainter& painter, QPainterPath path, const QColor& color) {
    if (path.isEmpty()) {
        return;
    }
    // With the default odd-even rule, areas covered twice would be left unfilled.
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path, color);
}

// Draws one lane from raw samples; false when no sample falls in the image.
bool drawSamples(QPainter& painter, const SampleTrace& trace, double width, double centre, double amplitude,
                 const QColor& color, bool logarithmic, double verticalZoom) {
    if (trace.values.empty() || !(trace.framesPerColumn > 0) || !(trace.columnWidth > 0)) {
        return false;
    }
    const double n = std::max(WaveformMath::roundHalfAway(width / trace.columnWidth), 1.0);
    // The frame window is rounded outwards and then cut to the frames the trace holds. With first
    // column frame 100.5, 0.25 frames per column, column width 1, image width 200 and a long trace
    // from frame 0, it runs from 100 to 151.
    const int64_t first = std::max(static_cast<int64_t>(std::floor(trace.firstColumnFrame)), trace.startFrame);
    const int64_t last = std::min(trace.startFrame + static_cast<int64_t>(trace.values.size()) - 1,
                                  static_cast<int64_t>(std::ceil(n * trace.framesPerColumn + trace.firstColumnFrame)));
    if (last < first) {
        return false;
    }
    const auto begin = trace.values.begin() + (first - trace.startFrame);
    const std::vector<float> visible(begin, begin + (last - first + 1));
    // Gain follows the samples in this window, so the scale adapts to what is in view. It can
    // count an end sample that the position test below drops.
    const float gain = WaveformMath::sampleGain(visible, logarithmic, verticalZoom);
    QPolygonF points;
    for (int64_t f = first; f <= last; ++f) {
        const double x = (static_cast<double>(f) - trace.firstColumnFrame) / trace.framesPerColumn * trace.columnWidth;
        if (x >= -1 && x <= width + 1) {
            const float v = trace.values[static_cast<size_t>(f - trace.startFrame)] * gain;
            const float m = logarithmic ? WaveformMath::logMapped(v) : v;
            points << QPointF(x, centre - m * amplitude);
        }
    }
    if (points.isEmpty()) {
        return false;
    }
    const auto dot = [&](const QPointF& p) { painter.fillRect(QRectF(p.x() - 1, p.y() - 1, 2, 2), color); };
    if (points.size() == 1) {
        dot(points.front());
        return true;
    }
    painter.setPen(QPen(color, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(points);
    // Dots appear once samples stand 3 pixels apart on average: 101 points over 500 pixels are 5
    // apart.
    if (std::fabs(points.back().x() - points.front().x()) / static_cast<double>(points.size() - 1) >= 3) {
        for (const QPointF& p : points) {
            dot(p);
        }
    }
    return true;
}

}  // namespace

// With a = 0.8, a display with RMS gives 0.36 and 0.8 when played; unplayed gives 0.44 and 1.36,
// held at 1. Peak display has no RMS band, so its peak band keeps the full a.
Alphas alphas(WaveformPreferences::Display display, bool played, double a) {
    if (display == WaveformPreferences::Display::peak) {
        return {a, std::nullopt};
    }
    if (played) {
        return {0.45 * a, std::min(1.0 * a, 1.0)};
    }
    return {0.55 * a, std::min(1.7 * a, 1.0)};
}

QImage makeImage(const std::vector<Lane>& lanes, const std::vector<std::optional<SampleTrace>>& traces,
                 const Layout& layout, const Colors& colors, bool played, WaveformPreferences::Display display,
                 bool logarithmic, double verticalZoom) {
    if (layout.pixelWidth < 1 || layout.pixelHeight < 1) {
        return {};
    }
    QImage image(layout.pixelWidth, layout.pixelHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return {};
    }
    // A new QImage holds uninitialised pixels, so it must be cleared before partial drawing.
    image.fill(Qt::transparent);
    if (lanes.empty()) {
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const Alphas alpha = alphas(display, played, colors.base.alphaF());
    const QColor band = withAlpha(colors.base, alpha.band);
    const QColor provisionalBand = withAlpha(colors.base, alpha.band / 2);
    const std::optional<QColor> rms = alpha.rms ? std::optional(withAlpha(colors.base, *alpha.rms)) : std::nullopt;
    const std::optional<QColor> provisionalRms =
        alpha.rms ? std::optional(withAlpha(colors.base, *alpha.rms / 2)) : std::nullopt;
    const double thickness = std::max(WaveformMath::roundHalfAway(layout.scale), 1.0);
    const double h = static_cast<double>(layout.pixelHeight) / static_cast<double>(lanes.size());
    for (size_t i = 0; i < lanes.size(); ++i) {
        const Lane& lane = lanes[i];
        const double top = static_cast<double>(i) * h;
        const double centre = top + h / 2;
        // A full-scale value stops 4 % of the lane height short of the edge: for h = 100, 46
        // either side of the centre leaves 4.
        const double amplitude = 0.46 * h;
        // The list of traces may be shorter than the lanes or hold empty entries; a trace with
        // nothing to draw also falls back to the columns.
        const bool traced = i < traces.size() && traces[i] &&
                            drawSamples(painter, *traces[i], layout.pixelWidth, centre, amplitude, band, logarithmic,
                                        verticalZoom);
        if (!traced) {
            const float g = WaveformMath::verticalGain(lane.columns, logarithmic, verticalZoom);
            // Clamped so that both parts stay within the columns; 0 makes the whole lane
            // provisional.
            const auto e = static_cast<size_t>(std::clamp<int64_t>(lane.exact, 0, static_cast<int64_t>(lane.columns.size())));
            const auto drawPart = [&](size_t from, size_t to, const QColor& bandColor, const std::optional<QColor>& rmsColor) {
                // Fresh paths for each part mean an exact and a provisional column never share a
                // polygon, as they need different colours.
                BandPath peaks(layout.columnWidth);
                BandPath rmsBand(layout.columnWidth);
                for (size_t j = from; j < to; ++j) {
                    const double x = static_cast<double>(j) * layout.columnWidth;
                    if (auto s = WaveformMath::peakSpan(lane.columns[j], g, logarithmic, centre, amplitude, top, h)) {
                        peaks.add(x, *s);
                    } else {
                        peaks.gap();
                    }
                    if (rmsColor) {
                        if (auto s = WaveformMath::rmsSpan(lane.columns[j], g, logarithmic, centre, amplitude, top, h)) {
                            rmsBand.add(x, *s);
                        } else {
                            rmsBand.gap();
                        }
                    }
                }
                // Peaks go first so the RMS band lies over them.
                fill(painter, peaks.finish(), bandColor);
                if (rmsColor) {
                    fill(painter, rmsBand.finish(), *rmsColor);
                }
            };
            drawPart(0, e, band, rms);
            drawPart(e, lane.columns.size(), provisionalBand, provisionalRms);
        }
        painter.fillRect(QRectF(0, centre - thickness / 2, layout.pixelWidth, thickness), colors.centreLine);
    }
    // The painter refers to the image, so it has to finish before the image is returned.
    painter.end();
    return image;
}

}  // namespace WaveformRaster

}  // namespace lumeret
