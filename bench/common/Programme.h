#pragma once

// The reproducible 48 kHz stereo programme the audio benchmarks read, so their inputs match and can be
// compared with outside tools on the same files.
#include "platform/audio/AudioFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace lumeret::bench {

inline constexpr double programmeRate = 48000;

// Two drifting tones, a slow tremolo and low-level noise, interleaved stereo from frame `first`.
inline void generateProgramme(float* out, int64_t first, int64_t frames) {
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / programmeRate;
        uint32_t state = static_cast<uint32_t>(first + i) * 2654435761u;
        state ^= state >> 15;
        const double noise = (static_cast<double>(state & 0xFFFF) / 32768.0 - 1.0) * 0.02;
        const double tremolo = 0.75 + 0.25 * std::sin(2 * M_PI * 0.5 * t);
        out[2 * i] = static_cast<float>(tremolo * 0.4 * std::sin(2 * M_PI * (220 + 5 * std::sin(t)) * t) + noise);
        out[2 * i + 1] = static_cast<float>(tremolo * 0.3 * std::sin(2 * M_PI * 330 * t + 0.3) + noise);
    }
}

// The programme as a 24-bit WAV of the given length.
inline void writeProgramme(const std::filesystem::path& path, double seconds) {
    AudioFileWriter writer(path, {programmeRate, 2, AudioFileWriter::SampleFormat::int24, std::nullopt});
    const auto total = static_cast<int64_t>(seconds * programmeRate);
    std::vector<float> block(65536 * 2);
    for (int64_t done = 0; done < total;) {
        const int64_t n = std::min<int64_t>(65536, total - done);
        generateProgramme(block.data(), done, n);
        writer.writeInterleaved(block.data(), n);
        done += n;
    }
    writer.close();
}

}  // namespace lumeret::bench
