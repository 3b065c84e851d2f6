#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lumeret {

class SampleRateConverter;

// An audio output that pulls interleaved 32-bit float frames from a render callback. The callback
// runs on the output's own thread, one call at a time. When the device wants another rate or channel
// count than the source has, the output converts (rate with libsoxr; channels: mono goes to every
// device channel, otherwise channel i plays on device channel i and extra source channels are dropped).
class AudioOutput {
public:
    struct Format {
        double sampleRate = 48000;
        int channels = 2;
        bool operator==(const Format&) const = default;
    };
    // Fills up to `frames` frames and returns how many it filled; the rest plays as silence. 0 means
    // nothing plays: a device that can stops asking (and queues no silence) until wake().
    using Render = std::function<int64_t(float* interleaved, int64_t frames)>;

    virtual ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Starts pulling (stopping an earlier start first). Throws NativeError when the device cannot start.
    void start(const Format& source, Render render);
    // Stops pulling and returns once the callback is no longer running. Never call it from the callback.
    void stop();
    // The render callback has sound again after it answered 0: a device that stopped asking asks now.
    virtual void wake() {}
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool isRunning() const = 0;
    virtual bool isPaused() const = 0;

    // Source frames the device has consumed since start(), silence included: the output's clock.
    int64_t framesPlayed() const;
    Format sourceFormat() const;
    Format deviceFormat() const;

    // The system's default device through Qt Multimedia, or a NullAudioOutput when there is none (or
    // when LUMERET_AUDIO_OUTPUT is "null").
    static std::unique_ptr<AudioOutput> makeDefault();

protected:
    AudioOutput();
    // The format the device plays for a source format.
    virtual Format deviceFormatFor(const Format& source) = 0;
    virtual void startDevice(const Format& device) = 0;
    virtual void stopDevice() = 0;
    // Device frames consumed since startDevice.
    virtual int64_t deviceFramesPlayed() const = 0;
    // For the device's thread: fills exactly `frames` device frames. False when the callback ran
    // short and silence filled the rest.
    bool pullDevice(float* out, int64_t frames);
    // The same, except that nothing is filled and 0 answered when the callback has nothing to play
    // (it answered 0); otherwise `frames`.
    int64_t pullDeviceUnlessIdle(float* out, int64_t frames);

private:
    int64_t pull(float* out, int64_t frames, bool stopWhenIdle, bool& ranShort);
    int64_t pullSource(float* out, int64_t frames, bool& ranShort, int64_t& rendered);

    mutable std::mutex mutex_;  // guards the formats and the conversion state against start/stop
    Format source_;
    Format device_;
    Render render_;
    std::unique_ptr<SampleRateConverter> converter_;
    std::vector<float> sourceBlock_;
    std::vector<float> mapped_;
    int64_t mappedOffset_ = 0;
    int64_t mappedFrames_ = 0;
};

}  // namespace lumeret
