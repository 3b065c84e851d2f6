#pragma once
// The program run as a user runs it, for the benchmarks that time or weigh the real process: child
// processes with an environment of their own, a private virtual X display, the clock the program's
// diagnostic events carry, and those events as its store wrote them.
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace lumeret::bench {

inline uint64_t monotonicNs() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// What a user's session does not set: the program's test and profile variables and logging filters,
// which the benchmark's own environment may carry.
inline bool leftOut(const std::string& key) { return key.rfind("LUMERET_", 0) == 0 || key == "QT_LOGGING_RULES"; }

// A child process with `env` over ours (less what leftOut names when `asUser`); standard output and
// error go to `outputFd` when given, else to `log`. `keepOpen` stays open in the child.
inline pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::filesystem::path& log, int keepOpen = -1, int outputFd = -1, bool asUser = false) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos && !(asUser && leftOut(text.substr(0, equals)))) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [key, value] : env) {
        merged[key] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [key, value] : merged) {
        envText.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& text : envText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (keepOpen >= 0) {
        posix_spawn_file_actions_adddup2(&actions, keepOpen, keepOpen);  // clears close-on-exec
    }
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(failed));
    }
    return pid;
}

// Waits for the child; its exit status, or -1 when it is still running after the timeout.
// `poll` is how finely the end is seen, for the benchmarks that time it.
inline int waitFor(pid_t pid, std::chrono::milliseconds timeout, std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(poll);
    }
}

inline void killChild(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    ::kill(pid, SIGKILL);
    waitFor(pid, timeout);
}

// Lets the child end by itself within `grace`, else kills it.
inline void endChild(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(30)) {
    if (waitFor(pid, grace) < 0) {
        killChild(pid);
    }
}

// Polls `ready` every `poll` until it holds (true), or the child ends or the deadline passes (false).
template <typename Ready>
bool awaitWhileRunning(pid_t pid, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds poll,
                       Ready&& ready) {
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline || waitFor(pid, std::chrono::milliseconds(0)) >= 0) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The environment the benchmarks start the program in, over ours: a session on `display` in a home
// folder of its own (made here, with its runtime folder), with the program's startup trace on.
inline std::map<std::string, std::string> sessionEnvironment(const std::filesystem::path& homeFolder,
                                                             const std::string& display) {
    std::filesystem::create_directories(homeFolder / "runtime");
    std::filesystem::permissions(homeFolder / "runtime", std::filesystem::perms::owner_all);
    const std::string home = homeFolder.string();
    return {{"LUMERET_STARTUP_TRACE", "1"},
            {"QT_QPA_PLATFORM", "xcb"},
            {"DISPLAY", display},
            {"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_CACHE_HOME", home + "/.cache"},
            {"XDG_RUNTIME_DIR", home + "/runtime"}};
}

// A virtual X display of our own for the launched programs, ended with the benchmark.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::filesystem::path& log) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe for Xvfb");
        }
        pid_ = spawn({"Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0", "1400x900x24", "-nolisten", "tcp"},
                     {}, log, pipe[1]);
        ::close(pipe[1]);
        std::string number;
        char c = 0;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n') {
            number.push_back(c);
        }
        ::close(pipe[0]);
        if (number.empty()) {
            killChild(pid_, std::chrono::seconds(5));
            throw std::runtime_error("Xvfb did not start (see " + log.string() + ")");
        }
        name_ = ":" + number;
    }
    ~VirtualDisplay() {
        ::kill(pid_, SIGTERM);
        endChild(pid_);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

struct Event {
    std::string name;
    uint64_t uptime = 0;
    std::optional<std::string> count;
};

// Every event the program's diagnostic store has written since `since`, by time; `support` is the
// folder of the program's catalogue and store.
inline std::vector<Event> eventsSince(const std::filesystem::path& support, uint64_t since) {
    std::vector<Event> events;
    const std::filesystem::path store = support / "Diagnostics-v2";
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(store, error); !error && it != std::filesystem::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().extension() != ".jsonl") {
            continue;
        }
        std::ifstream in(it->path());
        std::string line;
        while (std::getline(in, line)) {
            const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
            if (!json.is_object() || !json.contains("uptime_ns") || !json.contains("event")) {
                continue;
            }
            Event event;
            event.name = json["event"].get<std::string>();
            const nlohmann::json& uptime = json["uptime_ns"];
            event.uptime = uptime.is_string() ? std::stoull(uptime.get<std::string>()) : uptime.get<uint64_t>();
            if (json.contains("count") && json["count"].is_string()) {
                event.count = json["count"].get<std::string>();
            }
            if (event.uptime >= since) {
                events.push_back(event);
            }
        }
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.uptime < b.uptime; });
    return events;
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace lumeret::bench
