#pragma once

#include "platform/audio/AudioOutput.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace lumeret {

// A file that cannot be auditioned (64-bit integer samples). Its message reaches the user as it is.
class UnsupportedPreview : public std::runtime_error {
public:
    UnsupportedPreview()
        : std::runtime_error("Preview is unavailable for 64-bit integer PCM. Convert a copy to 32-bit float or "
                             "24-bit PCM to listen.") {}
};

// Plays one audio file at a time for audition: opens files in the background (keeping a few neighbours
// open ahead of time), plays the whole file or the selected range, loops it, and reports its playing
// state and playhead. Pitch is applied by time-pitch (duration kept) or varispeed (speed and pitch
// together). Every member is used on the main thread, and every callback arrives there. Late work is
// told apart by stamps: one per load, per scheduled segment and per prefetch call.
class AudioPlaybackController {
public:
    // How long the output runs on once nothing plays (after a stop, a pause, the end of a segment, or
    // a load or prefetch that started it) before it stops and lets the sound device go. A pause of a
    // few seconds resumes on a running output; the next play after a rest starts it again.
    static constexpr std::chrono::milliseconds outputRestDelay{5000};

    struct Options {
        // The audio output; by default the system's device, or the null output when there is none.
        std::function<std::unique_ptr<AudioOutput>()> makeOutput;
        // Nanoseconds of monotonic uptime (for the age of prefetched files).
        std::function<uint64_t()> uptime;
        // How long a silent output runs on.
        std::chrono::milliseconds restDelay = outputRestDelay;
    };

    // The pitch settings derived from a pitch in semitones, as applied to the graph.
    struct PitchSettings {
        float semitones = 0;         // clamped to [-12, 12]; not a number counts as -12
        float timePitchCents = 0;    // keeping the duration: semitones × 100, else 0
        float varispeedRate = 1;     // changing the speed: 2^(semitones/12), else 1
        bool bypassTimePitch = true;
        bool bypassVarispeed = true;
    };
    static PitchSettings pitchSettings(float semitones, bool compensatesPitchDuration);

    using Selection = std::pair<double, double>;  // closed range of seconds
    using LoadCompletion = std::function<void(std::exception_ptr error)>;  // null: success

    // Returns at once; the graph is built in the background.
    AudioPlaybackController();
    explicit AudioPlaybackController(Options options);
    ~AudioPlaybackController();
    AudioPlaybackController(const AudioPlaybackController&) = delete;
    AudioPlaybackController& operator=(const AudioPlaybackController&) = delete;

    std::function<void(bool playing)> onStateChange;
    std::function<void(double seconds)> onPositionChange;
    // A sentence for the status line about the sound output: none is available (told once, when that
    // becomes so), the one in use went away, one is there again, or a play that cannot be heard.
    std::function<void(const QString& text)> onOutputNotice;

    // Opens up to the first 5 files ahead of time.
    void prefetch(const std::vector<std::filesystem::path>& urls);
    // Stops playback and loads a file; never starts playback. The completion runs at most once, not at
    // all when a newer load superseded this one or the controller is gone. A file that cannot be
    // auditioned gives UnsupportedPreview itself; other failures the (traced) opening error.
    void load(const std::filesystem::path& url, LoadCompletion completion);
    void play(std::optional<double> from = std::nullopt, const std::optional<QString>& operationID = std::nullopt,
              const QString& origin = QStringLiteral("player"),
              const std::optional<QString>& selectionGeneration = std::nullopt);
    void toggle(const std::optional<QString>& operationID = std::nullopt, const QString& origin = QStringLiteral("player"),
                const std::optional<QString>& selectionGeneration = std::nullopt);
    void pause(const std::optional<QString>& operationID = std::nullopt);
    void stop();
    void seek(double seconds);
    std::optional<double> livePosition() const;

    // UnsupportedPreview for a file that cannot be auditioned, else nothing.
    static std::exception_ptr previewOpenError(const std::filesystem::path& url);

    float gain() const;
    void setGain(float gain);  // clamped to [0, 2]
    bool isPlaying() const;
    const std::optional<std::filesystem::path>& url() const;
    double duration() const;
    double position() const;
    int64_t prefetchHits() const;
    // The sound output's device as last reported, none before the first report.
    std::optional<AudioOutput::Device> outputDevice() const;

    const std::optional<Selection>& selection() const;
    void setSelection(std::optional<Selection> selection);
    bool loopsSelection() const;
    void setLoopsSelection(bool loops);
    float pitchSemitones() const;
    void setPitchSemitones(float semitones);
    bool compensatesPitchDuration() const;
    void setCompensatesPitchDuration(bool compensates);

    // Tests: sees every block of audio the player produces, on the output's thread.
    void setRenderTapForTesting(std::function<void(const float*, int64_t frames, int channels)> tap);
    // Tests: while a silent output counts down to its rest, the delay it counts.
    std::optional<std::chrono::milliseconds> pendingOutputRestForTesting() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumeret
