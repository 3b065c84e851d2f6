/*
 * Turns process starts and ends into launch and termination calls on the spot target tracker.
 * hosts_ maps each live process id to its target, and seen_ holds the targets currently taken as
 * running, seeded from the tracker. As one host may have several processes, the tracker is told
 * only when a target enters or leaves seen_.
 */
#include "app/services/HostLaunchWatch.h"

#include "platform/HostActivity.h"
#include "spot/target/SpotTargetTracker.h"

#include <algorithm>

namespace lumeret {

namespace {

QStringList hostProcessNames() {
    QStringList names;
    for (const SpotTarget target : allSpotTargets) names += HostActivity::processNames(spotTargetBundleIdentifier(target));
    return names;
}

}  // namespace

HostLaunchWatch::HostLaunchWatch(std::weak_ptr<SpotTargetTracker> tracker, HostProcessWatch::Options options)
    : tracker_(std::move(tracker)), processes_(hostProcessNames(), std::move(options)) {
    // Changes count from what the tracker found itself, so none between its scan and the watch's is lost.
    if (const auto alive = tracker_.lock()) seen_ = alive->running();
    // The callbacks are set before start(), so a report made while it runs already has a receiver.
    processes_.onStarted = [this](qint64 pid, const QString& name) { started(pid, name); };
    processes_.onEnded = [this](qint64 pid) { ended(pid); };
    processes_.onSettled = [this] { settled(); };
    processes_.start();
}

void HostLaunchWatch::started(qint64 pid, const QString& name) {
    const auto identifier = HostActivity::bundleIdentifierForExecutable(name);
    const auto target = identifier ? spotTargetForBundleIdentifier(*identifier) : std::nullopt;
    if (!target) return;
    // Recorded even when the target is already known, because runs() counts on all its process ids
    // being here. With processes 10 and 11 of one host, only 10 tells a launch; the end of 10 is
    // silent while 11 remains, and the end of 11 tells the termination.
    hosts_[pid] = *target;
    if (seen_.insert(*target).second) tell(*target, true);
}

void HostLaunchWatch::ended(qint64 pid) {
    const auto host = hosts_.find(pid);
    if (host == hosts_.end()) return;
    const SpotTarget target = host->second;
    hosts_.erase(host);
    if (!runs(target) && seen_.erase(target) > 0) tell(target, false);
}

void HostLaunchWatch::settled() {
    // A host the tracker saw that ended before the watch's first look.
    for (const SpotTarget target : allSpotTargets) {
        // Targets seeded from the tracker may have no process in hosts_, so ended() would not
        // report them.
        if (!runs(target) && seen_.erase(target) > 0) tell(target, false);
    }
}

bool HostLaunchWatch::runs(SpotTarget target) const {
    return std::any_of(hosts_.begin(), hosts_.end(), [&](const auto& entry) { return entry.second == target; });
}

void HostLaunchWatch::tell(SpotTarget target, bool launched) {
    const auto alive = tracker_.lock();
    if (!alive) return;
    const QString identifier = spotTargetBundleIdentifier(target);
    if (launched) {
        alive->applicationLaunched(identifier);
    } else {
        alive->applicationTerminated(identifier);
    }
}

}  // namespace lumeret
