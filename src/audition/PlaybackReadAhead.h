#pragma once

#include <cstdint>
#include <memory>
#include <thread>

namespace lumeret {

class AudioFile;

// Keeps the audio of the scheduled segment read ahead of the playhead, so that the output's thread
// never touches the file: a reader thread fills a single-producer, single-consumer ring that the
// render callback drains without locks or allocations. The ring is sized when a segment starts. A
// looping segment goes on in the ring without a break: after its first pass the reader goes back to
// the loop's start, pass after pass, so the frame after a pass's last is the loop's first.
class PlaybackReadAhead {
public:
    PlaybackReadAhead();
    ~PlaybackReadAhead();
    PlaybackReadAhead(const PlaybackReadAhead&) = delete;
    PlaybackReadAhead& operator=(const PlaybackReadAhead&) = delete;

    // Control thread, while the render thread does not read this ring: replaces the source. After
    // `frames` frames from startFrame, passes of loopFrames frames from loopStart follow while looping
    // is on. Every control call returns at once, also while the reader waits on a file that stalls:
    // the reader reads outside the lock and drops what it read for a source replaced meanwhile.
    void start(std::shared_ptr<AudioFile> file, int64_t startFrame, int64_t frames, int64_t loopStart = 0,
               int64_t loopFrames = 0);
    void clear();
    // Reads nothing more from the file (which a newer segment may be reading); what the ring holds
    // can still be read. A read in flight is dropped.
    void finishReading();
    // Whether the reader goes on with another pass at a pass's end. Turned on once the reader stopped
    // at a pass's end, it goes on from the loop's start.
    void setLooping(bool looping);
    // Paused, the reader fills the ring and then sleeps until resumed, started or cleared, where it
    // would otherwise look for room every few milliseconds.
    void setPaused(bool paused);

    // Render thread: up to maxFrames interleaved frames. `ended` turns true once every frame of the
    // segment has been handed out (or the file ran short); fewer frames without `ended` is an underrun.
    int64_t read(float* out, int64_t maxFrames, bool& ended);

    // Render thread: whether `frames` frames can be read now (or everything left is in the ring).
    bool ready(int64_t frames) const;

    // Frames the ring holds for a file of this format.
    static int64_t capacityFrames(double sampleRate, int channels);

    struct State;

private:
    std::shared_ptr<State> state_;  // shared with the reader, which may outlive this object
    std::thread thread_;
};

}  // namespace lumeret
