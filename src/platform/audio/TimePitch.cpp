/*
 * Shifts pitch offline and in real time, either keeping the duration with Rubber Band or changing
 * speed and pitch together by resampling. Offline, a file or a buffer is wrapped as a rewindable
 * input, rendered by one of two functions and passed through a sink that enforces the exact frame
 * count. In real time, render() first brings the stage in line with the atomic settings, then
 * pulls source frames as output needs them. The stage, its counters and its buffers are shared
 * between calls without a lock, so prepare(), reset() and render() must not overlap.
 */
#include "platform/audio/TimePitch.h"

#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/SampleRateConverter.h"

#include <rubberband/RubberBandStretcher.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lumeret {

namespace {

using RubberBand::RubberBandStretcher;

constexpr int64_t blockFrames = 4096;
// The offline stretcher is fed as the rubberband tool feeds it: its output depends on the block size,
// and with the tool's 1,024 frames a render matches the tool's sample for sample (and costs less).
constexpr int64_t stretchBlockFrames = 1024;

// A NaN or an infinity would otherwise reach the pitch ratio and the frame counts computed from
// it.
void requireFinite(float semitones) {
    if (!std::isfinite(semitones)) {
        throw std::invalid_argument("pitch in semitones must be finite");
    }
}

double pitchScale(float semitones) { return std::pow(2.0, static_cast<double>(semitones) / 12.0); }

// Lays the channels one after another in planes and points at the start of each. At least one
// frame per channel is reserved, so the pointers stay valid for an empty last block. The spacing
// follows the frame count, so pointers from an earlier call are stale after the next one.
void deinterleave(const float* in, int64_t frames, int channels, std::vector<float>& planes, std::vector<float*>& pointers) {
    planes.resize(static_cast<size_t>(std::max<int64_t>(frames, 1)) * static_cast<size_t>(channels));
    pointers.resize(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        float* plane = planes.data() + static_cast<size_t>(c) * static_cast<size_t>(std::max<int64_t>(frames, 1));
        pointers[static_cast<size_t>(c)] = plane;
        for (int64_t i = 0; i < frames; ++i) {
            plane[i] = in[i * channels + c];
        }
    }
}

// The first frame kept lands at the start of out, so out needs room for frames - skip frames only.
void interleave(float* const* planes, int64_t frames, int channels, int64_t skip, float* out) {
    for (int64_t i = skip; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            *out++ = planes[c][i];
        }
    }
}

// Where a render reads its input: fills up to n frames, fewer only at the end; rewinds to the start.
struct Input {
    std::function<int64_t(float*, int64_t)> read;
    std::function<void()> rewind;
    int64_t frames;
    int channels;
    double sampleRate;
};

// Hands the sink exactly `total` frames: cuts what goes beyond, pads with silence at the end.
class ExactSink {
public:
    // Keeps a reference to the sink, which must outlive this object.
    ExactSink(const TimePitch::Sink& sink, int64_t total, int channels) : sink_(sink), left_(total), channels_(channels) {}

    void put(const float* interleaved, int64_t frames) {
        // Once left_ is zero further audio is dropped, and the sink is never called with an empty
        // block.
        const int64_t n = std::min(frames, left_);
        if (n > 0) {
            sink_(interleaved, n);
            left_ -= n;
        }
    }

    // Call it after the last put(); it does nothing when the renderer delivered enough.
    void finish() {
        std::vector<float> silence(static_cast<size_t>(blockFrames) * static_cast<size_t>(channels_), 0.0f);
        while (left_ > 0) {
            put(silence.data(), std::min(left_, blockFrames));
        }
    }

private:
    const TimePitch::Sink& sink_;
    int64_t left_;
    int channels_;
};

// Offline mode needs to see the whole input through study() before the first process(), which is
// why the input must be rewindable. The time ratio is 1.0, so only the pitch changes.
void renderStretch(const Input& input, float semitones, ExactSink& out) {
    const int channels = input.channels;
    RubberBandStretcher stretcher(static_cast<size_t>(input.sampleRate), static_cast<size_t>(channels),
                                  RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionEngineFiner,
                                  1.0, pitchScale(semitones));
    stretcher.setExpectedInputDuration(static_cast<size_t>(input.frames));
    stretcher.setMaxProcessSize(static_cast<size_t>(stretchBlockFrames));

    std::vector<float> block(static_cast<size_t>(stretchBlockFrames) * static_cast<size_t>(channels));
    std::vector<float> planes;
    std::vector<float*> pointers;
    std::vector<float> outPlanes(static_cast<size_t>(stretchBlockFrames) * static_cast<size_t>(channels));
    std::vector<float*> outPointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        // Each channel has a run of stretchBlockFrames, which is also the most that one retrieve()
        // asks for.
        outPointers[static_cast<size_t>(c)] = outPlanes.data() + static_cast<size_t>(c) * stretchBlockFrames;
    }
    std::vector<float> interleaved(outPlanes.size());

    auto retrieveAvailable = [&] {
        for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
            const auto n = static_cast<int64_t>(
                stretcher.retrieve(outPointers.data(), std::min<size_t>(static_cast<size_t>(available), stretchBlockFrames)));
            if (n == 0) {
                break;
            }
            interleave(outPointers.data(), n, channels, 0, interleaved.data());
            out.put(interleaved.data(), n);
        }
    };

    // Pass one studies the whole input; pass two processes it.
    for (int pass = 0; pass < 2; ++pass) {
        // Needed before each pass: the study leaves the input at its end.
        input.rewind();
        int64_t done = 0;
        for (;;) {
            const int64_t got = input.read(block.data(), stretchBlockFrames);
            done += got;
            // The last block must carry the final flag. The second test catches lengths that are a
            // multiple of the block: with 2,048 frames, the second full block brings done to 2,048
            // and is marked final, with no extra empty read.
            const bool final = got < stretchBlockFrames || done >= input.frames;
            deinterleave(block.data(), got, channels, planes, pointers);
            if (pass == 0) {
                stretcher.study(pointers.data(), static_cast<size_t>(got), final);
            } else {
                stretcher.process(pointers.data(), static_cast<size_t>(got), final);
                // Output is taken after each block, so it does not pile up inside the stretcher.
                retrieveAvailable();
            }
            if (final) {
                break;
            }
        }
    }
    // Collects what the final block released. available() turns to -1 when everything has been
    // delivered, which also ends the loop.
    while (stretcher.available() > 0) {
        retrieveAvailable();
    }
}

// Resamples from a pretended input rate to the real one. At +12 semitones the rate is 2, so 48,000
// Hz input is declared as 96,000 Hz and comes out with half the frames, an octave higher.
void renderVarispeed(const Input& input, float semitones, ExactSink& out) {
    const int channels = input.channels;
    const double rate = TimePitch::varispeedRate(semitones);
    // Played back faster, the input stands for a higher rate than it has.
    SampleRateConverter converter(input.sampleRate * rate, input.sampleRate, channels);
    std::vector<float> block(static_cast<size_t>(blockFrames) * static_cast<size_t>(channels));
    // Room for what one input block yields, with some to spare: at rate 2 this is 2,048 + 64 =
    // 2,112 frames.
    const int64_t capacity = static_cast<int64_t>(std::ceil(blockFrames / rate)) + 64;
    std::vector<float> converted(static_cast<size_t>(capacity) * static_cast<size_t>(channels));
    input.rewind();
    int64_t done = 0;
    for (;;) {
        const int64_t got = input.read(block.data(), blockFrames);
        done += got;
        int64_t offered = 0;
        // The converter may take only part of what it is offered, so the rest is offered again
        // from where it stopped.
        while (offered < got) {
            const auto step = converter.process(block.data() + offered * channels, got - offered, converted.data(), capacity);
            offered += step.consumed;
            out.put(converted.data(), step.produced);
        }
        if (got < blockFrames || done >= input.frames) {
            break;
        }
    }
    // The converter still holds the end of the audio when the input is over; it is drained until
    // it returns nothing.
    for (int64_t n = converter.drain(converted.data(), capacity); n > 0; n = converter.drain(converted.data(), capacity)) {
        out.put(converted.data(), n);
    }
}

void render(const Input& input, float semitones, bool preservesDuration, const TimePitch::Sink& sink) {
    requireFinite(semitones);
    // Written as a negated comparison so that a NaN sample rate is rejected too.
    if (input.channels < 1 || !(input.sampleRate > 0)) {
        throw std::invalid_argument("audio without channels or sample rate");
    }
    ExactSink out(sink, TimePitch::outputFrameCount(input.frames, semitones, preservesDuration), input.channels);
    // An empty input skips both renderers; its output count is zero, so finish() adds nothing
    // either.
    if (input.frames > 0) {
        if (preservesDuration) {
            renderStretch(input, semitones, out);
        } else {
            renderVarispeed(input, semitones, out);
        }
    }
    out.finish();
}

}  // namespace

namespace TimePitch {

float varispeedRate(float semitones) { return std::pow(2.0f, semitones / 12.0f); }

int64_t outputFrameCount(int64_t inputFrames, float semitones, bool preservesDuration) {
    if (preservesDuration || inputFrames <= 0) {
        return std::max<int64_t>(inputFrames, 0);
    }
    // Rounds up so that a partial last frame counts: 1,001 frames at +12 semitones give 500.5,
    // hence 501. At -12 the rate is 0.5 and the result is 2,002. ExactSink holds the render to
    // this number.
    return static_cast<int64_t>(std::ceil(static_cast<double>(inputFrames) / static_cast<double>(varispeedRate(semitones))));
}

void renderFile(AudioFile& source, float semitones, bool preservesDuration, const Sink& sink) {
    // Both callbacks refer to source, which is left wherever the last read ended.
    Input input{[&](float* out, int64_t n) { return source.readInterleaved(out, n); }, [&] { source.seek(0); },
                source.frameLength(), source.channelCount(), source.sampleRate()};
    render(input, semitones, preservesDuration, sink);
}

std::vector<float> renderBuffer(std::span<const float> interleaved, int channels, double sampleRate, float semitones,
                                bool preservesDuration) {
    // Checked before the division by the channel count below; the check in render() would come too
    // late.
    if (channels < 1) {
        throw std::invalid_argument("audio without channels");
    }
    const auto count = static_cast<size_t>(channels);
    // Counts samples, not frames. The rewind callback sets it back to zero for the stretcher's
    // second pass.
    size_t position = 0;
    Input input{[&](float* out, int64_t n) {
                    // Whole frames only are reported: seven stereo samples count as three frames,
                    // and the odd sample is left out of the length as well.
                    const size_t take = std::min(static_cast<size_t>(n) * count, interleaved.size() - position);
                    std::copy_n(interleaved.data() + position, take, out);
                    position += take;
                    return static_cast<int64_t>(take / count);
                },
                [&] { position = 0; }, static_cast<int64_t>(interleaved.size() / count), channels, sampleRate};
    std::vector<float> result;
    render(input, semitones, preservesDuration,
           [&](const float* data, int64_t frames) { result.insert(result.end(), data, data + frames * channels); });
    return result;
}

}  // namespace TimePitch

// Only buffers are made here. The mode starts as bypass, and the stretcher or resampler is built
// by prepare(), or else by the first render() that needs it.
RealtimeTimePitch::RealtimeTimePitch(int channels, double sampleRate) : channels_(channels), sampleRate_(sampleRate) {
    if (channels < 1 || channels > 1024 || !std::isfinite(sampleRate) || sampleRate <= 0) {
        throw std::invalid_argument("unusable channel count or sample rate");
    }
    // One block of blockFrames is the upper limit for each pull into this buffer, and the other
    // buffers are sized to match.
    input_.resize(static_cast<size_t>(blockFrames) * static_cast<size_t>(channels));
    // Every buffer render() uses is sized here, so that render() itself never allocates.
    planes_.resize(input_.size());
    pointers_.resize(static_cast<size_t>(channels));
    outPlanes_.resize(input_.size());
    outPointers_.resize(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        outPointers_[static_cast<size_t>(c)] = outPlanes_.data() + static_cast<size_t>(c) * blockFrames;
    }
    // Reserved, not filled: an empty held_ is how renderVarispeed() knows that it needs more
    // input.
    held_.reserve(input_.size());
    // A single channel of silence is enough, since all channel pointers can refer to it at once.
    zeros_.assign(static_cast<size_t>(blockFrames), 0.0f);
}

void RealtimeTimePitch::prepare() { enter(currentMode()); }

// Defined here because the header only declares the stretcher's type, which must be complete to be
// destroyed. soxr_delete accepts null, the state outside varispeed.
RealtimeTimePitch::~RealtimeTimePitch() { soxr_delete(varispeed_); }

void RealtimeTimePitch::setSemitones(float semitones) {
    requireFinite(semitones);
    // Only stores the value; the stage picks it up in the next prepare() or render().
    semitones_.store(semitones);
}

void RealtimeTimePitch::setPreservesDuration(bool preserves) { preservesDuration_.store(preserves); }

// The neutral range is tested first, so a pitch near zero bypasses both stages whatever the
// duration setting is.
RealtimeTimePitch::Mode RealtimeTimePitch::currentMode() const {
    const float st = semitones_.load();
    if (std::fabs(st) < neutralSemitones) {
        return Mode::bypass;
    }
    return preservesDuration_.load() ? Mode::stretch : Mode::varispeed;
}

void RealtimeTimePitch::reset() {
    const Mode mode = mode_;
    mode_ = Mode::bypass;
    dropState();
    // Rebuilt here rather than on the next render, which may run on a real-time thread.
    enter(mode);
}

// Clears all that depends on the source position. Resetting sourceEnded_ matters after a seek:
// left set, it would keep bypass from ever pulling again.
void RealtimeTimePitch::dropState() {
    stretcher_.reset();
    soxr_delete(varispeed_);
    varispeed_ = nullptr;
    held_.clear();
    sourceEnded_ = false;
    startDelayLeft_ = 0;
    stretchIn_ = 0;
    stretchOut_ = 0;
}

// Brings the stage to the given mode. A change of mode discards the old stage with its held audio;
// within a mode, a new pitch is applied to the existing stretcher without losing what it holds.
void RealtimeTimePitch::enter(Mode mode) {
    if (mode != mode_) {
        dropState();
        mode_ = mode;
    }
    const float st = semitones_.load();
    if (mode == Mode::stretch) {
        if (!stretcher_) {
            // The faster engine keeps playback light and its latency short; offline renders use the finer one.
            stretcher_ = std::make_unique<RubberBandStretcher>(
                static_cast<size_t>(sampleRate_), static_cast<size_t>(channels_),
                RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFaster, 1.0, pitchScale(st));
            stretcher_->setMaxProcessSize(static_cast<size_t>(blockFrames));
            // The stretcher delays its output; silence in front and the delay cut keep the timing.
            const auto pad = static_cast<int64_t>(stretcher_->getPreferredStartPad());
            for (size_t c = 0; c < pointers_.size(); ++c) {
                pointers_[c] = zeros_.data();
            }
            // Fed in pieces no larger than the size declared above: a pad of 5,000 frames goes in
            // as 4,096 and 904. Neither this silence nor the delay cut later is counted in
            // stretchIn_ and stretchOut_, so those two compare real audio only.
            for (int64_t fed = 0; fed < pad;) {
                const int64_t n = std::min(pad - fed, blockFrames);
                stretcher_->process(pointers_.data(), static_cast<size_t>(n), false);
                fed += n;
            }
            startDelayLeft_ = static_cast<int64_t>(stretcher_->getStartDelay());
            // Remembers the pitch the stage really has, so that later calls retune it only after a
            // change.
            appliedSemitones_ = st;
        } else if (st != appliedSemitones_) {
            stretcher_->setPitchScale(pitchScale(st));
            appliedSemitones_ = st;
        }
    } else if (mode == Mode::varispeed) {
        const double ratio = TimePitch::varispeedRate(st);
        if (varispeed_ != nullptr && ratio > 4.0) {
            soxr_delete(varispeed_);
            varispeed_ = nullptr;
        }
        if (varispeed_ == nullptr) {
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
            const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            soxr_error_t error = nullptr;
            // A variable-rate resampler is given the highest ratio it must handle when it is made.
            // The floor of 4.0 corresponds to +24 semitones.
            varispeed_ = soxr_create(std::max(4.0, ratio), 1, static_cast<unsigned>(channels_), &error, &io, &quality, &runtime);
            if (varispeed_ == nullptr || error != nullptr) {
                soxr_delete(varispeed_);
                varispeed_ = nullptr;
                throw NativeError(NativeError::audioDomain, NativeError::audioUnsupportedFormat,
                                  QStringLiteral("The varispeed resampler cannot be made."));
            }
            // A glide length of 0 sets the ratio at once, as nothing has been played through this
            // resampler yet. The later change below is spread over 0.05 seconds, 2,400 frames at
            // 48,000 Hz.
            soxr_set_io_ratio(varispeed_, ratio, 0);
            appliedSemitones_ = st;
        } else if (st != appliedSemitones_) {
            // A short glide avoids a click when the speed changes during playback.
            soxr_set_io_ratio(varispeed_, ratio, static_cast<size_t>(sampleRate_ * 0.05));
            appliedSemitones_ = st;
        }
    }
}

int64_t RealtimeTimePitch::render(float* output, int64_t frames, const Pull& pull) {
    if (frames <= 0) {
        return 0;
    }
    // Settings take effect here, between blocks. The switch uses mode_ rather than asking
    // currentMode() again, because another thread may change the settings in between and the stage
    // would not match.
    enter(currentMode());
    switch (mode_) {
    case Mode::bypass: {
        int64_t done = 0;
        while (done < frames && !sourceEnded_) {
            const int64_t want = frames - done;
            // Bypass pulls straight into the caller's output, with no copy and no delay.
            const int64_t got = pull(output + done * channels_, want);
            done += got;
            // A pull shorter than asked for is the sign that the source has ended; the other two
            // modes rely on the same rule.
            sourceEnded_ = got < want;
        }
        return done;
    }
    case Mode::stretch: return renderStretch(output, frames, pull);
    case Mode::varispeed: return renderVarispeed(output, frames, pull);
    }
    return 0;
}

int64_t RealtimeTimePitch::renderStretch(float* output, int64_t frames, const Pull& pull) {
    float* const* outPointers = outPointers_.data();
    int64_t done = 0;
    // Counts feeds in a row that brought no output. After 64 of them the loop gives up instead of
    // spinning on a real-time thread.
    int idle = 0;
    // With the duration kept, output ends where the input ended; the stretcher's tail is cut.
    auto limit = [&] { return sourceEnded_ ? std::min(frames, done + (stretchIn_ - stretchOut_)) : frames; };
    // Once the source has ended, limit() allows only the frames still owed: with 1,000 in and 900
    // out, a request for 512 stops at 100. done and stretchOut_ grow together, so the limit holds
    // still while output is taken.
    while (done < limit()) {
        const int available = stretcher_->available();
        if (available > 0) {
            // Frames of the start delay are asked for on top, as they never reach the output. With
            // 512 wanted, 2,000 of delay left and 3,000 available, 2,512 are retrieved, 2,000
            // skipped and 512 written.
            const int64_t want = std::min<int64_t>({available, blockFrames, limit() - done + startDelayLeft_});
            const auto n = static_cast<int64_t>(stretcher_->retrieve(outPointers, static_cast<size_t>(want)));
            const int64_t skip = std::min(n, startDelayLeft_);
            startDelayLeft_ -= skip;
            interleave(outPointers, n, channels_, skip, output + done * channels_);
            done += n - skip;
            stretchOut_ += n - skip;
            idle = 0;
            continue;
        }
        // Finished (-1), or nothing more can come: the source has ended.
        if (available < 0 || sourceEnded_ || ++idle > 64) {
            break;
        }
        // At least one frame is asked for, because a pull of zero could never come back short and
        // reveal the end. The upper bound keeps within input_ and the declared process size.
        const int64_t want = std::clamp<int64_t>(static_cast<int64_t>(stretcher_->getSamplesRequired()), 1, blockFrames);
        const int64_t got = pull(input_.data(), want);
        sourceEnded_ = got < want;
        stretchIn_ += got;
        deinterleave(input_.data(), got, channels_, planes_, pointers_);
        // When the source ended exactly on the previous block, this passes an empty block whose
        // only purpose is the final flag.
        stretcher_->process(pointers_.data(), static_cast<size_t>(got), sourceEnded_);
    }
    return done;
}

// Each turn does one of three things: drains the resampler after the end, fetches more source when
// nothing is held, or feeds what is held.
int64_t RealtimeTimePitch::renderVarispeed(float* output, int64_t frames, const Pull& pull) {
    // libsoxr takes all input it is given into its own buffer, so input is given only as output needs it.
    static const float none = 0;
    int64_t done = 0;
    while (done < frames) {
        size_t consumed = 0;
        size_t produced = 0;
        float* out = output + done * channels_;
        const auto room = static_cast<size_t>(frames - done);
        if (held_.empty() && sourceEnded_) {
            // A null input drains the filter.
            if (soxr_error_t e = soxr_process(varispeed_, nullptr, 0, nullptr, out, room, &produced)) {
                throw std::runtime_error(e);
            }
            done += static_cast<int64_t>(produced);
            // Nothing more from a draining resampler means that all audio is out.
            if (produced == 0) {
                break;
            }
            continue;
        }
        if (held_.empty()) {
            // A non-null pointer with length zero asks for output already buffered without
            // signalling the end of input, which a null pointer would do.
            if (soxr_error_t e = soxr_process(varispeed_, &none, 0, &consumed, out, room, &produced)) {
                throw std::runtime_error(e);
            }
            done += static_cast<int64_t>(produced);
            if (done >= frames) {
                break;
            }
            // Uses the pitch the resampler was set to, not the setting, which may have changed
            // since. During a glide this is only an estimate; too little input just leads to
            // another pull.
            const double ratio = TimePitch::varispeedRate(appliedSemitones_);
            const int64_t want = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(static_cast<double>(frames - done) * ratio)) + 16,
                                                     16, blockFrames);
            // At ratio 2 with 512 frames still to make, this asks for 1,024 + 16 = 1,040. An empty
            // result leaves held_ empty with sourceEnded_ set, which leads to draining.
            const int64_t got = pull(input_.data(), want);
            sourceEnded_ = got < want;
            held_.assign(input_.begin(), input_.begin() + got * channels_);
            continue;
        }
        const size_t heldFrames = held_.size() / static_cast<size_t>(channels_);
        if (soxr_error_t e = soxr_process(varispeed_, held_.data(), heldFrames, &consumed, output + done * channels_,
                                          static_cast<size_t>(frames - done), &produced)) {
            throw std::runtime_error(e);
        }
        // Whatever the resampler did not take stays at the front for the next turn or the next
        // call, so no source frame is lost when the output fills up.
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(consumed * static_cast<size_t>(channels_)));
        done += static_cast<int64_t>(produced);
    }
    return done;
}

}  // namespace lumeret
