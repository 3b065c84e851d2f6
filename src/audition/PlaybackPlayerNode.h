#pragma once

#include "audition/PlaybackReadAhead.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumeret {

class AudioFile;
class RealtimeTimePitch;

// The player of the playback graph: plays one scheduled segment of an audio file through the pitch
// stage, at the file's own rate and channel count, with a volume. Control calls come from the main
// thread; render() from the output's thread. render() never waits: it only tries the mutex (a block
// plays silence while a control call holds it), reads the file through a read-ahead ring, and finds
// the pitch stage prepared by the control calls.
class PlaybackPlayerNode {
public:
    using Completion = std::function<void()>;

    PlaybackPlayerNode();
    ~PlaybackPlayerNode();

    // Replaces any scheduled segment. `completion` runs on the render thread once every frame of the
    // segment has left the pitch stage (also when the file ends early).
    void schedule(std::shared_ptr<AudioFile> file, int64_t startFrame, int64_t frames, Completion completion);
    void play();
    void pause();
    // Drops the segment and held audio; the player's clock restarts at the next play.
    void stop();
    bool isPlaying() const;
    // Frames the player has taken from the file since the last stop, once it has rendered.
    std::optional<int64_t> sampleTime() const;

    void setVolume(float volume);
    // Semitones already clamped; neutral values pass the audio through unchanged.
    void setPitch(float semitones, bool preservesDuration);

    // The output's source format; blocks render silence while the segment's format differs.
    void setOutputFormat(double sampleRate, int channels);

    // For the output's thread: interleaved frames, fewer than asked when nothing more plays.
    int64_t render(float* interleaved, int64_t frames);

    // Tests: sees every block that render() produced.
    void setTap(std::function<void(const float*, int64_t frames, int channels)> tap);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<AudioFile> file_;
    int64_t startFrame_ = 0;
    int64_t remaining_ = 0;
    bool segmentDone_ = true;
    Completion completion_;
    bool playing_ = false;
    bool rendered_ = false;
    int64_t sampleTime_ = 0;
    int channels_ = 0;
    double sampleRate_ = 0;
    double outputRate_ = 0;
    int outputChannels_ = 0;
    std::unique_ptr<RealtimeTimePitch> timePitch_;
    PlaybackReadAhead readAhead_;
    float semitones_ = 0;
    bool preservesDuration_ = true;
    std::atomic<float> volume_{1.0f};
    std::function<void(const float*, int64_t, int)> tap_;
};

}  // namespace lumeret
