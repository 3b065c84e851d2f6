// Reads uncompressed WAVE samples where our own chunk walk found them, for files libsndfile reads short.
#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioFileProbe.h"
#include "platform/audio/ChannelLayout.h"
#include "platform/audio/PCMLayout.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace lumeret {

namespace {

// Puts the bytes in little-endian order first, so one set of conversions serves both orders.
// Integers are divided by 2 to the power of their width less one, which makes the most negative
// value exactly -1; floats pass through unscaled. bytesPerSample must be 2, 3, 4 or 8, as b holds
// no more and the default case reads all 8.
template <typename T>
T sampleAt(const uint8_t* s, const PCMLayout& layout) {
    uint8_t b[8];
    const auto width = static_cast<size_t>(layout.bytesPerSample);
    if (layout.isBigEndian) {
        std::reverse_copy(s, s + width, b);
    } else {
        std::memcpy(b, s, width);
    }
    if (layout.isFloat) {
        if (width == 4) {
            return static_cast<T>(std::bit_cast<float>(PCMLayout::le32(b, 0)));
        }
        uint64_t v = 0;
        std::memcpy(&v, b, 8);
        return static_cast<T>(std::bit_cast<double>(v));
    }
    switch (width) {
    case 2: return static_cast<T>(static_cast<int16_t>(b[0] | (b[1] << 8))) / T(32768.0);
    case 3: {
        // Building the sample in the top 24 bits puts its sign in bit 31, so the right shift
        // extends it: FF FF FF becomes 0xFFFFFF00 and then -1, not 16777215.
        const int32_t v = static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 8) | (static_cast<uint32_t>(b[1]) << 16) |
                                               (static_cast<uint32_t>(b[2]) << 24)) >> 8;
        return static_cast<T>(static_cast<double>(v) / 8388608.0);
    }
    case 4: return static_cast<T>(static_cast<double>(static_cast<int32_t>(PCMLayout::le32(b, 0))) / 2147483648.0);
    default: {
        int64_t v = 0;
        std::memcpy(&v, b, 8);
        return static_cast<T>(static_cast<double>(v) / 9223372036854775808.0);
    }
    }
}

class PCMLayoutDecoder final : public AudioDecoder {
public:
    PCMLayoutDecoder(int fd, int64_t fileSize, const PCMLayout& layout) : fd_(fd), layout_(layout) {
        format.encoding = AudioEncoding::linearPCM;
        format.sampleRate = layout.sampleRate;
        format.channelCount = static_cast<int>(layout.channels);
        format.bitsPerChannel = static_cast<int>(layout.bytesPerSample * 8);
        format.isFloat = layout.isFloat;
        frameLength = layout.frameCount;
        const auto fields = AudioFileProbe::waveFormatFields(fd, fileSize);
        // A narrower declared width is reported only if it still needs every byte of the stored
        // sample: 20 bits stored in 24 are reported as 20, while 16 stored in 24 stay 24. Only the
        // reported format changes; samples are still read and scaled at the stored width.
        if (!layout.isFloat && fields && fields->bitsPerSample > format.bitsPerChannel - 8 &&
            fields->bitsPerSample < format.bitsPerChannel) {
            format.bitsPerChannel = fields->bitsPerSample;
        }
        if (fields && fields->channelMask && *fields->channelMask != 0) {
            channelMask = *fields->channelMask;
            layoutTag = ChannelLayout::tagForMask(*fields->channelMask, format.channelCount);
        } else {
            layoutTag = ChannelLayout::defaultTag(format.channelCount);
        }
    }

    int64_t read(float* destination, int64_t frames) override { return readAs(destination, frames); }
    int64_t read(double* destination, int64_t frames) override { return readAs(destination, frames); }

    // The frame must not be negative, as it goes straight into a file offset. At or past
    // frameLength, the next read returns 0.
    void seek(int64_t frame) override { position_ = frame; }

private:
    template <typename T>
    int64_t readAs(T* destination, int64_t frames) {
        const int64_t frameBytes = layout_.channels * layout_.bytesPerSample;
        // About 256 KiB at a time: 24-bit stereo gives 43690 frames. The floor of 1 keeps the loop
        // moving when a single frame is larger than that.
        const int64_t block = std::max<int64_t>(1, (256 * 1024) / frameBytes);
        int64_t done = 0;
        while (done < frames && position_ < frameLength) {
            const int64_t want = std::min({frames - done, block, frameLength - position_});
            bytes_.resize(static_cast<size_t>(want * frameBytes));
            const size_t got = AudioFileProbe::readAt(fd_, bytes_.data(), bytes_.size(),
                                                      layout_.dataOffset + position_ * frameBytes);
            const int64_t whole = static_cast<int64_t>(got) / frameBytes;
            const uint8_t* s = bytes_.data();
            T* out = destination + done * layout_.channels;
            for (int64_t i = 0; i < whole * layout_.channels; ++i, s += layout_.bytesPerSample) {
                out[i] = sampleAt<T>(s, layout_);
            }
            done += whole;
            position_ += whole;
            // The file ended early or a read failed. The whole frames that did arrive are in
            // destination and position_ is past them, but the caller gets the exception instead of
            // their count.
            if (whole < want) {
                throw AudioErrors::corrupt(QStringLiteral("The audio data could not be read."));
            }
        }
        return done;
    }

    // Nothing in this class closes the descriptor, so it must stay open for as long as reads are
    // made.
    int fd_;
    PCMLayout layout_;
    int64_t position_ = 0;
    std::vector<uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<AudioDecoder> openPCMLayoutDecoder(int fd, int64_t fileSize, const PCMLayout& layout) {
    return std::make_unique<PCMLayoutDecoder>(fd, fileSize, layout);
}

}  // namespace lumeret
