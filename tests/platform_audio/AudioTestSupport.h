#pragma once

#include "fixtures/ByteWriter.h"
#include "fixtures/SignalGenerator.h"
#include "platform/audio/AudioFile.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace lumeret::testing_audio {

// Deterministic noise in [-amplitude, amplitude]: sharp cross-correlation for alignment checks.
inline std::vector<double> noise(size_t frames, double amplitude, uint32_t seed) {
    std::vector<double> out(frames);
    uint32_t state = seed;
    for (double& v : out) {
        state = state * 1664525u + 1013904223u;
        v = amplitude * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    }
    return out;
}

// Every frame of a file from its current position, interleaved.
inline std::vector<float> readAll(AudioFile& file) {
    std::vector<float> out;
    std::vector<float> block(4096 * static_cast<size_t>(file.channelCount()));
    for (;;) {
        const int64_t n = file.readInterleaved(block.data(), 4096);
        out.insert(out.end(), block.begin(), block.begin() + n * file.channelCount());
        if (n < 4096) break;
    }
    return out;
}

// One channel out of interleaved samples.
inline std::vector<float> channel(const std::vector<float>& interleaved, int channels, int index) {
    std::vector<float> out;
    for (size_t i = static_cast<size_t>(index); i < interleaved.size(); i += static_cast<size_t>(channels)) {
        out.push_back(interleaved[i]);
    }
    return out;
}

// The lag in [-maxLag, maxLag] at which `actual` best matches `expected` (positive: actual is late).
inline int bestLag(const std::vector<float>& actual, const std::vector<double>& expected, int maxLag) {
    int best = 0;
    double bestScore = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double score = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const int64_t j = static_cast<int64_t>(i) + lag;
            if (j >= 0 && j < static_cast<int64_t>(actual.size())) score += actual[static_cast<size_t>(j)] * expected[i];
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Frequency of a sine estimated from its upward zero crossings.
inline double zeroCrossingHz(const std::vector<float>& samples, double sampleRate) {
    std::optional<double> first;
    double last = 0;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double t = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (!first) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * sampleRate / (last - *first) : 0;
}

// A minimal CAF file of big-endian 16-bit PCM, with an optional "chan" chunk body.
inline std::vector<uint8_t> cafFile(int channels, double rate, const std::vector<int16_t>& interleaved,
                                    const std::optional<std::vector<uint8_t>>& chan = std::nullopt) {
    fixtures::ByteWriter w;
    w.fourcc("caff").u16be(1).u16be(0);
    uint64_t rateBits;
    std::memcpy(&rateBits, &rate, 8);
    w.fourcc("desc").u64be(32).u64be(rateBits).fourcc("lpcm").u32be(4).u32be(2 * channels).u32be(1)
        .u32be(static_cast<uint32_t>(channels)).u32be(16);
    if (chan) {
        w.fourcc("chan").u64be(chan->size()).bytes(*chan);
    }
    w.fourcc("data").u64be(4 + interleaved.size() * 2).u32be(0);
    for (int16_t s : interleaved) w.u16be(static_cast<uint16_t>(s));
    return w.take();
}

}  // namespace lumeret::testing_audio
