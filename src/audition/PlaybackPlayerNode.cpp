#include "audition/PlaybackPlayerNode.h"

#include "platform/audio/AudioFile.h"
#include "platform/audio/TimePitch.h"

#include <algorithm>

namespace lumeret {

PlaybackPlayerNode::PlaybackPlayerNode() = default;
PlaybackPlayerNode::~PlaybackPlayerNode() = default;

void PlaybackPlayerNode::schedule(std::shared_ptr<AudioFile> file, int64_t startFrame, int64_t frames,
                                  Completion completion) {
    std::lock_guard lock(mutex_);
    if (!file) {
        return;
    }
    const int channels = file->channelCount();
    const double rate = file->sampleRate();
    if (!timePitch_ || channels != channels_ || rate != sampleRate_) {
        timePitch_.reset();
        if (channels > 0 && rate > 0) {
            timePitch_ = std::make_unique<RealtimeTimePitch>(channels, rate);
        }
        channels_ = channels;
        sampleRate_ = rate;
    } else {
        timePitch_->reset();
    }
    if (timePitch_) {
        timePitch_->setSemitones(semitones_);
        timePitch_->setPreservesDuration(preservesDuration_);
        timePitch_->prepare();
    }
    file_ = std::move(file);
    startFrame_ = std::clamp<int64_t>(startFrame, 0, file_->frameLength());
    remaining_ = std::max<int64_t>(frames, 0);
    readAhead_.start(file_, startFrame_, remaining_);
    segmentDone_ = false;
    completion_ = std::move(completion);
}

void PlaybackPlayerNode::play() {
    std::lock_guard lock(mutex_);
    playing_ = true;
    readAhead_.setPaused(false);
}

void PlaybackPlayerNode::pause() {
    std::lock_guard lock(mutex_);
    playing_ = false;
    readAhead_.setPaused(true);
}

void PlaybackPlayerNode::stop() {
    std::lock_guard lock(mutex_);
    playing_ = false;
    rendered_ = false;
    sampleTime_ = 0;
    file_.reset();
    readAhead_.clear();
    completion_ = nullptr;
    segmentDone_ = true;
    remaining_ = 0;
    if (timePitch_) {
        timePitch_->reset();
    }
}

bool PlaybackPlayerNode::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

std::optional<int64_t> PlaybackPlayerNode::sampleTime() const {
    std::lock_guard lock(mutex_);
    if (!playing_ || !rendered_) {
        return std::nullopt;
    }
    return sampleTime_;
}

void PlaybackPlayerNode::setVolume(float volume) {
    volume_.store(volume);
}

void PlaybackPlayerNode::setPitch(float semitones, bool preservesDuration) {
    std::lock_guard lock(mutex_);
    semitones_ = semitones;
    preservesDuration_ = preservesDuration;
    if (timePitch_) {
        timePitch_->setSemitones(semitones);
        timePitch_->setPreservesDuration(preservesDuration);
        timePitch_->prepare();  // builds or retunes the stage here, not on the output's thread
    }
}

void PlaybackPlayerNode::setOutputFormat(double sampleRate, int channels) {
    std::lock_guard lock(mutex_);
    outputRate_ = sampleRate;
    outputChannels_ = channels;
}

void PlaybackPlayerNode::setTap(std::function<void(const float*, int64_t, int)> tap) {
    std::lock_guard lock(mutex_);
    tap_ = std::move(tap);
}

int64_t PlaybackPlayerNode::render(float* interleaved, int64_t frames) {
    Completion finished;
    int64_t produced = 0;
    {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return 0;  // a control call is changing the player; this block plays silence
        }
        if (!playing_ || !file_ || segmentDone_ || !timePitch_ || outputChannels_ != channels_ ||
            outputRate_ != sampleRate_) {
            return 0;
        }
        // Until the reader is ahead by this block (at up to twice the speed) and a stage's input,
        // the block plays silence and the pitch stage is left untouched.
        if (!readAhead_.ready(frames * 2 + 4096)) {
            return 0;
        }
        rendered_ = true;
        const auto pull = [this](float* buffer, int64_t maxFrames) -> int64_t {
            bool ended = false;
            const int64_t got = readAhead_.read(buffer, maxFrames, ended);
            sampleTime_ += got;
            if (ended) {
                remaining_ = 0;
                return got;
            }
            // The reader fell behind: silence fills in rather than ending the segment.
            std::fill(buffer + got * channels_, buffer + maxFrames * channels_, 0.0f);
            return maxFrames;
        };
        try {
            produced = std::clamp<int64_t>(timePitch_->render(interleaved, frames, pull), 0, frames);
        } catch (...) {
            produced = 0;
        }
        const float volume = volume_.load();
        if (volume != 1.0f) {
            const int64_t samples = produced * channels_;
            for (int64_t i = 0; i < samples; ++i) {
                interleaved[i] *= volume;
            }
        }
        if (tap_ && produced > 0) {
            tap_(interleaved, produced, channels_);
        }
        if (produced < frames) {
            segmentDone_ = true;
            finished = std::move(completion_);
            completion_ = nullptr;
        }
    }
    if (finished) {
        finished();
    }
    return produced;
}

}  // namespace lumeret
