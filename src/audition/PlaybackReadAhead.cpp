#include "audition/PlaybackReadAhead.h"

#include "platform/audio/AudioFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace lumeret {

namespace {
constexpr int64_t blockFrames = 4096;
constexpr int64_t ringBytesCap = 16 * 1024 * 1024;
}  // namespace

PlaybackReadAhead::PlaybackReadAhead() : thread_([this] { run(); }) {}

PlaybackReadAhead::~PlaybackReadAhead() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int64_t PlaybackReadAhead::capacityFrames(double sampleRate, int channels) {
    // Half a second ahead, within 16 MB, and never less than two blocks.
    const int64_t wanted = std::max<int64_t>(static_cast<int64_t>(sampleRate * 0.5), 4 * blockFrames);
    const int64_t cap = ringBytesCap / (std::max(channels, 1) * static_cast<int64_t>(sizeof(float)));
    return std::max(std::min(wanted, cap), 2 * blockFrames);
}

void PlaybackReadAhead::start(std::shared_ptr<AudioFile> file, int64_t startFrame, int64_t frames, int64_t loopStart,
                              int64_t loopFrames) {
    std::unique_lock lock(mutex_);
    paused_ = false;
    file_ = std::move(file);
    written_.store(0);
    taken_.store(0);
    remaining_ = 0;
    atPassEnd_ = false;
    loopStart_ = std::max<int64_t>(loopStart, 0);
    loopFrames_ = std::max<int64_t>(loopFrames, 0);
    sourceDone_.store(true);
    if (!file_) {
        return;
    }
    channels_ = std::max(file_->channelCount(), 1);
    const int64_t capacity = capacityFrames(file_->sampleRate(), channels_);
    if (capacity != capacity_ || ring_.size() != static_cast<size_t>(capacity * channels_)) {
        capacity_ = capacity;
        ring_.assign(static_cast<size_t>(capacity_ * channels_), 0.0f);
        block_.assign(static_cast<size_t>(blockFrames * channels_), 0.0f);
    }
    remaining_ = std::max<int64_t>(frames, 0);
    sourceDone_.store(remaining_ == 0);
    try {
        file_->seek(std::clamp<int64_t>(startFrame, 0, file_->frameLength()));
    } catch (...) {
        remaining_ = 0;
        sourceDone_.store(true);
        return;
    }
    fillOnce();
    lock.unlock();
    wake_.notify_all();
}

void PlaybackReadAhead::clear() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    file_.reset();
    remaining_ = 0;
    atPassEnd_ = false;
    written_.store(0);
    taken_.store(0);
    sourceDone_.store(true);
}

void PlaybackReadAhead::finishReading() {
    std::lock_guard lock(mutex_);
    remaining_ = 0;
    atPassEnd_ = false;
    looping_ = false;
    sourceDone_.store(true, std::memory_order_release);
}

void PlaybackReadAhead::setLooping(bool looping) {
    {
        std::lock_guard lock(mutex_);
        looping_ = looping;
        if (looping_ && atPassEnd_ && !beginPass()) {
            return;
        }
    }
    wake_.notify_all();
}

bool PlaybackReadAhead::beginPass() {
    atPassEnd_ = false;
    if (!file_ || loopFrames_ <= 0) {
        return false;
    }
    try {
        file_->seek(std::clamp<int64_t>(loopStart_, 0, file_->frameLength()));
    } catch (...) {
        return false;
    }
    remaining_ = loopFrames_;
    sourceDone_.store(false, std::memory_order_release);
    return true;
}

void PlaybackReadAhead::setPaused(bool paused) {
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    wake_.notify_all();
}

bool PlaybackReadAhead::fillOnce() {
    if (!file_ || remaining_ <= 0) {
        return false;
    }
    const int64_t free = capacity_ - (written_.load(std::memory_order_relaxed) - taken_.load(std::memory_order_acquire));
    const int64_t want = std::min({blockFrames, remaining_, free});
    if (want <= 0) {
        return false;
    }
    int64_t got = 0;
    try {
        got = std::clamp<int64_t>(file_->readInterleaved(block_.data(), want), 0, want);
    } catch (...) {
        got = 0;  // a file that fails part way ends the segment there
    }
    const int64_t at = written_.load(std::memory_order_relaxed) % capacity_;
    const int64_t first = std::min(got, capacity_ - at);
    std::memcpy(ring_.data() + at * channels_, block_.data(), static_cast<size_t>(first * channels_) * sizeof(float));
    std::memcpy(ring_.data(), block_.data() + first * channels_, static_cast<size_t>((got - first) * channels_) * sizeof(float));
    written_.store(written_.load(std::memory_order_relaxed) + got, std::memory_order_release);
    const bool passEnded = got == want && remaining_ == got;
    remaining_ = got < want ? 0 : remaining_ - got;
    if (remaining_ == 0) {
        // A pass that ended whole goes on at the loop's start, in the same ring, with no gap.
        if (!(passEnded && looping_ && beginPass())) {
            atPassEnd_ = passEnded;
            sourceDone_.store(true, std::memory_order_release);
        }
    }
    return got > 0;
}

void PlaybackReadAhead::run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!file_ || remaining_ <= 0) {
            wake_.wait(lock);
        } else if (!fillOnce()) {
            // The ring is full: nothing frees room while paused.
            if (paused_) {
                wake_.wait(lock);
            } else {
                wake_.wait_for(lock, std::chrono::milliseconds(2));
            }
        }
    }
}

bool PlaybackReadAhead::ready(int64_t frames) const {
    if (capacity_ == 0 || sourceDone_.load(std::memory_order_acquire)) {
        return true;
    }
    const int64_t held = written_.load(std::memory_order_acquire) - taken_.load(std::memory_order_relaxed);
    return held >= std::min(frames, capacity_ - blockFrames);
}

int64_t PlaybackReadAhead::read(float* out, int64_t maxFrames, bool& ended) {
    if (capacity_ == 0) {
        ended = true;
        return 0;
    }
    // Read sourceDone_ first: once it is set, every frame is already written.
    const bool done = sourceDone_.load(std::memory_order_acquire);
    const int64_t written = written_.load(std::memory_order_acquire);
    const int64_t taken = taken_.load(std::memory_order_relaxed);
    const int64_t n = std::min(maxFrames, written - taken);
    if (n > 0) {
        const int64_t at = taken % capacity_;
        const int64_t first = std::min(n, capacity_ - at);
        std::memcpy(out, ring_.data() + at * channels_, static_cast<size_t>(first * channels_) * sizeof(float));
        std::memcpy(out + first * channels_, ring_.data(), static_cast<size_t>((n - first) * channels_) * sizeof(float));
        taken_.store(taken + n, std::memory_order_release);
    }
    ended = done && taken + std::max<int64_t>(n, 0) >= written;
    return std::max<int64_t>(n, 0);
}

}  // namespace lumeret
