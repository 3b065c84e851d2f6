#include "app/services/HostLaunchWatch.h"

#include "platform/HostActivity.h"
#include "platform/MainQueue.h"
#include "spot/target/SpotTargetTracker.h"

namespace lumeret {

HostLaunchWatch::HostLaunchWatch(std::shared_ptr<HostActivity> activity, std::weak_ptr<SpotTargetTracker> tracker,
                                 std::chrono::milliseconds interval)
    : activity_(std::move(activity)), tracker_(std::move(tracker)), queue_("lumeret.host-launch-watch") {
    // Changes count from what the tracker found itself, so none between its scan and ours is lost.
    const auto alive = tracker_.lock();
    seen_ = alive ? alive->running() : scan();
    timer_ = queue_.scheduleRepeating(interval, [this] { tick(); }, interval);
}

HostLaunchWatch::~HostLaunchWatch() { timer_.cancel(); }

std::set<SpotTarget> HostLaunchWatch::scan() const {
    std::set<SpotTarget> running;
    for (const SpotTarget target : allSpotTargets) {
        if (activity_->isRunning(spotTargetBundleIdentifier(target))) running.insert(target);
    }
    return running;
}

void HostLaunchWatch::tick() {
    const std::set<SpotTarget> now = scan();
    for (const SpotTarget target : allSpotTargets) {
        const bool was = seen_.contains(target);
        const bool is = now.contains(target);
        if (was == is) continue;
        MainQueue::post([tracker = tracker_, identifier = spotTargetBundleIdentifier(target), launched = is] {
            const auto alive = tracker.lock();
            if (!alive) return;
            if (launched) {
                alive->applicationLaunched(identifier);
            } else {
                alive->applicationTerminated(identifier);
            }
        });
    }
    seen_ = now;
}

}  // namespace lumeret
