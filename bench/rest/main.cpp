// Rest benchmark: what the real program costs while nobody uses it, after a play and a pause. Each run
// starts the program as a user does under a private X display (with openbox when it is installed), with
// a test profile whose catalogue holds one scanned minute of programme, types a search for it, plays the
// sound for a second with Space, pauses it, waits for the output's rest and then reads the program's own
// process: wakeups per second (voluntary and involuntary context switches of all its threads, from
// /proc/<pid>/task/*/status), the share of one core it used (the threads' run time from
// /proc/<pid>/task/*/schedstat) and the threads that woke most. Prints one JSON object.
//   bench_rest [--program PATH]... [--runs N] [--window S] [--settle S] [--output null|default] [--work FOLDER]
// Several programs (a build before and after a change) run in turn. The window is 20 s by default; the
// settle time after the pause is the player's output rest and 3 s more (8 s). The output is the null
// output unless --output default asks for the machine's own. Everything is made in a private temporary
// folder and removed at the end, or made afresh in a --work folder and kept there (remove it when done).
#include "../common/ChildProgram.h"
#include "../common/Programme.h"
#include "../common/TimedScan.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/FileOps.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <dirent.h>

#include <cmath>
#include <iostream>
#include <optional>

using namespace lumeret;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr auto startTimeout = std::chrono::seconds(120);
const std::string word = "rain";

struct ThreadUsage {
    std::string name;
    int64_t switches = 0;
    int64_t runNs = 0;
};

// tid → what the thread has used so far.
std::map<int, ThreadUsage> threadsOf(pid_t pid) {
    std::map<int, ThreadUsage> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        return threads;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0) {
            continue;
        }
        const std::string base = tasks + "/" + entry->d_name;
        ThreadUsage usage;
        std::istringstream status(bench::readText(base + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0) {
                usage.name = line.substr(line.find_first_not_of(" \t", 5));
            } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                usage.switches += std::stoll(line.substr(line.find(':') + 1));
            }
        }
        std::istringstream(bench::readText(base + "/schedstat")) >> usage.runNs;
        threads[tid] = usage;
    }
    ::closedir(dir);
    return threads;
}

double rounded(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

// What the process used over the window: its threads' switches and run time, the threads' that lived
// through it, and the busiest threads by name.
Json restOf(pid_t pid, std::chrono::milliseconds window) {
    const auto before = threadsOf(pid);
    const uint64_t start = bench::monotonicNs();
    std::this_thread::sleep_for(window);
    const auto after = threadsOf(pid);
    const double seconds = static_cast<double>(bench::monotonicNs() - start) / 1e9;
    int64_t switches = 0;
    int64_t runNs = 0;
    std::map<std::string, int64_t> byName;
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        const ThreadUsage then = was == before.end() ? ThreadUsage{now.name, 0, 0} : was->second;
        switches += now.switches - then.switches;
        runNs += now.runNs - then.runNs;
        byName[now.name] += now.switches - then.switches;
    }
    std::vector<std::pair<std::string, int64_t>> busiest(byName.begin(), byName.end());
    std::sort(busiest.begin(), busiest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Json threads = Json::object();
    for (const auto& [name, count] : busiest) {
        if (count > 0 && threads.size() < 8) {
            threads[name] = rounded(static_cast<double>(count) / seconds, 2);
        }
    }
    return {{"wakeups_per_s", rounded(static_cast<double>(switches) / seconds, 2)},
            {"cpu_percent_of_a_core", rounded(static_cast<double>(runNs) / (seconds * 1e9) * 100, 4)},
            {"threads", after.size()},
            {"wakeups_per_s_by_thread", threads},
            {"window_s", rounded(seconds, 2)}};
}

struct Prepared {
    fs::path root;  // the test profile
    fs::path home;  // HOME and the XDG folders of the program
};

Prepared prepare(const fs::path& work) {
    Prepared prepared{work / "profile", work / "home"};
    const fs::path sounds = work / "sounds";
    fs::create_directories(sounds);
    bench::writeProgramme(sounds / (word + " programme.wav"), 60);
    const fs::path catalogue = prepared.root / "Application Support" / "lumeret.sqlite";
    fs::create_directories(catalogue.parent_path());
    Database database(QString::fromStdString(catalogue.string()));
    const LibraryRoot library =
        LibraryStore(database).addLibrary(QStringLiteral("Rest sounds"), QString::fromStdString(sounds.string()), std::nullopt);
    LibraryIndexer indexer(database);
    bench::timedScan(indexer, library, 1);
    return prepared;
}

// Waits for an event of the program's store written since `since`; its uptime, or nothing by the deadline.
std::optional<uint64_t> awaitEvent(const Prepared& prepared, const std::string& name, uint64_t since, pid_t pid,
                                   std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::optional<uint64_t> seen;
    bench::awaitWhileRunning(pid, std::chrono::steady_clock::now() + timeout, std::chrono::milliseconds(100), [&] {
        for (const bench::Event& event : bench::eventsSince(prepared.root / "Application Support", since)) {
            if (event.name == name) {
                seen = event.uptime;
                return true;
            }
        }
        return false;
    });
    return seen;
}

Json restOnce(const std::string& program, const Prepared& prepared, const std::string& display, bool nullOutput,
              std::chrono::milliseconds settle, std::chrono::milliseconds window, const fs::path& log) {
    const fs::path trace = prepared.root / "startup-trace.log";
    fs::remove(trace);
    std::map<std::string, std::string> env = bench::sessionEnvironment(prepared.home, display);
    env["LUMERET_TEST_DATA_ROOT"] = prepared.root.string();
    if (nullOutput) {
        env["LUMERET_AUDIO_OUTPUT"] = "null";
    }
    const std::map<std::string, std::string> xenv{{"DISPLAY", display}};
    const auto keys = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"xdotool"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        bench::waitFor(bench::spawn(command, xenv, log), std::chrono::seconds(30));
    };

    const uint64_t exec = bench::monotonicNs();
    const pid_t pid = bench::spawn({program}, env, log);
    const auto fail = [&](const std::string& what) {
        bench::killChild(pid);
        throw std::runtime_error(program + " " + what + " (see " + log.string() + ")");
    };
    if (!bench::awaitWhileRunning(pid, std::chrono::steady_clock::now() + startTimeout, std::chrono::milliseconds(10),
                                  [&] { return bench::readText(trace).find(" windowShown") != std::string::npos; })) {
        fail("showed no window");
    }
    // The search selects nothing by itself: Tab passes the scope control to the results, and Down
    // takes the first row.
    keys({"key", "ctrl+f", "type", "--delay", "0", word + "\n"});
    if (!awaitEvent(prepared, "search_completed", exec, pid)) {
        fail("counted no search");
    }
    keys({"key", "Tab", "Tab", "Down"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t played = bench::monotonicNs();
    keys({"key", "space"});
    if (!awaitEvent(prepared, "playback_started", played, pid)) {
        fail("played nothing on Space");
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t paused = bench::monotonicNs();
    keys({"key", "space"});
    if (!awaitEvent(prepared, "playback_paused", paused, pid)) {
        fail("did not pause on Space");
    }
    std::this_thread::sleep_for(settle);
    Json rest = restOf(pid, window);
    keys({"key", "ctrl+q"});
    bench::endChild(pid);
    return rest;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> programs;
    int runs = 1;
    double windowSeconds = 20;
    double settleSeconds = 8;
    bool nullOutput = true;
    std::optional<fs::path> work;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--program") {
            programs.push_back(fs::absolute(argv[++i]).string());
        } else if (arg == "--runs") {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--window") {
            windowSeconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--settle") {
            settleSeconds = std::max(0.0, std::atof(argv[++i]));
        } else if (arg == "--work") {
            work = fs::absolute(argv[++i]);
        } else if (arg == "--output") {
            nullOutput = std::string(argv[++i]) != "default";
        }
    }
    if (programs.empty()) {
        programs.push_back((fs::canonical("/proc/self/exe").parent_path() / "../../src/app/lumeret").lexically_normal().string());
    }
    try {
        std::optional<FileOps::PrivateTemporaryFolder> temporary;
        if (!work) {
            temporary.emplace("lumeret-rest-bench-");
            work = temporary->path();
        }
        fs::remove_all(*work);
        fs::create_directories(*work);
        // This process records nothing of its own anywhere but here.
        const fs::path own = *work / "bench-profile";
        ::setenv("LUMERET_TEST_DATA_ROOT", own.c_str(), 1);
        QCoreApplication app(argc, argv);
        DiagnosticStore diagnostics(own / "Diagnostics-v2");
        const Diagnostics::StoreOverride privateDiagnostics(diagnostics);
        const fs::path log = *work / "rest.log";
        bench::VirtualDisplay display(*work / "xvfb.log");
        std::optional<pid_t> windowManager;
        if (::system("command -v openbox >/dev/null 2>&1") == 0) {
            windowManager = bench::spawn({"openbox"}, {{"DISPLAY", display.name()}}, *work / "openbox.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const Prepared prepared = prepare(*work);
        const auto settle = std::chrono::milliseconds(static_cast<int64_t>(settleSeconds * 1000));
        const auto window = std::chrono::milliseconds(static_cast<int64_t>(windowSeconds * 1000));

        Json result;
        result["benchmark"] = "rest";
        result["window_manager"] = windowManager ? "openbox" : "none";
        result["output"] = nullOutput ? "null" : "default";
        result["settle_s"] = settleSeconds;
        std::map<std::string, Json> byProgram;
        for (int run = 0; run < runs; ++run) {
            for (const std::string& program : programs) {
                byProgram[program].push_back(restOnce(program, prepared, display.name(), nullOutput, settle, window, log));
            }
        }
        for (const std::string& program : programs) {
            result["programs"][program] = byProgram[program];
        }
        if (windowManager) {
            ::kill(*windowManager, SIGTERM);
            bench::endChild(*windowManager);
        }
        std::cout << result.dump() << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "rest benchmark failed: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
