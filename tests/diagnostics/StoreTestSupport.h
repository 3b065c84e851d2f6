#pragma once

#include "diagnostics/store/DiagnosticStore.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumeret::testing {

// 2024-05-01T10:00:00Z, the moment most tests start from.
inline constexpr double baseTime = 1714557600.0;

// A wall clock and an uptime the test moves by hand.
struct ManualClock {
    std::atomic<double> wall {baseTime};
    std::atomic<uint64_t> uptime {1'000'000'000};
};

// Hooks on a manual clock with a timer too slow to tick during a test.
inline DiagnosticStore::Hooks manualHooks(ManualClock& clock) {
    DiagnosticStore::Hooks hooks;
    hooks.now = [&clock] { return clock.wall.load(); };
    hooks.uptime = [&clock] { return clock.uptime.load(); };
    hooks.flushInterval = std::chrono::hours(1);
    return hooks;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << bytes;
}

// The segment files of one stream folder, sorted by name.
inline std::vector<std::filesystem::path> segmentFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> result;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".jsonl") {
            result.push_back(entry.path());
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Every JSON object line of every segment of a stream folder, in sequence order.
inline std::vector<nlohmann::json> streamLines(const std::filesystem::path& folder) {
    std::vector<nlohmann::json> lines;
    for (const auto& file : segmentFiles(folder)) {
        std::istringstream content(readFile(file));
        for (std::string line; std::getline(content, line);) {
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (parsed.is_object()) {
                lines.push_back(std::move(parsed));
            }
        }
    }
    std::sort(lines.begin(), lines.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        return std::stoll(a.value("sequence", std::string("0"))) < std::stoll(b.value("sequence", std::string("0")));
    });
    return lines;
}

// Sets a file's modification time, seconds since 1970.
inline void setModified(const std::filesystem::path& path, double seconds) {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Polls with a generous limit; a loaded machine may be slow, never wrong.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace lumeret::testing
