/*
 * Opens an audio file, picks a decoder by its content and serves samples from a tracked frame
 * position. The constructor opens the descriptor, has AudioFileProbe::sniff name the container,
 * opens the matching decoder and refuses stream values outside the accepted limits. Reads clamp
 * the request to the frames left, call the decoder and advance the position by what came back.
 * Decoder reads carry no frame number, so the decoder's own place and the tracked position have to
 * move together. Failed system calls stay distinguishable from bad content through
 * isFileReadFailure, on which the WAVE fallback and the length count depend.
 */
#include "platform/audio/AudioFile.h"

#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioFileProbe.h"
#include "platform/audio/PCMLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

namespace lumeret {

namespace {

// Limits of what the layer accepts from a header, whatever the library behind it allows.
constexpr int maxChannels = 1024;
constexpr double maxSampleRate = 10'000'000.0;
// Scratch buffers hold at most this many samples.
constexpr size_t scratchSamples = 64 * 1024;

// libsndfile gives up inside some valid files (a LIST holding a sub-chunk named "data"): when it
// reads fewer frames than our own walk of the chunks finds, or fails, the walk or FFmpeg reads the file.
std::unique_ptr<AudioDecoder> openWaveDecoder(int fd, int64_t size, AudioFileType type) {
    std::unique_ptr<AudioDecoder> decoder;
    std::exception_ptr failure;
    try {
        decoder = openSndfileDecoder(fd, size, type);
    } catch (const NativeError&) {
        // The error is kept, not thrown, because the chunk walk or FFmpeg may still read the file;
        // it is thrown at the end if neither does.
        failure = std::current_exception();
    }
    const std::optional<PCMLayout> layout = PCMLayout::parse(fd);
    // The decoder is kept when there is no walk to compare with, or when it is not shorter than
    // the walk. If the walk finds 48000 frames and the decoder states 30000, the walk wins.
    if (decoder && (!layout || decoder->frameLength >= layout->frameCount)) {
        return decoder;
    }
    if (layout) {
        return openPCMLayoutDecoder(fd, size, *layout);
    }
    // Reached only with no decoder and no layout, so failure is set by now and can be rethrown
    // below.
    try {
        return openFfmpegDecoder(fd, size, type);
    } catch (const NativeError& error) {
        if (isFileReadFailure(error)) {
            throw;  // the reason FFmpeg could not read what libsndfile refused
        }
    }
    // FFmpeg found no usable audio either, so the first error, from openSndfileDecoder, is the one
    // the caller sees.
    std::rethrow_exception(failure);
}

// The frames a decoder really delivers, counted by decoding the whole stream once; it is left at frame 0.
int64_t countedLength(AudioDecoder& decoder) {
    const auto channels = static_cast<size_t>(decoder.format.channelCount);
    // Whole frames per block: 2 channels give 32768 frames, 6 give 10922. The lower bound of 1
    // keeps the loop moving should the channels outnumber the scratch samples.
    const int64_t block = std::max<int64_t>(1, static_cast<int64_t>(scratchSamples / channels));
    std::vector<float> scratch(static_cast<size_t>(block) * channels);
    // Reads are never to pass the decoder's frameLength, so the stated length is lifted first;
    // otherwise a stream longer than stated would be cut at the old value. The caller stores the
    // counted total in its place.
    decoder.frameLength = std::numeric_limits<int64_t>::max();
    int64_t total = 0;
    for (;;) {
        int64_t got = 0;
        try {
            got = decoder.read(scratch.data(), block);
        } catch (const NativeError& error) {
            if (isFileReadFailure(error)) {
                throw;  // the file system's failure is no end of the stream
            }
            break;  // a stream that fails part way ends where it fails
        }
        total += got;
        // A short block marks the real end of the stream. A stream that ends exactly on a block
        // boundary takes one more read, which returns 0.
        if (got < block) {
            break;
        }
    }
    // AudioFile starts with position 0, so the decoder has to be back at the first frame before it
    // is used.
    decoder.seek(0);
    return total;
}

}  // namespace

namespace AudioErrors {

NativeError unsupported(const QString& detail) {
    QString message = QStringLiteral("The file is not a readable audio file.");
    if (!detail.isEmpty()) {
        message += QStringLiteral(" (") + detail + QStringLiteral(")");
    }
    return NativeError(NativeError::audioDomain, NativeError::audioUnsupportedFormat, message);
}

NativeError corrupt(const QString& detail) {
    QString message = QStringLiteral("The audio file could not be decoded.");
    if (!detail.isEmpty()) {
        message += QStringLiteral(" (") + detail + QStringLiteral(")");
    }
    return NativeError(NativeError::fileDomain, NativeError::fileReadCorruptFile, message);
}

}  // namespace AudioErrors

// Default for decoders without a double path of their own: it reads floats in blocks and widens
// them, so the result carries float precision only. It stops at the first short block and returns
// the frames copied so far.
int64_t AudioDecoder::read(double* destination, int64_t frames) {
    const auto channels = static_cast<size_t>(format.channelCount);
    const int64_t block = std::max<int64_t>(1, static_cast<int64_t>(scratchSamples / channels));
    // Sized for the smaller of the request and one block, so a short read does not allocate the
    // full scratch.
    std::vector<float> scratch(static_cast<size_t>(std::min(frames, block)) * channels);
    int64_t done = 0;
    while (done < frames) {
        const int64_t want = std::min(frames - done, block);
        const int64_t got = read(scratch.data(), want);
        std::copy_n(scratch.data(), static_cast<size_t>(got) * channels, destination + static_cast<size_t>(done) * channels);
        done += got;
        if (got < want) {
            break;
        }
    }
    return done;
}

// Owns the descriptor and the decoder that reads from it. The scratch buffer is kept between
// planar reads to save allocations, which is one reason why two threads cannot read at once.
struct AudioFile::Impl {
    std::filesystem::path path;
    int fd = -1;
    AudioFileType type = AudioFileType::wave;
    std::unique_ptr<AudioDecoder> decoder;
    int64_t position = 0;
    std::vector<float> scratch;
    std::mutex access;

    ~Impl() {
        // The decoder uses the descriptor for its whole life, so it goes before the descriptor is
        // closed.
        decoder.reset();
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Frames a read may ask for from here.
    int64_t clamp(int64_t frames) const {
        if (frames <= 0) {
            return 0;
        }
        // With 1000 frames in the file and the position at 900, a request for 256 becomes 100; at
        // the end it becomes 0.
        return std::min(frames, decoder->frameLength - position);
    }
};

// impl_ exists before the first step that can fail, so an exception from any later step destroys
// it and closes the descriptor.
AudioFile::AudioFile(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    do {
        impl_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (impl_->fd < 0 && errno == EINTR);
    if (impl_->fd < 0) {
        throw NativeError::fileRead(errno);
    }
    struct stat st {};
    // Asking the open descriptor rather than the path makes type and size belong to the very file
    // that will be read, even if the path is replaced meanwhile.
    if (::fstat(impl_->fd, &st) != 0) {
        throw NativeError::fileRead(errno);
    }
    // Opening a directory read-only succeeds on Linux, so it is caught here and reported as the
    // failure a read would give.
    if (S_ISDIR(st.st_mode)) {
        throw NativeError::fileRead(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        throw AudioErrors::unsupported(QStringLiteral("not a regular file"));
    }
    const auto size = static_cast<int64_t>(st.st_size);
    const auto type = AudioFileProbe::sniff(impl_->fd, size);
    if (!type) {
        throw AudioErrors::unsupported(QStringLiteral("unknown content"));
    }
    impl_->type = *type;
    switch (*type) {
    case AudioFileType::mp3: impl_->decoder = openMpg123Decoder(impl_->fd, size); break;
    case AudioFileType::mp4:
    case AudioFileType::adts: impl_->decoder = openFfmpegDecoder(impl_->fd, size, *type); break;
    case AudioFileType::caf:
        // CAF holds AAC and other codecs that libsndfile does not decode.
        try {
            impl_->decoder = openSndfileDecoder(impl_->fd, size, *type);
        } catch (const NativeError&) {
            impl_->decoder = openFfmpegDecoder(impl_->fd, size, *type);
        }
        // A CAF packet table may state more (or fewer) frames than the packets decode to.
        if (impl_->decoder->format.encoding != AudioEncoding::linearPCM) {
            impl_->decoder->frameLength = countedLength(*impl_->decoder);
        }
        break;
    case AudioFileType::wave:
    case AudioFileType::rf64:
    case AudioFileType::bw64: impl_->decoder = openWaveDecoder(impl_->fd, size, *type); break;
    default: impl_->decoder = openSndfileDecoder(impl_->fd, size, *type); break;
    }
    // These checks cover every decoder alike and protect later code, which divides by the channel
    // count and the sample rate.
    const AudioStreamFormat& f = impl_->decoder->format;
    if (f.channelCount < 1 || f.channelCount > maxChannels) {
        throw AudioErrors::unsupported(QStringLiteral("unusable channel count"));
    }
    // NaN compares false with both bounds, so it needs the isfinite test to be refused.
    if (!std::isfinite(f.sampleRate) || f.sampleRate <= 0 || f.sampleRate > maxSampleRate) {
        throw AudioErrors::unsupported(QStringLiteral("unusable sample rate"));
    }
    if (impl_->decoder->frameLength < 0) {
        throw AudioErrors::unsupported(QStringLiteral("unusable length"));
    }
}

AudioFile::~AudioFile() = default;
// Moving hands over impl_ and leaves the source without one. A moved-from object can only be
// destroyed or assigned to, since the accessors and reads all dereference impl_.
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;

const std::filesystem::path& AudioFile::path() const { return impl_->path; }
AudioFileType AudioFile::fileType() const { return impl_->type; }
const AudioStreamFormat& AudioFile::fileFormat() const { return impl_->decoder->format; }
int64_t AudioFile::frameLength() const { return impl_->decoder->frameLength; }
std::optional<uint32_t> AudioFile::channelLayoutTag() const { return impl_->decoder->layoutTag; }
std::optional<uint32_t> AudioFile::channelMask() const { return impl_->decoder->channelMask; }
int64_t AudioFile::framePosition() const { return impl_->position; }
std::mutex& AudioFile::accessMutex() const { return impl_->access; }

void AudioFile::seek(int64_t frame) {
    // frameLength itself is a valid position: the end, where reads return 0.
    if (frame < 0 || frame > frameLength()) {
        throw std::out_of_range("audio frame position out of range");
    }
    if (frame == impl_->position) {
        return;
    }
    // The position changes only after the decoder has moved, so a seek that throws leaves the old
    // value in place.
    impl_->decoder->seek(frame);
    impl_->position = frame;
}

int64_t AudioFile::readInterleaved(float* destination, int64_t frames) {
    const int64_t want = impl_->clamp(frames);
    if (want == 0) {
        return 0;
    }
    // The decoder may deliver less than asked, so the position advances by the frames received,
    // not by the frames wanted.
    const int64_t got = impl_->decoder->read(destination, want);
    impl_->position += got;
    return got;
}

int64_t AudioFile::readInterleaved(double* destination, int64_t frames) {
    const int64_t want = impl_->clamp(frames);
    if (want == 0) {
        return 0;
    }
    // Calls the decoder's double overload, which is either its own or the default that widens
    // floats.
    const int64_t got = impl_->decoder->read(destination, want);
    impl_->position += got;
    return got;
}

int64_t AudioFile::read(float* const* channels, int64_t frames) {
    const auto count = static_cast<size_t>(channelCount());
    const int64_t block = std::max<int64_t>(1, static_cast<int64_t>(scratchSamples / count));
    int64_t done = 0;
    // Clamped once for the whole call; the loop then counts down what is left, so no block passes
    // the end.
    int64_t remaining = impl_->clamp(frames);
    while (remaining > 0) {
        const int64_t want = std::min(remaining, block);
        impl_->scratch.resize(static_cast<size_t>(want) * count);
        const int64_t got = impl_->decoder->read(impl_->scratch.data(), want);
        const float* src = impl_->scratch.data();
        // Splits interleaved samples by channel: stereo L0 R0 L1 R1 becomes L0 L1 and R0 R1.
        // Adding done places each block after the previous one.
        for (int64_t i = 0; i < got; ++i) {
            for (size_t c = 0; c < count; ++c) {
                channels[c][done + i] = *src++;
            }
        }
        impl_->position += got;
        done += got;
        remaining -= got;
        if (got < want) {
            break;
        }
    }
    return done;
}

bool isFileReadFailure(const std::exception& error) {
    // NativeError::fileRead: the file-system domain over the POSIX error of the call that failed. The
    // layer's other file-system error, a corrupt file, has no such cause.
    const auto* native = dynamic_cast<const NativeError*>(&error);
    // All three conditions are needed: an exception of another type gives a null pointer, and the
    // domain alone would also match a corrupt file.
    return native != nullptr && native->domain() == NativeError::fileDomain && native->underlying() &&
           native->underlying()->domain() == NativeError::posixDomain;
}

QString audioFileTypeName(AudioFileType type) {
    switch (type) {
    case AudioFileType::wave: return QStringLiteral("WAVE");
    case AudioFileType::rf64: return QStringLiteral("RF64");
    case AudioFileType::bw64: return QStringLiteral("BW64");
    case AudioFileType::aiff: return QStringLiteral("AIFF");
    case AudioFileType::aifc: return QStringLiteral("AIFC");
    case AudioFileType::caf: return QStringLiteral("CAF");
    case AudioFileType::flac: return QStringLiteral("FLAC");
    case AudioFileType::mp3: return QStringLiteral("MP3");
    case AudioFileType::mp4: return QStringLiteral("MP4");
    case AudioFileType::adts: return QStringLiteral("ADTS");
    }
    // Reached only for a value outside the enumerators; the name is then a null string.
    return {};
}

}  // namespace lumeret
