#pragma once

#include <csignal>

namespace lumeret {

// Writing to a pipe or socket whose reader has gone then fails with EPIPE instead of ending the
// program. Both programs call this first thing in main; children started through ChildProcess get
// the default action back.
inline void ignoreSigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace lumeret
