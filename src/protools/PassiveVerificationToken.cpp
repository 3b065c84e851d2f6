/*
 * Lets one thread cut short a command that another thread is running. The running side installs a
 * token for its thread and registers its child process there; interrupting sets a lasting flag and
 * stops that child, first by request and then by force after a delay.
 */
#include "protools/PassiveVerificationToken.h"

#include "platform/ChildProcess.h"
#include "platform/SerialQueue.h"

#include <utility>

namespace lumeret {

namespace {

thread_local std::shared_ptr<PassiveVerificationToken> threadToken;

// The delayed kills wait here, never on the queue whose command is being stopped.
SerialQueue& killQueue() {
    static SerialQueue queue("lumeret.passive-verification.kill");
    return queue;
}

}  // namespace

bool PassiveVerificationToken::isInterrupted() const {
    std::lock_guard guard(lock_);
    return interrupted_;
}

void PassiveVerificationToken::interrupt() {
    std::shared_ptr<ChildProcess> process;
    {
        std::lock_guard guard(lock_);
        interrupted_ = true;
        process = process_;
    }
    // The child is copied under the lock and stopped outside it, so other users of the token do
    // not wait for the process calls.
    stop(process, killDelay_);
}

void PassiveVerificationToken::registerProcess(const std::shared_ptr<ChildProcess>& process) {
    bool interrupted = false;
    {
        std::lock_guard guard(lock_);
        process_ = process;
        // Reading the flag in the same locked step that stores the child closes the gap: whichever
        // of interrupt and register comes second sees the other's work.
        interrupted = interrupted_;
    }
    if (interrupted) stop(process, killDelay_);
}

void PassiveVerificationToken::unregisterProcess(const std::shared_ptr<ChildProcess>& process) {
    std::lock_guard guard(lock_);
    if (process_ == process) process_.reset();
}

void PassiveVerificationToken::stop(const std::shared_ptr<ChildProcess>& process, std::chrono::milliseconds killDelay) {
    if (!process || !process->isRunning()) return;
    process->terminate();
    // The captured pointer keeps the child object alive until the delayed test has run.
    killQueue().asyncAfter(killDelay, [process] {
        if (process->isRunning()) process->kill();
    });
}

std::shared_ptr<PassiveVerificationToken> PassiveVerificationToken::current() { return threadToken; }

std::shared_ptr<PassiveVerificationToken> PassiveVerificationToken::install(
    std::shared_ptr<PassiveVerificationToken> token) {
    return std::exchange(threadToken, std::move(token));
}

}  // namespace lumeret
