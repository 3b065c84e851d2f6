// Stalled-reads benchmark: how long the player's controls hold the main thread while the file it
// plays stops answering (a share gone quiet: libslow_read.so beside this program makes each read of
// the file sleep, 1 s unless --sleep-ms says otherwise). The file loads and plays at full speed, then
// its reads stall; pause, play, seek, stop, a play from elsewhere and a load of another file follow,
// a moment apart, and each call is timed on the main thread, as is the largest gap between the ticks
// of a 5 ms timer over the whole run, which is what a user sees as a frozen window. Prints one JSON
// object.
//   bench_stalled_reads [--sleep-ms N]
#include "../common/Programme.h"
#include "audition/AudioPlaybackController.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/audio/NullAudioOutput.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using namespace lumeret;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

double ms(Clock::duration d) { return std::round(std::chrono::duration<double, std::milli>(d).count() * 10.0) / 10.0; }

void pumpFor(std::chrono::milliseconds duration) {
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

size_t lines(const fs::path& path) {
    std::ifstream in(path);
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

int run(int argc, char** argv, const fs::path& folder, long sleepMs) {
    QCoreApplication app(argc, argv);
    DiagnosticStore store(folder / "Diagnostics-v2");
    Diagnostics::StoreOverride useStore(store);
    const fs::path stalls = folder / "stalls.wav";
    const fs::path other = folder / "other.wav";
    bench::writeProgramme(stalls, 30);
    bench::writeProgramme(other, 2);

    AudioPlaybackController::Options options;
    options.makeOutput = [] { return std::make_unique<NullAudioOutput>(1.0); };
    AudioPlaybackController controller(options);
    const auto load = [&](const fs::path& file) {
        bool done = false;
        controller.load(file, [&](std::exception_ptr) { done = true; });
        return pumpUntil([&] { return done; }, std::chrono::seconds(30));
    };
    Json result;
    result["benchmark"] = "stalled_reads";
    result["read_sleep_ms"] = sleepMs;
    if (!load(stalls)) {
        result["error"] = "the file did not load";
        std::cout << result.dump(2) << std::endl;
        return 1;
    }
    controller.play();
    pumpFor(std::chrono::milliseconds(300));

    // The window's heartbeat: the largest gap between two ticks is the longest the window froze.
    Clock::duration largestGap{};
    Clock::time_point lastTick = Clock::now();
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        largestGap = std::max(largestGap, now - lastTick);
        lastTick = now;
    });
    heartbeat.start();

    std::ofstream(folder / "armed").put('\n');
    const fs::path log = folder / "reads.log";
    if (!pumpUntil([&] { return lines(log) > 0; }, std::chrono::seconds(10))) {
        result["error"] = "no read of the file was slowed";
        std::cout << result.dump(2) << std::endl;
        return 1;
    }
    struct Call {
        const char* name;
        std::function<void()> make;
    };
    const Call calls[] = {
        {"pause", [&] { controller.pause(); }},
        {"play", [&] { controller.play(); }},
        {"seek", [&] { controller.seek(10.0); }},
        {"stop", [&] { controller.stop(); }},
        {"play_from_elsewhere", [&] { controller.play(20.0); }},
        {"load_another_file", [&] { controller.load(other, {}); }},
    };
    Json held = Json::object();
    for (const Call& call : calls) {
        const Clock::time_point before = Clock::now();
        call.make();
        held[call.name] = ms(Clock::now() - before);
        pumpFor(std::chrono::milliseconds(200));
    }
    pumpFor(std::chrono::milliseconds(500));
    result["call_ms"] = held;
    result["largest_window_freeze_ms"] = ms(largestGap);
    result["slowed_reads"] = lines(log);
    fs::remove(folder / "armed");
    std::cout << result.dump(2) << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    long sleepMs = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sleep-ms" && i + 1 < argc) {
            sleepMs = std::max(1L, std::atol(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--sleep-ms N]\n", argv[0]);
            return 2;
        }
    }
    if (const char* folder = std::getenv("LUMERET_STALLED_READS_FOLDER")) {
        return run(argc, argv, folder, sleepMs);
    }
    // Runs itself again with the slow read preloaded, in a folder of its own.
    QTemporaryDir work;
    const fs::path folder = work.path().toStdString();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string shim = (self.parent_path() / "libslow_read.so").string();
    const std::string sleep = std::to_string(sleepMs);
    const std::string folderText = folder.string();
    const std::string match = (folder / "stalls.wav").string();
    const std::string arm = (folder / "armed").string();
    const std::string log = (folder / "reads.log").string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("LD_PRELOAD", shim.c_str(), 1);
        ::setenv("LUMERET_SLOW_READ_MS", sleep.c_str(), 1);
        ::setenv("LUMERET_SLOW_READ_MATCH", match.c_str(), 1);
        ::setenv("LUMERET_SLOW_READ_ARM", arm.c_str(), 1);
        ::setenv("LUMERET_SLOW_READ_LOG", log.c_str(), 1);
        ::setenv("LUMERET_STALLED_READS_FOLDER", folderText.c_str(), 1);
        ::setenv("LUMERET_AUDIO_OUTPUT", "null", 1);
        ::execv(self.c_str(), argv);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
