/*
 * Reduces quantised minimum, maximum and RMS bins to coarser levels and turns bins or raw samples
 * into drawn columns. PeakPyramid takes a finished base level, stacks narrower copies on it
 * through reduce(), and answers frame-based queries from the level that suits the zoom. Its
 * flattened() runs the same query over the whole length to fill a WaveformData, which then answers
 * in seconds, while WaveformSegment works on float samples directly. The three columns() methods
 * share one pattern: map a column to an index range, clip it to the data, and leave the column
 * zero if nothing remains.
 */
#include "audition/waveform/PeakData.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace lumeret {

namespace {

// Positions come from doubles that callers promise are finite and in range; anything else must still
// not reach an undefined float-to-integer conversion.
constexpr double indexLimit = 4.0e18;

// Rounds toward negative infinity, so a position of -0.5 becomes -1 and stays before the data
// instead of landing on index 0. NaN needs its own test because std::clamp passes it through
// unchanged, whereas infinities end up at the limit.
int64_t floorIndex(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int64_t>(std::clamp(std::floor(value), -indexLimit, indexLimit));
}

int64_t ceilIndex(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int64_t>(std::clamp(std::ceil(value), -indexLimit, indexLimit));
}

// Compares in float before the cast, because converting an out-of-range float to int16_t is
// undefined. NaN would fail both comparisons and reach the cast, so peak() filters it out first.
int16_t roundAndClamp(float scaled) {
    const float rounded = std::round(scaled);
    if (rounded >= 32767.0f) {
        return 32767;
    }
    if (rounded <= -32768.0f) {
        return -32768;
    }
    return static_cast<int16_t>(rounded);
}

}  // namespace

// Half scale survives the round trip: 0.5 × 32767 is 16383.5, which is stored as 16384 and read
// back as exactly 0.5. Full scale is stored as 32767 and reads back just below 1.
int16_t PeakQuantization::peak(float value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    return roundAndClamp(value * 32767.0f);
}

int16_t PeakQuantization::rms(float value) {
    const int16_t stored = peak(value);
    return stored < 0 ? int16_t{0} : stored;
}

PeakPyramid::PeakPyramid(PeakLevel base, int64_t channels, double sampleRate, int64_t totalFrames,
                         int64_t validFrames)
    : channels_(channels), sampleRate_(sampleRate), totalFrames_(totalFrames), validFrames_(validFrames) {
    levels_.push_back(std::move(base));
    // Each pass divides the count by four, rounding up, so 1000 base bins give levels of 1000,
    // 250, 63 and 16. A bin width of zero or less stops the loop, leaving the base as the only
    // level. The reference to back() is safe to pass because reduce() returns a separate level
    // before push_back can move the storage.
    while (levels_.back().count > 16 && levels_.back().samplesPerBin > 0) {
        levels_.push_back(reduce(levels_.back(), totalFrames, validFrames));
    }
}

PeakLevel PeakPyramid::reduce(const PeakLevel& level, int64_t totalFrames, int64_t validFrames) {
    const int64_t s = level.samplesPerBin;
    const int64_t count = level.count;
    // Rounds up so that leftover children get a parent of their own: 10 bins make 3 parents, and
    // the last one covers only bins 8 and 9.
    const int64_t parentCount = (count + 3) / 4;
    const int64_t limit = std::min(validFrames, totalFrames);

    PeakLevel parent;
    parent.samplesPerBin = s * 4;
    parent.count = parentCount;
    const size_t channelCount = std::min({level.minima.size(), level.maxima.size(), level.rms.size()});
    parent.minima.assign(channelCount, std::vector<int16_t>(static_cast<size_t>(parentCount)));
    parent.maxima.assign(channelCount, std::vector<int16_t>(static_cast<size_t>(parentCount)));
    parent.rms.assign(channelCount, std::vector<int16_t>(static_cast<size_t>(parentCount)));

    for (size_t c = 0; c < channelCount; ++c) {
        const auto& minima = level.minima[c];
        const auto& maxima = level.maxima[c];
        const auto& rms = level.rms[c];
        const int64_t available = static_cast<int64_t>(std::min({minima.size(), maxima.size(), rms.size()}));
        for (int64_t j = 0; j < parentCount; ++j) {
            const int64_t lo = 4 * j;
            const int64_t hi = std::min({lo + 4, count, available});
            int16_t minimum = 32767;
            int16_t maximum = -32768;
            float weights = 0;
            float weightedSquares = 0;
            // RMS values can't be averaged directly, so their squares are averaged, weighted by
            // the frames behind each child. With s = 128 and limit = 300, three children weigh
            // 128, 128 and 44. RMS values of 100, 100 and 200 then give the root of 4320000 / 300,
            // which is 120, where equal weights would give 141.
            for (int64_t k = lo; k < hi; ++k) {
                minimum = std::min(minimum, minima[static_cast<size_t>(k)]);
                maximum = std::max(maximum, maxima[static_cast<size_t>(k)]);
                // Children past the valid range still count, with weight 1.
                const int64_t weight = std::max<int64_t>(std::min(s, limit - k * s), 1);
                const float value = rms[static_cast<size_t>(k)];
                weightedSquares += value * value * static_cast<float>(weight);
                weights += static_cast<float>(weight);
            }
            // The lower bound of 1 keeps the division defined when a group has no readable
            // children and its weights sum to zero.
            const float mean = std::sqrt(weightedSquares / std::max(weights, 1.0f));
            parent.minima[c][static_cast<size_t>(j)] = minimum;
            parent.maxima[c][static_cast<size_t>(j)] = maximum;
            parent.rms[c][static_cast<size_t>(j)] = static_cast<int16_t>(std::min(std::round(mean), 32767.0f));
        }
    }
    return parent;
}

std::vector<WaveColumn> PeakPyramid::columns(int64_t channel, double startFrame, double framesPerColumn,
                                             int64_t count) const {
    // An invalid channel or count returns an empty vector, while later exits return `count` zero
    // columns, so callers can tell a bad request from absent data by the size.
    if (channel < 0 || channel >= channels_ || count < 1) {
        return {};
    }
    std::vector<WaveColumn> result(static_cast<size_t>(count));
    if (levels_.empty()) {
        return result;
    }
    // Picks the coarsest level whose bins are no wider than a column, which keeps the work per
    // column small without losing detail. With widths 128, 512 and 2048 and 1000 frames per
    // column, it stops at 512. If even the base is too wide, the base is used and neighbouring
    // columns repeat its bins.
    size_t index = 0;
    while (index + 1 < levels_.size() && static_cast<double>(levels_[index + 1].samplesPerBin) <= framesPerColumn) {
        ++index;
    }
    const PeakLevel& level = levels_[index];
    const auto c = static_cast<size_t>(channel);
    if (c >= level.minima.size() || c >= level.maxima.size() || c >= level.rms.size() || level.samplesPerBin < 1) {
        return result;
    }
    const auto& minima = level.minima[c];
    const auto& maxima = level.maxima[c];
    const auto& rms = level.rms[c];
    const int64_t stored = static_cast<int64_t>(std::min({minima.size(), maxima.size(), rms.size()}));
    int64_t usable = std::min(level.count, stored);
    // In a provisional pyramid a coarse bin may summarise only some of its frames, so just the
    // bins that lie wholly inside the valid range are shown. With 1280 valid frames, the 512-frame
    // level stores 3 bins but 2 are usable. A complete pyramid keeps its partly filled last bin.
    if (validFrames_ < totalFrames_) {
        usable = std::min(validFrames_ / level.samplesPerBin, usable);
    }
    const auto width = static_cast<double>(level.samplesPerBin);

    for (int64_t j = 0; j < count; ++j) {
        const double x = static_cast<double>(j) * framesPerColumn + startFrame;
        int64_t lo = floorIndex(x / width);
        int64_t hi = ceilIndex((x + framesPerColumn) / width);
        // A zero-width column that sits exactly on a bin edge gives equal floor and ceiling, so it
        // is widened to one bin. This must come before the clipping: a column wholly before the
        // start would otherwise be widened onto bin 0 and drawn.
        if (hi <= lo) {
            hi = lo + 1;
        }
        lo = std::max<int64_t>(lo, 0);
        hi = std::min(hi, usable);
        if (lo >= hi) {
            continue;
        }
        int16_t minimum = 32767;
        int16_t maximum = -32768;
        float squares = 0;
        for (int64_t k = lo; k < hi; ++k) {
            const auto i = static_cast<size_t>(k);
            minimum = std::min(minimum, minima[i]);
            maximum = std::max(maximum, maxima[i]);
            const float value = rms[i];
            squares += value * value;
        }
        // Bins count equally here, unlike in reduce(), so a short last bin has the same influence
        // on the RMS as a full one.
        result[static_cast<size_t>(j)] = WaveColumn{
            static_cast<float>(minimum) * PeakQuantization::readScale,
            static_cast<float>(maximum) * PeakQuantization::readScale,
            std::sqrt(squares / static_cast<float>(hi - lo)) * PeakQuantization::readScale,
        };
    }
    return result;
}

WaveformData PeakPyramid::flattened(int64_t bins) const {
    // Never asks for more bins than there are frames, and yields one bin even for an empty file or
    // a request of zero, so the division below is defined.
    const int64_t count = std::clamp<int64_t>(bins, 1, std::max<int64_t>(totalFrames_, 1));
    const double framesPerColumn = static_cast<double>(totalFrames_) / static_cast<double>(count);

    WaveformData data;
    // A sample rate that isn't positive gives duration 0, for which WaveformData::columns()
    // returns an empty vector.
    data.duration = sampleRate_ > 0 ? static_cast<double>(totalFrames_) / sampleRate_ : 0;
    data.channels = channels_;
    data.bins = count;
    data.isApproximate = false;
    for (int64_t c = 0; c < channels_; ++c) {
        std::vector<WaveColumn> columns = this->columns(c, 0, framesPerColumn, count);
        columns.resize(static_cast<size_t>(count));
        std::vector<float> minima(columns.size());
        std::vector<float> maxima(columns.size());
        std::vector<float> rms(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            minima[i] = columns[i].minimum;
            maxima[i] = columns[i].maximum;
            rms[i] = columns[i].rms;
        }
        data.minima.push_back(std::move(minima));
        data.maxima.push_back(std::move(maxima));
        data.rms.push_back(std::move(rms));
    }
    return data;
}

std::vector<WaveColumn> WaveformSegment::columns(int64_t channel, double startFrame, double framesPerColumn,
                                                 int64_t count) const {
    if (channel < 0 || channel >= static_cast<int64_t>(samples.size()) || count <= 0) {
        return {};
    }
    const auto& values = samples[static_cast<size_t>(channel)];
    const auto n = static_cast<int64_t>(values.size());
    std::vector<WaveColumn> result(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        // The parameter hides the member of the same name, so `this->startFrame` is the segment's
        // first frame and the subtraction turns a file position into an array index. With a
        // segment starting at 90, a column from 100 to 100.5 reads indices 10 and 11.
        int64_t lo = floorIndex(startFrame + static_cast<double>(i) * framesPerColumn) - this->startFrame;
        int64_t hi = ceilIndex(startFrame + static_cast<double>(i + 1) * framesPerColumn) - this->startFrame;
        if (hi < lo + 1) {
            hi = lo + 1;
        }
        // Adjacent columns share their boundary sample: the range is inclusive.
        lo = std::max<int64_t>(lo, 0);
        // The last index is n - 1 because the range is inclusive. An empty channel gives -1, so
        // all its columns are skipped and stay zero.
        hi = std::min<int64_t>(hi, n - 1);
        if (lo > hi) {
            continue;
        }
        float minimum = FLT_MAX;
        float maximum = -FLT_MAX;
        float squares = 0;
        for (int64_t k = lo; k <= hi; ++k) {
            const float x = values[static_cast<size_t>(k)];
            minimum = std::min(minimum, x);
            maximum = std::max(maximum, x);
            squares += x * x;
        }
        result[static_cast<size_t>(i)] =
            WaveColumn{minimum, maximum, std::sqrt(squares / static_cast<float>(hi - lo + 1))};
    }
    return result;
}

std::vector<WaveColumn> WaveformData::columns(int64_t channel, double startTime, double secondsPerColumn,
                                              int64_t count) const {
    // Writing the test as !(duration > 0) also rejects a NaN duration, which `duration <= 0` would
    // let through to the division.
    if (channel < 0 || channel >= channels || count <= 0 || !(duration > 0) || bins <= 0) {
        return {};
    }
    std::vector<WaveColumn> result(static_cast<size_t>(count));
    const auto c = static_cast<size_t>(channel);
    if (c >= minima.size() || c >= maxima.size()) {
        return result;
    }
    const auto& mins = minima[c];
    const auto& maxs = maxima[c];
    const std::vector<float>* squares = c < rms.size() ? &rms[c] : nullptr;
    const int64_t available = std::min<int64_t>(bins, static_cast<int64_t>(std::min(mins.size(), maxs.size())));
    // An RMS array that doesn't cover the available bins is ignored as a whole, so the loop needs
    // no second bound and the RMS reads as 0 for the entire channel.
    if (squares && static_cast<int64_t>(squares->size()) < available) {
        squares = nullptr;
    }
    // Converts seconds to bins. With 1000 bins over 10 s there are 100 bins per second, so a
    // column at 1 s lasting 0.025 s spans 100 to 102.5 and reads bins 100, 101 and 102.
    const double binsPerSecond = static_cast<double>(bins) / duration;
    for (int64_t i = 0; i < count; ++i) {
        const double f = binsPerSecond * (startTime + static_cast<double>(i) * secondsPerColumn);
        int64_t lo = floorIndex(f);
        int64_t hi = ceilIndex(f + secondsPerColumn * binsPerSecond);
        if (hi <= lo) {
            hi = lo + 1;
        }
        lo = std::max<int64_t>(lo, 0);
        hi = std::min(hi, available);
        if (lo >= hi) {
            continue;
        }
        float minimum = FLT_MAX;
        float maximum = -FLT_MAX;
        float sum = 0;
        for (int64_t k = lo; k < hi; ++k) {
            const auto idx = static_cast<size_t>(k);
            minimum = std::min(minimum, mins[idx]);
            maximum = std::max(maximum, maxs[idx]);
            if (squares) {
                sum += (*squares)[idx] * (*squares)[idx];
            }
        }
        result[static_cast<size_t>(i)] =
            WaveColumn{minimum, maximum, squares ? std::sqrt(sum / static_cast<float>(hi - lo)) : 0.0f};
    }
    return result;
}

}  // namespace lumeret
