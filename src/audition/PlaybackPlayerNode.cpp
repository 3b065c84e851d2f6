#include "audition/PlaybackPlayerNode.h"

#include "audition/PlaybackReadAhead.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/TimePitch.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumeret {

namespace {
constexpr int64_t chunkFrames = 4096;
}

// One segment with its own read-ahead and pitch stage, so that a segment fading out keeps sounding
// while the next one is read.
struct PlaybackPlayerNode::Voice {
    std::shared_ptr<AudioFile> file;
    PlaybackReadAhead readAhead;
    std::unique_ptr<RealtimeTimePitch> timePitch;
    int channels = 0;
    double rate = 0;
    int64_t passLeft = 0;    // frames of the current pass still to take from the ring
    int64_t loopFrames = 0;  // frames of each later pass
    int64_t pass = 0;
    int64_t sampleTime = 0;  // frames taken since the current pass began
    bool running = false;    // the render thread takes audio from it
    bool rendered = false;
    bool segmentDone = true;
    PlaybackRamp level;
    Completion completion;
    Completion wrapped;
};

PlaybackPlayerNode::PlaybackPlayerNode() {
    voices_[0] = std::make_unique<Voice>();
    voices_[1] = std::make_unique<Voice>();
    current_ = voices_[0].get();
}

PlaybackPlayerNode::~PlaybackPlayerNode() = default;

PlaybackPlayerNode::Voice& PlaybackPlayerNode::other(const Voice& voice) const {
    return &voice == voices_[0].get() ? *voices_[1] : *voices_[0];
}

void PlaybackPlayerNode::clearVoice(Voice& voice) {
    voice.readAhead.clear();
    voice.file.reset();
}

void PlaybackPlayerNode::schedule(std::shared_ptr<AudioFile> file, int64_t startFrame, int64_t frames,
                                  Completion completion, int64_t loopStart, int64_t loopFrames, Completion wrapped) {
    if (!file) {
        return;
    }
    Voice* voice = nullptr;
    Voice* idle = nullptr;
    Voice* fading = nullptr;
    float semitones = 0;
    bool preservesDuration = true;
    bool looping = false;
    int64_t rampFrames = 1;
    {
        std::lock_guard lock(mutex_);
        Voice& previous = *current_;
        if (previous.running && previous.rendered) {
            // Still sounding: it fades out, and the new segment waits for it.
            if (outgoing_ != nullptr && outgoing_ != &previous) {
                outgoing_->running = false;
            }
            previous.level.moveTo(0);
            previous.completion = nullptr;
            previous.wrapped = nullptr;
            outgoing_ = &previous;
            current_ = &other(previous);
            fading = &previous;
        }
        voice = current_;
        voice->running = false;
        voice->segmentDone = true;
        voice->completion = nullptr;
        voice->wrapped = nullptr;
        if (outgoing_ == nullptr && other(*voice).file) {
            idle = &other(*voice);
        }
        semitones = semitones_;
        preservesDuration = preservesDuration_;
        looping = looping_;
        rampFrames = std::max<int64_t>(std::lround(outputRate_ * rampSeconds), 1);
    }
    if (idle != nullptr) {
        clearVoice(*idle);
    }
    if (fading != nullptr) {
        fading->readAhead.finishReading();  // both may read the same file
    }
    // The render thread leaves a voice alone while it is not running: it is prepared without the lock.
    const int channels = file->channelCount();
    const double rate = file->sampleRate();
    if (!voice->timePitch || channels != voice->channels || rate != voice->rate) {
        voice->timePitch.reset();
        if (channels > 0 && rate > 0) {
            voice->timePitch = std::make_unique<RealtimeTimePitch>(channels, rate);
        }
        voice->channels = channels;
        voice->rate = rate;
    } else {
        voice->timePitch->reset();
    }
    if (voice->timePitch) {
        voice->timePitch->setSemitones(semitones);
        voice->timePitch->setPreservesDuration(preservesDuration);
        voice->timePitch->prepare();
    }
    const int64_t first = std::clamp<int64_t>(startFrame, 0, file->frameLength());
    const int64_t length = std::max<int64_t>(frames, 0);
    const int64_t loopLength = std::max<int64_t>(loopFrames, 0);
    voice->readAhead.setLooping(looping);
    voice->readAhead.start(file, first, length, loopStart, loopLength);

    std::lock_guard lock(mutex_);
    voice->file = std::move(file);
    voice->passLeft = length;
    voice->loopFrames = loopLength;
    voice->pass = 0;
    voice->sampleTime = 0;
    voice->rendered = false;
    voice->segmentDone = false;
    voice->completion = std::move(completion);
    voice->wrapped = std::move(wrapped);
    voice->level.setLength(rampFrames);
    voice->level.jumpTo(0);
}

void PlaybackPlayerNode::setLooping(bool looping) {
    // Turned on, the reader goes on first, so that the render finds the next pass in the ring.
    if (looping) {
        current_->readAhead.setLooping(true);
    }
    {
        std::lock_guard lock(mutex_);
        looping_ = looping;
    }
    if (!looping) {
        current_->readAhead.setLooping(false);
    }
}

void PlaybackPlayerNode::play() {
    {
        std::lock_guard lock(mutex_);
        playing_ = true;
        Voice& voice = *current_;
        if (voice.file && !voice.segmentDone) {
            voice.running = true;
            voice.level.moveTo(1);
        }
        active_.store(true);
    }
    current_->readAhead.setPaused(false);
}

void PlaybackPlayerNode::pause() {
    {
        std::lock_guard lock(mutex_);
        playing_ = false;
        Voice& voice = *current_;
        voice.level.moveTo(0);
        if (!voice.rendered || (!voice.level.moving() && voice.level.level() == 0)) {
            voice.running = false;  // nothing was heard yet: nothing to fade
        }
    }
    current_->readAhead.setPaused(true);
}

void PlaybackPlayerNode::stop() {
    std::vector<Voice*> cleared;
    Voice* fading = nullptr;
    {
        std::lock_guard lock(mutex_);
        playing_ = false;
        Voice& previous = *current_;
        if (previous.running && previous.rendered) {
            if (outgoing_ != nullptr && outgoing_ != &previous) {
                outgoing_->running = false;
            }
            previous.level.moveTo(0);
            outgoing_ = &previous;
            current_ = &other(previous);
            fading = &previous;
        }
        previous.completion = nullptr;
        previous.wrapped = nullptr;
        Voice& voice = *current_;
        voice.running = false;
        voice.segmentDone = true;
        voice.completion = nullptr;
        voice.wrapped = nullptr;
        voice.rendered = false;
        voice.sampleTime = 0;
        voice.pass = 0;
        voice.passLeft = 0;
        cleared.push_back(&voice);
        if (outgoing_ == nullptr && other(voice).file) {
            cleared.push_back(&other(voice));
        }
    }
    // The fading segment plays out of its ring: its reader leaves the file, which the next segment
    // may read from elsewhere.
    if (fading != nullptr) {
        fading->readAhead.finishReading();
    }
    for (Voice* voice : cleared) {
        clearVoice(*voice);
    }
}

bool PlaybackPlayerNode::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

std::optional<PlaybackPlayerNode::SampleTime> PlaybackPlayerNode::sampleTime() const {
    std::lock_guard lock(mutex_);
    if (!playing_ || !current_->rendered) {
        return std::nullopt;
    }
    return SampleTime{current_->sampleTime, current_->pass};
}

void PlaybackPlayerNode::setVolume(float volume) {
    volume_.store(volume);
}

void PlaybackPlayerNode::setPitch(float semitones, bool preservesDuration) {
    std::lock_guard lock(mutex_);
    semitones_ = semitones;
    preservesDuration_ = preservesDuration;
    for (const auto& voice : voices_) {
        if (voice->timePitch) {
            voice->timePitch->setSemitones(semitones);
            voice->timePitch->setPreservesDuration(preservesDuration);
            voice->timePitch->prepare();  // builds or retunes the stage here, not on the output's thread
        }
    }
}

void PlaybackPlayerNode::setOutputFormat(double sampleRate, int channels) {
    std::lock_guard lock(mutex_);
    outputRate_ = sampleRate;
    outputChannels_ = channels;
    scratch_.assign(static_cast<size_t>(chunkFrames) * static_cast<size_t>(std::max(channels, 1)), 0.0f);
    gain_.setLength(std::max<int64_t>(std::lround(sampleRate * rampSeconds), 1));
}

void PlaybackPlayerNode::setTap(std::function<void(const float*, int64_t, int)> tap) {
    std::lock_guard lock(mutex_);
    tap_ = std::move(tap);
}

int64_t PlaybackPlayerNode::pull(float* buffer, int64_t maxFrames) {
    Voice& voice = *pulling_;
    int64_t got = 0;
    bool ended = false;
    while (got < maxFrames) {
        if (voice.passLeft == 0) {
            if (looping_ && voice.loopFrames > 0) {
                // The wrap: the next frame is the loop's first, from the same ring.
                ++voice.pass;
                voice.passLeft = voice.loopFrames;
                voice.sampleTime = 0;
                if (voice.wrapped) {
                    voice.wrapped();
                }
                continue;
            }
            ended = true;
            break;
        }
        bool sourceEnded = false;
        const int64_t n = voice.readAhead.read(buffer + got * voice.channels, std::min(maxFrames - got, voice.passLeft), sourceEnded);
        got += n;
        voice.passLeft -= n;
        voice.sampleTime += n;
        if (n == 0) {
            ended = sourceEnded;
            break;
        }
    }
    if (ended) {
        return got;
    }
    // The reader fell behind: silence fills in rather than ending the segment.
    std::fill(buffer + got * voice.channels, buffer + maxFrames * voice.channels, 0.0f);
    return maxFrames;
}

int64_t PlaybackPlayerNode::renderChunk(float* out, int64_t frames, Completion& finished) {
    const int channels = outputChannels_;
    std::fill(out, out + frames * channels, 0.0f);
    // A voice fading out sounds only until its ramp ends; the next one follows straight after it.
    int64_t at = 0;
    int64_t sounded = 0;
    for (Voice* voice : {outgoing_, current_}) {
        if (voice == nullptr || !voice->running || voice->segmentDone || at >= frames) {
            continue;
        }
        if (voice == current_ && outgoing_ != nullptr && outgoing_ != current_ && outgoing_->running) {
            continue;  // the new segment starts once the old one has faded out
        }
        if (!voice->timePitch || voice->channels != channels || voice->rate != outputRate_) {
            continue;
        }
        const int64_t wanted = voice->level.target() == 0 ? std::min(frames - at, voice->level.remaining()) : frames - at;
        // Until the reader is ahead by this block (at up to twice the speed) and a stage's input,
        // the voice is silent and its pitch stage is left untouched.
        if (wanted > 0 && !voice->readAhead.ready(wanted * 2 + 4096)) {
            continue;
        }
        pulling_ = voice;
        int64_t produced = 0;
        if (wanted > 0) {
            try {
                produced = std::clamp<int64_t>(
                    voice->timePitch->render(scratch_.data(), wanted, [this](float* b, int64_t n) { return pull(b, n); }), 0,
                    wanted);
            } catch (...) {
                produced = 0;
            }
            voice->rendered = true;
        }
        voice->level.apply(scratch_.data(), produced, channels);
        float* into = out + at * channels;
        for (int64_t i = 0; i < produced * channels; ++i) {
            into[i] += scratch_[i];
        }
        if (produced > 0) {
            sounded = at + produced;
        }
        const bool fadedOut = voice->level.target() == 0 && !voice->level.moving();
        if (fadedOut && voice == outgoing_) {
            at += produced;
        }
        if (produced < wanted || fadedOut) {
            voice->running = false;
            if (produced < wanted) {
                voice->segmentDone = true;
                if (voice == current_) {
                    finished = std::move(voice->completion);
                    voice->completion = nullptr;
                }
            }
            if (voice == outgoing_) {
                outgoing_ = nullptr;
            }
        }
    }
    const float volume = volume_.load();
    if (volume != gain_.target()) {
        if (audible_) {
            gain_.moveTo(volume);
        } else {
            gain_.jumpTo(volume);
        }
    }
    if (sounded > 0) {
        gain_.apply(out, frames, channels);
    }
    audible_ = sounded > 0;
    return sounded;
}

int64_t PlaybackPlayerNode::render(float* interleaved, int64_t frames) {
    Completion finished;
    bool busy = false;
    {
        // A control call holds the lock only briefly, but its thread may be preempted meanwhile.
        std::unique_lock lock(mutex_, std::chrono::milliseconds(5));
        if (!lock.owns_lock() || outputChannels_ <= 0 || scratch_.empty()) {
            // A control call is changing the player: this block plays silence.
            std::fill(interleaved, interleaved + frames * std::max(outputChannels_, 1), 0.0f);
            return active_.load() ? frames : 0;
        }
        int64_t soundedEnd = 0;  // frames up to the end of the last sound in the block
        for (int64_t done = 0; done < frames;) {
            const int64_t n = std::min(frames - done, chunkFrames);
            if (const int64_t sounded = renderChunk(interleaved + done * outputChannels_, n, finished); sounded > 0) {
                soundedEnd = done + sounded;
            }
            done += n;
        }
        busy = soundedEnd > 0 || current_->running || (outgoing_ != nullptr && outgoing_->running);
        active_.store(busy);
        if (tap_ && soundedEnd > 0) {
            tap_(interleaved, soundedEnd, outputChannels_);
        }
    }
    if (finished) {
        finished();
    }
    return busy ? frames : 0;
}

}  // namespace lumeret
