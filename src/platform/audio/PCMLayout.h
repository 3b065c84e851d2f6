#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumeret {

// Where and how uncompressed interleaved PCM lies in a WAVE-family (RIFF, RF64, BW64) or AIFF/AIFC
// file, for readers that take sample blocks straight from the file. Parsing never throws: anything the
// direct reader cannot convert sample by sample gives nothing.
struct PCMLayout {
    int64_t channels = 0;
    int64_t bytesPerSample = 0;  // 2, 3, 4 or 8
    bool isFloat = false;
    bool isBigEndian = false;    // always false for WAVE
    int64_t dataOffset = 0;
    int64_t frameCount = 0;      // whole frames present; may be 0
    double sampleRate = 0;       // above 0

    bool operator==(const PCMLayout&) const = default;

    // Reads only with positional reads; the descriptor's file position is neither used nor changed.
    static std::optional<PCMLayout> parse(int fd);
    // True for a WAVE file whose first usable format chunk declares 64-bit PCM or float samples.
    static bool has64BitWAVHeader(int fd);

    static uint32_t le32(const uint8_t* bytes, size_t index);
    static uint32_t be32(const uint8_t* bytes, size_t index);

private:
    static std::optional<PCMLayout> parseWAV(int fd, int64_t fileSize);
    static std::optional<PCMLayout> parseAIFF(int fd, int64_t fileSize, bool compressed);
};

}  // namespace lumeret
