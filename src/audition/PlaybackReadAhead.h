#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

private:
    void run();
    // With mutex_ held: puts `got` frames read for `wanted` into the ring, and ends or wraps the pass.
    void commit(const float* block, int64_t got, int64_t wanted);
    // With mutex_ held: the next pass from the loop's start; false when there is none.
    bool beginPass();

    std::mutex mutex_;  // reader thread and control thread only; never held across a file call
    std::condition_variable wake_;
    bool quit_ = false;
    bool paused_ = false;
    // Bumped by every call that replaces or ends the source: a read made for an older one is dropped.
    std::atomic<uint64_t> generation_{0};
    std::shared_ptr<AudioFile> file_;
    int channels_ = 0;
    int64_t nextFrame_ = 0;   // the file's frame the next read starts at
    int64_t remaining_ = 0;   // frames still to read from the file in this pass
    int64_t loopStart_ = 0;
    int64_t loopFrames_ = 0;
    bool looping_ = false;
    bool atPassEnd_ = false;  // the reader stopped at a pass's end, not at a short file
    std::vector<float> ring_;
    int64_t capacity_ = 0;    // frames
    std::atomic<int64_t> written_{0};  // frames ever written (reader)
    std::atomic<int64_t> taken_{0};    // frames ever read (render)
    std::atomic<bool> sourceDone_{true};
    std::thread thread_;
};

}  // namespace lumeret
