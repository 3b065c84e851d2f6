#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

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

    // What the output plays into, in words for people and support reports.
    struct Device {
        bool available = false;  // a device can be played into now
        QString name;            // the device's own name (a PulseAudio sink name), empty when none
        QString description;     // the device as its settings show it ("Built-in Audio Analog Stereo")
        QString backend;         // "pulseaudio", "pipewire" or "null"
        QString backendVersion;  // the sound server's version, empty when unknown
        bool operator==(const Device&) const = default;
    };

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

    // The device in use, or the one a start would use; by default one that is always there, unnamed.
    virtual Device device() const;
    // Called on any thread (never while start, stop, pause or resume run on the caller's) whenever
    // the device or the stream changed: a stream the server dropped, a server that came or went, a new
    // default device. Set before start.
    void setOnChange(std::function<void()> onChange);

    // Source frames the device has consumed since start(), silence included: the output's clock.
    int64_t framesPlayed() const;
    Format sourceFormat() const;
    Format deviceFormat() const;

    // The sound server's default device (PulseAudio, or PipeWire through its PulseAudio service),
    // watched for the whole run so a server that starts later or comes back is used; a
    // NullAudioOutput when LUMERET_AUDIO_OUTPUT is "null".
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
    void changed() const;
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
    mutable std::mutex changeMutex_;
    std::function<void()> onChange_;
};

}  // namespace lumeret
