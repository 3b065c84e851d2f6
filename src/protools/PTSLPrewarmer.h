#pragma once

#include "protools/PTSLTransportMode.h"
#include "diagnostics/DiagnosticDetails.h"
#include "platform/SerialQueue.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace lumeret {

class HostActivity;
class PTSLService;

// Starts the scripting transport ahead of the first command: when Pro Tools becomes active, and when
// this application does while Pro Tools is the spot target. Throttled per transport mode.
class PTSLPrewarmer {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // The work of one prewarm; the service's prewarmTransport by default.
    using Work = std::function<DiagnosticDetails(PTSLTransportMode)>;

    static inline const QString proToolsBundleIdentifier = QStringLiteral("com.avid.ProTools");

    PTSLPrewarmer(PTSLService& service, std::function<bool()> isProToolsTarget, std::shared_ptr<HostActivity> activity,
                  Clock clock = {}, Work work = {});
    ~PTSLPrewarmer();
    PTSLPrewarmer(const PTSLPrewarmer&) = delete;
    PTSLPrewarmer& operator=(const PTSLPrewarmer&) = delete;

    // Main thread.
    void schedule(const QString& reason);
    bool isProToolsRunning() const;
    // Waits until the prewarms queued so far have run (tests).
    void drain();

private:
    std::function<bool()> isProToolsTarget_;
    std::shared_ptr<HostActivity> activity_;
    Clock clock_;
    Work work_;
    std::vector<int> observers_;
    std::map<PTSLTransportMode, std::chrono::system_clock::time_point> lastRun_;
    std::map<PTSLTransportMode, double> minimumInterval_ = {{PTSLTransportMode::persistent, 15.0},
                                                            {PTSLTransportMode::process, 60.0}};
    std::shared_ptr<SerialQueue> queue_;
};

}  // namespace lumeret
