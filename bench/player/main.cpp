// Player benchmark: the audio callback while a 24-bit stereo WAV plays at +3 semitones with the
// duration kept (worst and 99.9th-percentile time per 512-frame buffer, operator new calls on the
// callback's thread while it runs), and the time from a load to the first drawn waveform for 1- and
// 10-minute files with a cold waveform cache. On the machine's own output (its device, or the null
// output without one): the time from a command to the first audible block, after a load, a short
// pause and a pause longer than the output's rest; and what the process costs at rest (wakeups per
// second, CPU per minute) after one play of a second and after a pause. On a PulseAudio server of its
// own (a null sink whose monitor is recorded): the time from Space to the first sound and from Space
// to silence, with the output running and after it rested, beside the latency the server reports for
// the stream. Prints one JSON object.
//   bench_player [--seconds N] [--speed X] [--settle S] [--idle-window S] [--space-repeats N]
//   bench_player --space-only [--space-repeats N]   (only the private-server figures)
// The callback's output is a device-less output of this program that pulls 512-frame buffers at X
// times real time (default 2) for N seconds of audio (default 20). The rest figures are taken S seconds
// after playback went silent (default: the output's rest delay and 3 s more) over a window (default
// 10 s).
#include "../common/Programme.h"
#include "fixtures/PrivatePulse.h"
#include "fixtures/Spawn.h"
#include "audition/AudioPlaybackController.h"
#include "audition/waveform/WaveformCache.h"
#include "audition/view/WaveformView.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/Preferences.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/NullAudioOutput.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <new>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumeret;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Allocation counting: only on the thread that runs the callback, only while it runs.
namespace {
thread_local bool countAllocations = false;
std::atomic<int64_t> callbackAllocations{0};

void* allocate(std::size_t size) {
    if (countAllocations) {
        callbackAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (countAllocations) {
        callbackAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int64_t bufferFrames = 512;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Pulls 512-frame buffers on its own thread at a multiple of real time and times every pull.
class TimedOutput final : public AudioOutput {
public:
    explicit TimedOutput(double speed) : speed_(speed) {}
    ~TimedOutput() override { stopDevice(); }

    void pause() override { paused_ = true; }
    void resume() override { paused_ = false; }
    bool isRunning() const override { return running_; }
    bool isPaused() const override { return paused_; }

    std::vector<double> takeTimes() {
        std::lock_guard lock(mutex_);
        std::vector<double> taken;
        taken.swap(times_);
        return taken;
    }
    void setMeasuring(bool on) { measuring_ = on; }

protected:
    Format deviceFormatFor(const Format& source) override { return source; }
    void startDevice(const Format& device) override {
        running_ = true;
        thread_ = std::thread([this, device] { run(device); });
    }
    void stopDevice() override {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int64_t deviceFramesPlayed() const override { return frames_.load(); }

private:
    void run(Format device) {
        std::vector<float> buffer(static_cast<size_t>(bufferFrames * device.channels));
        const auto period = std::chrono::duration<double>(bufferFrames / device.sampleRate / speed_);
        auto next = Clock::now();
        while (running_) {
            if (!paused_) {
                const bool measure = measuring_;
                countAllocations = measure;
                const auto start = Clock::now();
                pullDevice(buffer.data(), bufferFrames);
                const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                countAllocations = false;
                if (measure) {
                    std::lock_guard lock(mutex_);
                    times_.push_back(us);
                }
                frames_ += bufferFrames;
            }
            next += std::chrono::duration_cast<Clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }

    const double speed_;
    std::atomic<bool> running_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> measuring_{false};
    std::atomic<int64_t> frames_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<double> times_;
};

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

Json playbackRun(const fs::path& file, double seconds, double speed) {
    TimedOutput* output = nullptr;
    AudioPlaybackController::Options options;
    options.makeOutput = [&output, speed] {
        auto made = std::make_unique<TimedOutput>(speed);
        output = made.get();
        return made;
    };
    AudioPlaybackController playback(options);
    playback.setCompensatesPitchDuration(true);
    playback.setPitchSemitones(3);
    bool loaded = false;
    std::exception_ptr error;
    playback.load(file, [&](std::exception_ptr e) {
        error = e;
        loaded = true;
    });
    pumpUntil([&] { return loaded; }, std::chrono::seconds(30));
    if (!loaded || error || !output) {
        return {{"error", "the file did not load"}};
    }
    playback.play();
    pumpUntil([&] { return playback.isPlaying(); }, std::chrono::seconds(10));
    pumpUntil([&] { return playback.position() > 0.2; }, std::chrono::seconds(10));  // settled
    callbackAllocations = 0;
    output->takeTimes();
    output->setMeasuring(true);
    const auto start = Clock::now();
    pumpUntil([&] { return false; }, std::chrono::milliseconds(static_cast<int64_t>(seconds / speed * 1000)));
    output->setMeasuring(false);
    const double wall = msSince(start);
    pumpUntil([&] { return false; }, std::chrono::milliseconds(50));
    playback.stop();
    const std::vector<double> times = output->takeTimes();
    const double budget = bufferFrames / 48000.0 * 1e6;
    return {{"buffers", times.size()},
            {"buffer_frames", bufferFrames},
            {"wall_ms", wall},
            {"worst_us", times.empty() ? 0 : *std::max_element(times.begin(), times.end())},
            {"p999_us", percentile(times, 0.999)},
            {"p99_us", percentile(times, 0.99)},
            {"median_us", percentile(times, 0.5)},
            {"budget_us", budget},
            {"allocations_on_callback", callbackAllocations.load()}};
}

Json waveformRun(const fs::path& file, const fs::path& cacheFolder) {
    Preferences preferences{QString()};
    WaveformCache cache(cacheFolder, 2, preferences);
    WaveformView view(nullptr, &preferences);
    view.resize(900, 120);
    std::optional<double> firstDrawn;
    std::optional<double> complete;
    const auto start = Clock::now();
    cache.load(file, [&](const WaveformUpdate& update) {
        switch (update.kind) {
        case WaveformUpdate::Kind::provisional: view.showProvisional(update.data); break;
        case WaveformUpdate::Kind::partial: view.showPyramid(update.pyramid); break;
        case WaveformUpdate::Kind::complete:
            view.showPyramid(update.pyramid);
            view.rebuildRaster();
            complete = msSince(start);
            break;
        case WaveformUpdate::Kind::approximate: view.setData(update.data); break;
        case WaveformUpdate::Kind::failed: complete = -1; break;
        }
        if (!firstDrawn) {
            view.rebuildRaster();
            if (!view.remainingImage().isNull()) {
                firstDrawn = msSince(start);
            }
        }
    });
    pumpUntil([&] { return complete.has_value(); }, std::chrono::minutes(5));
    return {{"first_waveform_ms", firstDrawn.value_or(-1)}, {"complete_waveform_ms", complete.value_or(-1)}};
}


double median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop without polling for the given time, as an idle application does.
void restFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// The time from a command to the first block with sound that the player hands the output.
class SoundWatch {
public:
    void arm() {
        heard_.store(0);
        armedAt_ = Clock::now();
        armed_.store(true);
    }
    void see(const float* samples, int64_t frames, int channels) {
        if (!armed_.load()) {
            return;
        }
        for (int64_t i = 0; i < frames * channels; ++i) {
            if (samples[i] != 0.0f) {
                heard_.store(Clock::now().time_since_epoch().count());
                armed_.store(false);
                return;
            }
        }
    }
    // Milliseconds from arm() to the first sound; -1 when none came within ten seconds.
    double wait() {
        if (!pumpUntil([this] { return heard_.load() != 0; }, std::chrono::seconds(10))) {
            armed_.store(false);
            return -1;
        }
        const Clock::time_point heard{Clock::duration(heard_.load())};
        return std::chrono::duration<double, std::milli>(heard - armedAt_).count();
    }

private:
    std::atomic<bool> armed_{false};
    std::atomic<Clock::rep> heard_{0};
    Clock::time_point armedAt_;
};

bool loadAndWait(AudioPlaybackController& playback, const fs::path& file, bool autoplay) {
    bool loaded = false;
    bool failed = false;
    playback.load(file, [&](std::exception_ptr e) {
        loaded = true;
        failed = e != nullptr;
        if (!failed && autoplay) {
            playback.play(std::nullopt, std::nullopt, QStringLiteral("autoplay"));
        }
    });
    return pumpUntil([&] { return loaded; }, std::chrono::seconds(30)) && !failed;
}

QString outputKind() {
    std::unique_ptr<AudioOutput> output = AudioOutput::makeDefault();
    return dynamic_cast<NullAudioOutput*>(output.get()) != nullptr ? QStringLiteral("null") : QStringLiteral("device");
}

// First sound on the default output: a fresh player's first load and play, later loads, a play after a
// short pause, and a play and a load after the output had time to rest.
Json firstSoundRun(const fs::path& file, std::chrono::milliseconds settle, int restRepeats) {
    SoundWatch watch;
    AudioPlaybackController playback;
    playback.setRenderTapForTesting([&watch](const float* s, int64_t frames, int channels) { watch.see(s, frames, channels); });
    watch.arm();
    if (!loadAndWait(playback, file, true)) {
        return {{"error", "the file did not load"}};
    }
    const double cold = watch.wait();
    std::vector<double> loads;
    for (int i = 0; i < 8; ++i) {
        playback.stop();
        restFor(std::chrono::milliseconds(200));
        watch.arm();
        loadAndWait(playback, file, true);
        loads.push_back(watch.wait());
    }
    std::vector<double> afterPause;
    for (int i = 0; i < 5; ++i) {
        restFor(std::chrono::milliseconds(300));
        playback.pause();
        restFor(std::chrono::milliseconds(1000));
        watch.arm();
        playback.play();
        afterPause.push_back(watch.wait());
    }
    std::vector<double> afterRest;
    std::vector<double> loadAfterRest;
    for (int i = 0; i < restRepeats; ++i) {
        restFor(std::chrono::milliseconds(300));
        playback.pause();
        restFor(settle);
        watch.arm();
        playback.play();
        afterRest.push_back(watch.wait());
        restFor(std::chrono::milliseconds(300));
        playback.stop();
        restFor(settle);
        watch.arm();
        loadAndWait(playback, file, true);
        loadAfterRest.push_back(watch.wait());
    }
    playback.stop();
    return {{"first_load_to_sound_ms", cold},
            {"load_to_sound_ms", median(loads)},
            {"play_after_1s_pause_ms", median(afterPause)},
            {"play_after_rest_ms", median(afterRest)},
            {"load_after_rest_to_sound_ms", median(loadAfterRest)},
            {"rest_ms", settle.count()},
            {"samples", {{"load_to_sound_ms", loads},
                         {"play_after_1s_pause_ms", afterPause},
                         {"play_after_rest_ms", afterRest},
                         {"load_after_rest_to_sound_ms", loadAfterRest}}}};
}

struct Usage {
    int64_t switches = 0;
    double cpuMs = 0;
};

Usage processUsage() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
    return {usage.ru_nvcsw + usage.ru_nivcsw, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

Json usageOver(std::chrono::milliseconds window) {
    const Usage before = processUsage();
    const auto start = Clock::now();
    restFor(window);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage after = processUsage();
    const double cpuMs = after.cpuMs - before.cpuMs;
    return {{"wakeups_per_s", std::round(static_cast<double>(after.switches - before.switches) / seconds * 10) / 10},
            {"cpu_ms_per_min", std::round(cpuMs / seconds * 60 * 10) / 10},
            {"cpu_percent_of_a_core", std::round(cpuMs / (seconds * 1000) * 100 * 100) / 100}};
}

// The whole process at rest on the default output: before any play, after one play of a second to its
// end, and after a second of a longer file and a pause.
Json idleRun(const fs::path& oneSecond, const fs::path& longer, std::chrono::milliseconds settle,
             std::chrono::milliseconds window) {
    AudioPlaybackController playback;
    Json result;
    restFor(std::chrono::milliseconds(1000));
    result["before_any_play"] = usageOver(window);
    bool playing = false;
    bool ended = false;
    playback.onStateChange = [&](bool now) {
        ended = ended || (playing && !now);
        playing = now;
    };
    if (!loadAndWait(playback, oneSecond, true) || !pumpUntil([&] { return ended; }, std::chrono::seconds(30))) {
        return {{"error", "the second did not play"}};
    }
    restFor(settle);
    result["after_one_play"] = usageOver(window);
    if (!loadAndWait(playback, longer, true)) {
        return {{"error", "the longer file did not load"}};
    }
    restFor(std::chrono::milliseconds(1000));
    playback.pause();
    restFor(settle);
    result["after_a_pause"] = usageOver(window);
    result["settle_ms"] = settle.count();
    result["window_ms"] = window.count();
    return result;
}

// The latency the server reports for the program's stream (its buffer and the sink's), in ms; -1 when
// no stream is there.
double reportedLatencyMs(const fixtures::PrivatePulse& server) {
    const std::string text = server.control({"list", "sink-inputs"});
    const auto field = [&](const std::string& name) -> double {
        const size_t at = text.find(name);
        return at == std::string::npos ? -1 : std::atof(text.c_str() + at + name.size());
    };
    const double buffer = field("Buffer Latency: ");
    const double sink = field("Sink Latency: ");
    return buffer < 0 || sink < 0 ? -1 : (buffer + sink) / 1000.0;
}

double p90(const std::vector<double>& values) { return values.empty() ? -1 : percentile(values, 0.9); }

Json summary(const std::vector<double>& values) {
    return {{"median_ms", median(values)}, {"p90_ms", p90(values)}, {"samples_ms", values}};
}

// Space as the main window sends it (a toggle) on a server of this process's own: from the key to the
// first sound at the sink, and from the key to the start of silence (10 ms under -80 dBFS), heard on
// the sink's monitor. "running": the output runs (a play a moment ago, well within its rest delay);
// "after_rest": the output had rested before the key.
Json spaceRun(const fs::path& file, const fixtures::PrivatePulse& server, int repeats) {
    constexpr float soundLevel = 1e-3f;
    constexpr float silenceLevel = 1e-4f;
    const size_t silenceRun = static_cast<size_t>(server.rate() / 100);
    const auto restDelay = std::chrono::milliseconds(1500);
    AudioPlaybackController::Options options;
    options.restDelay = restDelay;
    AudioPlaybackController playback(options);
    const std::unique_ptr<fixtures::MonitorRecording> monitor = server.recordMonitor();
    if (!monitor) {
        return {{"error", "the monitor could not be recorded"}};
    }
    if (!loadAndWait(playback, file, false)) {
        return {{"error", "the file did not load"}};
    }
    restFor(std::chrono::milliseconds(500));
    const auto toSound = [&]() -> double {
        const auto key = Clock::now();
        playback.toggle();
        const size_t frame = monitor->waitForSound(monitor->frameAt(key), soundLevel, std::chrono::seconds(5));
        return frame == fixtures::MonitorRecording::npos
                   ? -1
                   : std::chrono::duration<double, std::milli>(monitor->timeOfFrame(frame) - key).count();
    };
    const auto toSilence = [&]() -> double {
        const auto key = Clock::now();
        playback.toggle();
        const size_t frame =
            monitor->waitForSilence(monitor->frameAt(key), silenceLevel, silenceRun, std::chrono::seconds(5));
        return frame == fixtures::MonitorRecording::npos
                   ? -1
                   : std::chrono::duration<double, std::milli>(monitor->timeOfFrame(frame) - key).count();
    };
    std::vector<double> soundRunning;
    std::vector<double> silenceRunning;
    std::vector<double> soundAfterRest;
    std::vector<double> silenceAfterRest;
    std::vector<double> latencies;
    for (int i = 0; i < repeats; ++i) {
        soundRunning.push_back(toSound());
        restFor(std::chrono::milliseconds(300));
        latencies.push_back(reportedLatencyMs(server));
        silenceRunning.push_back(toSilence());
        restFor(std::chrono::milliseconds(300));
    }
    for (int i = 0; i < repeats; ++i) {
        restFor(restDelay + std::chrono::milliseconds(700));
        soundAfterRest.push_back(toSound());
        restFor(std::chrono::milliseconds(300));
        silenceAfterRest.push_back(toSilence());
    }
    playback.stop();
    return {{"server", "PulseAudio with a null sink of its own, 48 kHz float stereo"},
            {"repeats", repeats},
            {"rest_delay_ms", restDelay.count()},
            {"reported_latency_ms", summary(latencies)},
            {"space_to_sound_running", summary(soundRunning)},
            {"space_to_silence_running", summary(silenceRunning)},
            {"space_to_sound_after_rest", summary(soundAfterRest)},
            {"space_to_silence_after_rest", summary(silenceAfterRest)}};
}

// Runs this program again with --space-only (its sound clients must point at the private server
// before Qt opens a connection) and answers what it printed.
Json spaceInChild(int repeats) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        return {{"error", "no pipe"}};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe[1]);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const pid_t pid = fixtures::spawnProcess({self, "--space-only", "--space-repeats", std::to_string(repeats)}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    const std::string text = pid > 0 ? fixtures::readToEnd(pipe[0]) : std::string();
    ::close(pipe[0]);
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    const Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_discarded() ? Json{{"error", "the private-server run printed no figures"}} : parsed;
}

// A folder of the run's own; what the player records stays in it.
struct RunFolder {
    QTemporaryDir dir;
    fs::path root = dir.path().toStdString();
    DiagnosticStore diagnostics{root / "Diagnostics-v2"};
    Diagnostics::StoreOverride privateDiagnostics{diagnostics};
};

int spaceOnly(int argc, char** argv, int repeats) {
    fixtures::PrivatePulse server;
    if (!server.available()) {
        std::cout << Json{{"error", server.why()}}.dump() << std::endl;
        return 1;
    }
    server.useInThisProcess();
    QApplication app(argc, argv);
    const RunFolder run;
    const fs::path& root = run.root;
    const fs::path oneMinute = root / "programme-60s.wav";
    bench::writeProgramme(oneMinute, 60);
    std::cout << spaceRun(oneMinute, server, repeats).dump() << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    double seconds = 20;
    double speed = 2;
    double settleSeconds = std::chrono::duration<double>(AudioPlaybackController::outputRestDelay).count() + 3;
    double windowSeconds = 10;
    int spaceRepeats = 20;
    bool onlySpace = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--space-only") {
            onlySpace = true;
        }
    }
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds") {
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--speed") {
            speed = std::max(0.1, std::atof(argv[++i]));
        } else if (arg == "--settle") {
            settleSeconds = std::max(0.0, std::atof(argv[++i]));
        } else if (arg == "--idle-window") {
            windowSeconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--space-repeats") {
            spaceRepeats = std::max(1, std::atoi(argv[++i]));
        }
    }
    if (onlySpace) {
        return spaceOnly(argc, argv, spaceRepeats);
    }
    // The hook must see allocations, or a zero below proves nothing.
    countAllocations = true;
    int* volatile probe = new int(1);
    delete probe;
    countAllocations = false;
    const bool hookWorks = callbackAllocations.exchange(0) == 1;
    QApplication app(argc, argv);
    const RunFolder run;
    const fs::path& root = run.root;
    const fs::path oneSecond = root / "programme-1s.wav";
    const fs::path oneMinute = root / "programme-60s.wav";
    const fs::path tenMinutes = root / "programme-600s.wav";
    bench::writeProgramme(oneSecond, 1);
    bench::writeProgramme(oneMinute, 60);
    bench::writeProgramme(tenMinutes, 600);
    const auto settle = std::chrono::milliseconds(static_cast<int64_t>(settleSeconds * 1000));
    const auto window = std::chrono::milliseconds(static_cast<int64_t>(windowSeconds * 1000));

    Json result;
    result["benchmark"] = "player";
    result["file"] = "48 kHz stereo 24-bit WAV, pitch +3 st, duration kept";
    result["audio_seconds"] = seconds;
    result["speed"] = speed;
    result["allocation_hook_works"] = hookWorks;
    result["callback"] = playbackRun(oneMinute, seconds, speed);
    result["waveform_60s"] = waveformRun(oneMinute, root / "cache-60");
    result["waveform_600s"] = waveformRun(tenMinutes, root / "cache-600");
    result["output"] = outputKind().toStdString();
    result["first_sound"] = firstSoundRun(oneMinute, settle, 3);
    result["idle"] = idleRun(oneSecond, oneMinute, settle, window);
    result["space_private_server"] = spaceInChild(spaceRepeats);
    std::cout << result.dump() << std::endl;
    return 0;
}
