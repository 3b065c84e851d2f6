/*
 * Forwards the thread test to MainQueue and ends the process when a required one fails.
 */
#include "platform/MainThread.h"

#include "platform/MainQueue.h"

#include <cstdio>
#include <cstdlib>

namespace lumeret {

bool isMainThread() {
    return MainQueue::isMainThread();
}

namespace detail {

void requireMainThread(const char* file, int line, const char* function) {
    if (isMainThread()) {
        return;
    }
    std::fprintf(stderr, "%s:%d: %s must be called on the main thread\n", file, line, function);
    // abort need not flush streams, so the message goes out first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace detail

}  // namespace lumeret
