/*
 * Turns interleaved PCM into quantised base bins and packages them as a PeakPyramid. consume()
 * splits a block into bins and hands them to scanBins(), on several threads if the block is large;
 * scan() then selects a loop by byte order, sample width and number type, and its float result is
 * quantised into preallocated arrays. appendBin() stores ready-made statistics in the same arrays.
 * Both write at completeBins_ and advance it afterwards, so blocks must arrive in file order.
 * snapshot() copies the bins finished so far and leaves the builder ready to continue.
 */
#include "audition/waveform/PeakPyramidBuilder.h"

#include "platform/WorkerPool.h"
#include "platform/audio/PCMLayout.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace lumeret {

namespace {

using BinStats = PeakPyramidBuilder::BinStats;

// Integer squares are summed exactly in 64 bits (at most 512 × 2^46 per bin), which keeps the loops
// vectorisable and the result independent of summation order.

template <bool bigEndian>
BinStats scanInt16(const uint8_t* p, int64_t n, int64_t stride) {
    // Starting from the opposite extremes lets the first sample replace both values. A bin
    // therefore needs at least one sample, which the division by n below requires as well.
    int32_t minimum = INT32_MAX;
    int32_t maximum = INT32_MIN;
    int64_t squares = 0;
#pragma omp simd reduction(min : minimum) reduction(max : maximum) reduction(+ : squares)
    for (int64_t i = 0; i < n; ++i) {
        uint16_t raw;
        // memcpy reads the sample at any alignment, since a block or an interleaved channel may
        // start at an odd address.
        std::memcpy(&raw, p + i * stride, 2);
        if constexpr (bigEndian) {
            raw = __builtin_bswap16(raw);
        }
        // The cast to int16_t restores the sign before widening: raw 0xFFFF becomes -1, not 65535.
        const int32_t v = static_cast<int16_t>(raw);
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        squares += static_cast<int64_t>(v) * v;
    }
    constexpr float scale = 1.0f / 32768.0f;
    return {static_cast<float>(minimum) * scale, static_cast<float>(maximum) * scale,
            std::sqrt(static_cast<float>(squares) / static_cast<float>(n)) * scale};
}

// Assembles the three bytes in the low 24 bits, then shifts up and back down so that bit 23 fills
// the top byte. Bytes 0x800000 become -8388608 this way instead of a large positive number.
template <bool bigEndian>
int32_t load24(const uint8_t* s) {
    const uint32_t raw = bigEndian ? (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | uint32_t{s[2]}
                                   : uint32_t{s[0]} | (uint32_t{s[1]} << 8) | (uint32_t{s[2]} << 16);
    return static_cast<int32_t>(raw << 8) >> 8;
}

template <bool bigEndian>
BinStats scanInt24(const uint8_t* p, int64_t n, int64_t stride) {
    int32_t minimum = INT32_MAX;
    int32_t maximum = INT32_MIN;
    int64_t squares = 0;
    // One 4-byte load per sample is twice as fast as three byte loads; its fourth byte belongs to the
    // next sample, so the last frame, whose fourth byte may lie past the block, is read bytewise.
    const int64_t wide = n - 1;
#pragma omp simd reduction(min : minimum) reduction(max : maximum) reduction(+ : squares)
    for (int64_t i = 0; i < wide; ++i) {
        uint32_t raw;
        std::memcpy(&raw, p + i * stride, 4);
        int32_t v;
        if constexpr (bigEndian) {
            // After the swap the sample occupies the upper 24 bits and the foreign byte the lowest
            // 8, so one arithmetic shift both drops that byte and extends the sign.
            v = static_cast<int32_t>(__builtin_bswap32(raw)) >> 8;
        } else {
            // Here the foreign byte is on top: the left shift pushes it out, and the arithmetic
            // right shift brings the sample back with its sign. Bytes 01 02 03 give 0x030201.
            v = static_cast<int32_t>(raw << 8) >> 8;
        }
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        squares += static_cast<int64_t>(v) * v;
    }
    // With a single frame the loop above doesn't run and this read supplies the only sample.
    const int32_t last = load24<bigEndian>(p + wide * stride);
    minimum = std::min(minimum, last);
    maximum = std::max(maximum, last);
    squares += static_cast<int64_t>(last) * last;
    constexpr float scale = 1.0f / 8388608.0f;
    return {static_cast<float>(minimum) * scale, static_cast<float>(maximum) * scale,
            std::sqrt(static_cast<float>(squares) / static_cast<float>(n)) * scale};
}

template <bool bigEndian>
BinStats scanInt32(const uint8_t* p, int64_t n, int64_t stride) {
    int32_t minimum = INT32_MAX;
    int32_t maximum = INT32_MIN;
    int64_t squares = 0;
#pragma omp simd reduction(min : minimum) reduction(max : maximum) reduction(+ : squares)
    for (int64_t i = 0; i < n; ++i) {
        uint32_t raw;
        std::memcpy(&raw, p + i * stride, 4);
        if constexpr (bigEndian) {
            raw = __builtin_bswap32(raw);
        }
        const auto v = static_cast<int32_t>(raw);
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        // The square of a full 32-bit sample can reach 2^62, so two of them could overflow the
        // sum. Dropping the low 8 bits limits each square to 2^46.
        const int64_t top = v >> 8;  // the RMS works on the top 24 bits
        squares += top * top;
    }
    // The extremes keep all 32 bits and scale by 2^-31, while the RMS was built from 24-bit values
    // and scales by 2^-23.
    return {static_cast<float>(minimum) * (1.0f / 2147483648.0f), static_cast<float>(maximum) * (1.0f / 2147483648.0f),
            std::sqrt(static_cast<float>(squares) / static_cast<float>(n)) * (1.0f / 8388608.0f)};
}

// Scans samples whose statistics are kept in float; `load` turns one sample's bytes into its value.
template <typename Load>
BinStats scanAsFloat(const uint8_t* p, int64_t n, int64_t stride, Load load) {
    // `load` must return finite values, because a NaN would spoil the sum of squares. The
    // reduction may add the floats in a different order, so the last bits of the RMS can vary with
    // the vector width.
    float minimum = FLT_MAX;
    float maximum = -FLT_MAX;
    float squares = 0;
#pragma omp simd reduction(min : minimum) reduction(max : maximum) reduction(+ : squares)
    for (int64_t i = 0; i < n; ++i) {
        const float x = load(p + i * stride);
        minimum = std::min(minimum, x);
        maximum = std::max(maximum, x);
        squares += x * x;
    }
    return {minimum, maximum, std::sqrt(squares / static_cast<float>(n))};
}

template <bool bigEndian>
BinStats scanInt64(const uint8_t* p, int64_t n, int64_t stride) {
    return scanAsFloat(p, n, stride, [](const uint8_t* sample) {
        uint64_t raw;
        std::memcpy(&raw, sample, 8);
        if constexpr (bigEndian) {
            raw = __builtin_bswap64(raw);
        }
        // Scaling happens in double, and only the result is narrowed to float. The most negative
        // integer maps to exactly -1.
        return static_cast<float>(static_cast<double>(static_cast<int64_t>(raw)) * 0x1p-63);
    });
}

template <bool bigEndian>
BinStats scanFloat32(const uint8_t* p, int64_t n, int64_t stride) {
    return scanAsFloat(p, n, stride, [](const uint8_t* sample) {
        uint32_t raw;
        std::memcpy(&raw, sample, 4);
        if constexpr (bigEndian) {
            raw = __builtin_bswap32(raw);
        }
        float x;
        std::memcpy(&x, &raw, 4);
        // Comparisons with NaN are false, so this one test catches both NaN and infinities. Finite
        // values beyond ±1 pass through and are clamped only when they are quantised.
        return std::fabs(x) <= FLT_MAX ? x : 0.0f;  // NaN and infinities count as silence
    });
}

template <bool bigEndian>
BinStats scanFloat64(const uint8_t* p, int64_t n, int64_t stride) {
    return scanAsFloat(p, n, stride, [](const uint8_t* sample) {
        uint64_t raw;
        std::memcpy(&raw, sample, 8);
        if constexpr (bigEndian) {
            raw = __builtin_bswap64(raw);
        }
        double d;
        std::memcpy(&d, &raw, 8);
        // Clamping before the narrowing matters, since a finite double can be too large for a
        // float. A sample of 1e300 counts as 1 here.
        d = std::fabs(d) <= DBL_MAX ? std::clamp(d, -1.0, 1.0) : 0.0;
        return static_cast<float>(d);
    });
}

// Byte order is a template argument, so the inner loops carry no per-sample branch for it. The
// isFloat flag matters only for 4 and 8 bytes, and an unsupported width yields all-zero
// statistics, which are stored as silence.
template <bool bigEndian>
BinStats scanOrdered(const uint8_t* p, int64_t n, int64_t stride, const PCMLayout& layout) {
    switch (layout.bytesPerSample) {
    case 2: return scanInt16<bigEndian>(p, n, stride);
    case 3: return scanInt24<bigEndian>(p, n, stride);
    case 4: return layout.isFloat ? scanFloat32<bigEndian>(p, n, stride) : scanInt32<bigEndian>(p, n, stride);
    case 8: return layout.isFloat ? scanFloat64<bigEndian>(p, n, stride) : scanInt64<bigEndian>(p, n, stride);
    default: return {};
    }
}

}  // namespace

PeakPyramidBuilder::PeakPyramidBuilder(int64_t channels, double sampleRate, int64_t totalFrames, int64_t samplesPerBin)
    : channels_(std::max<int64_t>(channels, 0)),
      sampleRate_(sampleRate),
      totalFrames_(totalFrames),
      base_(std::max<int64_t>(samplesPerBin, 1)) {
    const int64_t frames = std::max<int64_t>(totalFrames, 0);
    // Rounds up so that a short tail gets its own bin: 1000 frames at 256 per bin need 4. Dividing
    // first avoids the overflow that adding base_ - 1 could cause. The computation sits in the
    // body because base_ is declared last and so is initialised after capacity_.
    capacity_ = std::max<int64_t>(frames / base_ + (frames % base_ != 0 ? 1 : 0), 1);
    // Allocates every bin at once, filled with zeros. The arrays never grow while workers write to
    // them, and channels that the input lacks read as silence.
    const auto make = [&] {
        return std::vector<std::vector<int16_t>>(static_cast<size_t>(channels_),
                                                 std::vector<int16_t>(static_cast<size_t>(capacity_), 0));
    };
    minima_ = make();
    maxima_ = make();
    rms_ = make();
}

PeakPyramidBuilder::BinStats PeakPyramidBuilder::scan(const uint8_t* first, int64_t frames, int64_t stride,
                                                      const PCMLayout& layout) {
    return layout.isBigEndian ? scanOrdered<true>(first, frames, stride, layout)
                              : scanOrdered<false>(first, frames, stride, layout);
}

// Bin numbers are relative to the block and are shifted by completeBins_ on storing. It may run on
// several threads at once, so it must only read completeBins_ and write bins in its own range.
void PeakPyramidBuilder::scanBins(const uint8_t* data, int64_t frames, const PCMLayout& layout, int64_t firstBin,
                                  int64_t endBin) {
    const int64_t stride = layout.channels * layout.bytesPerSample;
    // Surplus channels in the data are skipped, but the stride still counts them so that each step
    // lands on the next frame.
    const int64_t channels = std::min(channels_, layout.channels);
    for (int64_t b = firstBin; b < endBin; ++b) {
        const int64_t offset = b * base_;
        // The last bin may be short: with 1000 frames and 256 per bin, bin 3 starts at 768 and
        // scans 232 frames.
        const int64_t n = std::min(frames - offset, base_);
        const auto index = static_cast<size_t>(completeBins_ + b);
        for (int64_t c = 0; c < channels; ++c) {
            const BinStats stats = scan(data + offset * stride + c * layout.bytesPerSample, n, stride, layout);
            const auto ch = static_cast<size_t>(c);
            minima_[ch][index] = PeakQuantization::peak(stats.minimum);
            maxima_[ch][index] = PeakQuantization::peak(stats.maximum);
            rms_[ch][index] = PeakQuantization::rms(stats.rms);
        }
    }
}

void PeakPyramidBuilder::consume(const void* data, int64_t frames, const PCMLayout& layout) {
    if (frames < 1 || layout.channels < 1 || layout.bytesPerSample < 1) {
        return;
    }
    // A partial tail counts as a whole bin. A block that ended inside a bin in mid-file would
    // therefore shift everything after it, which is why only the last block may do so.
    const int64_t bins = std::min(frames / base_ + (frames % base_ != 0 ? 1 : 0), capacity_ - completeBins_);
    if (bins < 1) {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    int64_t workers = 1;
    // Small blocks stay on the calling thread, without the cost of handing work to the pool.
    if (bins >= 128) {
        workers = std::clamp<int64_t>(WorkerPool::shared().threadCount(), 1, 4);
    }
    if (workers == 1) {
        scanBins(bytes, frames, layout, 0, bins);
    } else {
        // Ranges write disjoint bins and only read the block; this thread takes its share.
        WorkerPool::shared().parallelFor(
            static_cast<size_t>(workers),
            [&](size_t w) {
                const auto range = static_cast<int64_t>(w);
                // Multiplying before dividing makes adjacent ranges meet without gaps or overlap:
                // 130 bins on 4 workers split into 0–32, 32–65, 65–97 and 97–130, with each end
                // excluded.
                scanBins(bytes, frames, layout, range * bins / workers, (range + 1) * bins / workers);
            },
            static_cast<int>(workers));
    }
    // Advances only after the scans, since scanBins() adds completeBins_ to its indices.
    completeBins_ += bins;
}

// Reads channels_ entries from `perChannel`, so the array must hold at least that many.
void PeakPyramidBuilder::appendBin(const BinStats* perChannel) {
    if (completeBins_ >= capacity_) {
        return;
    }
    const auto index = static_cast<size_t>(completeBins_);
    for (size_t c = 0; c < static_cast<size_t>(channels_); ++c) {
        minima_[c][index] = PeakQuantization::peak(perChannel[c].minimum);
        maxima_[c][index] = PeakQuantization::peak(perChannel[c].maximum);
        rms_[c][index] = PeakQuantization::rms(perChannel[c].rms);
    }
    ++completeBins_;
}

SharedPeakPyramid PeakPyramidBuilder::snapshot() const {
    PeakLevel level;
    level.samplesPerBin = base_;
    level.count = completeBins_;
    const auto copy = [&](const std::vector<std::vector<int16_t>>& source) {
        std::vector<std::vector<int16_t>> result;
        result.reserve(source.size());
        for (const auto& channel : source) {
            // Copies just the finished prefix, so the unfilled zero bins don't appear as silence
            // and later writes can't alter the snapshot.
            result.emplace_back(channel.begin(), channel.begin() + completeBins_);
        }
        return result;
    };
    level.minima = copy(minima_);
    level.maxima = copy(maxima_);
    level.rms = copy(rms_);
    // The cap accounts for a short last bin: 4 bins of 256 would claim 1024 frames of a 1000-frame
    // file. After 2 bins the value is 512, and being below the total it marks the pyramid as
    // provisional.
    const int64_t valid = std::min(completeBins_ * base_, totalFrames_);
    return std::make_shared<const PeakPyramid>(std::move(level), channels_, sampleRate_, totalFrames_, valid);
}

}  // namespace lumeret
