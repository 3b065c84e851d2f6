/*
 * Plays one audio file at a time. load opens the file on a worker thread and finishes on the main
 * thread, play schedules a range of frames on the graph's player, and a timer reports the position
 * meanwhile. The public class forwards to Impl, which is shared so that callbacks from the worker,
 * the graph and the player can hold it weakly. Two counters, one for loads and one for scheduled
 * segments, let a late callback see that something newer has replaced it. Gain, looping, pitch and
 * the tap are kept here and applied once the graph is ready.
 */
#include "audition/AudioPlaybackController.h"

#include "diagnostics/DiagnosticEnvironment.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"

#include "audition/PlaybackGraph.h"
#include "audition/PlaybackPlayerNode.h"
#include "audition/PlaybackPrefetch.h"
#include "audition/internal/DecimalText.h"
#include "audition/internal/PosixFile.h"
#include "platform/CancellationToken.h"
#include "platform/MainQueue.h"
#include "platform/MainThread.h"
#include "platform/NativeError.h"
#include "platform/StartupTrace.h"
#include "platform/WorkerPool.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/PCMLayout.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace lumeret {

namespace {

const QString playbackCategory = QStringLiteral("playback");
// prefetch keeps this many paths from the front of the list and ignores the rest.
constexpr size_t prefetchLimit = 5;
// About thirty position reports a second.
constexpr int positionIntervalMs = 33;

QString pathText(const std::optional<std::filesystem::path>& url) {
    return url ? QString::fromStdString(url->string()) : QStringLiteral("(none)");
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// An exception_ptr shows its type only when rethrown. The pointer must not be null.
bool isUnsupportedPreview(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const UnsupportedPreview&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The sound output as the status line names it: “Built-in Audio Analog Stereo” (PulseAudio 16.1).
QString outputName(const AudioOutput::Device& device) {
    // The "null" backend gets no name, so only the quoted device is shown; any other value besides
    // "pipewire" is shown as PulseAudio. The device's own name stands in when it has no
    // description.
    QString backend = device.backend == QLatin1String("pipewire") ? QStringLiteral("PipeWire")
                      : device.backend == QLatin1String("null")   ? QString()
                                                                   : QStringLiteral("PulseAudio");
    if (!backend.isEmpty() && !device.backendVersion.isEmpty()) {
        backend += u' ' + device.backendVersion;
    }
    const QString name = device.description.isEmpty() ? device.name : device.description;
    const QString quoted = QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
    return backend.isEmpty() ? quoted : quoted + QStringLiteral(" (") + backend + u')';
}

const QString noOutputText =
    QStringLiteral("No sound output is available, so nothing can be heard. Sounds play as soon as a sound device appears.");

// `gone` is the device known before the change. If it was never reported or was already
// unavailable, the text names no device.
QString lostText(const std::optional<AudioOutput::Device>& gone) {
    const QString output = gone && gone->available ? QStringLiteral("The sound output ") + outputName(*gone)
                                                   : QStringLiteral("The sound output");
    return output + QStringLiteral(" went away, so playback paused. Press Play to go on once a sound device is there.");
}

QString backText(const AudioOutput::Device& device) {
    return QStringLiteral("Sound output: ") + outputName(device) + u'.';
}

QString startFailedText(const AudioOutput::Device& device) {
    return QStringLiteral("The sound output ") + outputName(device) +
           QStringLiteral(" could not be started, so nothing plays. Check the sound settings, then try again.");
}

// Tells a missing output from one that exists but fails to start; startFailed chooses its message
// by this.
bool isOutputUnavailable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NativeError& e) {
        return e.domain() == NativeError::audioDomain && e.code() == NativeError::audioOutputUnavailable;
    } catch (...) {
        return false;
    }
}

// Seconds × rate truncated toward zero, kept inside the 64-bit range.
int64_t framesFor(double seconds, double rate) {
    // At 44100 frames a second, 1.5 seconds gives 66150. NaN is the one value unequal to itself
    // and gives 0. Converting NaN or a value outside the range to an integer is undefined in C++,
    // hence both guards; 9.0e18 lies just below the 64-bit limit.
    const double frames = seconds * rate;
    if (!(frames == frames)) {
        return 0;
    }
    return static_cast<int64_t>(std::clamp(frames, -9.0e18, 9.0e18));
}

}  // namespace

// The state behind the controller. It must be owned by a shared_ptr, since the callbacks are made
// from weak_from_this.
struct AudioPlaybackController::Impl : std::enable_shared_from_this<Impl> {
    // The result of opening a file: either `file` or `error` is set, not both.
    struct OpenOutcome {
        std::shared_ptr<AudioFile> file;
        std::exception_ptr error;
    };

    // Fills in the options left empty. `this->` is needed because the parameter of the same name
    // hides the member and has already been moved from.
    explicit Impl(Options options) : options(std::move(options)) {
        if (!this->options.makeOutput) {
            this->options.makeOutput = [] { return AudioOutput::makeDefault(); };
        }
        if (!this->options.uptime) {
            this->options.uptime = [] { return StartupTrace::uptimeNanoseconds(); };
        }
        // Goes through the same open as load, so a file refused for preview gives the prefetcher a
        // null file.
        prefetcher = std::make_shared<PlaybackPrefetch>(
            [](const std::filesystem::path& candidate) { return open(candidate, nullptr).file; }, this->options.uptime);
    }

    ~Impl() {
        timer.reset();
        if (graph) {
            graph->stopOutput();
        }
    }

    // Not owning. The controller sets it to null in its destructor, so every use tests it first.
    AudioPlaybackController* owner = nullptr;
    Options options;
    std::shared_ptr<PlaybackGraph> graph;
    std::shared_ptr<PlaybackPrefetch> prefetcher;
    float gainValue = 1;
    std::shared_ptr<AudioFile> file;
    // This and fileRate are 0 while no file is loaded; play refuses to start before they are
    // needed.
    int fileChannels = 0;
    double fileRate = 0;
    // Destroying the timer is how the reports are stopped.
    std::unique_ptr<QTimer> timer;
    // Seconds into the file where the first pass begins; livePosition adds the played frames to
    // it.
    double scheduledStart = 0;
    double loopRestart = 0;  // where the scheduled segment's later passes start
    CancellationToken loadCancellation;  // the queued open of the latest load
    // Raised by each load. A load whose number is no longer current must not touch the state.
    int64_t loadGeneration = 0;
    // Raised by stop and by each play that gets as far as scheduling, but not by pause.
    int64_t scheduleGeneration = 0;
    std::optional<std::filesystem::path> url;
    double duration = 0;
    // The last known place in seconds, and where a play without a start begins. It trails the
    // sound between two ticks; livePosition gives the current value.
    double position = 0;
    std::optional<Selection> selection;
    bool loopsSelection = false;
    float pitchSemitones = 0;
    bool compensatesPitchDuration = true;
    std::function<void(const float*, int64_t, int)> tap;
    std::optional<AudioOutput::Device> device;  // as last reported by the graph

    // Also called when nothing changed, such as after a failed start or at a new loop pass, so
    // listeners must accept the same value twice.
    void stateChanged(bool playing) {
        graph->settle();
        if (owner && owner->onStateChange) {
            owner->onStateChange(playing);
        }
    }

    void notice(const QString& text) {
        if (owner && owner->onOutputNotice) {
            owner->onOutputNotice(text);
        }
    }

    // The previous device is kept aside because the message about a lost output names it. The
    // first report of a working device says nothing; a notice appears for a missing device and
    // when one returns after being unavailable.
    void outputChanged(const AudioOutput::Device& now, bool lost) {
        const std::optional<AudioOutput::Device> before = device;
        device = now;
        DiagnosticEnvironment::setAudioOutput(now.available ? now.name : QString(), now.backend, now.backendVersion);
        if (lost && playerIsPlaying()) {
            // Nothing is heard any more: keep the place and stop showing playing.
            pause(std::nullopt);
            notice(now.available ? startFailedText(now) : lostText(before));
            return;
        }
        if (!now.available && (!before || before->available)) {
            notice(noOutputText);
        } else if (now.available && before && !before->available) {
            notice(backText(now));
        }
    }

    // A play that cannot be heard says why, naming the sound output (never the file).
    void startFailed(const std::exception_ptr& error) {
        // With no device reported yet there is no name to give, so the general text is used.
        const bool unavailable = isOutputUnavailable(error) || (device && !device->available);
        notice(unavailable || !device ? noOutputText : startFailedText(*device));
    }

    void positionChanged(double seconds) {
        if (owner && owner->onPositionChange) {
            owner->onPositionChange(seconds);
        }
    }

    // Cannot be called from the constructor of Impl, where weak_from_this is still empty. The
    // set-up callback applies the values that may have been set before the graph was ready.
    void buildGraph() {
        const std::weak_ptr<Impl> weak = weak_from_this();
        graph = PlaybackGraph::build(
            options.makeOutput,
            [weak](PlaybackGraph& g) {
                const std::shared_ptr<Impl> self = weak.lock();
                if (!self) {
                    return;
                }
                g.player().setVolume(self->gainValue);
                g.player().setLooping(self->loopsSelection);
                if (self->tap) {
                    g.player().setTap(self->tap);
                }
                self->applyPitch();
            },
            options.restDelay,
            [weak](const AudioOutput::Device& device, bool lost) {
                if (const std::shared_ptr<Impl> self = weak.lock()) {
                    self->outputChanged(device, lost);
                }
            });
    }

    // Starts a resting output ahead of a play, at the loaded file's format or else at the one it last
    // ran at (at first the output's default), so that the play finds it running. A failure to start is
    // left to the play to report.
    void warmEngine() {
        const std::weak_ptr<Impl> weak = weak_from_this();
        graph->whenReady([weak](PlaybackGraph& g) {
            const std::shared_ptr<Impl> self = weak.lock();
            // This may run later than the request, so the output can have been started by then; a
            // running one is left alone.
            if (!self || g.output().isRunning()) {
                return;
            }
            const AudioOutput::Format last = g.output().sourceFormat();
            try {
                g.ensureEngine(self->file ? self->fileRate : last.sampleRate, self->file ? self->fileChannels : last.channels);
            } catch (...) {
            }
        });
    }

    // Does nothing before the graph is ready; the set-up callback in buildGraph calls it again
    // then. The clamped semitones and the duration flag are passed on, not the other derived
    // settings.
    void applyPitch() {
        if (!graph->isReady()) {
            return;
        }
        const PitchSettings settings = pitchSettings(pitchSemitones, compensatesPitchDuration);
        graph->player().setPitch(settings.semitones, compensatesPitchDuration);
    }

    void startTimer() {
        const std::weak_ptr<Impl> weak = weak_from_this();
        // Skips the report when there is no live position, so a tick after the player stopped does
        // not overwrite the stored place.
        const auto tick = [weak] {
            const std::shared_ptr<Impl> self = weak.lock();
            if (!self) {
                return;
            }
            if (const std::optional<double> live = self->livePosition()) {
                self->position = *live;
                self->positionChanged(*live);
            }
        };
        timer = std::make_unique<QTimer>();
        timer->setInterval(positionIntervalMs);
        // The timer is also the context object, here and for the single shot below, so resetting
        // it cancels a first tick that is still waiting.
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), tick);
        timer->start();
        // Gives the first report at the next turn of the event loop instead of 33 ms later.
        QTimer::singleShot(0, timer.get(), tick);
    }

    // Adds the frames of the current pass to the place where that pass began. A first pass from
    // 2.0 s with 22050 frames played at 44100 gives 2.5 s; later passes count from loopRestart.
    // The result is held at the end of the selection, or of the file. There is no value while
    // nothing plays, and the rate test also prevents a division by zero.
    std::optional<double> livePosition() const {
        if (!graph->isReady() || !graph->player().isPlaying() || !(fileRate > 0)) {
            return std::nullopt;
        }
        const std::optional<PlaybackPlayerNode::SampleTime> sampleTime = graph->player().sampleTime();
        if (!sampleTime) {
            return std::nullopt;
        }
        const double limit = selection ? selection->second : duration;
        const double passStart = sampleTime->pass == 0 ? scheduledStart : loopRestart;
        return std::min(passStart + static_cast<double>(sampleTime->frames) / fileRate, limit);
    }

    bool playerIsPlaying() const {
        return graph->isReady() && graph->player().isPlaying();
    }

    // Raises the counter first, so an end or a wrap already on its way to the main thread no
    // longer counts as current. The position returns to 0, not to the start of the selection, and
    // is not reported here; load reports it itself.
    void stop() {
        // Kept for the record below, since the position is cleared before it is written.
        const double remembered = position;
        const bool wasActive = playerIsPlaying() || file != nullptr;
        ++scheduleGeneration;
        if (graph->isReady()) {
            graph->player().stop();
        }
        timer.reset();
        position = 0;
        if (wasActive) {
            Diagnostics::store().record(QStringLiteral("playback_stopped"), playbackCategory,
                                        {{QStringLiteral("path"), pathText(url)}, {QStringLiteral("position"), decimalQString(remembered)}});
        }
        stateChanged(false);
    }

    // Starts at `from`, or at the stored position. Everything that can refuse the play comes
    // before the counter is raised and the player stopped, so a refused play leaves the scheduled
    // segment and the position as they were.
    void play(std::optional<double> from, const std::optional<QString>& operationID, const QString& origin,
              const std::optional<QString>& selectionGeneration) {
        const QString operation = operationID.value_or(QString());
        if (!file || !graph->isReady()) {
            Diagnostics::store().record(QStringLiteral("playback_ignored"), playbackCategory,
                                        {{QStringLiteral("reason"), QStringLiteral("no_loaded_file")},
                                    {QStringLiteral("operation_id"), operation}});
            return;
        }
        try {
            graph->ensureEngine(fileRate, fileChannels);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            Diagnostics::failure(QStringLiteral("playback_start_failed"), error, QStringLiteral("Playback"),
                                 {{QStringLiteral("operation_id"), operation}});
            stateChanged(false);
            startFailed(error);
            return;
        }
        const double rate = fileRate;
        double start = from.value_or(position);
        // Comparing with `!(start >= 0)` catches NaN as well as negative values.
        start = std::min(start, duration);
        if (!(start >= 0)) {
            start = 0;
        }
        double end = duration;
        // A start before the selection moves to its beginning. With a selection from 2 to 4 s, a
        // start at 5 becomes 4, which leaves no frames, and the play is ignored below.
        if (selection) {
            start = std::max(selection->first, std::min(selection->second, start));
            end = selection->second;
        }
        // Both ends are converted on their own and then subtracted: 2.0 to 2.5 s at 48000 is frame
        // 96000 to 120000, so 24000 frames.
        const int64_t startFrame = framesFor(start, rate);
        const int64_t endFrame = framesFor(end, rate);
        const int64_t count = endFrame - startFrame;
        if (count < 1) {
            Diagnostics::store().record(QStringLiteral("playback_ignored"), playbackCategory,
                                        {{QStringLiteral("reason"), QStringLiteral("empty_range")},
                                    {QStringLiteral("path"), pathText(url)},
                                    {QStringLiteral("operation_id"), operation}});
            return;
        }
        // Held to the largest unsigned 32-bit number, about 24.8 hours at 48000 frames a second.
        const int64_t frames = std::min<int64_t>(count, 4'294'967'295);
        // Taken before the old segment is stopped, so any callback that segment still sends
        // carries an outdated stamp.
        const int64_t stamp = ++scheduleGeneration;
        graph->player().stop();
        position = start;
        scheduledStart = start;

        // Later passes of a loop run from the selection's start (0 without one) to the same end; the
        // player wraps to them itself, and each wrap is told here after the fact.
        const double restart = selection ? selection->first : 0;
        // With a selection from 2 to 4 s and a start at 3, the first pass covers 3 to 4 and each
        // later one 2 to 4. livePosition needs both starts to place the frames.
        loopRestart = restart;
        const int64_t loopStartFrame = std::max<int64_t>(framesFor(restart, rate), 0);
        const int64_t loopFrames = std::clamp<int64_t>(endFrame - loopStartFrame, 0, 4'294'967'295);

        // The player's callbacks do no work themselves; they post to the main queue, where the
        // state may be touched, and hold Impl weakly so that a scheduled segment does not keep it
        // alive.
        const std::weak_ptr<Impl> weak = weak_from_this();
        // A copy from the time of scheduling, which lets segmentWrapped notice that the selection
        // has changed since.
        const std::optional<Selection> scheduledSelection = selection;
        graph->player().setLooping(loopsSelection);
        graph->player().schedule(
            file, startFrame, frames,
            [weak, stamp, scheduledSelection, origin, selectionGeneration] {
                MainQueue::post([weak, stamp, scheduledSelection, origin, selectionGeneration] {
                    if (const std::shared_ptr<Impl> self = weak.lock()) {
                        self->segmentEnded(stamp, scheduledSelection, origin, selectionGeneration);
                    }
                });
            },
            loopStartFrame, loopFrames,
            [weak, stamp, scheduledSelection, origin, selectionGeneration, end] {
                MainQueue::post([weak, stamp, scheduledSelection, origin, selectionGeneration, end] {
                    if (const std::shared_ptr<Impl> self = weak.lock()) {
                        self->segmentWrapped(stamp, scheduledSelection, origin, selectionGeneration, end);
                    }
                });
            });
        // The segment must be scheduled before this, and the timer follows it because livePosition
        // has no value until the player runs.
        graph->player().play();
        graph->output().wake();
        startTimer();

        recordStarted(start, end, operation, origin, selectionGeneration);
        stateChanged(true);
    }

    // Shared by play and by the loop passes. A pass made by the player itself has an empty
    // operation id, and the selection generation is left out when there is none.
    void recordStarted(double start, double end, const QString& operation, const QString& origin,
                       const std::optional<QString>& selectionGeneration) {
        DiagnosticDetails details{{QStringLiteral("path"), pathText(url)},
                                {QStringLiteral("start"), decimalQString(start)},
                                {QStringLiteral("end"), decimalQString(end)},
                                {QStringLiteral("operation_id"), operation},
                                {QStringLiteral("playback_origin"), origin}};
        if (selectionGeneration) {
            details.insert(QStringLiteral("selection_generation"), *selectionGeneration);
        }
        Diagnostics::store().record(QStringLiteral("playback_started"), playbackCategory, details);
    }

    // A loop's pass began in the player: recorded as the play of that pass would be, even when a stop
    // or a newer play came since (the pass was heard); only the current segment's state changes.
    void segmentWrapped(int64_t stamp, const std::optional<Selection>& scheduledSelection, const QString& origin,
                        const std::optional<QString>& selectionGeneration, double end) {
        const double restart = scheduledSelection ? scheduledSelection->first : 0;
        if (stamp == scheduleGeneration && selection != scheduledSelection) {
            // The range changed while it looped: the next pass plays the new one.
            play(restart, std::nullopt, origin, selectionGeneration);
            return;
        }
        // Written without looking at the stamp, whereas the state below changes only for the
        // current segment.
        recordStarted(restart, end, QString(), origin, selectionGeneration);
        if (stamp == scheduleGeneration) {
            position = restart;
            stateChanged(true);
        }
    }

    // Handles a segment that ran out without the player wrapping. With looping on, the next pass
    // is started as a fresh play, which takes a new stamp and the selection as it is now.
    void segmentEnded(int64_t stamp, const std::optional<Selection>& scheduledSelection, const QString& origin,
                      const std::optional<QString>& selectionGeneration) {
        if (stamp != scheduleGeneration) {
            return;  // a stop, a newer play or a seek came first
        }
        const double restart = scheduledSelection ? scheduledSelection->first : 0;
        if (loopsSelection) {
            play(restart, std::nullopt, origin, selectionGeneration);
            return;
        }
        timer.reset();
        if (graph->isReady()) {
            graph->player().stop();
        }
        // Returns to the start of the range that was played, so the next play repeats it instead
        // of finding an empty range at the end.
        position = restart;
        Diagnostics::store().record(QStringLiteral("playback_completed"), playbackCategory,
                                    {{QStringLiteral("path"), pathText(url)}, {QStringLiteral("position"), decimalQString(position)}});
        stateChanged(false);
        positionChanged(position);
    }

    // Reads the live position before pausing, because livePosition has no value once the player is
    // not playing. Continuing is a new play from this stored position, not a resumption of the old
    // segment. A call while nothing plays still writes a record and reports the stopped state.
    void pause(const std::optional<QString>& operationID) {
        if (const std::optional<double> live = livePosition()) {
            position = *live;
            positionChanged(position);
        }
        if (graph->isReady()) {
            graph->player().pause();
        }
        timer.reset();
        Diagnostics::store().record(QStringLiteral("playback_paused"), playbackCategory,
                                    {{QStringLiteral("path"), pathText(url)},
                                {QStringLiteral("position"), decimalQString(position)},
                                {QStringLiteral("operation_id"), operationID.value_or(QString())}});
        stateChanged(false);
    }

    // Static and free of Impl's state, so it can run on a worker thread. The preview check comes
    // first and applies to an already opened file too; a reused file only saves the opening.
    static OpenOutcome open(const std::filesystem::path& url, std::shared_ptr<AudioFile> reused) {
        OpenOutcome outcome;
        if (std::exception_ptr refused = previewOpenError(url)) {
            outcome.error = refused;
            return outcome;
        }
        if (reused) {
            outcome.file = std::move(reused);
            return outcome;
        }
        try {
            outcome.file = std::make_shared<AudioFile>(url);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    // Runs on the main thread with the outcome of the open. The number is compared before anything
    // is stored, so a slow older load cannot replace the file of a newer one. After a failure the
    // file stays empty, as load left it.
    void finishLoad(int64_t stamp, const std::filesystem::path& loaded, const std::shared_ptr<DiagnosticOperation>& operation,
                    OpenOutcome outcome, const LoadCompletion& completion) {
        const QString path = pathText(loaded);
        if (stamp != loadGeneration) {
            operation->finish(nullptr, QStringLiteral("superseded"), {});
            Diagnostics::store().record(QStringLiteral("audio_load_superseded"), playbackCategory, {{QStringLiteral("path"), path}});
            return;
        }
        if (outcome.error) {
            const std::exception_ptr wrapped = operation->failure(outcome.error);
            operation->finish(wrapped, QString(), {});
            Diagnostics::store().record(QStringLiteral("audio_load_failed"), playbackCategory,
                                        {{QStringLiteral("path"), path}, {QStringLiteral("error"), describeError(outcome.error)}});
            if (completion) {
                // An unsupported preview is passed on unwrapped, so the caller can recognise its
                // type; other errors carry the operation's context.
                completion(isUnsupportedPreview(outcome.error) ? outcome.error : wrapped);
            }
            return;
        }
        file = outcome.file;
        fileChannels = file->channelCount();
        fileRate = file->sampleRate();
        // 441000 frames at 44100 a second give 10 seconds. A rate of 0 gives a duration of 0
        // instead of a division by zero.
        duration = fileRate > 0 ? static_cast<double>(file->frameLength()) / fileRate : 0;
        const std::weak_ptr<Impl> weak = weak_from_this();
        graph->whenReady([weak, stamp, path, operation, completion](PlaybackGraph& g) {
            const std::shared_ptr<Impl> self = weak.lock();
            if (!self) {
                return;
            }
            // Tested a second time, because the graph may become ready only later and another load
            // can have begun meanwhile.
            if (stamp != self->loadGeneration) {
                operation->finish(nullptr, QStringLiteral("superseded"), {});
                return;
            }
            try {
                g.ensureEngine(self->fileRate, self->fileChannels);
            } catch (...) {
                // The file is fine: the load succeeds, and a play says what is wrong with the output.
                Diagnostics::store().record(QStringLiteral("audio_engine_start_failed"), playbackCategory,
                                            {{QStringLiteral("path"), path},
                                             {QStringLiteral("error"), describeError(std::current_exception())}});
            }
            const QString channels = QString::number(self->fileChannels);
            const QString rate = decimalQString(self->fileRate);
            Diagnostics::store().record(QStringLiteral("audio_load_succeeded"), playbackCategory,
                                        {{QStringLiteral("path"), path},
                                    {QStringLiteral("duration"), decimalQString(self->duration)},
                                    {QStringLiteral("sample_rate"), rate},
                                    {QStringLiteral("channels"), channels}});
            operation->finish(nullptr, QStringLiteral("success"),
                              {{QStringLiteral("channels"), channels}, {QStringLiteral("sample_rate"), rate}});
            if (completion) {
                completion(nullptr);
            }
        });
    }
};

// Limits the pitch to one octave either way and derives both ways of reaching it. With
// compensation, +12 semitones is a shift of 1200 cents at rate 1; without it, it is rate 2, and
// -12 is rate 0.5, so the duration changes too. Below 0.01 semitones both stages are bypassed;
// otherwise exactly one works.
AudioPlaybackController::PitchSettings AudioPlaybackController::pitchSettings(float semitones, bool compensates) {
    PitchSettings settings;
    // NaN needs its own case because std::clamp would let it through; it gives the lower limit.
    settings.semitones = std::isnan(semitones) ? -12.0f : std::clamp(semitones, -12.0f, 12.0f);
    const bool neutral = std::fabs(settings.semitones) < 0.01f;
    if (compensates) {
        settings.timePitchCents = settings.semitones * 100.0f;
        settings.varispeedRate = 1;
        settings.bypassTimePitch = neutral;
        settings.bypassVarispeed = true;
    } else {
        settings.timePitchCents = 0;
        settings.varispeedRate = std::pow(2.0f, settings.semitones / 12.0f);
        settings.bypassTimePitch = true;
        settings.bypassVarispeed = neutral;
    }
    return settings;
}

AudioPlaybackController::AudioPlaybackController() : AudioPlaybackController(Options{}) {}

AudioPlaybackController::AudioPlaybackController(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {
    LUMERET_ASSERT_MAIN_THREAD();
    impl_->owner = this;
    // Done here, once the shared_ptr exists, so that the graph's callbacks can get a weak
    // reference to Impl.
    impl_->buildGraph();
}

AudioPlaybackController::~AudioPlaybackController() {
    // Cut first, so nothing that happens while the output stops can call back into a controller
    // being destroyed.
    impl_->owner = nullptr;
    impl_->timer.reset();
    impl_->graph->stopOutput();
}

void AudioPlaybackController::prefetch(const std::vector<std::filesystem::path>& urls) {
    LUMERET_ASSERT_MAIN_THREAD();
    Impl& d = *impl_;
    const std::vector<std::filesystem::path> kept(urls.begin(), urls.begin() + std::min(urls.size(), prefetchLimit));
    // A prefetch suggests that a play may follow, so a resting output is started as well.
    d.warmEngine();
    d.prefetcher->prefetch(kept, d.url);
}

// Replaces the current file. The old state is cleared at once and the new file becomes playable
// only after finishLoad, so a play in between is ignored. The selection is dropped too. When a
// newer load replaces this one, its completion is not called.
void AudioPlaybackController::load(const std::filesystem::path& url, LoadCompletion completion) {
    LUMERET_ASSERT_MAIN_THREAD();
    Impl& d = *impl_;
    std::optional<QString> parentID;
    if (const DiagnosticScope::Operation parent = DiagnosticScope::current()) {
        parentID = parent->id();
    }
    const auto operation = std::make_shared<DiagnosticOperation>(
        DiagnosticArea::audio, QStringLiteral("audio_load"), parentID,
        DiagnosticDetails{{QStringLiteral("format"), QString::fromStdString(url.extension().string()).mid(1).toLower()}});
    operation->step(DiagnosticStage::open);
    Diagnostics::store().record(QStringLiteral("audio_load_requested"), playbackCategory,
                                {{QStringLiteral("path"), QString::fromStdString(url.string())}});

    // Must come before the fields are cleared, because its record uses the old path and position.
    d.stop();
    d.file.reset();
    d.fileChannels = 0;
    d.fileRate = 0;
    d.url = url;
    d.duration = 0;
    d.position = 0;
    d.selection.reset();
    const int64_t stamp = ++d.loadGeneration;
    d.positionChanged(0);

    // The queued job holds a copy of the old token and sees the cancellation; the new load needs a
    // token of its own that is not cancelled.
    d.loadCancellation.cancel();
    d.loadCancellation = CancellationToken();

    std::shared_ptr<AudioFile> reused = d.prefetcher->take(url);

    const std::weak_ptr<Impl> weak = impl_;
    WorkerPool::shared().post([weak, cancellation = d.loadCancellation, url, reused, stamp, operation,
                               completion = std::move(completion)]() mutable {
        if (cancellation.isCancelled()) {
            return;  // a newer load came before this one started
        }
        Impl::OpenOutcome outcome = Impl::open(url, std::move(reused));
        // Only the opening happens on the worker. The outcome goes back through the main queue,
        // because finishLoad changes state that belongs to the main thread.
        MainQueue::post([weak, url, stamp, operation, outcome = std::move(outcome), completion = std::move(completion)] {
            if (const std::shared_ptr<Impl> self = weak.lock()) {
                self->finishLoad(stamp, url, operation, outcome, completion);
            }
        });
    });
    // The output starts while the file opens, rather than after.
    d.warmEngine();
}

void AudioPlaybackController::play(std::optional<double> from, const std::optional<QString>& operationID,
                                   const QString& origin, const std::optional<QString>& selectionGeneration) {
    LUMERET_ASSERT_MAIN_THREAD();
    impl_->play(from, operationID, origin, selectionGeneration);
}

void AudioPlaybackController::toggle(const std::optional<QString>& operationID, const QString& origin,
                                     const std::optional<QString>& selectionGeneration) {
    LUMERET_ASSERT_MAIN_THREAD();
    Impl& d = *impl_;
    const bool playing = d.playerIsPlaying();
    Diagnostics::store().record(QStringLiteral("playback_toggle"), playbackCategory,
                                {{QStringLiteral("operation_id"), operationID.value_or(QString())},
                            {QStringLiteral("currently_playing"), boolText(playing)},
                            {QStringLiteral("position"), decimalQString(d.position)},
                            {QStringLiteral("path"), pathText(d.url)}});
    if (playing) {
        d.pause(operationID);
    } else {
        d.play(d.position, operationID, origin, selectionGeneration);
    }
}

void AudioPlaybackController::pause(const std::optional<QString>& operationID) {
    LUMERET_ASSERT_MAIN_THREAD();
    impl_->pause(operationID);
}

void AudioPlaybackController::stop() {
    LUMERET_ASSERT_MAIN_THREAD();
    impl_->stop();
}

// Keeps the place within the file: 12 s in a file of 10 s becomes 10, and negative values and NaN
// become 0. While stopped, only the stored position changes.
void AudioPlaybackController::seek(double seconds) {
    LUMERET_ASSERT_MAIN_THREAD();
    Impl& d = *impl_;
    d.position = std::max(0.0, std::min(seconds, d.duration));
    if (std::isnan(d.position)) {
        d.position = 0;
    }
    const bool wasPlaying = d.playerIsPlaying();
    Diagnostics::store().record(QStringLiteral("playback_seek"), playbackCategory,
                                {{QStringLiteral("path"), pathText(d.url)},
                            {QStringLiteral("position"), decimalQString(d.position)},
                            {QStringLiteral("was_playing"), boolText(wasPlaying)}});
    // A playing segment cannot be moved, so a new one is scheduled from here. The report comes
    // afterwards because play may shift the position into the selection.
    if (wasPlaying) {
        d.play(d.position, std::nullopt, QStringLiteral("seek"), std::nullopt);
    }
    d.positionChanged(d.position);
}

std::optional<double> AudioPlaybackController::livePosition() const {
    return impl_->livePosition();
}

// Refuses files whose samples are 8-byte integers; 8-byte floating point is allowed. If the layout
// cannot be parsed, the WAV header test decides. A file that cannot be opened is not refused here,
// which leaves the real error to the AudioFile constructor.
std::exception_ptr AudioPlaybackController::previewOpenError(const std::filesystem::path& url) {
    ReadOnlyFile file(url);
    if (!file.isOpen()) {
        return nullptr;
    }
    bool refused = false;
    if (const std::optional<PCMLayout> layout = PCMLayout::parse(file.fd())) {
        refused = !layout->isFloat && layout->bytesPerSample == 8;
    } else {
        refused = PCMLayout::has64BitWAVHeader(file.fd());
    }
    return refused ? std::make_exception_ptr(UnsupportedPreview()) : nullptr;
}

float AudioPlaybackController::gain() const {
    return impl_->gainValue;
}

void AudioPlaybackController::setGain(float gain) {
    LUMERET_ASSERT_MAIN_THREAD();
    // 1 is unchanged and 2 is the most allowed; NaN becomes silence. Before the graph is ready the
    // value is only stored, and the set-up callback applies it.
    impl_->gainValue = std::isnan(gain) ? 0.0f : std::clamp(gain, 0.0f, 2.0f);
    if (impl_->graph->isReady()) {
        impl_->graph->player().setVolume(impl_->gainValue);
    }
}

bool AudioPlaybackController::isPlaying() const {
    return impl_->playerIsPlaying();
}

const std::optional<std::filesystem::path>& AudioPlaybackController::url() const {
    return impl_->url;
}

double AudioPlaybackController::duration() const {
    return impl_->duration;
}

double AudioPlaybackController::position() const {
    return impl_->position;
}

int64_t AudioPlaybackController::prefetchHits() const {
    return impl_->prefetcher->hits();
}

// Empty until the graph has reported a device for the first time.
std::optional<AudioOutput::Device> AudioPlaybackController::outputDevice() const {
    return impl_->device;
}

const std::optional<AudioPlaybackController::Selection>& AudioPlaybackController::selection() const {
    return impl_->selection;
}

// Only stores the range; the scheduled segment keeps its frames. The next play uses the new range,
// and a running loop changes over when segmentWrapped sees the difference at the next pass.
void AudioPlaybackController::setSelection(std::optional<Selection> selection) {
    LUMERET_ASSERT_MAIN_THREAD();
    impl_->selection = selection;
}

bool AudioPlaybackController::loopsSelection() const {
    return impl_->loopsSelection;
}

// Reaches the player at once, so a segment already playing follows the new setting.
void AudioPlaybackController::setLoopsSelection(bool loops) {
    LUMERET_ASSERT_MAIN_THREAD();
    impl_->loopsSelection = loops;
    if (impl_->graph->isReady()) {
        impl_->graph->player().setLooping(loops);
    }
}

float AudioPlaybackController::pitchSemitones() const {
    return impl_->pitchSemitones;
}

// Stored as given and limited only when applied, so pitchSemitones returns 20 after 20 was set
// while the player gets 12.
void AudioPlaybackController::setPitchSemitones(float semitones) {
    LUMERET_ASSERT_MAIN_THREAD();
    impl_->pitchSemitones = semitones;
    impl_->applyPitch();
}

bool AudioPlaybackController::compensatesPitchDuration() const {
    return impl_->compensatesPitchDuration;
}

void AudioPlaybackController::setCompensatesPitchDuration(bool compensates) {
    LUMERET_ASSERT_MAIN_THREAD();
    impl_->compensatesPitchDuration = compensates;
    impl_->applyPitch();
}

std::optional<std::chrono::milliseconds> AudioPlaybackController::pendingOutputRestForTesting() const {
    return impl_->graph ? impl_->graph->pendingRest() : std::nullopt;
}

// Kept as well as passed on, so a tap set before the graph is ready is installed when it is built.
void AudioPlaybackController::setRenderTapForTesting(std::function<void(const float*, int64_t, int)> tap) {
    impl_->tap = tap;
    if (impl_->graph->isReady()) {
        impl_->graph->player().setTap(std::move(tap));
    }
}

}  // namespace lumeret
