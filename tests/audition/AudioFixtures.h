/*
 * Writes the small WAVE files the audition tests play, and edits their bytes where a test needs an
 * unusual header. Signals start as one vector of doubles per channel; a file to be altered is
 * built in memory, patched at a fixed offset and then written out.
 */
#pragma once

#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace lumeret::testing {

using fixtures::SampleFormat;

inline void writeWav(const std::filesystem::path& path, SampleFormat format, uint16_t channels, uint32_t rate,
                     const std::vector<std::vector<double>>& perChannel) {
    fixtures::WavBuilder().format(format, channels, rate).samples(perChannel).write(path);
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Offsets of a plain RIFF file's format chunk body (written first by WavBuilder).
constexpr size_t fmtTagOffset = 20;
// The body starts at 20, after 12 bytes of RIFF header and 8 of chunk header. Tag, channels, rate
// and byte rate take 2 + 2 + 4 + 4 bytes, which puts the block alignment at 20 + 12 = 32.
constexpr size_t fmtBlockAlignOffset = 32;

// Low byte first, as RIFF stores numbers: 18 becomes 0x12, 0x00. The offset and the byte after it
// must lie inside the vector.
inline void patch16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// A WAVE file of 64-bit signed integer samples (format tag 1, 64 bits), interleaved.
inline std::vector<uint8_t> int64WavBytes(uint16_t channels, uint32_t rate, const std::vector<int64_t>& interleaved) {
    std::vector<uint8_t> payload(interleaved.size() * 8);
    std::memcpy(payload.data(), interleaved.data(), payload.size());
    // Built as 64-bit float so that sample size and block alignment come out right for 8 bytes;
    // only the format tag then has to change.
    std::vector<uint8_t> bytes = fixtures::WavBuilder()
                                     .format(SampleFormat::float64, channels, rate)
                                     .rawData(std::move(payload))
                                     .build();
    patch16(bytes, fmtTagOffset, 1);
    return bytes;
}

// One value per frame that tells the frame apart: (frame + 1) × 2^-20, exact in 32-bit float.
inline std::vector<double> frameCodes(size_t frames, double sign = 1.0) {
    std::vector<double> values(frames);
    for (size_t i = 0; i < frames; ++i) {
        values[i] = sign * static_cast<double>(i + 1) / 1048576.0;
    }
    return values;
}

}  // namespace lumeret::testing
