/*
 * Sends event lines to the protocol descriptor, with one lock held for the whole line.
 */
#include "helper/OutputChannel.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace lumeret::helper {

int gProtocolFD = -1;

namespace {
// Constant-initialised, so usable before main.
std::mutex gOutputLock;
}  // namespace

void emit(const std::string& line) {
    std::lock_guard lock(gOutputLock);
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer += line;
    buffer += '\n';
    std::size_t written = 0;
    while (written < buffer.size()) {
        // write may take only part of the buffer, so the loop goes on from there and repeats an
        // interrupted call.
        ssize_t n = ::write(gProtocolFD, buffer.data() + written, buffer.size() - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            // _Exit skips destructors, so nothing waits for the other threads.
            std::_Exit(0);
        }
    }
}

}  // namespace lumeret::helper
