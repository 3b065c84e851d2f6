#include "protools/PassiveVerificationToken.h"

#include <utility>

namespace lumeret {

namespace {
thread_local std::shared_ptr<PassiveVerificationToken> threadToken;
}

bool PassiveVerificationToken::isInterrupted() const {
    std::lock_guard guard(lock_);
    return interrupted_;
}

void PassiveVerificationToken::interrupt() {
    std::function<void()> stop;
    {
        std::lock_guard guard(lock_);
        interrupted_ = true;
        stop = stop_;
    }
    if (stop) stop();
}

void PassiveVerificationToken::registerProcess(std::function<void()> stop) {
    std::lock_guard guard(lock_);
    stop_ = std::move(stop);
}

void PassiveVerificationToken::unregisterProcess() {
    std::lock_guard guard(lock_);
    stop_ = nullptr;
}

std::shared_ptr<PassiveVerificationToken> PassiveVerificationToken::current() { return threadToken; }

std::shared_ptr<PassiveVerificationToken> PassiveVerificationToken::install(
    std::shared_ptr<PassiveVerificationToken> token) {
    return std::exchange(threadToken, std::move(token));
}

}  // namespace lumeret
