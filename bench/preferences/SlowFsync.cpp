// A preloaded stand-in for a busy disk: fsync and fdatasync sleep before doing their work.
//   LD_PRELOAD=libslow_fsync.so LUMERET_SLOW_FSYNC_MS=1000 LUMERET_SLOW_FSYNC_MATCH=/Preferences program
// LUMERET_SLOW_FSYNC_MS is the sleep per call (default 1000). With LUMERET_SLOW_FSYNC_MATCH only a
// descriptor whose path holds that text is slowed, so one file's cost can be told from the others'.
// Every slowed call is counted in the file LUMERET_SLOW_FSYNC_LOG names, one line each.
#include "../common/PreloadedSlowdown.h"

namespace {

using SyncFunction = int (*)(int);
namespace slowdown = lumeret::bench::slowdown;

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = slowdown::next<SyncFunction>("fsync");
    slowdown::slowDown("LUMERET_SLOW_FSYNC", "fsync", fd);
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = slowdown::next<SyncFunction>("fdatasync");
    slowdown::slowDown("LUMERET_SLOW_FSYNC", "fdatasync", fd);
    return real(fd);
}
