// A preloaded stand-in for a share that stops answering: reads of matching files sleep before they
// are made, while the file LUMERET_SLOW_READ_ARM names exists (so a file opens and loads at full speed
// first).
//   LD_PRELOAD=libslow_read.so LUMERET_SLOW_READ_MS=1000 LUMERET_SLOW_READ_MATCH=stalls.wav
//   LUMERET_SLOW_READ_ARM=/tmp/armed LUMERET_SLOW_READ_LOG=/tmp/reads program
#include "../common/PreloadedSlowdown.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace {

namespace slowdown = lumeret::bench::slowdown;

void slowDown(const char* call, int fd) {
    const char* arm = std::getenv("LUMERET_SLOW_READ_ARM");
    struct stat armed {};
    if (arm == nullptr || ::stat(arm, &armed) != 0) {
        return;
    }
    slowdown::slowDown("LUMERET_SLOW_READ", call, fd);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = slowdown::next<ssize_t (*)(int, void*, size_t)>("read");
    slowDown("read", fd);
    return real(fd, buffer, count);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = slowdown::next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    slowDown("pread", fd);
    return real(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto real = slowdown::next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    slowDown("pread64", fd);
    return real(fd, buffer, count, offset);
}

extern "C" ssize_t readv(int fd, const iovec* vectors, int count) {
    static const auto real = slowdown::next<ssize_t (*)(int, const iovec*, int)>("readv");
    slowDown("readv", fd);
    return real(fd, vectors, count);
}
