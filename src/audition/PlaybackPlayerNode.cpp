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
    }
    file_ = std::move(file);
    startFrame_ = std::clamp<int64_t>(startFrame, 0, file_->frameLength());
    remaining_ = std::max<int64_t>(frames, 0);
    needsSeek_ = true;  // seeking may decode; it belongs to the render thread
    segmentDone_ = false;
    completion_ = std::move(completion);
}

void PlaybackPlayerNode::play() {
    std::lock_guard lock(mutex_);
    playing_ = true;
}

void PlaybackPlayerNode::pause() {
    std::lock_guard lock(mutex_);
    playing_ = false;
}

void PlaybackPlayerNode::stop() {
    std::lock_guard lock(mutex_);
    playing_ = false;
    rendered_ = false;
    sampleTime_ = 0;
    file_.reset();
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
        std::lock_guard lock(mutex_);
        if (!playing_ || !file_ || segmentDone_ || !timePitch_ || outputChannels_ != channels_ ||
            outputRate_ != sampleRate_) {
            return 0;
        }
        rendered_ = true;
        const auto pull = [this](float* buffer, int64_t maxFrames) -> int64_t {
            try {
                if (needsSeek_) {
                    file_->seek(startFrame_);
                    needsSeek_ = false;
                }
                const int64_t want = std::min(maxFrames, remaining_);
                if (want <= 0) {
                    return 0;
                }
                const int64_t got = std::max<int64_t>(file_->readInterleaved(buffer, want), 0);
                sampleTime_ += got;
                remaining_ = got < want ? 0 : remaining_ - got;
                return got;
            } catch (...) {
                // A read that fails part way ends the segment as if the file ended there.
                remaining_ = 0;
                return 0;
            }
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
