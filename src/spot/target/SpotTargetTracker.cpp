/*
 * Keeps two facts about the hosts, which ones run and when each last came to the front, and
 * combines them when a target is asked for. Activations arrive through the observer registered in
 * the constructor; launches and terminations must be passed in by the owner. The destructor
 * removes the observer because its callback holds a bare this.
 */
#include "spot/target/SpotTargetTracker.h"

#include "platform/HostActivity.h"

namespace lumeret {

SpotTargetTracker::SpotTargetTracker(std::shared_ptr<HostActivity> activity, Clock now)
    : activity_(activity ? std::move(activity) : std::make_shared<HostActivity>()),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })) {
    running_ = scanRunning();
    observer_ = activity_->addHostActivatedObserver([this](const QString& identifier) { applicationActivated(identifier); });
}

SpotTargetTracker::~SpotTargetTracker() { activity_->removeObserver(observer_); }

std::optional<SpotTarget> SpotTargetTracker::currentTarget() const {
    std::optional<SpotTarget> choice;
    const auto focused = [this](SpotTarget target) {
        const auto found = lastFocused_.find(target);
        // A host with no recorded activation ranks below one that has been activated.
        return found == lastFocused_.end() ? std::chrono::system_clock::time_point::min() : found->second;
    };
    for (const SpotTarget candidate : allSpotTargets) {
        if (!running_.contains(candidate)) continue;
        // The strict comparison keeps the earlier host on a tie: both running, neither activated,
        // gives Pro Tools.
        if (!choice || focused(*choice) < focused(candidate)) choice = candidate;
    }
    return choice;
}

void SpotTargetTracker::applicationLaunched(const QString& bundleIdentifier) {
    if (const auto target = spotTargetForBundleIdentifier(bundleIdentifier)) running_.insert(*target);
}

void SpotTargetTracker::applicationTerminated(const QString& bundleIdentifier) {
    // A rescan rather than a removal: another instance of the host may still run.
    if (spotTargetForBundleIdentifier(bundleIdentifier)) running_ = scanRunning();
}

void SpotTargetTracker::applicationActivated(const QString& bundleIdentifier) {
    const auto target = spotTargetForBundleIdentifier(bundleIdentifier);
    if (!target) return;
    lastFocused_[*target] = now_();
    // An activated host must be running, even if its launch was not reported.
    running_.insert(*target);
}

std::set<SpotTarget> SpotTargetTracker::scanRunning() const {
    std::set<SpotTarget> running;
    for (const SpotTarget target : allSpotTargets) {
        if (activity_->isRunning(spotTargetBundleIdentifier(target))) running.insert(target);
    }
    return running;
}

}  // namespace lumeret
