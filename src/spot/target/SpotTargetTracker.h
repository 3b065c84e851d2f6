#pragma once

#include "spot/target/SpotTarget.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace lumeret {

class HostActivity;

// Which host receives a spot: among the hosts that run, the one the user brought to the front last.
// It follows the host activity's activations and the launches and terminations it is told of, and
// answers without asking the system again. Main thread only.
class SpotTargetTracker {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Scans for running hosts once, then observes host activations.
    explicit SpotTargetTracker(std::shared_ptr<HostActivity> activity, Clock now = {});
    ~SpotTargetTracker();
    SpotTargetTracker(const SpotTargetTracker&) = delete;
    SpotTargetTracker& operator=(const SpotTargetTracker&) = delete;

    std::optional<SpotTarget> currentTarget() const;

    // An application was launched: a host joins the running ones.
    void applicationLaunched(const QString& bundleIdentifier);
    // An application ended: when it was a host, the running hosts are scanned afresh.
    void applicationTerminated(const QString& bundleIdentifier);

    const std::set<SpotTarget>& running() const { return running_; }

private:
    void applicationActivated(const QString& bundleIdentifier);
    std::set<SpotTarget> scanRunning() const;

    std::shared_ptr<HostActivity> activity_;
    Clock now_;
    std::map<SpotTarget, std::chrono::system_clock::time_point> lastFocused_;
    int observer_ = 0;
    std::set<SpotTarget> running_;
};

}  // namespace lumeret
