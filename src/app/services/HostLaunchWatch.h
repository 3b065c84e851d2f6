#pragma once

#include "platform/SerialQueue.h"
#include "spot/target/SpotTarget.h"

#include <chrono>
#include <memory>
#include <set>

namespace lumeret {

class HostActivity;
class SpotTargetTracker;

// Tells the spot target tracker when a host starts or ends. Nothing announces launches here, so the
// running hosts are polled on a queue of the watch's own and each change reaches the tracker on the
// main thread.
class HostLaunchWatch {
public:
    static constexpr std::chrono::milliseconds defaultInterval {2000};

    // Main thread, like the tracker.
    HostLaunchWatch(std::shared_ptr<HostActivity> activity, std::weak_ptr<SpotTargetTracker> tracker,
                    std::chrono::milliseconds interval = defaultInterval);
    ~HostLaunchWatch();
    HostLaunchWatch(const HostLaunchWatch&) = delete;
    HostLaunchWatch& operator=(const HostLaunchWatch&) = delete;

private:
    std::set<SpotTarget> scan() const;
    void tick();

    std::shared_ptr<HostActivity> activity_;
    std::weak_ptr<SpotTargetTracker> tracker_;
    std::set<SpotTarget> seen_;  // on the queue only, once constructed
    SerialQueue queue_;
    SerialQueue::Timer timer_;
};

}  // namespace lumeret
