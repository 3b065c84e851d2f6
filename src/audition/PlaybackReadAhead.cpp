#include "audition/PlaybackReadAhead.h"

#include "platform/audio/AudioFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace lumeret {

namespace {
constexpr int64_t blockFrames = 4096;
constexpr int64_t ringBytesCap = 16 * 1024 * 1024;
}  // namespace

// What the reader thread and the control and render threads share. The reader holds it too, so that
// a reader left in a stalled read when the read-ahead goes ends on its own.
struct PlaybackReadAhead::State {
    void run();
    // With mutex_ held: puts `got` frames read for `wanted` into the ring, and ends or wraps the pass.
    void commit(const float* block, int64_t got, int64_t wanted);
    // With mutex_ held: the next pass from the loop's start; false when there is none.
    bool beginPass();

    std::mutex mutex_;  // reader thread and control thread only; never held across a file call
    std::condition_variable wake_;
    bool quit_ = false;
    bool paused_ = false;
    bool reading_ = false;  // the reader is in a file call
    // Bumped by every call that replaces or ends the source: a read made for an older one is dropped.
    std::atomic<uint64_t> generation_{0};
    std::shared_ptr<AudioFile> file_;
    int channels_ = 0;
    int64_t nextFrame_ = 0;   // the file's frame the next read starts at
    int64_t remaining_ = 0;   // frames still to read from the file in this pass
    int64_t loopStart_ = 0;
    int64_t loopFrames_ = 0;
    bool looping_ = false;
    bool atPassEnd_ = false;  // the reader stopped at a pass's end, not at a short file
    std::vector<float> ring_;
    int64_t capacity_ = 0;    // frames
    std::atomic<int64_t> written_{0};  // frames ever written (reader)
    std::atomic<int64_t> taken_{0};    // frames ever read (render)
    std::atomic<bool> sourceDone_{true};
};

PlaybackReadAhead::PlaybackReadAhead()
    : state_(std::make_shared<State>()), thread_([state = state_] { state->run(); }) {}

PlaybackReadAhead::~PlaybackReadAhead() {
    bool reading = false;
    {
        std::lock_guard lock(state_->mutex_);
        state_->quit_ = true;
        reading = state_->reading_;
    }
    state_->wake_.notify_all();
    // A read of a file that stalls (a share that stopped answering) is not waited for: the reader
    // keeps its state and ends once the read returns.
    if (reading) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

int64_t PlaybackReadAhead::capacityFrames(double sampleRate, int channels) {
    // Half a second ahead, within 16 MB, and never less than two blocks.
    const int64_t wanted = std::max<int64_t>(static_cast<int64_t>(sampleRate * 0.5), 4 * blockFrames);
    const int64_t cap = ringBytesCap / (std::max(channels, 1) * static_cast<int64_t>(sizeof(float)));
    return std::max(std::min(wanted, cap), 2 * blockFrames);
}

void PlaybackReadAhead::start(std::shared_ptr<AudioFile> file, int64_t startFrame, int64_t frames, int64_t loopStart,
                              int64_t loopFrames) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex_);
        s.generation_.fetch_add(1);
        s.paused_ = false;
        s.file_ = std::move(file);
        s.written_.store(0);
        s.taken_.store(0);
        s.remaining_ = 0;
        s.atPassEnd_ = false;
        s.loopStart_ = std::max<int64_t>(loopStart, 0);
        s.loopFrames_ = std::max<int64_t>(loopFrames, 0);
        s.sourceDone_.store(true);
        if (!s.file_) {
            return;
        }
        s.channels_ = std::max(s.file_->channelCount(), 1);
        const int64_t capacity = capacityFrames(s.file_->sampleRate(), s.channels_);
        if (capacity != s.capacity_ || s.ring_.size() != static_cast<size_t>(capacity * s.channels_)) {
            s.capacity_ = capacity;
            s.ring_.assign(static_cast<size_t>(s.capacity_ * s.channels_), 0.0f);
        }
        s.nextFrame_ = std::clamp<int64_t>(startFrame, 0, s.file_->frameLength());
        s.remaining_ = std::max<int64_t>(frames, 0);
        s.sourceDone_.store(s.remaining_ == 0);
    }
    s.wake_.notify_all();
}

void PlaybackReadAhead::clear() {
    State& s = *state_;
    std::lock_guard lock(s.mutex_);
    s.generation_.fetch_add(1);
    s.paused_ = false;
    s.file_.reset();
    s.remaining_ = 0;
    s.atPassEnd_ = false;
    s.written_.store(0);
    s.taken_.store(0);
    s.sourceDone_.store(true);
}

void PlaybackReadAhead::finishReading() {
    State& s = *state_;
    std::lock_guard lock(s.mutex_);
    s.generation_.fetch_add(1);
    s.remaining_ = 0;
    s.atPassEnd_ = false;
    s.looping_ = false;
    s.sourceDone_.store(true, std::memory_order_release);
}

void PlaybackReadAhead::setLooping(bool looping) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex_);
        s.looping_ = looping;
        if (s.looping_ && s.atPassEnd_ && !s.beginPass()) {
            return;
        }
    }
    s.wake_.notify_all();
}

bool PlaybackReadAhead::State::beginPass() {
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
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex_);
        s.paused_ = paused;
    }
    s.wake_.notify_all();
}

void PlaybackReadAhead::State::commit(const float* block, int64_t got, int64_t wanted) {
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

void PlaybackReadAhead::State::run() {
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
        reading_ = true;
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
        reading_ = false;
        if (generation_.load() == generation) {
            commit(block.data(), got, want);
        }
    }
}

bool PlaybackReadAhead::ready(int64_t frames) const {
    State& s = *state_;
    if (s.capacity_ == 0 || s.sourceDone_.load(std::memory_order_acquire)) {
        return true;
    }
    const int64_t held = s.written_.load(std::memory_order_acquire) - s.taken_.load(std::memory_order_relaxed);
    return held >= std::min(frames, s.capacity_ - blockFrames);
}

int64_t PlaybackReadAhead::read(float* out, int64_t maxFrames, bool& ended) {
    State& s = *state_;
    if (s.capacity_ == 0) {
        ended = true;
        return 0;
    }
    // Read sourceDone_ first: once it is set, every frame is already written.
    const bool done = s.sourceDone_.load(std::memory_order_acquire);
    const int64_t written = s.written_.load(std::memory_order_acquire);
    const int64_t taken = s.taken_.load(std::memory_order_relaxed);
    const int64_t n = std::min(maxFrames, written - taken);
    if (n > 0) {
        const int64_t at = taken % s.capacity_;
        const int64_t first = std::min(n, s.capacity_ - at);
        std::memcpy(out, s.ring_.data() + at * s.channels_, static_cast<size_t>(first * s.channels_) * sizeof(float));
        std::memcpy(out + first * s.channels_, s.ring_.data(), static_cast<size_t>((n - first) * s.channels_) * sizeof(float));
        s.taken_.store(taken + n, std::memory_order_release);
    }
    ended = done && taken + std::max<int64_t>(n, 0) >= written;
    return std::max<int64_t>(n, 0);
}

}  // namespace lumeret
