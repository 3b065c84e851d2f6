#pragma once

#include <atomic>
#include <memory>

namespace lumeret {

// A cancellation flag shared by every copy: hand a copy to the work, keep one to cancel it. Safe from
// any thread.
class CancellationToken {
public:
    CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { flag_->store(true, std::memory_order_release); }
    bool isCancelled() const { return flag_->load(std::memory_order_acquire); }
    // Throws CancellationError once cancelled.
    void throwIfCancelled() const;

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace lumeret
