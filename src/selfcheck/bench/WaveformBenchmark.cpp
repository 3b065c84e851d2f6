/*
 * Measures the load, redraw and playhead costs of the waveform display, and holds the settings and
 * peak helpers that the screenshot run shares. run seeds a private preference suite, times cold
 * and then warm loads through one cache, and afterwards feeds exact peaks to a view in a window.
 * The measuring functions turn the main loop themselves while they wait, since run does not return
 * to it in between.
 */
#include "selfcheck/bench/WaveformBenchmark.h"

#include "audition/view/WaveformView.h"
#include "audition/waveform/WaveformCache.h"
#include "audition/waveform/WaveformReader.h"
#include "platform/NativeError.h"
#include "platform/Preferences.h"
#include "selfcheck/bench/WaveformWindow.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/ConsoleLines.h"
#include "selfcheck/kit/NumberText.h"
#include "selfcheck/kit/MainLoop.h"
#include "selfcheck/kit/Timing.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace lumeret::WaveformBenchmark {

namespace {

namespace fs = std::filesystem;
using WaveformPreferences::Resolution;

constexpr std::array referenceFiles {"w15.wav", "w120.wav", "w600.wav", "w120.m4a"};

void sleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The cache writes its files on its own queue; that queue must be idle before the folder goes.
class DrainedCache {
public:
    DrainedCache(const fs::path& directory, Preferences& preferences) : cache_(directory, 2, preferences) {}
    ~DrainedCache() { cache_.waitForQueuedWorkForTesting(); }
    WaveformCache& operator*() { return cache_; }

private:
    WaveformCache cache_;
};

// Milliseconds to the first update that ends the load; 0 when none comes within 120 s.
double loadMilliseconds(WaveformCache& cache, const fs::path& url) {
    struct Box {
        double milliseconds = 0;
        bool done = false;
    };
    // Shared with the callback, because an update may still arrive after the 120 s wait has given
    // up and this function has returned.
    const auto box = std::make_shared<Box>();
    const uint64_t start = uptime();
    cache.load(url, [box, start](const WaveformUpdate& update) {
        using Kind = WaveformUpdate::Kind;
        // Other kinds of update leave the load running. A failed load ends the wait too and
        // reports its time. Once done is set, later updates change nothing, so an approximate
        // result followed by a complete one keeps the first time.
        if (box->done || (update.kind != Kind::complete && update.kind != Kind::approximate && update.kind != Kind::failed)) {
            return;
        }
        box->milliseconds = milliseconds(start, uptime());
        box->done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!box->done && std::chrono::steady_clock::now() < deadline) {
        runMainLoop(0.001);
    }
    return box->milliseconds;
}

void clearCache(WaveformCache& cache) {
    // The pause gives writes already queued time to land, so they are less likely to refill the
    // directory after it is emptied. The directory itself stays, and errors are ignored.
    sleepSeconds(0.3);
    std::error_code error;
    for (fs::directory_iterator entry(cache.directory(), error), end; !error && entry != end; entry.increment(error)) {
        std::error_code ignored;
        fs::remove_all(entry->path(), ignored);
    }
}

double durationOf(const PeakPyramid& pyramid) {
    return pyramid.sampleRate() > 0 ? double(pyramid.totalFrames()) / pyramid.sampleRate() : 0;
}

double redrawMilliseconds(const SharedPeakPyramid& pyramid, Preferences& preferences) {
    WaveformWindow window(170, preferences);
    WaveformView& view = window.view();
    view.showPyramid(pyramid);
    // Shows one second from a quarter of the way in: 30 s to 31 s of a 120 s file.
    view.setViewport(durationOf(*pyramid) * 0.25, 1.0);
    // These turns let the window's first events pass before the clock starts.
    for (int pass = 0; pass < 5; ++pass) runMainLoop(0.05);
    std::vector<double> durations;
    for (int rebuild = 0; rebuild < 5; ++rebuild) {
        const uint64_t before = uptime();
        view.rebuildRaster();
        durations.push_back(milliseconds(before, uptime()));
    }
    window.takeOffScreen();
    std::sort(durations.begin(), durations.end());
    // Index 2 of five sorted values is the median, so one slow rebuild does not decide the result.
    return durations[2];
}

// User plus system time of this process, children excluded.
double cpuSeconds() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec) +
           double(usage.ru_stime.tv_usec) / 1e6;
}

// Processor use in percent of one core while a timer sweeps the playhead across the file in `seconds`.
double playheadCPU(const SharedPeakPyramid& pyramid, double hz, double seconds, Preferences& preferences) {
    WaveformWindow window(160, preferences);
    WaveformView& view = window.view();
    view.showPyramid(pyramid);
    for (int pass = 0; pass < 5; ++pass) runMainLoop(0.05);

    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    const double cpu0 = cpuSeconds();
    const double duration = durationOf(*pyramid);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    // The interval is in whole milliseconds: 30 Hz becomes 33 ms, and 60 Hz becomes 17 ms, about
    // 58.8 updates a second.
    timer.setInterval(std::chrono::milliseconds(qRound(1000 / hz)));
    // The position comes from the clock and not from a count of ticks, so late ticks do not slow
    // the sweep. The minimum holds the playhead at the end of the file.
    QObject::connect(&timer, &QTimer::timeout, [&] { view.setPlayhead(std::min(elapsed() / seconds * duration, duration)); });
    timer.start();
    while (elapsed() < seconds) runMainLoop(0.01);
    timer.stop();
    const double cpu = cpuSeconds() - cpu0;
    // Read again because the last turn of the loop may run past the requested seconds. Processor
    // time of 0.3 s over 6 s gives 5 percent, and work on several threads can pass 100.
    const double wall = elapsed();
    window.takeOffScreen();
    return cpu / wall * 100;
}

}  // namespace

std::optional<Resolution> resolution(const QString& name) {
    // Raw values are tried for every level before any title, and in exact case. HIGH can therefore
    // match only as a title, and a name that fits neither gives no level.
    for (const Resolution level : WaveformPreferences::allResolutions) {
        if (name == WaveformPreferences::rawValue(level)) return level;
    }
    for (const Resolution level : WaveformPreferences::allResolutions) {
        if (name.toLower() == WaveformPreferences::title(level).toLower()) return level;
    }
    return std::nullopt;
}

SharedPeakPyramid exactPeaks(const fs::path& url, int64_t samplesPerBin) {
    try {
        return WaveformReader::computePyramid(url, samplesPerBin);
    } catch (const NativeError& error) {
        // Domain, code and underlying error are kept, so callers can still tell errors apart by
        // them. Other exception types pass through unchanged.
        throw NativeError(error.domain(), error.code(),
                          QFile::decodeName(url.filename().c_str()) + QStringLiteral(": ") + error.message(),
                          error.underlying());
    }
}

void seedWaveformSettings(Preferences& suite) {
    const Preferences& user = WaveformPreferences::standardStore();
    for (const QString& key : {WaveformPreferences::accuracyKey, WaveformPreferences::resolutionKey,
                               WaveformPreferences::displayKey, WaveformPreferences::scaleKey,
                               WaveformPreferences::cacheLimitKey}) {
        // A setting the user's store does not hold is skipped, not cleared. A value already in the
        // suite would therefore survive, which is why the suite must start empty.
        if (const auto value = user.object(key)) suite.set(key, *value);
    }
}

void run(const fs::path& folder, std::optional<Resolution> level) {
    PrivateDiagnostics diagnostics;
    IsolatedPreferences suite(QStringLiteral("Lumeret.WaveformBenchmark.") + newUUIDText());
    Preferences& preferences = suite.preferences();
    seedWaveformSettings(preferences);
    if (level) {
        WaveformPreferences::set(WaveformPreferences::rawValue(*level), WaveformPreferences::resolutionKey, preferences);
    }
    TemporaryFolder cacheFolder(QStringLiteral("lumeret-waveform-bench-"));
    // Declared after the folder and so destroyed first: its destructor waits for the queue while
    // the directory still exists.
    DrainedCache cache(fs::path(QFile::encodeName(cacheFolder.path()).toStdString()), preferences);

    printLine(QStringLiteral("level | file | cold load ms | warm load ms"));
    for (const char* name : referenceFiles) {
        const fs::path url = folder / name;
        std::error_code error;
        if (!fs::exists(url, error)) continue;
        clearCache(*cache);
        const double cold = loadMilliseconds(*cache, url);
        // Leaves the cache's queue time to store the cold result before the warm loads ask for it.
        sleepSeconds(0.5);
        std::array<double, 3> warm {};
        for (double& load : warm) load = loadMilliseconds(*cache, url);
        std::sort(warm.begin(), warm.end());
        printLine(WaveformPreferences::title(WaveformPreferences::resolution(preferences)) + QStringLiteral(" | ") +
                  QLatin1String(name) + QStringLiteral(" | ") + fixed(cold, 1) + QStringLiteral(" | ") +
                  fixed(warm[1], 1));
    }

    const SharedPeakPyramid pyramid = exactPeaks(folder / "w120.wav", 256);
    printLine(QStringLiteral("redraw 900x170 pt: ") + fixed(redrawMilliseconds(pyramid, preferences), 1) +
              QStringLiteral(" ms"));
    for (const int hz : {30, 60}) {
        printLine(QStringLiteral("playhead %1 Hz over 6 s: process CPU ").arg(hz) +
                  fixed(playheadCPU(pyramid, hz, 6, preferences), 1) + QStringLiteral(" %"));
    }
}

}  // namespace lumeret::WaveformBenchmark
