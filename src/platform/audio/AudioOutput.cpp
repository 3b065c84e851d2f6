/*
 * Feeds an audio device from a render callback, adapting channels and sample rate on the way.
 * start() ends any earlier run, fixes both formats and sizes the buffers before the device starts.
 * Device code then asks for frames through two entry points that share pull(). Pulling takes no
 * lock, so it relies on stopDevice() having ended all pulls before start() or stop() changes that
 * state.
 */
#include "platform/audio/AudioOutput.h"

#include "platform/audio/NullAudioOutput.h"
#include "platform/audio/PulseAudioOutput.h"
#include "platform/audio/SampleRateConverter.h"

#include <algorithm>
#include <cmath>

namespace lumeret {

namespace {
// Both intermediate buffers hold exactly this many frames, so pullSource() must not be asked for
// more.
constexpr int64_t sourceBlockFrames = 1024;
}

AudioOutput::AudioOutput() = default;
// Defined here because destroying the unique_ptr needs the complete SampleRateConverter, which the
// header only declares.
AudioOutput::~AudioOutput() = default;

void AudioOutput::start(const Format& source, Render render) {
    stop();
    Format device = deviceFormatFor(source);
    {
        std::lock_guard lock(mutex_);
        source_ = source;
        device_ = device;
        render_ = std::move(render);
        converter_.reset();
        if (device.sampleRate != source.sampleRate) {
            converter_ = std::make_unique<SampleRateConverter>(source.sampleRate, device.sampleRate, device.channels);
        }
        sourceBlock_.assign(static_cast<size_t>(sourceBlockFrames) * static_cast<size_t>(source.channels), 0.0f);
        mapped_.assign(static_cast<size_t>(sourceBlockFrames) * static_cast<size_t>(device.channels), 0.0f);
        // Drops mapped frames left over from an earlier run, which would otherwise play first.
        mappedOffset_ = 0;
        mappedFrames_ = 0;
    }
    // The state is complete before the first pull can come, and the lock is released, so
    // startDevice() may call the locking getters.
    startDevice(device);
}

void AudioOutput::stop() {
    // The device goes first: clearing render_ while a pull is calling it would destroy a function
    // in use.
    stopDevice();
    std::lock_guard lock(mutex_);
    render_ = nullptr;
}

int64_t AudioOutput::framesPlayed() const {
    const int64_t deviceFrames = deviceFramesPlayed();
    std::lock_guard lock(mutex_);
    if (device_.sampleRate == source_.sampleRate) {
        return deviceFrames;
    }
    // With a 44100 Hz source on a 48000 Hz device, 24000 device frames count as 22050 source
    // frames.
    return static_cast<int64_t>(std::floor(static_cast<double>(deviceFrames) * source_.sampleRate / device_.sampleRate));
}

AudioOutput::Format AudioOutput::sourceFormat() const {
    std::lock_guard lock(mutex_);
    return source_;
}

AudioOutput::Format AudioOutput::deviceFormat() const {
    std::lock_guard lock(mutex_);
    return device_;
}

// Source frames in the device's channel order; silence once the callback has nothing.
int64_t AudioOutput::pullSource(float* out, int64_t frames, bool& ranShort, int64_t& rendered) {
    const int sc = source_.channels;
    const int dc = device_.channels;
    int64_t got = 0;
    if (render_) {
        try {
            // Clamping keeps a negative or too large answer from moving the fill below outside the
            // buffer.
            got = std::clamp<int64_t>(render_(sourceBlock_.data(), frames), 0, frames);
        } catch (...) {
            got = 0;  // an error in the callback must not end the device thread
        }
    }
    // Accumulates because one pull() may need several blocks, whereas rendered describes this
    // block alone.
    ranShort = ranShort || got < frames;
    rendered = got;
    std::fill(sourceBlock_.begin() + got * sc, sourceBlock_.begin() + frames * sc, 0.0f);
    for (int64_t i = 0; i < frames; ++i) {
        const float* in = sourceBlock_.data() + i * sc;
        float* o = out + i * dc;
        for (int c = 0; c < dc; ++c) {
            o[c] = sc == 1 ? in[0] : (c < sc ? in[c] : 0.0f);
        }
    }
    return frames;
}

bool AudioOutput::pullDevice(float* out, int64_t frames) {
    bool ranShort = false;
    pull(out, frames, false, ranShort);
    return !ranShort;
}

int64_t AudioOutput::pullDeviceUnlessIdle(float* out, int64_t frames) {
    bool ranShort = false;
    return pull(out, frames, true, ranShort);
}

int64_t AudioOutput::pull(float* out, int64_t frames, bool stopWhenIdle, bool& ranShort) {
    const int dc = device_.channels;
    // With equal formats the callback writes straight into the device's buffer and no block is
    // kept between calls.
    if (!converter_ && source_.channels == dc) {
        int64_t got = 0;
        if (render_) {
            try {
                got = std::clamp<int64_t>(render_(out, frames), 0, frames);
            } catch (...) {
                got = 0;
            }
        }
        if (got == 0 && stopWhenIdle) {
            return 0;
        }
        std::fill(out + got * dc, out + frames * dc, 0.0f);
        ranShort = got < frames;
        return frames;
    }
    int64_t done = 0;
    while (done < frames) {
        // Leftovers carry over between calls. If only the channel count differs, a request for
        // 1500 frames takes 1024 from one block and 476 from the next, leaving 548 for the next
        // call.
        if (mappedOffset_ == mappedFrames_) {
            int64_t rendered = 0;
            mappedFrames_ = pullSource(mapped_.data(), sourceBlockFrames, ranShort, rendered);
            mappedOffset_ = 0;
            // Idle is reported only while nothing has been delivered in this call; later, the
            // silent block completes the request. Emptying the block makes the next call ask the
            // callback again.
            if (rendered == 0 && stopWhenIdle && done == 0) {
                mappedFrames_ = 0;
                return 0;
            }
        }
        if (!converter_) {
            const int64_t n = std::min(frames - done, mappedFrames_ - mappedOffset_);
            std::copy_n(mapped_.data() + mappedOffset_ * dc, n * dc, out + done * dc);
            mappedOffset_ += n;
            done += n;
            continue;
        }
        // Input and output advance separately, since a step may use up the block before the output
        // is full, or the reverse.
        const auto step = converter_->process(mapped_.data() + mappedOffset_ * dc, mappedFrames_ - mappedOffset_,
                                              out + done * dc, frames - done);
        mappedOffset_ += step.consumed;
        done += step.produced;
    }
    return frames;
}

AudioOutput::Device AudioOutput::device() const { return Device{true, {}, {}, {}, {}}; }

void AudioOutput::setOnChange(std::function<void()> onChange) {
    std::lock_guard lock(changeMutex_);
    onChange_ = std::move(onChange);
}

void AudioOutput::changed() const {
    std::function<void()> onChange;
    {
        std::lock_guard lock(changeMutex_);
        // Copied so that the handler runs without the lock and may itself call setOnChange()
        // without deadlock.
        onChange = onChange_;
    }
    if (onChange) {
        onChange();
    }
}

std::unique_ptr<AudioOutput> AudioOutput::makeDefault() {
    // The match is exact; an unset variable or another value selects PulseAudio.
    if (qEnvironmentVariable("LUMERET_AUDIO_OUTPUT") == QStringLiteral("null")) {
        return std::make_unique<NullAudioOutput>();
    }
    return std::make_unique<PulseAudioOutput>();
}

}  // namespace lumeret
