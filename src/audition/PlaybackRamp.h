#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace lumeret {

// A level that moves to its target along a raised cosine over a fixed number of frames, so that a
// start, a stop or a gain change is never a step: the slope is zero at both ends and at most
// pi / (2 x length) per frame in between. Used on the render thread only; no allocation.
class PlaybackRamp {
public:
    explicit PlaybackRamp(float level = 0) : from_(level), to_(level) {}

    void setLength(int64_t frames) { length_ = frames > 0 ? frames : 1; }
    int64_t length() const { return length_; }

    float target() const { return to_; }
    bool moving() const { return at_ < length_; }
    // Frames until the level reaches its target.
    int64_t remaining() const { return moving() ? length_ - at_ : 0; }
    float level() const {
        if (!moving()) {
            return to_;
        }
        const double shape = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(at_) / static_cast<double>(length_));
        return static_cast<float>(from_ + (to_ - from_) * shape);
    }

    // Starts moving from where the level is now.
    void moveTo(float target) {
        if (target == to_) {
            return;
        }
        from_ = level();
        to_ = target;
        at_ = 0;
    }
    void jumpTo(float level) {
        from_ = to_ = level;
        at_ = length_;
    }

    // Scales `frames` interleaved frames by the level and moves it on.
    void apply(float* interleaved, int64_t frames, int channels) {
        int64_t i = 0;
        for (; i < frames && moving(); ++i, ++at_) {
            const float gain = level();
            for (int c = 0; c < channels; ++c) {
                interleaved[i * channels + c] *= gain;
            }
        }
        if (to_ == 1.0f) {
            return;
        }
        for (int64_t s = i * channels; s < frames * channels; ++s) {
            interleaved[s] *= to_;
        }
    }

private:
    float from_;
    float to_;
    int64_t length_ = 1;
    int64_t at_ = 1;
};

}  // namespace lumeret
