/*
 * Keeps one process-wide cancellation check behind a mutex and runs it on the polling thread.
 */
#include "transfer/TransferCancellation.h"

#include <memory>
#include <mutex>

namespace lumeret::TransferCancellation {

namespace {

std::mutex checkLock;
std::shared_ptr<const Check> installed;

}  // namespace

void setCheck(Check check) {
    auto next = check ? std::make_shared<const Check>(std::move(check)) : nullptr;
    std::lock_guard guard(checkLock);
    installed = std::move(next);
}

void checkCancelled(DiagnosticArea area) {
    std::shared_ptr<const Check> check;
    {
        std::lock_guard guard(checkLock);
        check = installed;
    }
    // Called after the lock is released, so a check may throw or replace itself without deadlock.
    if (check) (*check)(area);
}

}  // namespace lumeret::TransferCancellation
