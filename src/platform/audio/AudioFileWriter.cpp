/*
 * Encodes float samples into a WAV file whose size fields are filled in at the end. The
 * constructor checks the settings, builds the header in memory and leaves it as the first content
 * of the buffer, so header and samples reach the file through the same flush path. Closing adds a
 * pad byte if needed, flushes, then overwrites the size fields by absolute offset. A failed write
 * sets failed_; from then on samples are refused and closing only releases the descriptor.
 */
#include "platform/audio/AudioFileWriter.h"

#include "platform/NativeError.h"
#include "platform/audio/ChannelLayout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace lumeret {

namespace {

constexpr size_t bufferBytes = 1 << 20;
// With its 8-byte chunk head this body spans bytes 12 to 47, the range close() overwrites when the
// file becomes RF64. Another size would break that swap.
constexpr uint32_t junkSize = 28;  // a ds64 body without a table

// The shifts emit the low byte first whatever the machine's byte order: 0x1234 is stored as 34 12.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

bool isFloat(AudioFileWriter::SampleFormat f) {
    return f == AudioFileWriter::SampleFormat::float32 || f == AudioFileWriter::SampleFormat::float64;
}

// Rounds a sample to the nearest integer code of `bits` bits, clipping; NaN becomes 0.
template <typename T>
int64_t toCode(T value, int bits) {
    // For 16 bits the scale is 32768: 0.5 becomes 16384, 1.0 is clipped to 32767, and -1.0 fits as
    // -32768.
    const double scale = std::ldexp(1.0, bits - 1);
    const double scaled = static_cast<double>(value) * scale;
    // NaN would pass both range checks below, and converting it to an integer is undefined, so it
    // has to leave here.
    if (!(scaled == scaled)) {
        return 0;
    }
    if (scaled >= scale - 1) {
        return static_cast<int64_t>(scale) - 1;
    }
    if (scaled <= -scale) {
        return -static_cast<int64_t>(scale);
    }
    return static_cast<int64_t>(std::nearbyint(scaled));
}

}  // namespace

int AudioFileWriter::bytesPerSample(SampleFormat format) {
    switch (format) {
    case SampleFormat::int16: return 2;
    case SampleFormat::int24: return 3;
    case SampleFormat::int32: return 4;
    case SampleFormat::float32: return 4;
    case SampleFormat::float64: return 8;
    }
    return 0;
}

AudioFileWriter::AudioFileWriter(const std::filesystem::path& path, const Settings& settings)
    : path_(path), settings_(settings) {
    const int bytes = bytesPerSample(settings.format);
    const double rate = std::round(settings.sampleRate);
    const uint64_t blockAlign = static_cast<uint64_t>(std::max(settings.channels, 0)) * static_cast<uint64_t>(bytes);
    // Block align is a 16-bit field, which caps 16-bit samples at 32767 channels and 64-bit floats
    // at 8191.
    if (settings.channels < 1 || blockAlign > 0xFFFF) {
        throw std::invalid_argument("a WAV file cannot hold this channel count");
    }
    // The byte rate is a 32-bit field. A block has at least 2 bytes, so this bound covers the rate
    // as well and the header casts below lose nothing.
    if (!std::isfinite(rate) || rate < 1 || rate * static_cast<double>(blockAlign) > 4294967295.0) {
        throw std::invalid_argument("a WAV file cannot hold this sample rate");
    }
    const bool extensible = settings.channels > 2;
    // The mask is written only in the extensible branch, so a layout tag has no effect on files of
    // one or two channels.
    const uint32_t mask = settings.channelLayoutTag ? ChannelLayout::maskForTag(*settings.channelLayoutTag).value_or(0) : 0;

    std::vector<uint8_t> header;
    putId(header, "RIFF");
    put32(header, 0);
    putId(header, "WAVE");
    putId(header, "JUNK");
    put32(header, junkSize);
    header.resize(header.size() + junkSize, 0);
    putId(header, "fmt ");
    // The extensible body is the 16 common bytes, a 2-byte extension size and the 22 bytes that
    // size announces. The plain float form ends after an extension size of 0, at 18.
    put32(header, extensible ? 40 : (isFloat(settings.format) ? 18 : 16));
    put16(header, extensible ? 0xFFFE : (isFloat(settings.format) ? 3 : 1));
    put16(header, static_cast<uint16_t>(settings.channels));
    put32(header, static_cast<uint32_t>(rate));
    put32(header, static_cast<uint32_t>(rate * static_cast<double>(blockAlign)));
    put16(header, static_cast<uint16_t>(blockAlign));
    put16(header, static_cast<uint16_t>(bytes * 8));
    if (extensible) {
        put16(header, 22);
        put16(header, static_cast<uint16_t>(bytes * 8));
        put32(header, mask);
        static constexpr uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        put16(header, isFloat(settings.format) ? 3 : 1);
        header.insert(header.end(), tail, tail + sizeof tail);
    } else if (isFloat(settings.format)) {
        put16(header, 0);
    }
    putId(header, "data");
    put32(header, 0);
    // Lies just past the 4-byte data size, which is why close() patches dataOffset_ - 4. It is 80
    // for plain integer files, 82 for plain float and 104 for extensible.
    dataOffset_ = static_cast<int64_t>(header.size());

    // Opened only after the settings have passed, because O_TRUNC would otherwise empty an
    // existing file for settings that are then rejected.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        throw NativeError::fileWrite(errno);
    }
    buffer_.reserve(bufferBytes);
    buffer_ = std::move(header);
}

AudioFileWriter::~AudioFileWriter() {
    // close() can throw with the descriptor still open, for instance when the last flush fails.
    // The exception must not leave the destructor, and the check below then releases the
    // descriptor.
    try {
        close();
    } catch (...) {
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void AudioFileWriter::writeAll(const uint8_t* bytes, size_t size, int64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes sets no errno, so EIO is reported rather than a stale value.
        if (n <= 0) {
            failed_ = true;
            throw NativeError::fileWrite(n < 0 ? errno : EIO);
        }
        done += static_cast<size_t>(n);
    }
}

void AudioFileWriter::flush() {
    if (buffer_.empty()) {
        return;
    }
    writeAll(buffer_.data(), buffer_.size(), writeOffset_);
    // Reached only when the whole buffer was written, so the offset counts bytes that were
    // accepted.
    writeOffset_ += static_cast<int64_t>(buffer_.size());
    buffer_.clear();
}

template <typename T>
void AudioFileWriter::append(const T* samples, size_t count) {
    if (fd_ < 0 || failed_) {
        throw NativeError::fileWrite(EBADF, QStringLiteral("The audio file is closed or failed earlier."));
    }
    const int bytes = bytesPerSample(settings_.format);
    for (size_t i = 0; i < count; ++i) {
        // 8 bytes is the widest sample, so no sample is split between two flushes.
        if (buffer_.size() + 8 > bufferBytes) {
            flush();
        }
        const T v = samples[i];
        switch (settings_.format) {
        case SampleFormat::float32: {
            const float f = static_cast<float>(v);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put32(buffer_, bits);
            break;
        }
        case SampleFormat::float64: {
            const double d = static_cast<double>(v);
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            put64(buffer_, bits);
            break;
        }
        default: {
            // The cast keeps the two's complement pattern: at 24 bits, -1 is stored as FF FF FF
            // and the upper bytes are dropped.
            const auto code = static_cast<uint64_t>(toCode(v, bytes * 8));
            for (int b = 0; b < bytes; ++b) {
                buffer_.push_back(static_cast<uint8_t>(code >> (8 * b)));
            }
            break;
        }
        }
    }
    dataBytes_ += count * static_cast<uint64_t>(bytes);
}

void AudioFileWriter::writeInterleaved(const float* samples, int64_t frames) {
    if (frames <= 0) return;
    append(samples, static_cast<size_t>(frames) * static_cast<size_t>(settings_.channels));
    frames_ += frames;
}

void AudioFileWriter::writeInterleaved(const double* samples, int64_t frames) {
    if (frames <= 0) return;
    append(samples, static_cast<size_t>(frames) * static_cast<size_t>(settings_.channels));
    frames_ += frames;
}

void AudioFileWriter::write(const float* const* channels, int64_t frames) {
    if (frames <= 0) return;
    const auto count = static_cast<size_t>(settings_.channels);
    // Gathers one sample per channel so that append() sees interleaved order. frames_ advances
    // only once all frames were accepted.
    std::vector<float> frame(count);
    for (int64_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < count; ++c) {
            frame[c] = channels[c][i];
        }
        append(frame.data(), count);
    }
    frames_ += frames;
}

void AudioFileWriter::close() {
    if (fd_ < 0) {
        return;
    }
    if (failed_) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // RIFF chunks are padded to even length, but the pad is not part of the chunk size. One mono
    // 24-bit frame gives 3 data bytes, a file of 84 bytes, a RIFF size of 76 and a data size of 3.
    if (dataBytes_ & 1) {
        buffer_.push_back(0);
    }
    // Must come before the patches: a short file still has its header in the buffer, and flushing
    // later would overwrite the sizes with zeros.
    flush();
    const uint64_t fileSize = static_cast<uint64_t>(dataOffset_) + dataBytes_ + (dataBytes_ & 1);
    const uint64_t riffSize = fileSize - 8;
    std::vector<uint8_t> bytes;
    // The caller can set riffLimit above what 32 bits hold, hence the second test. The data size
    // is smaller than riffSize, so it fits too.
    if (riffSize <= settings_.riffLimit && riffSize <= 0xFFFFFFFFull) {
        put32(bytes, static_cast<uint32_t>(riffSize));
        writeAll(bytes.data(), 4, 4);
        bytes.clear();
        put32(bytes, static_cast<uint32_t>(dataBytes_));
        writeAll(bytes.data(), 4, dataOffset_ - 4);
    } else {
        // These 48 bytes replace the RIFF head and the JUNK chunk exactly and end where "fmt "
        // begins. The true sizes go into ds64, while the two 32-bit size fields are set to all
        // ones.
        putId(bytes, "RF64");
        put32(bytes, 0xFFFFFFFFu);
        putId(bytes, "WAVE");
        putId(bytes, "ds64");
        put32(bytes, junkSize);
        put64(bytes, riffSize);
        put64(bytes, dataBytes_);
        put64(bytes, static_cast<uint64_t>(frames_));
        put32(bytes, 0);
        writeAll(bytes.data(), bytes.size(), 0);
        bytes.clear();
        put32(bytes, 0xFFFFFFFFu);
        writeAll(bytes.data(), 4, dataOffset_ - 4);
    }
    // Cleared before ::close, so that if this throws, neither a second call nor the destructor
    // closes the same descriptor number again.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        throw NativeError::fileWrite(errno);
    }
}

}  // namespace lumeret
