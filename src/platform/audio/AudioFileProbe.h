#pragma once

#include "platform/audio/AudioFile.h"

#include <cstdint>
#include <optional>
#include <vector>

// Each reads with readAt, so a read the file system refuses throws rather than passing for content.
namespace lumeret::AudioFileProbe {

// The container a file's first bytes announce; nothing for anything the layer does not read.
// MPEG and ADTS streams are recognised only where two frame headers follow each other.
std::optional<AudioFileType> sniff(int fd, int64_t fileSize);

// What a WAVE file's first format chunk states beyond what libsndfile reports.
struct WaveFormatFields {
    std::optional<uint32_t> channelMask;  // WAVE_FORMAT_EXTENSIBLE only
    int bitsPerSample = 0;                // the valid bits of an extensible format
};
std::optional<WaveFormatFields> waveFormatFields(int fd, int64_t fileSize);
// The sample size of an AIFF/AIFC "COMM" chunk.
std::optional<int> aiffSampleSize(int fd, int64_t fileSize);

// A layout stored as in AIFF "CHAN" and CAF "chan" chunks.
struct StoredLayout {
    uint32_t tag = 0;
    uint32_t bitmap = 0;
    std::vector<uint32_t> labels;
};
std::optional<StoredLayout> aiffChannelLayout(int fd, int64_t fileSize);
std::optional<StoredLayout> cafChannelLayout(int fd, int64_t fileSize);

// Reads up to `size` bytes at `offset` (EINTR and short reads repeated); the count read, fewer only at
// the end of the file. A read the file system refuses throws NativeError::fileRead with its errno.
size_t readAt(int fd, void* buffer, size_t size, int64_t offset);

}  // namespace lumeret::AudioFileProbe
