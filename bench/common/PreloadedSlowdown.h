#pragma once

// What the preloaded stand-ins for a slow disk or share share: which descriptor is slowed, the log
// line per slowed call, and the sleep. Only system calls, so that they can run inside any call.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumeret::bench::slowdown {

inline long milliseconds(const char* variable) {
    const char* text = std::getenv(variable);
    return text != nullptr ? std::strtol(text, nullptr, 10) : 1000;
}

// Whether the descriptor's path holds the text `matchVariable` names (every path without one).
inline bool slowed(int fd, const char* matchVariable, char* path, size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, size - 1);
    path[length > 0 ? length : 0] = '\0';
    const char* match = std::getenv(matchVariable);
    return match == nullptr || *match == '\0' || std::strstr(path, match) != nullptr;
}

// One line per slowed call in the file `logVariable` names, written with raw calls, which are never
// slowed themselves.
inline void log(const char* logVariable, const char* call, const char* path) {
    const char* log = std::getenv(logVariable);
    if (log == nullptr || *log == '\0') {
        return;
    }
    const int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) {
        char line[4200];
        const int n = std::snprintf(line, sizeof line, "%s %s\n", call, path);
        if (n > 0) (void)!::write(out, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
        ::close(out);
    }
}

inline void sleep(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&pause, &pause) != 0) {
    }
}

// The slowdown itself, with its settings in PREFIX_MATCH, PREFIX_LOG and PREFIX_MS (LUMERET_SLOW_FSYNC_MS,
// say): a call on a matching descriptor is logged, then sleeps.
inline void slowDown(const char* prefix, const char* call, int fd) {
    char match[128];
    char logName[128];
    char sleepName[128];
    std::snprintf(match, sizeof match, "%s_MATCH", prefix);
    std::snprintf(logName, sizeof logName, "%s_LOG", prefix);
    std::snprintf(sleepName, sizeof sleepName, "%s_MS", prefix);
    char path[4096];
    if (!slowed(fd, match, path, sizeof path)) {
        return;
    }
    log(logName, call, path);
    sleep(milliseconds(sleepName));
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace lumeret::bench::slowdown
