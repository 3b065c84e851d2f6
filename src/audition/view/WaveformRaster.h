#pragma once

#include "audition/waveform/PeakData.h"
#include "audition/waveform/WaveformPreferences.h"

#include <QColor>
#include <QImage>

#include <cstdint>
#include <optional>
#include <vector>

namespace lumeret {

// Draws the waveform images of the view: one lane per shown channel, a peak band with an optional
// RMS band (provisional columns at half opacity), or a line through the samples at deep zoom.
namespace WaveformRaster {

struct Lane {
    std::vector<WaveColumn> columns;
    int64_t exact = 0;  // leading columns from exact peaks
};

struct SampleTrace {
    int64_t startFrame = 0;
    std::vector<float> values;
    double firstColumnFrame = 0;
    double framesPerColumn = 1;
    double columnWidth = 1;  // pixels
};

struct Layout {
    int pixelWidth = 0;
    int pixelHeight = 0;
    double columnWidth = 1;
    double scale = 1;
};

struct Colors {
    QColor base;  // wavePlayed or waveRemaining, with its alpha
    QColor centreLine;
};

// The band and RMS alphas of one image.
struct Alphas {
    double band = 0;
    std::optional<double> rms;
};
Alphas alphas(WaveformPreferences::Display display, bool played, double baseAlpha);

// A transparent image with nothing drawn when there are no lanes; a null image when it cannot be made.
QImage makeImage(const std::vector<Lane>& lanes, const std::vector<std::optional<SampleTrace>>& traces,
                 const Layout& layout, const Colors& colors, bool played, WaveformPreferences::Display display,
                 bool logarithmic, double verticalZoom);

}  // namespace WaveformRaster

}  // namespace lumeret
