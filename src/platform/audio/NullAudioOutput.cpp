/*
 * Runs a playback clock on a worker thread, which pulls blocks through pullDevice, hands them to
 * the optional tap and publishes the running total in frames_. The stop and pause flags and the
 * thread handle are shared under mutex_, while the total is atomic and can be read without the
 * lock. A start needs a stop before it, since the handle must not hold a running thread when a new
 * one is assigned.
 */
#include "platform/audio/NullAudioOutput.h"

#include <chrono>
#include <cmath>

namespace lumeret {

namespace {
constexpr int64_t maxBlockFrames = 4096;
constexpr auto tick = std::chrono::milliseconds(5);
}  // namespace

NullAudioOutput::NullAudioOutput(double speed, std::optional<Format> device, Tap tap)
    : speed_(std::isfinite(speed) && speed > 0 ? speed : 0), forcedDevice_(device), tap_(std::move(tap)) {}

NullAudioOutput::~NullAudioOutput() { stopDevice(); }

AudioOutput::Format NullAudioOutput::deviceFormatFor(const Format& source) { return forcedDevice_.value_or(source); }

void NullAudioOutput::startDevice(const Format& device) {
    frames_.store(0);
    std::lock_guard lock(mutex_);
    stopping_ = false;
    paused_ = false;
    thread_ = std::thread([this, device] { run(device); });
}

void NullAudioOutput::stopDevice() {
    std::thread running;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Moving the handle out lets the join happen without mutex_, which the worker needs in
        // order to see stopping_ and return. A second stop finds an empty handle and joins
        // nothing. This must not run on the worker, for instance from the tap, as a thread cannot
        // join itself.
        running = std::move(thread_);
    }
    wake_.notify_all();
    if (running.joinable()) {
        running.join();
    }
}

void NullAudioOutput::pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void NullAudioOutput::resume() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    wake_.notify_all();
}

bool NullAudioOutput::isRunning() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

bool NullAudioOutput::isPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

AudioOutput::Device NullAudioOutput::device() const {
    return Device{true, QStringLiteral("null"), QStringLiteral("Null output"), QStringLiteral("null"), QString()};
}

int64_t NullAudioOutput::deviceFramesPlayed() const { return frames_.load(); }

void NullAudioOutput::run(Format device) {
    using Clock = std::chrono::steady_clock;
    std::vector<float> buffer(static_cast<size_t>(maxBlockFrames) * static_cast<size_t>(device.channels));
    // The clock counts only time spent playing; a pause moves its origin forward.
    Clock::time_point origin = Clock::now();
    int64_t consumed = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) {
            return;
        }
        if (paused_) {
            const auto pausedAt = Clock::now();
            wake_.wait(lock, [&] { return stopping_ || !paused_; });
            origin += Clock::now() - pausedAt;
            continue;
        }
        int64_t due = maxBlockFrames;
        if (speed_ > 0) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - origin).count();
            // Frames owed since origin, less those already pulled, so rounding does not build up.
            // At 48000 Hz and speed 1, waking 0.2 s after the start owes 9600 frames, pulled as
            // 4096, 4096 and 1408.
            due = static_cast<int64_t>(elapsed * device.sampleRate * speed_) - consumed;
        }
        if (due < 1) {
            wake_.wait_for(lock, tick);
            continue;
        }
        // The tap runs unlocked, so it may call pause() or isPaused() without deadlock. The flags
        // are looked at again only once the whole backlog is pulled.
        lock.unlock();
        bool filled = true;
        while (due > 0) {
            const int64_t n = std::min(due, maxBlockFrames);
            filled = pullDevice(buffer.data(), n);
            if (tap_) {
                tap_(buffer.data(), n);
            }
            consumed += n;
            due -= n;
            frames_.store(consumed);
        }
        lock.lock();
        // Unpaced, an idle callback would make this loop spin.
        if (speed_ == 0 && !filled) {
            wake_.wait_for(lock, tick);
        }
    }
}

}  // namespace lumeret
