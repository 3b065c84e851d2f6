#pragma once

#include "audition/waveform/PeakData.h"
#include "audition/waveform/WaveformPreferences.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace lumeret {

// The numbers behind the waveform view: time mapping, zoom limits, the click tolerance, overlay and
// playhead geometry, segment requests and the raster's lanes and gains. Pure functions.
namespace WaveformMath {

// Rounds half away from zero.
double roundHalfAway(double x);

// Zoom and left edge of the visible range.
struct Viewport {
    double zoom = 1;
    double start = 0;
    bool operator==(const Viewport&) const = default;
};

double visibleDuration(double duration, double zoom);
// Time under view coordinate x over the full width; 0 without content (duration ≤ 0).
double secondsAt(double x, double width, double duration, const Viewport& viewport);
// Without a pyramid (totalFrames absent) the limit is 64.
double maximumZoom(std::optional<int64_t> totalFrames, double width, WaveformPreferences::Resolution resolution);
Viewport clamped(Viewport viewport, double duration, double maximumZoom);
// A drag shorter than this is a click; duration absent gives the 0.01 s floor for b.
double clickTolerance(double visibleDuration, double width, std::optional<double> duration);
// The viewport after one wheel event at x; nothing when the delta is too small to act on.
std::optional<Viewport> wheelZoom(const Viewport& viewport, double duration, double maximumZoom, double x,
                                  double width, double deltaY, bool precise);
// span ≤ 0 or no content: nothing.
std::optional<Viewport> viewportFor(double start, double span, double duration, double maximumZoom);

// Layer frames of the playhead and its masks, in container coordinates.
struct PlayheadGeometry {
    bool visible = false;
    QRectF line;
    QRectF head;
    QRectF playedMask;
    QRectF remainingMask;
};
PlayheadGeometry playhead(double seconds, double viewportStart, double visibleDuration, double viewWidth,
                          double containerWidth, double containerHeight);

// Frames of the selection fill, edges and pill anchor, in container coordinates.
struct SelectionGeometry {
    bool hidden = true;
    QRectF fill;
    std::optional<QRectF> leftEdge;
    std::optional<QRectF> rightEdge;
    double x1 = 0;
    double x2 = 0;
};
SelectionGeometry selection(double lower, double upper, double viewportStart, double visibleDuration,
                            double viewWidth, double containerHeight);
// The pill's left edge in view coordinates: 4 points inside the view, following the visible middle.
double pillX(double viewWidth, double pillWidth, double x1, double x2);

// Frame range that the viewport needs raw samples for, and the request made for it.
struct FrameRange {
    int64_t lower = 0;
    int64_t upper = 0;  // exclusive
    bool covers(const FrameRange& other) const { return lower <= other.lower && upper >= other.upper; }
    bool operator==(const FrameRange&) const = default;
};
FrameRange segmentNeed(double sampleRate, double viewportStart, double visibleDuration, int64_t totalFrames);
// One span either side, capped at 16,000,000 bytes of float samples.
FrameRange segmentRequest(const FrameRange& need, int64_t channels, int64_t totalFrames);
inline constexpr int64_t segmentByteCap = 16'000'000;

// L(x): dBFS mapped so that 0 dBFS is 1 and −60 dBFS and below are 0, keeping the sign.
float logMapped(float x);
// The channels drawn, one lane each, ascending; all of them when none of the active ones exists.
std::vector<int64_t> lanes(int64_t channelCount, const std::set<int>& activeChannels);
int64_t columnCount(double columnsPerPixel, int64_t pixelWidth);
// Normalises to the lane's peak, by up to 20 times, never beyond the user's vertical zoom.
float verticalGain(const std::vector<WaveColumn>& columns, bool logarithmic, double verticalZoom);
float sampleGain(const std::vector<float>& values, bool logarithmic, double verticalZoom);
// Columns of a partial pyramid that are exact, counted from the image's left edge.
int64_t exactColumns(int64_t validFrames, int64_t totalFrames, double startFrame, double framesPerColumn,
                     int64_t columns);

// One column's band extent in pixels from the image top; nothing for a gap.
struct Span {
    double top = 0;
    double bottom = 0;
    bool operator==(const Span&) const = default;
};
std::optional<Span> peakSpan(const WaveColumn& column, float gain, bool logarithmic, double centre, double amplitude,
                             double laneTop, double laneHeight);
std::optional<Span> rmsSpan(const WaveColumn& column, float gain, bool logarithmic, double centre, double amplitude,
                            double laneTop, double laneHeight);

}  // namespace WaveformMath

// The text of the selection length pill: "%d:%06.3f" of whole minutes and seconds; an em dash when
// the length is negative or not finite.
namespace SelectionLengthLabel {
QString lengthText(double lower, double upper);
}

}  // namespace lumeret
