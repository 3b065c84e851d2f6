#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}
struct soxr;

namespace lumeret {

class AudioFile;

// Pitch shifting in semitones, in two kinds: keeping the duration (Rubber Band's time-pitch
// stretcher), or tape-style varispeed, where speed and pitch change together by 2^(semitones/12).
namespace TimePitch {

// 2^(semitones / 12), computed in single precision.
float varispeedRate(float semitones);

// Frames a render of `inputFrames` yields: the same count when the duration is kept, else
// ceil(inputFrames ÷ varispeedRate).
int64_t outputFrameCount(int64_t inputFrames, float semitones, bool preservesDuration);

// Receives rendered audio, interleaved, in blocks of at most 4,096 frames.
using Sink = std::function<void(const float* interleaved, int64_t frames)>;

// Offline render of a whole file from its start, in two passes for the stretcher (the file is read
// twice); memory does not depend on the file's length. Exactly outputFrameCount frames reach the sink.
// Errors of the file pass through; semitones must be finite (std::invalid_argument).
void renderFile(AudioFile& source, float semitones, bool preservesDuration, const Sink& sink);

// The same for audio in memory.
std::vector<float> renderBuffer(std::span<const float> interleaved, int channels, double sampleRate,
                                float semitones, bool preservesDuration);

}  // namespace TimePitch

// Real-time pitch for playback: pulls source frames as it needs them and produces output frames.
// The pitch settings may be changed from any thread; render() and reset() belong to one thread.
class RealtimeTimePitch {
public:
    // Fills up to maxFrames frames (interleaved) from the source and returns how many; fewer only at
    // the end of the source.
    using Pull = std::function<int64_t(float* interleaved, int64_t maxFrames)>;

    RealtimeTimePitch(int channels, double sampleRate);
    ~RealtimeTimePitch();
    RealtimeTimePitch(const RealtimeTimePitch&) = delete;
    RealtimeTimePitch& operator=(const RealtimeTimePitch&) = delete;

    void setSemitones(float semitones);
    void setPreservesDuration(bool preserves);
    float semitones() const { return semitones_.load(); }
    bool preservesDuration() const { return preservesDuration_.load(); }

    // Produces up to `frames` frames; fewer only once the source has ended and all held audio is out.
    int64_t render(float* output, int64_t frames, const Pull& pull);
    // Drops held audio (after a seek or stop); the stage stays built for the current settings.
    void reset();
    // Builds or retunes the stage for the current settings, so that render() finds it ready and
    // neither allocates nor reconfigures. Call it from the thread that owns render(), or while that
    // thread is kept out, after changing the settings.
    void prepare();

    // Below this magnitude (compared in single precision) the audio passes through unchanged.
    static constexpr float neutralSemitones = 0.01f;

private:
    enum class Mode { bypass, stretch, varispeed };
    Mode currentMode() const;
    void enter(Mode mode);
    void dropState();
    int64_t renderStretch(float* output, int64_t frames, const Pull& pull);
    int64_t renderVarispeed(float* output, int64_t frames, const Pull& pull);

    int channels_;
    double sampleRate_;
    std::atomic<float> semitones_{0};
    std::atomic<bool> preservesDuration_{true};

    Mode mode_ = Mode::bypass;
    float appliedSemitones_ = 0;
    bool sourceEnded_ = false;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
    int64_t startDelayLeft_ = 0;
    int64_t stretchIn_ = 0;   // source frames given to the stretcher
    int64_t stretchOut_ = 0;  // frames it has delivered
    soxr* varispeed_ = nullptr;
    std::vector<float> input_;   // interleaved source block
    std::vector<float> planes_;  // the same, one run per channel
    std::vector<float> held_;    // varispeed: source frames not yet taken by the resampler
    std::vector<float*> pointers_;     // per-channel views of planes_
    std::vector<float> outPlanes_;     // the stretcher's output, one run per channel
    std::vector<float*> outPointers_;
    std::vector<float> zeros_;         // silence fed in front of the stretcher
};

}  // namespace lumeret
