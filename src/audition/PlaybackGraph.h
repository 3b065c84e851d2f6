#pragma once

#include "platform/audio/AudioOutput.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace lumeret {

class PlaybackPlayerNode;

// The player's audio graph: the output and the player node that feeds it. Creating the output may
// take a while, so the graph is built in the background; work that needs it waits until it is ready.
// The output rests once the player has been silent for the rest delay: it stops and lets the sound
// device go, and the next ensureEngine starts it again. A stream the sound server drops while the
// output should run is built again at once on the device there is then. Used on the main thread.
class PlaybackGraph : public std::enable_shared_from_this<PlaybackGraph> {
public:
    using MakeOutput = std::function<std::unique_ptr<AudioOutput>()>;
    using Action = std::function<void(PlaybackGraph&)>;
    // The output's device or stream changed (main thread). `lost`: a stream that should have run went
    // away and no device took it up, so nothing is heard until the next ensureEngine.
    using OutputChange = std::function<void(const AudioOutput::Device& device, bool lost)>;

    // Starts building; `ready` runs on the main thread once the graph exists, ahead of the waiters,
    // and not at all when the graph is gone first. A null output becomes the null output.
    static std::shared_ptr<PlaybackGraph> build(MakeOutput makeOutput, Action ready, std::chrono::milliseconds restDelay,
                                                OutputChange onOutputChange = {});
    ~PlaybackGraph();
    PlaybackGraph(const PlaybackGraph&) = delete;
    PlaybackGraph& operator=(const PlaybackGraph&) = delete;

    bool isReady() const { return player_ != nullptr; }
    // Runs `action` now when the graph is ready, else once it is.
    void whenReady(Action action);

    // Ready graphs only.
    PlaybackPlayerNode& player() const { return *player_; }
    AudioOutput& output() const { return *output_; }

    // Starts the output at the file's rate and channel count unless it already runs so; the output
    // converts for the device. Until the player plays, the output rests after the rest delay as after
    // a pause. Ready graphs only; throws when the output cannot start.
    void ensureEngine(double rate, int channels);
    // Stops the output when there is one.
    void stopOutput();
    // To be called whenever the player stops or pauses: the output rests after the rest delay unless
    // the player plays by then.
    void settle();
    // The delay of the rest counting down now, if one is.
    std::optional<std::chrono::milliseconds> pendingRest() const;

private:
    explicit PlaybackGraph(std::chrono::milliseconds restDelay);
    void startOutput(const AudioOutput::Format& format);
    void outputChanged();

    std::unique_ptr<QTimer> rest_;
    std::unique_ptr<AudioOutput> output_;
    std::shared_ptr<PlaybackPlayerNode> player_;
    Action ready_;
    OutputChange onOutputChange_;
    // The output was started and has not rested: a stream that is not running then was lost.
    bool wanted_ = false;
    std::vector<Action> waiters_;
};

}  // namespace lumeret
