#pragma once

#include "platform/audio/AudioOutput.h"

#include <condition_variable>
#include <optional>
#include <thread>

namespace lumeret {

// An output without a device: a thread of its own consumes frames at real-time pace (speed 1), at a
// multiple of it, or as fast as the callback fills them (speed 0). Used wherever no device exists and
// in every test.
class NullAudioOutput final : public AudioOutput {
public:
    // Sees every block the device consumes, in the device format.
    using Tap = std::function<void(const float* interleaved, int64_t frames)>;

    // `device`: a format to play in instead of the source's (to exercise conversion).
    explicit NullAudioOutput(double speed = 1.0, std::optional<Format> device = std::nullopt, Tap tap = {});
    ~NullAudioOutput() override;

    void pause() override;
    void resume() override;
    bool isRunning() const override;
    bool isPaused() const override;
    Device device() const override;

protected:
    Format deviceFormatFor(const Format& source) override;
    void startDevice(const Format& device) override;
    void stopDevice() override;
    int64_t deviceFramesPlayed() const override;

private:
    void run(Format device);

    const double speed_;
    const std::optional<Format> forcedDevice_;
    const Tap tap_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool paused_ = false;
    std::thread thread_;
    std::atomic<int64_t> frames_{0};
};

}  // namespace lumeret
