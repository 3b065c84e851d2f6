// Launch benchmark: the time from the exec of the program to its window shown, and to the first count
// of a word typed into the window at once, with catalogues of 10,000 and 1,000,000 sounds made by a
// real scan of generated WAV files. Prints one JSON object.
//   bench_launch [--sizes 10000,1000000] [--runs 5] [--program PATH]... [--work FOLDER] [--word rain]
// Each run starts the program under a virtual X display (Xvfb) with a test profile holding the
// scanned catalogue, waits for its window, types Ctrl+F, the word and Return with xdotool, waits for
// the count and quits it with Ctrl+Q. The times come from the program itself: its diagnostic events
// "main_window_ready" and "search_waiting" or "search_completed" carry the monotonic clock, which
// this program also reads just before the exec. Several programs (say a build before and after a
// change) run in turn, so that they share the machine's load; one unmeasured launch of each comes
// first. Without --work everything is made in a private temporary folder and removed at the end; a
// --work folder keeps the sounds and the catalogues for the next run (remove it when done).
#include "../common/ChildProgram.h"
#include "../common/SearchCatalogue.h"
#include "../common/TimedScan.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/FileOps.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace lumeret;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

using bench::endChild;
using bench::Event;
using bench::eventsSince;
using bench::monotonicNs;
using bench::readText;
using bench::spawn;
using bench::VirtualDisplay;
using bench::waitFor;

namespace {

constexpr int filesPerFolder = 1000;
constexpr auto launchTimeout = std::chrono::seconds(120);

double msBetween(uint64_t from, uint64_t to) { return std::round(static_cast<double>(to - from) / 1e4) / 100; }

double median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A 16-bit mono 48 kHz WAV of 480 frames: the smallest file the scan reads as a sound.
std::string soundBytes() {
    constexpr uint32_t frames = 480;
    constexpr uint32_t dataBytes = frames * 2;
    std::string bytes;
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&](uint16_t v) {
        for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    bytes += "RIFF";
    u32(36 + dataBytes);
    bytes += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(48000);
    u32(96000);
    u16(2);
    u16(16);
    bytes += "data";
    u32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        u16(static_cast<uint16_t>(static_cast<int16_t>(1000 * std::sin(i * 0.1))));
    }
    return bytes;
}

// "rain-17.wav" and so on, a thousand to a folder; one in eight is named after each word.
void writeSounds(const fs::path& folder, int count) {
    const std::string bytes = soundBytes();
    for (int i = 0; i < count; ++i) {
        char sub[16];
        std::snprintf(sub, sizeof sub, "%04d", i / filesPerFolder);
        const fs::path dir = folder / sub;
        if (i % filesPerFolder == 0) {
            fs::create_directories(dir);
        }
        const fs::path path = dir / (std::string(bench::words[i % 8]) + "-" + std::to_string(i) + ".wav");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("could not write " + path.string());
        }
        ::close(fd);
    }
}

// The catalogue of a test profile, made by the program's own scan of the folder.
double scanInto(const fs::path& catalogue, const fs::path& sounds, int count) {
    fs::create_directories(catalogue.parent_path());
    Database database(QString::fromStdString(catalogue.string()));
    const LibraryRoot library =
        LibraryStore(database).addLibrary(QStringLiteral("Launch sounds"), QString::fromStdString(sounds.string()), std::nullopt);
    LibraryIndexer indexer(database);
    return std::round(bench::timedScan(indexer, library, count) * 100) / 100;
}

struct Prepared {
    fs::path root;     // the test profile
    fs::path home;     // HOME and the XDG folders of the launched program
    int count = 0;
    Json made;
};

Prepared prepare(const fs::path& work, int count) {
    const fs::path base = work / ("launch-" + std::to_string(count));
    Prepared prepared{base / "profile", base / "home", count, Json::object()};
    const fs::path ready = base / "ready";
    if (fs::exists(ready)) {
        prepared.made["reused"] = true;
        return prepared;
    }
    fs::remove_all(base);
    fs::create_directories(prepared.home);
    const uint64_t start = monotonicNs();
    writeSounds(base / "sounds", count);
    ::sync();
    prepared.made["write_sounds_ms"] = msBetween(start, monotonicNs());
    prepared.made["scan_ms"] = scanInto(prepared.root / "Application Support" / "lumeret.sqlite", base / "sounds", count);
    std::ofstream(ready) << count << "\n";
    return prepared;
}

// The trace's milliseconds since "main" for each label, from the last trace the program wrote.
Json traceMarks(const fs::path& root) {
    Json marks = Json::object();
    std::istringstream lines(readText(root / "startup-trace.log"));
    std::string word;
    double ms = 0;
    std::string label;
    while (lines >> word >> ms >> label) {
        if (!marks.contains(label)) {
            marks[label] = ms;
        }
    }
    return marks;
}

struct Launch {
    double window = -1;
    double typed = -1;
    double firstCount = -1;
    double exactCount = -1;
    std::string count;
    Json marks;
};

Launch launchOnce(const std::string& program, const Prepared& prepared, const std::string& display, const std::string& word,
                  const fs::path& log) {
    const fs::path trace = prepared.root / "startup-trace.log";
    fs::remove(trace);
    const std::string home = prepared.home.string();
    const std::map<std::string, std::string> env{{"LUMERET_TEST_DATA_ROOT", prepared.root.string()},
                                                 {"LUMERET_STARTUP_TRACE", "1"},
                                                 {"LUMERET_AUDIO_OUTPUT", "null"},
                                                 {"QT_QPA_PLATFORM", "xcb"},
                                                 {"QT_LOGGING_RULES", "*.info=false"},
                                                 {"DISPLAY", display},
                                                 {"HOME", home},
                                                 {"XDG_CONFIG_HOME", home + "/.config"},
                                                 {"XDG_DATA_HOME", home + "/.local/share"},
                                                 {"XDG_CACHE_HOME", home + "/.cache"},
                                                 {"XDG_RUNTIME_DIR", home + "/runtime"}};
    fs::create_directories(prepared.home / "runtime");
    fs::permissions(prepared.home / "runtime", fs::perms::owner_all);
    const std::map<std::string, std::string> xenv{{"DISPLAY", display}};

    Launch launch;
    const uint64_t exec = monotonicNs();
    const pid_t pid = spawn({program}, env, log);
    const auto deadline = std::chrono::steady_clock::now() + launchTimeout;
    while (readText(trace).find(" windowShown") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || waitFor(pid, std::chrono::milliseconds(0)) >= 0) {
            ::kill(pid, SIGKILL);
            waitFor(pid, std::chrono::seconds(10));
            throw std::runtime_error(program + " showed no window (see " + log.string() + ")");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint64_t typed = monotonicNs();
    // Ctrl+F puts the typing in the search field; xdotool's type takes the rest of its line.
    waitFor(spawn({"xdotool", "key", "ctrl+f", "type", "--delay", "0", word + "\n"}, xenv, log), std::chrono::seconds(30));
    launch.typed = msBetween(exec, typed);

    // The store writes what it holds every two seconds.
    while (std::chrono::steady_clock::now() < deadline && launch.exactCount < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bool searched = false;
        for (const Event& event : eventsSince(prepared.root, exec)) {
            if (event.name == "main_window_ready" && launch.window < 0) {
                launch.window = msBetween(exec, event.uptime);
            }
            if (event.uptime < typed) {
                continue;
            }
            searched = searched || event.name == "search_started";
            if (searched && (event.name == "search_waiting" || event.name == "search_completed") && launch.firstCount < 0) {
                launch.firstCount = msBetween(exec, event.uptime);
            }
            if (searched && event.name == "search_completed") {
                launch.exactCount = msBetween(exec, event.uptime);
                launch.count = event.count;
                break;
            }
        }
    }
    waitFor(spawn({"xdotool", "key", "ctrl+q"}, xenv, log), std::chrono::seconds(30));
    endChild(pid);
    launch.marks = traceMarks(prepared.root);
    if (launch.exactCount < 0) {
        throw std::runtime_error(program + " counted no search of the typed word (see " + log.string() + ")");
    }
    const std::string expected = std::to_string(prepared.count / 8);
    if (launch.count != expected) {
        throw std::runtime_error("the typed search counted " + launch.count + " sounds, not " + expected +
                                 ": the word did not reach the search field alone");
    }
    return launch;
}

Json summary(const std::vector<Launch>& launches) {
    std::vector<double> window, typed, first, exact, main, stateReady, shown;
    Json samples = Json::array();
    for (const Launch& l : launches) {
        window.push_back(l.window);
        typed.push_back(l.typed);
        first.push_back(l.firstCount);
        exact.push_back(l.exactCount);
        samples.push_back({{"exec_to_window_ms", l.window},
                           {"exec_to_typed_ms", l.typed},
                           {"exec_to_first_count_ms", l.firstCount},
                           {"exec_to_exact_count_ms", l.exactCount},
                           {"trace_ms", l.marks}});
    }
    return {{"exec_to_window_ms", median(window)},
            {"exec_to_typed_ms", median(typed)},
            {"exec_to_first_count_ms", median(first)},
            {"exec_to_exact_count_ms", median(exact)},
            {"runs", samples}};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes{10000, 1000000};
    int runs = 5;
    std::vector<std::string> programs;
    std::optional<fs::path> work;
    std::string word = "rain";
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sizes") {
            sizes.clear();
            std::istringstream list(argv[++i]);
            for (std::string part; std::getline(list, part, ',');) {
                sizes.push_back(std::stoi(part));
            }
        } else if (arg == "--runs") {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program") {
            programs.push_back(fs::absolute(argv[++i]).string());
        } else if (arg == "--work") {
            work = fs::absolute(argv[++i]);
        } else if (arg == "--word") {
            word = argv[++i];
        }
    }
    if (programs.empty()) {
        programs.push_back((fs::canonical("/proc/self/exe").parent_path() / "../../src/app/lumeret").lexically_normal().string());
    }
    try {
        std::optional<FileOps::PrivateTemporaryFolder> temporary;
        if (!work) {
            temporary.emplace("lumeret-launch-bench-");
            work = temporary->path();
        }
        fs::create_directories(*work);
        // This process records nothing of its own anywhere but here.
        const fs::path own = *work / "bench-profile";
        ::setenv("LUMERET_TEST_DATA_ROOT", own.c_str(), 1);
        QCoreApplication app(argc, argv);
        DiagnosticStore diagnostics(own / "Diagnostics-v2");
        const Diagnostics::StoreOverride privateDiagnostics(diagnostics);
        const fs::path log = *work / "launch.log";
        VirtualDisplay display(*work / "xvfb.log");

        Json result;
        result["benchmark"] = "launch";
        result["word"] = word;
        result["runs"] = runs;
        Json bySize = Json::array();
        for (int count : sizes) {
            const Prepared prepared = prepare(*work, count);
            std::map<std::string, std::vector<Launch>> launches;
            for (const std::string& program : programs) {
                launchOnce(program, prepared, display.name(), word, log);  // unmeasured: files and pages warm
            }
            for (int run = 0; run < runs; ++run) {
                for (const std::string& program : programs) {
                    launches[program].push_back(launchOnce(program, prepared, display.name(), word, log));
                }
            }
            Json entry;
            entry["sounds"] = count;
            entry["made"] = prepared.made;
            for (const std::string& program : programs) {
                entry["programs"][fs::path(program).filename().string()] = summary(launches[program]);
            }
            bySize.push_back(entry);
        }
        result["sizes"] = bySize;
        std::cout << result.dump() << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "launch benchmark failed: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
