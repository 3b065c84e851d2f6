/*
 * Decodes MP4, ADTS, CAF and WAV audio through FFmpeg into interleaved float samples, reading the
 * file through callbacks on a descriptor. A session is one set of I/O, demuxer and codec contexts;
 * the constructor opens the first and takes the format and length from it, and later sessions only
 * start again at frame 0. Packets go from the demuxer to the codec, and each decoded frame
 * replaces the pending block, from which reads are copied. Seeking mostly just moves the wanted
 * position, and reading then drops decoded samples that lie before it. Read errors are stored in
 * the I/O state and thrown once control is back from FFmpeg.
 */
#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioFileProbe.h"
#include "platform/audio/ChannelLayout.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

namespace lumeret {

namespace {

constexpr int ioBufferSize = 64 * 1024;

// FFmpeg gets a pointer to this struct as its opaque handle, so it must stay at one address while
// the I/O context exists. A recorded failure is not cleared by a new session, so every later check
// throws it again.
struct Io {
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
    // A read the file system refused: FFmpeg would end the stream there, or call it damaged; the
    // decoder throws it instead.
    std::exception_ptr failure;
};

int ioRead(void* opaque, uint8_t* buffer, int size) {
    auto* io = static_cast<Io*>(opaque);
    if (size <= 0) {
        return 0;
    }
    size_t got = 0;
    try {
        got = AudioFileProbe::readAt(io->fd, buffer, static_cast<size_t>(size), io->position);
    } catch (const NativeError&) {
        io->failure = std::current_exception();  // no exception may cross FFmpeg
        return AVERROR(EIO);
    }
    // FFmpeg wants the end of the file reported as AVERROR_EOF, not as a count of 0.
    if (got == 0) {
        return AVERROR_EOF;
    }
    io->position += static_cast<int64_t>(got);
    return static_cast<int>(got);
}

int64_t ioSeek(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<Io*>(opaque);
    // This is a question about the size, not a seek, so the position stays as it is.
    if (whence & AVSEEK_SIZE) {
        return io->size;
    }
    // AVSEEK_FORCE is a flag added to the origin; it must go before the comparisons below, which
    // expect a bare SEEK_ value.
    whence &= ~AVSEEK_FORCE;
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = io->position;
    } else if (whence == SEEK_END) {
        base = io->size;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    const int64_t target = base + offset;
    if (target < 0) {
        return AVERROR(EINVAL);
    }
    io->position = target;
    return target;
}

QString avText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

// The bit depth is 0 for the codecs that are not linear PCM.
struct CodecInfo {
    AudioEncoding encoding;
    int bits;
    bool isFloat;
};

// This list decides what is accepted: openSession refuses a codec missing here even when FFmpeg
// has a decoder for it. Both byte orders of a PCM format give the same entry.
std::optional<CodecInfo> codecInfo(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM: return CodecInfo{AudioEncoding::aac, 0, false};
    case AV_CODEC_ID_ALAC: return CodecInfo{AudioEncoding::alac, 0, false};
    case AV_CODEC_ID_MP3: return CodecInfo{AudioEncoding::mpeg, 0, false};
    case AV_CODEC_ID_FLAC: return CodecInfo{AudioEncoding::flac, 0, false};
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE: return CodecInfo{AudioEncoding::linearPCM, 16, false};
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE: return CodecInfo{AudioEncoding::linearPCM, 24, false};
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE: return CodecInfo{AudioEncoding::linearPCM, 32, false};
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE: return CodecInfo{AudioEncoding::linearPCM, 32, true};
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE: return CodecInfo{AudioEncoding::linearPCM, 64, true};
    default: return std::nullopt;
    }
}

// Native order means that the channels follow the ascending bits of the mask, which is what the
// WAV mask lookup assumes. A layout in any other stated order gives nothing, since its mask would
// not describe the order of the samples.
std::optional<uint32_t> layoutOf(const AVChannelLayout& layout, int channels) {
    if (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.nb_channels == channels) {
        return ChannelLayout::tagForDecoderMask(static_cast<uint32_t>(layout.u.mask & 0xFFFFFFFFu), channels);
    }
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        return ChannelLayout::defaultTag(channels);
    }
    return std::nullopt;
}

// The general form has no body, so a sample type needs its own specialization. Integers are scaled
// by their negative full range: int16 -32768 becomes -1.0 and 16384 becomes 0.5, while uint8 is
// centered on 128 first, so 128 becomes 0.
template <typename T>
float sampleToFloat(T v);
template <>
float sampleToFloat(float v) { return v; }
template <>
float sampleToFloat(double v) { return static_cast<float>(v); }
template <>
float sampleToFloat(int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
template <>
float sampleToFloat(int32_t v) { return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0)); }
template <>
float sampleToFloat(uint8_t v) { return static_cast<float>(static_cast<int>(v) - 128) * (1.0f / 128.0f); }

// Adds the frame's samples to the end of `out`, interleaved. Planar input has one array per
// channel, so sample i of channel c lands at i * channels + c: in stereo, sample 3 of channel 1
// goes to index 7. Planes are taken from extended_data because data has room for only 8.
template <typename T>
void appendFrame(const AVFrame* frame, int channels, bool planar, std::vector<float>& out) {
    const size_t frames = static_cast<size_t>(frame->nb_samples);
    const size_t base = out.size();
    out.resize(base + frames * static_cast<size_t>(channels));
    float* dst = out.data() + base;
    if (planar) {
        for (int c = 0; c < channels; ++c) {
            const T* src = reinterpret_cast<const T*>(frame->extended_data[c]);
            for (size_t i = 0; i < frames; ++i) {
                dst[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = sampleToFloat<T>(src[i]);
            }
        }
    } else {
        const T* src = reinterpret_cast<const T*>(frame->extended_data[0]);
        for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i) {
            dst[i] = sampleToFloat<T>(src[i]);
        }
    }
}

class FfmpegDecoder final : public AudioDecoder {
public:
    FfmpegDecoder(int fd, int64_t fileSize, AudioFileType type) : type_(type) {
        static std::once_flag quietOnce;
        // The log level belongs to the whole process, so this silences FFmpeg for every other user
        // of it too.
        std::call_once(quietOnce, [] { av_log_set_level(AV_LOG_QUIET); });
        io_.fd = fd;
        io_.size = fileSize;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (packet_ == nullptr || frame_ == nullptr) {
            // The destructor does not run when a constructor throws, so each failing path here has
            // to release by hand.
            release();
            throw std::bad_alloc();
        }
        try {
            openSession(true);
        } catch (...) {
            release();
            rethrowReadFailure();  // the reason FFmpeg refused the file
            throw;
        }
    }

    ~FfmpegDecoder() override { release(); }

    // Returns fewer frames than asked only when the stream ends. The division by `channels` relies
    // on openSession having refused streams without channels.
    int64_t read(float* destination, int64_t frames) override {
        const auto channels = static_cast<size_t>(format.channelCount);
        int64_t got = 0;
        while (got < frames) {
            const int64_t pendingFrames = static_cast<int64_t>(pending_.size() / channels);
            if (pendingOffset_ < pendingFrames) {
                const int64_t at = pendingStart_ + pendingOffset_;
                // Drops samples before the wanted position. With position_ at 10000 and a block of
                // 1024 frames starting at 9216, 784 are skipped and delivery starts at 10000; a
                // block that ends earlier is skipped whole.
                if (at < position_) {
                    pendingOffset_ += std::min(position_ - at, pendingFrames - pendingOffset_);
                    continue;
                }
                const int64_t n = std::min(frames - got, pendingFrames - pendingOffset_);
                std::copy_n(pending_.data() + static_cast<size_t>(pendingOffset_) * channels,
                            static_cast<size_t>(n) * channels, destination + static_cast<size_t>(got) * channels);
                got += n;
                pendingOffset_ += n;
                position_ += n;
            } else if (!decodeNext()) {
                break;
            }
        }
        return got;
    }

    void seek(int64_t frame) override {
        if (frame == position_) {
            return;
        }
        // Near targets are reached by decoding; far ones by a timestamp seek that lands before them.
        const auto window = static_cast<int64_t>(format.sampleRate * 10);
        // At 44100 Hz the window is 441000 frames. Only the position moves here; read() does the
        // decoding and dropping. A target past the end is not noticed until read() returns 0.
        if (frame > position_ && frame - position_ <= window) {
            position_ = frame;
            return;
        }
        if (frame > window && seekByTimestamp(frame)) {
            position_ = frame;
            return;
        }
        // Restarts at frame 0, so read() decodes everything up to the target. openSession sets
        // position_ to 0, so the target has to be stored after it.
        openSession(false);
        position_ = frame;
    }

private:
    void rethrowReadFailure() const {
        if (io_.failure) {
            std::rethrow_exception(io_.failure);
        }
    }

    // The FFmpeg free functions used here accept null and reset the pointer, so this also works on
    // a half-built decoder.
    void release() {
        closeSession();
        av_packet_free(&packet_);
        av_frame_free(&frame_);
    }

    // The demuxer goes before the I/O context because it still points to it. With the custom I/O
    // flag, avformat_close_input leaves that context to us.
    void closeSession() {
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
        if (avio_ != nullptr) {
            // The buffer is freed through the context, since FFmpeg may have replaced the one
            // allocated in openSession, and avio_context_free does not free it.
            av_freep(&avio_->buffer);
            avio_context_free(&avio_);
        }
    }

    // Closes any open session and builds a new one at frame 0. With `first` false the published
    // format, the length, timeBase_ and startTimestamp_ keep their values, so positions mean the
    // same in every session.
    void openSession(bool first) {
        closeSession();
        io_.position = 0;
        pending_.clear();
        pendingOffset_ = 0;
        pendingStart_ = 0;
        nextDecoded_ = 0;
        position_ = 0;
        inputEnded_ = false;
        positionFromTimestamp_ = false;

        auto* buffer = static_cast<uint8_t*>(av_malloc(ioBufferSize));
        if (buffer == nullptr) {
            throw std::bad_alloc();
        }
        avio_ = avio_alloc_context(buffer, ioBufferSize, 0, &io_, ioRead, nullptr, ioSeek);
        // Until the context exists nothing else owns the buffer, so it is freed here; afterwards
        // closeSession does it.
        if (avio_ == nullptr) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        format_ = avformat_alloc_context();
        if (format_ == nullptr) {
            throw std::bad_alloc();
        }
        format_->pb = avio_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The demuxer follows from the file type instead of FFmpeg's own guess; any type not named
        // here is opened as WAV.
        const char* demuxer = type_ == AudioFileType::mp4    ? "mov"
                               : type_ == AudioFileType::adts ? "aac"
                               : type_ == AudioFileType::caf  ? "caf"
                                                              : "wav";
        // On failure FFmpeg frees the context and sets format_ to null, so the later closeSession
        // does not free it twice.
        if (int e = avformat_open_input(&format_, nullptr, av_find_input_format(demuxer), nullptr); e < 0) {
            throw AudioErrors::unsupported(avText(e));
        }
        // Raw streams state their rate and channels only in their frames; the stream search skips
        // audio without them.
        bool described = false;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVCodecParameters* p = format_->streams[i]->codecpar;
            described |= p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0 && p->ch_layout.nb_channels > 0;
        }
        if (!described) {
            if (int e = avformat_find_stream_info(format_, nullptr); e < 0) {
                throw AudioErrors::unsupported(avText(e));
            }
        }
        const AVCodec* decoder = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream_ < 0 || decoder == nullptr) {
            throw AudioErrors::unsupported(QStringLiteral("The file holds no audio stream that can be decoded."));
        }
        AVStream* stream = format_->streams[stream_];
        const auto codec = codecInfo(stream->codecpar->codec_id);
        if (!codec) {
            throw AudioErrors::unsupported(QStringLiteral("The audio codec is not supported."));
        }
        // Lets the demuxer leave out the packets of other streams, such as cover art; decodeNext
        // still checks the stream index.
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            format_->streams[i]->discard = static_cast<int>(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
        const AVCodecParameters* parameters = stream->codecpar;
        if (parameters->sample_rate <= 0 || parameters->ch_layout.nb_channels <= 0) {
            throw AudioErrors::unsupported(QStringLiteral("The audio stream has no sample rate or no channels."));
        }
        codec_ = avcodec_alloc_context3(decoder);
        if (codec_ == nullptr) {
            throw std::bad_alloc();
        }
        if (avcodec_parameters_to_context(codec_, parameters) < 0) {
            throw AudioErrors::unsupported(QStringLiteral("The audio stream's parameters are not usable."));
        }
        // The decoder needs the unit of the packet timestamps to correct them when it trims
        // samples.
        codec_->pkt_timebase = stream->time_base;
        if (int e = avcodec_open2(codec_, decoder, nullptr); e < 0) {
            throw AudioErrors::unsupported(avText(e));
        }
        if (!first) {
            return;
        }
        format.encoding = codec->encoding;
        format.bitsPerChannel = codec->bits;
        format.isFloat = codec->isFloat;
        format.sampleRate = parameters->sample_rate;
        format.channelCount = parameters->ch_layout.nb_channels;
        layoutTag = layoutOf(parameters->ch_layout, format.channelCount);
        // Only a mask that fits in 32 bits is published, since a cut-off one would name fewer
        // channels than the stream has.
        if (parameters->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && parameters->ch_layout.u.mask != 0 &&
            (parameters->ch_layout.u.mask >> 32) == 0) {
            channelMask = static_cast<uint32_t>(parameters->ch_layout.u.mask);
        }
        timeBase_ = stream->time_base;
        // This may reopen the session, which frees `stream` and `parameters`, so everything needed
        // from them has to be read before this call.
        frameLength = streamLength(stream);
        // Decoding the first frame proves the stream decodes and fixes the timestamp of frame 0.
        decodeNext();
    }

    // Frames in the stream: the container's duration (an MP4 edit list excludes priming and padding),
    // else every packet's duration added up.
    int64_t streamLength(AVStream* stream) {
        const AVRational perFrame{1, static_cast<int>(format.sampleRate)};
        if (type_ != AudioFileType::adts && stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
            // A duration of 2500 in units of 1/1000 s becomes 110250 frames at 44100 Hz.
            return av_rescale_q(stream->duration, stream->time_base, perFrame);
        }
        int64_t total = 0;
        while (av_read_frame(format_, packet_) >= 0) {
            if (packet_->stream_index == stream_) {
                // A packet without a duration counts as one codec frame, or as 1024 samples when
                // the codec states no frame size.
                total += packet_->duration > 0 ? av_rescale_q(packet_->duration, stream->time_base, perFrame)
                                               : (codec_->frame_size > 0 ? codec_->frame_size : 1024);
            }
            av_packet_unref(packet_);
        }
        // The count has used up the input, so decoding needs a new session. A refused read also
        // ends the loop above, but its failure stays in io_ and is thrown when decoding next reads
        // a packet.
        openSession(false);
        return total;
    }

    bool seekByTimestamp(int64_t frame) {
        if (startTimestamp_ == AV_NOPTS_VALUE) {
            return false;
        }
        // Decoders need a few frames before the target to settle (AAC overlaps its blocks).
        const int64_t preroll = 8192;
        const AVRational perFrame{1, static_cast<int>(format.sampleRate)};
        // The target is moved back by the preroll, counted from frame 0 and converted to stream
        // units: frame 1000000 asks for frame 991808. The extra frames are dropped later by
        // read().
        const int64_t ts = startTimestamp_ + av_rescale_q(std::max<int64_t>(0, frame - preroll), perFrame, timeBase_);
        if (av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) {
            return false;
        }
        // Clears frames from the old place and also ends draining, so decoding can go on after the
        // end was reached.
        avcodec_flush_buffers(codec_);
        pending_.clear();
        pendingOffset_ = 0;
        inputEnded_ = false;
        positionFromTimestamp_ = true;
        // The first frame after the seek must carry a timestamp at or before the target.
        if (!decodeNext() || positionFromTimestamp_ || pendingStart_ > frame) {
            // The demuxer has already moved and the position of its next frame is unknown or too
            // late, so only a restart gives a known position again.
            openSession(false);
            return false;
        }
        return true;
    }

    // Decodes the next frame into `pending_`; false at the end of the stream.
    bool decodeNext() {
        // Asks the codec for a frame first and feeds it a packet only when it needs more input,
        // since one packet may yield no frame or several.
        for (;;) {
            int result = avcodec_receive_frame(codec_, frame_);
            if (result == 0) {
                takeFrame();
                av_frame_unref(frame_);
                return true;
            }
            if (result == AVERROR_EOF) {
                return false;
            }
            if (result != AVERROR(EAGAIN)) {
                throw AudioErrors::corrupt(avText(result));
            }
            if (inputEnded_) {
                return false;
            }
            result = av_read_frame(format_, packet_);
            rethrowReadFailure();  // not the end of the stream
            if (result < 0) {
                // Any other read error counts as the end of the input. The null packet starts
                // draining: the codec hands out the frames it still holds and then reports
                // AVERROR_EOF.
                inputEnded_ = true;
                avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) {
                result = avcodec_send_packet(codec_, packet_);
                av_packet_unref(packet_);
                if (result < 0 && result != AVERROR(EAGAIN)) {
                    throw AudioErrors::corrupt(avText(result));
                }
            } else {
                av_packet_unref(packet_);
            }
        }
    }

    // Places the decoded frame on the file's time line and converts it into pending_. Positions
    // normally run on from nextDecoded_; a timestamp is used only for the first frame after a
    // timestamp seek.
    void takeFrame() {
        const int channels = format.channelCount;
        // The interleaving and all positions rest on the published channel count and rate, so a
        // change of either cannot be carried on.
        if (frame_->ch_layout.nb_channels != channels || frame_->sample_rate != static_cast<int>(format.sampleRate)) {
            throw AudioErrors::corrupt(QStringLiteral("The audio stream changes its format part way."));
        }
        const int64_t timestamp = frame_->best_effort_timestamp;
        // Holds only for the first frame ever decoded; reopened sessions find the value already
        // set and keep it. A missing timestamp counts as 0.
        if (startTimestamp_ == AV_NOPTS_VALUE && nextDecoded_ == 0 && !positionFromTimestamp_) {
            startTimestamp_ = timestamp == AV_NOPTS_VALUE ? 0 : timestamp;
        }
        int64_t at = nextDecoded_;
        if (positionFromTimestamp_) {
            if (timestamp == AV_NOPTS_VALUE) {
                return;  // stays flagged; the seek falls back to decoding from the start
            }
            // With a time base of 1/44100 at 44100 Hz and a start of 1024, timestamp 991232 is
            // frame 990208.
            at = av_rescale_q(timestamp - startTimestamp_, timeBase_, AVRational{1, static_cast<int>(format.sampleRate)});
            positionFromTimestamp_ = false;
        }
        pending_.clear();
        pendingOffset_ = 0;
        pendingStart_ = at;
        nextDecoded_ = at + frame_->nb_samples;
        const auto sampleFormat = static_cast<AVSampleFormat>(frame_->format);
        const bool planar = av_sample_fmt_is_planar(sampleFormat) != 0;
        // The packed form of a planar format names the same sample type, so one case serves both
        // and `planar` picks the copy loop.
        switch (av_get_packed_sample_fmt(sampleFormat)) {
        case AV_SAMPLE_FMT_FLT: appendFrame<float>(frame_, channels, planar, pending_); break;
        case AV_SAMPLE_FMT_DBL: appendFrame<double>(frame_, channels, planar, pending_); break;
        case AV_SAMPLE_FMT_S16: appendFrame<int16_t>(frame_, channels, planar, pending_); break;
        case AV_SAMPLE_FMT_S32: appendFrame<int32_t>(frame_, channels, planar, pending_); break;
        case AV_SAMPLE_FMT_U8: appendFrame<uint8_t>(frame_, channels, planar, pending_); break;
        default: throw AudioErrors::unsupported(QStringLiteral("The decoder's sample format is not supported."));
        }
    }

    AudioFileType type_;
    Io io_;
    AVIOContext* avio_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    AVRational timeBase_{1, 1};
    // Timestamp of file frame 0 in timeBase_ units; seekByTimestamp adds it and takeFrame
    // subtracts it.
    int64_t startTimestamp_ = AV_NOPTS_VALUE;

    std::vector<float> pending_;  // one decoded frame, interleaved
    int64_t pendingStart_ = 0;    // file position of its first sample
    int64_t pendingOffset_ = 0;   // frames of it already used
    int64_t nextDecoded_ = 0;     // file position of the next decoded sample
    int64_t position_ = 0;        // file position of the next frame to deliver
    bool inputEnded_ = false;
    // Set by seekByTimestamp and cleared once takeFrame has placed a frame. If it is still set
    // after decodeNext, the frame had no timestamp.
    bool positionFromTimestamp_ = false;
};

}  // namespace

// The decoder reads from `fd` throughout its life and does not close it, so the descriptor must
// stay open until the decoder is gone.
std::unique_ptr<AudioDecoder> openFfmpegDecoder(int fd, int64_t fileSize, AudioFileType type) {
    return std::make_unique<FfmpegDecoder>(fd, fileSize, type);
}

}  // namespace lumeret
