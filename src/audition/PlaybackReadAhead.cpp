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
    {
        std::lock_guard lock(mutex_);
        generation_.fetch_add(1);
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
        }
        nextFrame_ = std::clamp<int64_t>(startFrame, 0, file_->frameLength());
        remaining_ = std::max<int64_t>(frames, 0);
        sourceDone_.store(remaining_ == 0);
    }
    wake_.notify_all();
}

void PlaybackReadAhead::clear() {
    std::lock_guard lock(mutex_);
    generation_.fetch_add(1);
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
    generation_.fetch_add(1);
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
    nextFrame_ = std::clamp<int64_t>(loopStart_, 0, file_->frameLength());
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

void PlaybackReadAhead::commit(const float* block, int64_t got, int64_t wanted) {
    const int64_t at = written_.load(std::memory_order_relaxed) % capacity_;
    const int64_t first = std::min(got, capacity_ - at);
    std::memcpy(ring_.data() + at * channels_, block, static_cast<size_t>(first * channels_) * sizeof(float));
    std::memcpy(ring_.data(), block + first * channels_, static_cast<size_t>((got - first) * channels_) * sizeof(float));
    written_.store(written_.load(std::memory_order_relaxed) + got, std::memory_order_release);
    nextFrame_ += got;
    const bool passEnded = got == wanted && remaining_ == got;
    remaining_ = got < wanted ? 0 : remaining_ - got;
    if (remaining_ == 0) {
        // A pass that ended whole goes on at the loop's start, in the same ring, with no gap.
        if (!(passEnded && looping_ && beginPass())) {
            atPassEnd_ = passEnded;
            sourceDone_.store(true, std::memory_order_release);
        }
    }
}

void PlaybackReadAhead::run() {
    std::vector<float> block;
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!file_ || remaining_ <= 0) {
            wake_.wait(lock);
            continue;
        }
        const int64_t free = capacity_ - (written_.load(std::memory_order_relaxed) - taken_.load(std::memory_order_acquire));
        const int64_t want = std::min({blockFrames, remaining_, free});
        if (want <= 0) {
            // The ring is full: nothing frees room while paused.
            if (paused_) {
                wake_.wait(lock);
            } else {
                wake_.wait_for(lock, std::chrono::milliseconds(2));
            }
            continue;
        }
        const std::shared_ptr<AudioFile> file = file_;
        const uint64_t generation = generation_.load();
        const int64_t from = nextFrame_;
        block.resize(static_cast<size_t>(want * channels_));
        lock.unlock();
        // The file may stall (a share that stops answering): control calls go on meanwhile. A segment
        // fading out may share the file with a newer one, so each read takes the file's own lock, and
        // one made stale while waiting for it reads nothing.
        int64_t got = 0;
        {
            std::lock_guard access(file->accessMutex());
            if (generation_.load() == generation) {
                try {
                    if (file->framePosition() != from) {
                        file->seek(from);
                    }
                    got = std::clamp<int64_t>(file->readInterleaved(block.data(), want), 0, want);
                } catch (...) {
                    got = 0;  // a file that fails part way (or cannot go there) ends the segment there
                }
            }
        }
        lock.lock();
        if (generation_.load() == generation) {
            commit(block.data(), got, want);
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
