#pragma once

#include "audition/PlaybackRamp.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumeret {

class AudioFile;

// The player of the playback graph: plays one scheduled segment of an audio file through the pitch
// stage, at the file's own rate and channel count, with a volume. Control calls come from the main
// thread; render() from the output's thread. render() never waits long: it tries the mutex for a few
// milliseconds, far less than the output holds (control calls keep it only for bookkeeping; a block
// plays silence if one keeps it longer), reads the file through a read-ahead ring, and finds the
// pitch stage prepared by the control calls.
//
// Nothing it plays starts or ends on a step: a play fades in, a pause or a stop fades out before the
// player falls silent, a segment scheduled while another sounds waits for it to fade out, and a volume
// change glides; each over rampSeconds, a raised cosine. A looping segment wraps inside the render,
// so its range follows itself sample for sample.
class PlaybackPlayerNode {
public:
    using Completion = std::function<void()>;

    // Where the player's clock stands: frames taken from the file since the segment (its first
    // pass) or the latest wrap (a later pass) began.
    struct SampleTime {
        int64_t frames = 0;
        int64_t pass = 0;
    };

    static constexpr double rampSeconds = 0.005;

    PlaybackPlayerNode();
    ~PlaybackPlayerNode();

    // Replaces any scheduled segment (one still sounding fades out first). `completion` runs on the
    // render thread once every frame of the segment has left the pitch stage (also when the file ends
    // early). After its first `frames` frames, while looping is on, passes of loopFrames frames from
    // loopStart follow; `wrapped` runs on the render thread at the start of each.
    void schedule(std::shared_ptr<AudioFile> file, int64_t startFrame, int64_t frames, Completion completion,
                  int64_t loopStart = 0, int64_t loopFrames = 0, Completion wrapped = {});
    // Whether a segment's end wraps to its loop; read at each end.
    void setLooping(bool looping);
    void play();
    void pause();
    // Drops the segment once it has faded out; the player's clock restarts at the next play.
    void stop();
    bool isPlaying() const;
    std::optional<SampleTime> sampleTime() const;

    void setVolume(float volume);
    // Semitones already clamped; neutral values pass the audio through unchanged.
    void setPitch(float semitones, bool preservesDuration);

    // The output's source format; blocks render silence while the segment's format differs.
    void setOutputFormat(double sampleRate, int channels);

    // For the output's thread: interleaved frames. Answers 0 when nothing plays or fades; otherwise
    // all of them, silence where nothing sounds.
    int64_t render(float* interleaved, int64_t frames);

    // Tests: sees every block that render() produced.
    void setTap(std::function<void(const float*, int64_t frames, int channels)> tap);

    struct Voice;

private:
    // With mutex_ held.
    Voice& other(const Voice& voice) const;
    // Mixes the voices into `out`; answers how many leading frames carry sound (0: none).
    int64_t renderChunk(float* out, int64_t frames, Completion& finished);
    int64_t pull(float* buffer, int64_t maxFrames);
    // Outside mutex_: drops a voice's file and held audio; the voice must not be running.
    static void clearVoice(Voice& voice);

    mutable std::timed_mutex mutex_;
    std::unique_ptr<Voice> voices_[2];
    Voice* current_ = nullptr;   // the scheduled segment
    Voice* outgoing_ = nullptr;  // a segment fading out, ahead of the current one
    Voice* pulling_ = nullptr;   // render thread: the voice pull() reads
    int64_t wraps_ = 0;          // render thread: wraps since the block began
    bool playing_ = false;
    bool looping_ = false;
    bool audible_ = false;       // render thread: the last chunk had a voice in it
    double outputRate_ = 0;
    int outputChannels_ = 0;
    std::vector<float> scratch_;
    float semitones_ = 0;
    bool preservesDuration_ = true;
    std::atomic<float> volume_{1.0f};
    PlaybackRamp gain_{1.0f};
    std::atomic<bool> active_{false};  // something played or faded in the last block, or a play since
    std::function<void(const float*, int64_t, int)> tap_;
};

}  // namespace lumeret
