#pragma once

#include "platform/HostProcessWatch.h"
#include "spot/target/SpotTarget.h"

#include <map>
#include <memory>
#include <set>

namespace lumeret {

class SpotTargetTracker;

// Tells the spot target tracker when a host starts or ends: a host runs while a process of the user
// runs under one of its names, as the process watch tells.
class HostLaunchWatch {
public:
    // Main thread, like the tracker.
    explicit HostLaunchWatch(std::weak_ptr<SpotTargetTracker> tracker, HostProcessWatch::Options options = {});
    HostLaunchWatch(const HostLaunchWatch&) = delete;
    HostLaunchWatch& operator=(const HostLaunchWatch&) = delete;

private:
    void started(qint64 pid, const QString& name);
    void ended(qint64 pid);
    void settled();
    bool runs(SpotTarget target) const;
    void tell(SpotTarget target, bool launched);

    std::weak_ptr<SpotTargetTracker> tracker_;
    std::set<SpotTarget> seen_;
    std::map<qint64, SpotTarget> hosts_;
    HostProcessWatch processes_;
};

}  // namespace lumeret
