/*
 * Carries termination signals to the event loop through a non-blocking pipe. The handler writes
 * one byte, the notifier wakes the loop, and readRequests drains the pipe and calls the callback
 * for each byte. A handler gets no object pointer, so the write end sits in a file-wide atomic,
 * stored before any handler is installed; the destructor puts the earlier actions back before it
 * clears the atomic and closes the pipe.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumeret {

namespace {

std::atomic<int> requestPipe {-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

extern "C" void onTerminationSignal(int signal) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full, a request is already waiting to be read.
    [[maybe_unused]] const ssize_t written = ::write(requestPipe.load(), &number, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int signal)> requested, QObject* parent)
    : QObject(parent), requested_(std::move(requested)) {
    Q_ASSERT(requestPipe.load() < 0);
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the pipe the signals keep their default action: the program ends as before.
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    requestPipe.store(pipe_[1]);
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readRequests(); });

    for (std::size_t i = 0; i < caught.size(); ++i) {
        struct sigaction current {};
        // A null new action only queries the current one, so an ignored signal is left untouched.
        if (::sigaction(caught[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed_[i] = ::sigaction(caught[i], &action, &earlier_[i]) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    for (std::size_t i = 0; i < caught.size(); ++i) {
        if (installed_[i]) ::sigaction(caught[i], &earlier_[i], nullptr);
    }
    requestPipe.store(-1);
    delete notifier_;
    for (const int fd : pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

void TerminationSignals::readRequests() {
    unsigned char numbers[16];
    ssize_t count = 0;
    // After EINTR count is -1, so the inner loop is skipped and the read repeated; an empty pipe
    // ends the loop.
    while ((count = ::read(pipe_[0], numbers, sizeof numbers)) > 0 || (count < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < count; ++i) {
            if (requested_) requested_(numbers[i]);
        }
    }
}

}  // namespace lumeret
