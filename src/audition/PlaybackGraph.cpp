/*
 * Builds the output and the player on a worker, hands both to the main thread, and from then on
 * starts, rests and restarts the output. ensureEngine and outputChanged start it through
 * startOutput and then call settle, which arms the rest timer if the player is not playing.
 * wanted_ is set only once a start has succeeded and is cleared by stopOutput, which lets
 * outputChanged tell a dropped stream from a deliberate stop.
 */
#include "audition/PlaybackGraph.h"

#include "audition/PlaybackPlayerNode.h"
#include "platform/MainQueue.h"
#include "platform/StartupTrace.h"
#include "platform/WorkerPool.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/NullAudioOutput.h"

#include <QTimer>

namespace lumeret {

PlaybackGraph::PlaybackGraph(std::chrono::milliseconds restDelay) : rest_(std::make_unique<QTimer>()) {
    rest_->setSingleShot(true);
    rest_->setInterval(restDelay);
    // Only once playback is silent, so stopping makes no click; a play since keeps the output running
    // until it is silent again.
    QObject::connect(rest_.get(), &QTimer::timeout, rest_.get(), [this] {
        if (isReady() && !player_->isPlaying()) {
            stopOutput();
        }
    });
}

std::shared_ptr<PlaybackGraph> PlaybackGraph::build(MakeOutput makeOutput, Action ready, std::chrono::milliseconds restDelay,
                                                    OutputChange onOutputChange) {
    std::shared_ptr<PlaybackGraph> graph(new PlaybackGraph(restDelay));
    graph->ready_ = std::move(ready);
    graph->onOutputChange_ = std::move(onOutputChange);
    const std::weak_ptr<PlaybackGraph> weak = graph;
    WorkerPool::shared().post([weak, makeOutput = std::move(makeOutput)] {
        struct Built {
            std::unique_ptr<AudioOutput> output;
            std::shared_ptr<PlaybackPlayerNode> player;
        };
        // The shared holder keeps the lambda below copyable although the output itself can only be
        // moved.
        auto built = std::make_shared<Built>();
        built->output = makeOutput();
        if (!built->output) {
            built->output = std::make_unique<NullAudioOutput>();
        }
        built->output->setOnChange([weak] {
            MainQueue::post([weak] {
                if (const std::shared_ptr<PlaybackGraph> self = weak.lock()) {
                    self->outputChanged();
                }
            });
        });
        built->player = std::make_shared<PlaybackPlayerNode>();
        MainQueue::post([weak, built] {
            const std::shared_ptr<PlaybackGraph> self = weak.lock();
            if (!self) {
                return;
            }
            self->output_ = std::move(built->output);
            self->player_ = std::move(built->player);
            // player_ is already set, so isReady holds inside these callbacks: a whenReady call
            // made from ready_ runs at once, ahead of the waiters queued earlier.
            if (self->ready_) {
                self->ready_(*self);
            }
            auto waiters = std::move(self->waiters_);
            self->waiters_.clear();
            for (auto& waiter : waiters) {
                waiter(*self);
            }
            // An output that already knows its device says so now; one still asking tells when it knows.
            if (self->output_->device() != AudioOutput::Device{}) {
                self->outputChanged();
            }
            StartupTrace::mark(QStringLiteral("audioGraphReady"));
        });
    });
    return graph;
}

PlaybackGraph::~PlaybackGraph() {
    // The timer goes first so that it can't fire into a graph being torn down; output_ is still
    // null if the build never arrived.
    rest_.reset();
    stopOutput();
}

void PlaybackGraph::whenReady(Action action) {
    if (isReady()) {
        action(*this);
    } else {
        waiters_.push_back(std::move(action));
    }
}

void PlaybackGraph::ensureEngine(double rate, int channels) {
    const AudioOutput::Format format{rate, channels};
    // An output running at 44100 Hz stereo is kept for another such file, but restarted for 48000
    // Hz or mono.
    if (!output_->isRunning() || output_->sourceFormat() != format) {
        startOutput(format);
    }
    settle();
}

void PlaybackGraph::startOutput(const AudioOutput::Format& format) {
    wanted_ = false;
    // An output still pulling at another format hands the player blocks sized for that one: it stops
    // before the player renders the new format.
    output_->stop();
    player_->setOutputFormat(format.sampleRate, format.channels);
    // The callback shares ownership, so the player outlives player_ for as long as the output
    // holds the callback.
    const std::shared_ptr<PlaybackPlayerNode> player = player_;
    output_->start(format, [player](float* out, int64_t frames) { return player->render(out, frames); });
    wanted_ = true;
}

void PlaybackGraph::outputChanged() {
    // The change callback is installed before the graph is handed over, so a change may come too
    // early; build checks the device again afterwards.
    if (!isReady()) {
        return;
    }
    bool lost = false;
    if (wanted_ && !output_->isRunning()) {
        // The server dropped the stream: build it again on whatever device there is now, and play on.
        try {
            startOutput(output_->sourceFormat());
            settle();
        } catch (...) {
            // startOutput left wanted_ false when it threw, so later changes neither retry nor
            // report the loss again.
            output_->stop();
            lost = true;
        }
    }
    if (onOutputChange_) {
        onOutputChange_(output_->device(), lost);
    }
}

void PlaybackGraph::stopOutput() {
    wanted_ = false;
    if (output_) {
        output_->stop();
    }
}

void PlaybackGraph::settle() {
    // isPlaying stays true when a segment merely runs out, so the rest begins only after a stop or
    // pause. Starting an active timer restarts the full delay.
    if (isReady() && !player_->isPlaying() && output_->isRunning()) {
        rest_->start();
    }
}

std::optional<std::chrono::milliseconds> PlaybackGraph::pendingRest() const {
    if (!rest_ || !rest_->isActive()) return std::nullopt;
    // This is the whole configured delay, not the time left: 2 s into a 5 s rest it still answers
    // 5 s.
    return rest_->intervalAsDuration();
}

}  // namespace lumeret
