// A preloaded stand-in for a busy disk: fsync and fdatasync sleep before doing their work.
//   LD_PRELOAD=libslow_fsync.so LUMERET_SLOW_FSYNC_MS=1000 LUMERET_SLOW_FSYNC_MATCH=/Preferences program
// LUMERET_SLOW_FSYNC_MS is the sleep per call (default 1000). With LUMERET_SLOW_FSYNC_MATCH only a
// descriptor whose path holds that text is slowed, so one file's cost can be told from the others'.
// Every slowed call is counted in the file LUMERET_SLOW_FSYNC_LOG names, one line each.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using SyncFunction = int (*)(int);

long sleepMilliseconds() {
    const char* text = std::getenv("LUMERET_SLOW_FSYNC_MS");
    return text != nullptr ? std::strtol(text, nullptr, 10) : 1000;
}

bool slowed(int fd, char* path, size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, size - 1);
    path[length > 0 ? length : 0] = '\0';
    const char* match = std::getenv("LUMERET_SLOW_FSYNC_MATCH");
    return match == nullptr || *match == '\0' || std::strstr(path, match) != nullptr;
}

void slowDown(const char* call, int fd) {
    char path[4096];
    if (!slowed(fd, path, sizeof path)) {
        return;
    }
    if (const char* log = std::getenv("LUMERET_SLOW_FSYNC_LOG"); log != nullptr && *log != '\0') {
        // The log line is written with raw calls so the log itself is never synced.
        const int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            char line[4200];
            const int n = std::snprintf(line, sizeof line, "%s %s\n", call, path);
            if (n > 0) (void)!::write(out, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
            ::close(out);
        }
    }
    const long ms = sleepMilliseconds();
    timespec pause {ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&pause, &pause) != 0) {
    }
}

SyncFunction next(const char* name) { return reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" int fsync(int fd) {
    static const SyncFunction real = next("fsync");
    slowDown("fsync", fd);
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const SyncFunction real = next("fdatasync");
    slowDown("fdatasync", fd);
    return real(fd);
}
