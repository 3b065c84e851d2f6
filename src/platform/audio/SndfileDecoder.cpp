/*
 * Decodes audio through libsndfile from a descriptor given by the caller. libsndfile reads and
 * seeks through callbacks on a small record that the decoder owns. Opening checks that the
 * container libsndfile recognised agrees with the type the caller names, then fills in sample
 * format, length and channel layout. File system errors cannot travel through the C library, so
 * the read callback stores them and the decoder rethrows them once the library call has returned.
 * The function at the end either returns a decoder ready to read or throws.
 */
#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioFileProbe.h"
#include "platform/audio/ChannelLayout.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace lumeret {

namespace {

// libsndfile reads the file through these callbacks on our descriptor. BW64 has RF64's structure with
// another four-byte id, which libsndfile does not know: the id is presented as "RF64".
struct VirtualFile {
    // Not closed here: whoever owns the descriptor must keep it open for as long as the decoder is
    // used.
    int fd = -1;
    int64_t size = 0;
    // The read position lives here and is passed with each read; only vfSeek and vfRead move it.
    int64_t position = 0;
    bool presentAsRF64 = false;
    // A read the file system refused. libsndfile would take it for the end of the file, or for a
    // damaged one; the decoder throws it instead.
    std::exception_ptr failure;
};

sf_count_t vfLength(void* user) { return static_cast<VirtualFile*>(user)->size; }

sf_count_t vfSeek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<VirtualFile*>(user);
    int64_t base = 0;
    switch (whence) {
    case SEEK_CUR: base = file->position; break;
    case SEEK_END: base = file->size; break;
    // SEEK_SET, like any unknown value, counts from the start of the file.
    default: break;
    }
    const int64_t target = base + offset;
    // A refused seek leaves the position as it was. A target beyond the end is accepted.
    if (target < 0) {
        return -1;
    }
    file->position = target;
    return target;
}

sf_count_t vfRead(void* destination, sf_count_t count, void* user) {
    auto* file = static_cast<VirtualFile*>(user);
    if (count <= 0) {
        return 0;
    }
    size_t got = 0;
    try {
        got = AudioFileProbe::readAt(file->fd, destination, static_cast<size_t>(count), file->position);
    } catch (const NativeError&) {
        file->failure = std::current_exception();  // no exception may cross libsndfile
        return 0;
    }
    // libsndfile may fetch the header in pieces, so only the bytes that overlap offsets 0 to 3 are
    // replaced. A 10-byte read at position 2 gives from = 2 and until = min(4, 12) = 4, so its
    // first two bytes become '6' and '4'.
    if (file->presentAsRF64 && file->position < 4) {
        static constexpr char id[4] = {'R', 'F', '6', '4'};
        const auto from = static_cast<size_t>(file->position);
        const size_t until = std::min<size_t>(4, from + got);
        for (size_t i = from; i < until; ++i) {
            static_cast<char*>(destination)[i - from] = id[i];
        }
    }
    file->position += static_cast<int64_t>(got);
    return static_cast<sf_count_t>(got);
}

// The callback table has a slot for writing; the file is opened with SFM_READ, so nothing is ever
// reported as written.
sf_count_t vfWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t vfTell(void* user) { return static_cast<VirtualFile*>(user)->position; }

// Guards against libsndfile taking the file for another container than the caller did. The three
// wave types share one set of answers, since BW64 is shown to the library as RF64 and a wave file
// may be reported as plain or extensible.
bool majorFits(int major, AudioFileType type) {
    switch (type) {
    case AudioFileType::wave:
    case AudioFileType::rf64:
    case AudioFileType::bw64:
        return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
    case AudioFileType::aiff:
    case AudioFileType::aifc: return major == SF_FORMAT_AIFF;
    case AudioFileType::caf: return major == SF_FORMAT_CAF;
    case AudioFileType::flac: return major == SF_FORMAT_FLAC;
    default: return false;
    }
}

// The stored stream of a libsndfile format; nothing for encodings the layer does not offer.
std::optional<AudioStreamFormat> streamFormat(int format) {
    // libsndfile packs container, sample encoding and byte order into one integer; the two masks
    // take out the first two.
    const int major = format & SF_FORMAT_TYPEMASK;
    const int sub = format & SF_FORMAT_SUBMASK;
    AudioStreamFormat f;
    if (major == SF_FORMAT_FLAC) {
        // FLAC leaves before the width is looked at, so bitsPerChannel keeps its default, as it
        // does for ADPCM and ALAC below.
        f.encoding = AudioEncoding::flac;
        return f;
    }
    switch (sub) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: f.bitsPerChannel = 8; return f;
    case SF_FORMAT_PCM_16: f.bitsPerChannel = 16; return f;
    case SF_FORMAT_PCM_24: f.bitsPerChannel = 24; return f;
    case SF_FORMAT_PCM_32: f.bitsPerChannel = 32; return f;
    case SF_FORMAT_FLOAT: f.bitsPerChannel = 32; f.isFloat = true; return f;
    case SF_FORMAT_DOUBLE: f.bitsPerChannel = 64; f.isFloat = true; return f;
    case SF_FORMAT_ULAW: f.encoding = AudioEncoding::ulaw; f.bitsPerChannel = 8; return f;
    case SF_FORMAT_ALAW: f.encoding = AudioEncoding::alaw; f.bitsPerChannel = 8; return f;
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM: f.encoding = AudioEncoding::adpcm; return f;
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32: f.encoding = AudioEncoding::alac; return f;
    default: return std::nullopt;
    }
}

// Finds the layout tag where each container keeps it. The mask is written only when a nonzero one
// is known; otherwise the caller's value stays untouched.
std::optional<uint32_t> storedLayoutTag(int fd, int64_t fileSize, AudioFileType type, int channels,
                                        std::optional<uint32_t>& mask) {
    switch (type) {
    case AudioFileType::wave:
    case AudioFileType::rf64:
    case AudioFileType::bw64: {
        const auto fields = AudioFileProbe::waveFormatFields(fd, fileSize);
        // No format fields, no mask field and a mask of zero all mean that no speaker positions
        // are stated, so the channel count alone decides.
        if (!fields || !fields->channelMask || *fields->channelMask == 0) {
            return ChannelLayout::defaultTag(channels);
        }
        mask = *fields->channelMask;
        return ChannelLayout::tagForMask(*fields->channelMask, channels);
    }
    case AudioFileType::aiff:
    case AudioFileType::aifc:
    case AudioFileType::caf: {
        const auto stored = type == AudioFileType::caf ? AudioFileProbe::cafChannelLayout(fd, fileSize)
                                                       : AudioFileProbe::aiffChannelLayout(fd, fileSize);
        if (!stored) {
            return ChannelLayout::defaultTag(channels);
        }
        // The bitmap counts as a mask only when the tag says that the bitmap describes the layout;
        // for other tags the mask stays unset.
        if (stored->tag == ChannelLayout::useChannelBitmap && stored->bitmap != 0) {
            mask = stored->bitmap;
        }
        return ChannelLayout::tagForStoredLayout(stored->tag, stored->bitmap, stored->labels, channels);
    }
    case AudioFileType::flac:
        // The FLAC mask follows from the channel count, not from anything read out of the file.
        if (const uint32_t flacMask = ChannelLayout::flacDefaultMask(channels); flacMask != 0) {
            mask = flacMask;
        }
        return ChannelLayout::tagForDecoderMask(ChannelLayout::flacDefaultMask(channels), channels);
    default: return std::nullopt;
    }
}

// libsndfile keeps the address of file_ for its callbacks, so the object has to stay where it was
// built.
class SndfileDecoder final : public AudioDecoder {
public:
    // A constructor that throws never reaches the destructor, so each failure after a successful
    // open closes the handle itself.
    SndfileDecoder(int fd, int64_t fileSize, AudioFileType type) {
        file_.fd = fd;
        file_.size = fileSize;
        file_.presentAsRF64 = type == AudioFileType::bw64;
        SF_VIRTUAL_IO io{vfLength, vfSeek, vfRead, vfWrite, vfTell};
        SF_INFO info{};
        handle_ = sf_open_virtual(&io, SFM_READ, &info, &file_);
        // A read the file system refused while libsndfile opened the file is why it refused the file, or
        // it described only what came before.
        if (file_.failure) {
            if (handle_ != nullptr) {
                sf_close(handle_);
            }
            std::rethrow_exception(file_.failure);
        }
        if (handle_ == nullptr) {
            // Without a handle, the reason for a failed open is asked of the library with a null
            // pointer.
            throw AudioErrors::unsupported(QString::fromUtf8(sf_error_number(sf_error(nullptr))));
        }
        try {
            takeFormat(fd, fileSize, type, info);
        } catch (...) {
            sf_close(handle_);
            throw;
        }
    }

    ~SndfileDecoder() override { sf_close(handle_); }

    int64_t read(float* destination, int64_t frames) override {
        return checked(sf_readf_float(handle_, destination, frames), frames);
    }

    int64_t read(double* destination, int64_t frames) override {
        return checked(sf_readf_double(handle_, destination, frames), frames);
    }

    void seek(int64_t frame) override {
        // sf_seek returns the new position or -1, so one comparison catches both a failure and a
        // landing elsewhere.
        if (sf_seek(handle_, frame, SEEK_SET) != frame) {
            throw AudioErrors::corrupt(QStringLiteral("The audio file could not be positioned."));
        }
    }

private:
    void takeFormat(int fd, int64_t fileSize, AudioFileType type, const SF_INFO& info) {
        const int major = info.format & SF_FORMAT_TYPEMASK;
        const auto stream = streamFormat(info.format);
        if (!majorFits(major, type) || !stream) {
            throw AudioErrors::unsupported(QStringLiteral("The audio encoding is not supported."));
        }
        format = *stream;
        format.sampleRate = info.samplerate;
        format.channelCount = info.channels;
        frameLength = info.frames;
        // SF_COUNT_MAX is libsndfile's value for an unknown length.
        if (frameLength < 0 || frameLength == SF_COUNT_MAX) {
            throw AudioErrors::unsupported(QStringLiteral("The audio file does not state its length."));
        }
        layoutTag = storedLayoutTag(fd, fileSize, type, info.channels, channelMask);
        // libsndfile reads 20-bit samples as 24-bit; the file's own width is what it stores.
        if (format.encoding == AudioEncoding::linearPCM && !format.isFloat) {
            // Stays empty for CAF, which keeps the width libsndfile reported.
            std::optional<int> stated;
            if (type == AudioFileType::aiff || type == AudioFileType::aifc) {
                stated = AudioFileProbe::aiffSampleSize(fd, fileSize);
            } else if (type != AudioFileType::caf) {
                if (const auto fields = AudioFileProbe::waveFormatFields(fd, fileSize)) {
                    stated = fields->bitsPerSample;
                }
            }
            // Accepts only a width that rounds up to the same whole number of bytes. With 24
            // reported, 20 passes (above 16, below 24), while 16 and 24 change nothing.
            if (stated && *stated > format.bitsPerChannel - 8 && *stated < format.bitsPerChannel) {
                format.bitsPerChannel = *stated;
            }
        }
        // Float files keep their values; integer files are scaled to [-1, 1).
        sf_command(handle_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_command(handle_, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    }

    // The stored failure goes first, since it is the real cause of a short read. A short count
    // without a library error is the normal end of the file and is returned as it is.
    int64_t checked(sf_count_t got, int64_t wanted) {
        if (file_.failure) {
            std::rethrow_exception(file_.failure);
        }
        if (got < wanted && sf_error(handle_) != SF_ERR_NO_ERROR) {
            throw AudioErrors::corrupt(QString::fromUtf8(sf_strerror(handle_)));
        }
        return got;
    }

    VirtualFile file_;
    SNDFILE* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioDecoder> openSndfileDecoder(int fd, int64_t fileSize, AudioFileType type) {
    return std::make_unique<SndfileDecoder>(fd, fileSize, type);
}

}  // namespace lumeret
