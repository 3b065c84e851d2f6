/*
 * Plays a file through muted controllers of its own and judges what comes back through callbacks
 * while it runs the main loop itself. run times the load, the start and the first position above
 * zero, then goes on to measurePrefetch, which times a fresh file against a prefetched one;
 * runToEnd checks the rewind at the end and a replay. Callbacks write into a shared State that
 * they hold by value, so one arriving after a timeout still has valid memory. Failures inside a
 * callback are stored there and rethrown once the loop returns.
 */
#include "selfcheck/probes/PlaybackProbe.h"

#include "audition/AudioPlaybackController.h"
#include "platform/RuntimeProfile.h"
#include "platform/StartupTrace.h"
#include "selfcheck/kit/CaseError.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/MainLoop.h"
#include "selfcheck/kit/NumberText.h"

#include <QStringList>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace lumeret::PlaybackProbe {

namespace {

namespace fs = std::filesystem;

// Upper limit for the cold load, checked in measurePrefetch; exactly 500 ms still passes. The
// failure message spells out the 500 itself, so change both together.
constexpr double coldBudgetMs = 500;
const QString origin = QStringLiteral("unknown");

std::function<void()>& afterLoadHook() {
    static std::function<void()> hook;
    return hook;
}

uint64_t now() { return StartupTrace::uptimeNanoseconds(); }

// The subtraction is unsigned: end must not lie before start, or the difference wraps to a huge
// value. 2,500,000 ns give 2.5 ms.
double millisecondsBetween(uint64_t start, uint64_t end) { return double(end - start) / 1'000'000.0; }

void printLine(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void requireProfile() {
    if (!RuntimeProfile::dataRoot()) {
        throw CaseError(QStringLiteral("profileRequired"));
    }
}

// A controller of the probe's own, muted before it plays anything.
std::unique_ptr<AudioPlaybackController> mutedController() {
    auto controller = std::make_unique<AudioPlaybackController>();
    controller->setGain(0);
    return controller;
}

void play(AudioPlaybackController& controller) { controller.play(std::nullopt, std::nullopt, origin, std::nullopt); }

// The play-state reports with consecutive repeats collapsed.
std::vector<bool> changes(const std::vector<bool>& reports) {
    std::vector<bool> collapsed;
    for (size_t i = 0; i < reports.size(); ++i) {
        // The first entry has no predecessor, so i == 0 is tested first. {true, true, false,
        // false} becomes {true, false}.
        if (i == 0 || reports[i] != reports[i - 1]) {
            collapsed.push_back(reports[i]);
        }
    }
    return collapsed;
}

// Milliseconds from the load request to its completion on the measurement's controller.
double timedLoad(AudioPlaybackController& controller, const fs::path& url) {
    struct State {
        std::optional<uint64_t> completed;
        std::exception_ptr error;
    };
    const auto state = std::make_shared<State>();
    const uint64_t start = now();
    controller.load(url, [state](std::exception_ptr error) {
        state->error = error;
        // Taken in the callback, so the delay until the loop below notices it is not counted. It
        // is set on failure too, which ends the wait early.
        state->completed = now();
    });
    runMainLoopUntil([&] { return state->completed.has_value(); }, 8.0, 0.001);
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if (!state->completed) {
        throw CaseError(QStringLiteral("timeout"));
    }
    return millisecondsBetween(start, *state->completed);
}

// Loads the file; a failure is kept in the state's error, a success runs `loaded`.
template <typename State>
void loadThen(AudioPlaybackController& player, const fs::path& url, const std::shared_ptr<State>& state,
              std::function<void()> loaded) {
    player.load(url, [state, loaded = std::move(loaded)](std::exception_ptr error) {
        if (error) {
            state->error = error;
            return;
        }
        loaded();
    });
}

// Stops the controller on every way out once its load was requested.
struct StopOnExit {
    AudioPlaybackController& controller;
    // Declare it after the controller: destruction runs in reverse order, so stop() is called
    // while the controller still exists.
    ~StopOnExit() { controller.stop(); }
};

}  // namespace

void setAfterLoadForTesting(std::function<void()> afterLoad) { afterLoadHook() = std::move(afterLoad); }

void run(const fs::path& url) {
    requireProfile();
    const auto controller = mutedController();
    const uint64_t start = now();

    struct State {
        std::optional<uint64_t> loaded;
        std::optional<uint64_t> playing;
        std::optional<uint64_t> firstRender;
        std::exception_ptr error;
    };
    const auto state = std::make_shared<State>();
    controller->onPositionChange = [state](double seconds) {
        if (seconds > 0 && !state->firstRender) {
            state->firstRender = now();
        }
    };
    AudioPlaybackController& player = *controller;
    {
        // The inner block stops playback before the results are judged and before measurePrefetch
        // runs with a controller of its own.
        StopOnExit stop {player};
        loadThen(player, url, state, [state, &player] {
            // Noted before the hook runs, so time spent in the hook shows up in playing_ms and not
            // in loaded_ms.
            state->loaded = now();
            if (afterLoadHook()) {
                afterLoadHook()();
            }
            play(player);
            if (player.isPlaying()) {
                state->playing = now();
            } else {
                state->error = std::make_exception_ptr(CaseError(QStringLiteral("notPlaying")));
            }
        });
        runMainLoopUntil([&] { return state->firstRender.has_value() || state->error; }, 8.0, 0.01);
    }
    // Tested first because notPlaying also leaves `playing` empty and would otherwise be reported
    // as a timeout.
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if (!state->loaded || !state->playing || !state->firstRender) {
        throw CaseError(QStringLiteral("timeout"));
    }
    const auto since = [start](uint64_t time) { return QString::asprintf("%.3f", millisecondsBetween(start, time)); };
    printLine(QStringLiteral("playback loaded_ms=") + since(*state->loaded) + QStringLiteral(" playing_ms=") +
              since(*state->playing) + QStringLiteral(" first_render_ms=") + since(*state->firstRender));
    measurePrefetch(url);
}

void measurePrefetch(const fs::path& url) {
    const TemporaryFolder folder(QStringLiteral("lumeret-prefetch-"));
    const fs::path directory = localPath(folder.path());
    const std::string extension = url.extension().string();  // ".wav": the names become "cold.wav"
    const fs::path cold = directory / ("cold" + extension);
    const fs::path warm = directory / ("warm" + extension);
    // Two copies under new names, so neither path has been loaded before; the bytes are the same,
    // so size and format do not differ between the two timings.
    fs::copy_file(url, cold);
    fs::copy_file(url, warm);

    const auto controller = mutedController();
    // The result is dropped, so whatever a controller does just on its first load stays out of the
    // cold figure.
    timedLoad(*controller, url);
    const double coldMs = timedLoad(*controller, cold);
    controller->prefetch({warm});
    // Gives the prefetch time to work while the main loop runs; the hit count below tells whether
    // the load made use of it.
    runMainLoop(0.25);
    const double prefetchedMs = timedLoad(*controller, warm);
    controller->stop();

    const int64_t hits = controller->prefetchHits();
    printLine(QString::asprintf("playback select_to_loaded cold_ms=%.3f prefetched_ms=%.3f prefetch_hits=%lld", coldMs,
                                prefetchedMs, static_cast<long long>(hits)));
    // Of the three files loaded, warm alone was prefetched, so exactly one hit is expected. The
    // figures are printed before this test, so they are there even when a check fails.
    if (hits != 1) {
        throw CaseError(QStringLiteral("prefetchMissed"));
    }
    if (coldMs > coldBudgetMs) {
        throw CaseError(QStringLiteral("budget"), QStringLiteral("audio selection to loaded took ") + shortest(coldMs) +
                                                      QStringLiteral(" ms, budget 500 ms"));
    }
}

void runToEnd(const fs::path& url) {
    requireProfile();
    const auto controller = mutedController();
    struct State {
        std::exception_ptr error;
        bool started = false;
        bool ended = false;
        // Starts below zero, so a playback that reports no position at all fails the rewind check,
        // which wants exactly 0.
        double lastPosition = -1.0;
        std::vector<bool> reports;
    };
    const auto state = std::make_shared<State>();
    controller->onPositionChange = [state](double seconds) { state->lastPosition = seconds; };
    controller->onStateChange = [state](bool playing) {
        state->reports.push_back(playing);
        // A stopped report counts as the end only after play() was confirmed, so one sent while
        // loading does not end the wait.
        if (state->started && !playing) {
            state->ended = true;
        }
    };
    AudioPlaybackController& player = *controller;
    StopOnExit stop {player};
    loadThen(player, url, state, [state, &player] {
        // The stopped report of replacing the previous file is not part of this playback.
        state->reports.clear();
        play(player);
        state->started = player.isPlaying();
        if (!state->started) {
            state->error = std::make_exception_ptr(CaseError(QStringLiteral("notPlaying")));
        }
    });
    runMainLoopUntil([&] { return state->ended || state->error; }, 8.0, 0.01);
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if (!state->ended) {
        throw CaseError(QStringLiteral("timeout"));
    }
    // A position that is not a number fails these comparisons too.
    if (player.isPlaying() || !(player.position() == 0) || !(state->lastPosition == 0)) {
        throw CaseError(QStringLiteral("didNotRewind"));
    }
    if (changes(state->reports) != std::vector<bool> {true, false}) {
        throw CaseError(QStringLiteral("unexpectedStates"), state->reports);
    }
    state->lastPosition = 0;
    player.toggle(std::nullopt, origin, std::nullopt);
    // The reports of the first playback are kept, so the replay has to add one more true: {true,
    // false} becomes {true, false, true}.
    if (!player.isPlaying() || changes(state->reports) != std::vector<bool> {true, false, true}) {
        throw CaseError(QStringLiteral("notPlaying"));
    }
    runMainLoopUntil([&] { return state->lastPosition > 0; }, 3.0, 0.01);
    // Read before stop(), which may bring another state report or position and so alter what is
    // printed.
    const double replayPosition = state->lastPosition;
    const std::vector<bool> collapsed = changes(state->reports);
    const size_t rawCount = state->reports.size();
    player.stop();
    if (!(replayPosition > 0)) {
        throw CaseError(QStringLiteral("replayDidNotAdvance"));
    }
    QStringList states;
    for (const bool playing : collapsed) {
        states << (playing ? QStringLiteral("true") : QStringLiteral("false"));
    }
    printLine(QStringLiteral("playback end rewound and replay started states=[") + states.join(QLatin1Char(',')) +
              QStringLiteral("] replay_position=") + QString::asprintf("%.3f", replayPosition) +
              QStringLiteral(" raw_state_events=") + QString::number(rawCount));
}

}  // namespace lumeret::PlaybackProbe
