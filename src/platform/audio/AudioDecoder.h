#pragma once

#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace lumeret {

// One decoding library behind AudioFile. Reads are interleaved and never asked for frames past the
// decoder's frameLength; a decoder returns fewer frames only at the real end of its stream.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    AudioStreamFormat format;
    int64_t frameLength = 0;
    std::optional<uint32_t> layoutTag;
    // The speaker mask the layout was read from (WAV mask, CAF/AIFF bitmap, a decoder's channel order).
    std::optional<uint32_t> channelMask;

    virtual int64_t read(float* destination, int64_t frames) = 0;
    virtual int64_t read(double* destination, int64_t frames);
    virtual void seek(int64_t frame) = 0;
};

// The errors of the layer.
namespace AudioErrors {
NativeError unsupported(const QString& detail);
NativeError corrupt(const QString& detail);
}  // namespace AudioErrors

// Each takes a descriptor the caller keeps open for the decoder's life.
std::unique_ptr<AudioDecoder> openSndfileDecoder(int fd, int64_t fileSize, AudioFileType type);
std::unique_ptr<AudioDecoder> openMpg123Decoder(int fd, int64_t fileSize);
std::unique_ptr<AudioDecoder> openFfmpegDecoder(int fd, int64_t fileSize, AudioFileType type);
// Uncompressed WAVE samples where our own chunk walk found them.
std::unique_ptr<AudioDecoder> openPCMLayoutDecoder(int fd, int64_t fileSize, const struct PCMLayout& layout);

}  // namespace lumeret
