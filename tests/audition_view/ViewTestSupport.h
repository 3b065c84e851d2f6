#pragma once

#include "audition/waveform/PeakData.h"
#include "support/EventPump.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace lumeret::testing {

// PNGs of the widgets land beside the test program, for a look by eye.
// A complete pyramid whose every bin peaks at ±amplitude (RMS amplitude / 2), base 256 frames.
inline SharedPeakPyramid flatPyramid(int64_t channels, double rate, int64_t frames, float amplitude,
                                     std::optional<int64_t> validFrames = std::nullopt) {
    PeakLevel base;
    base.samplesPerBin = 256;
    base.count = (frames + 255) / 256;
    const auto peak = PeakQuantization::peak(amplitude);
    const auto rms = PeakQuantization::rms(amplitude / 2);
    for (int64_t c = 0; c < channels; ++c) {
        base.minima.emplace_back(static_cast<size_t>(base.count), static_cast<int16_t>(-peak));
        base.maxima.emplace_back(static_cast<size_t>(base.count), peak);
        base.rms.emplace_back(static_cast<size_t>(base.count), rms);
    }
    return std::make_shared<PeakPyramid>(std::move(base), channels, rate, frames, validFrames.value_or(frames));
}

// The colour over an opaque background.
inline QColor over(const QColor& top, const QColor& background) {
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + background.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + background.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + background.blueF() * (1 - a)));
}

// The contrast ratio of two opaque colours by their relative luminance, 1 to 21.
inline double contrastRatio(const QColor& a, const QColor& b) {
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const auto luminance = [&](const QColor& c) {
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline int colorDistance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

}  // namespace lumeret::testing
