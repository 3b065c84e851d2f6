#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioFileProbe.h"
#include "platform/audio/ChannelLayout.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

namespace lumeret {

namespace {

// How far mpg123 looks for the first frame; matches the probe, which found a frame within this reach.
constexpr long resyncLimit = 128 * 1024;

// mpg123 reads a few bytes at a time; the length scan alone would make tens of thousands of system
// calls for a long file. This reader serves it from 64 KiB blocks.
struct BufferedReader {
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
    std::vector<uint8_t> block = std::vector<uint8_t>(64 * 1024);
    int64_t blockStart = 0;
    size_t blockLength = 0;
    // A read the file system refused: mpg123 would end the stream there, or call it damaged; the
    // decoder throws it instead.
    std::exception_ptr failure;

    static mpg123_ssize_t read(void* handle, void* destination, size_t count) {
        auto* r = static_cast<BufferedReader*>(handle);
        auto* out = static_cast<uint8_t*>(destination);
        size_t done = 0;
        while (done < count) {
            if (r->position < r->blockStart || r->position >= r->blockStart + static_cast<int64_t>(r->blockLength)) {
                r->blockStart = r->position;
                try {
                    r->blockLength = AudioFileProbe::readAt(r->fd, r->block.data(), r->block.size(), r->position);
                } catch (const NativeError&) {
                    r->blockLength = 0;
                    r->failure = std::current_exception();  // no exception may cross mpg123
                    return -1;
                }
                if (r->blockLength == 0) {
                    break;
                }
            }
            const auto offset = static_cast<size_t>(r->position - r->blockStart);
            const size_t n = std::min(count - done, r->blockLength - offset);
            std::memcpy(out + done, r->block.data() + offset, n);
            done += n;
            r->position += static_cast<int64_t>(n);
        }
        return static_cast<mpg123_ssize_t>(done);
    }

    static off_t seek(void* handle, off_t offset, int whence) {
        auto* r = static_cast<BufferedReader*>(handle);
        const int64_t base = whence == SEEK_CUR ? r->position : whence == SEEK_END ? r->size : 0;
        const int64_t target = base + static_cast<int64_t>(offset);
        if (target < 0) {
            return -1;
        }
        r->position = target;
        return static_cast<off_t>(target);
    }
};

class Mpg123Decoder final : public AudioDecoder {
public:
    Mpg123Decoder(int fd, int64_t fileSize) {
        reader_.fd = fd;
        reader_.size = fileSize;
        static std::once_flag initOnce;
        std::call_once(initOnce, [] { mpg123_init(); });
        int error = MPG123_OK;
        handle_ = mpg123_new(nullptr, &error);
        if (handle_ == nullptr) {
            throw AudioErrors::unsupported(QString::fromUtf8(mpg123_plain_strerror(error)));
        }
        try {
            open();
        } catch (...) {
            mpg123_delete(handle_);
            rethrowReadFailure();  // the reason mpg123 refused the file
            throw;
        }
    }

    ~Mpg123Decoder() override {
        mpg123_close(handle_);
        mpg123_delete(handle_);
    }

    int64_t read(float* destination, int64_t frames) override {
        auto* out = reinterpret_cast<unsigned char*>(destination);
        const size_t frameBytes = sizeof(float) * static_cast<size_t>(format.channelCount);
        size_t filled = 0;
        const size_t wanted = static_cast<size_t>(frames) * frameBytes;
        while (filled < wanted) {
            size_t done = 0;
            const int result = mpg123_read(handle_, out + filled, wanted - filled, &done);
            rethrowReadFailure();
            filled += done;
            if (result == MPG123_DONE) {
                break;
            }
            if (result == MPG123_NEW_FORMAT) {
                checkFormat();
                continue;
            }
            if (result != MPG123_OK) {
                throw AudioErrors::corrupt(QString::fromUtf8(mpg123_strerror(handle_)));
            }
            if (done == 0) {
                break;
            }
        }
        return static_cast<int64_t>(filled / frameBytes);
    }

    void seek(int64_t frame) override {
        if (mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET) < 0) {
            throw AudioErrors::corrupt(QString::fromUtf8(mpg123_strerror(handle_)));
        }
    }

private:
    void rethrowReadFailure() const {
        if (reader_.failure) {
            std::rethrow_exception(reader_.failure);
        }
    }

    void fail() { throw AudioErrors::unsupported(QString::fromUtf8(mpg123_strerror(handle_))); }

    void open() {
        // Gapless decoding removes the encoder delay and padding that the LAME/Xing header states.
        if (mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0) != MPG123_OK ||
            mpg123_param(handle_, MPG123_RESYNC_LIMIT, resyncLimit, 0) != MPG123_OK) {
            fail();
        }
        // Only 32-bit float output, at whatever rate and channel count the stream has.
        mpg123_format_none(handle_);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        bool anyFormat = false;
        for (size_t i = 0; i < rateCount; ++i) {
            anyFormat |= mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK;
        }
        if (!anyFormat) {
            throw AudioErrors::unsupported(QStringLiteral("This MP3 decoder cannot produce float samples."));
        }
        if (mpg123_replace_reader_handle(handle_, BufferedReader::read, BufferedReader::seek, nullptr) != MPG123_OK ||
            mpg123_open_handle(handle_, &reader_) != MPG123_OK) {
            fail();
        }
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK) {
            fail();
        }
        if (encoding != MPG123_ENC_FLOAT_32 || rate <= 0 || channels < 1 || channels > 2) {
            throw AudioErrors::unsupported(QStringLiteral("The MPEG audio stream has no usable format."));
        }
        // A full scan of the frame headers gives the exact length and an index for exact seeking.
        if (mpg123_scan(handle_) != MPG123_OK) {
            fail();
        }
        const off_t length = mpg123_length(handle_);
        if (length < 0) {
            fail();
        }
        format.encoding = AudioEncoding::mpeg;
        format.sampleRate = static_cast<double>(rate);
        format.channelCount = channels;
        format.bitsPerChannel = 0;
        frameLength = static_cast<int64_t>(length);
        layoutTag = ChannelLayout::defaultTag(channels);
        rate_ = rate;
        channels_ = channels;
    }

    // The stream may announce a new format; only the one it started with is accepted.
    void checkFormat() {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK || rate != rate_ ||
            channels != channels_ || encoding != MPG123_ENC_FLOAT_32) {
            throw AudioErrors::corrupt(QStringLiteral("The MPEG audio stream changes its format part way."));
        }
    }

    BufferedReader reader_;
    mpg123_handle* handle_ = nullptr;
    long rate_ = 0;
    int channels_ = 0;
};

}  // namespace

std::unique_ptr<AudioDecoder> openMpg123Decoder(int fd, int64_t fileSize) {
    return std::make_unique<Mpg123Decoder>(fd, fileSize);
}

}  // namespace lumeret
