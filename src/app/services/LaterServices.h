#pragma once

#include "spot/reaper/ReaperService.h"
#include "spot/target/SpotTarget.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace lumeret {

class HostActivity;
class PassiveVerification;
class PTSLService;

// The Pro Tools scripting service as the shared state and the main window use it.
class ProToolsScripting {
public:
    virtual ~ProToolsScripting() = default;
    // Where the command-line scripting client is, or nothing when there is none.
    virtual std::optional<std::filesystem::path> executableURL() const = 0;
    // The user just asked for a spot; a running check of an earlier spot gives way.
    virtual void noteUserSpotIntent() = 0;
    // Empty while the service works; otherwise the sentence that says why it does not.
    virtual QString unavailableReason() const = 0;
    // The service itself, for the spot flow; none where there is no real one.
    virtual PTSLService* service() { return nullptr; }
    // The later placement check of the service's Apple Events spots; none where there is no real one.
    virtual PassiveVerification* passiveVerification() { return nullptr; }
};

// Starts the scripting transport early when Pro Tools is the spot target. Owned for the run.
class ProToolsPrewarming {
public:
    virtual ~ProToolsPrewarming() = default;
};

// The REAPER spot service (ReaperService), as the spot flows use it.
class ReaperSpotting {
public:
    virtual ~ReaperSpotting() = default;
    virtual bool isRunning() const = 0;
    virtual void captureSpotContext(DiagnosticSpotDestination destination, const std::optional<QString>& diagnosticParentID,
                                    ReaperService::CaptureCompletion completion) = 0;
    virtual void spot(const std::filesystem::path& fileURL, const ReaperSpotContext& context,
                      DiagnosticSpotDestination destination, ReaperService::SpotCompletion completion) = 0;
};

// Which supported host runs and was focused last.
class SpotTargetTracking {
public:
    virtual ~SpotTargetTracking() = default;
    virtual std::optional<SpotTarget> currentTarget() const = 0;
};

// How the shared state makes the services of the spotting subsystems. The application's own start
// always uses standard(); checks may put others in.
struct LaterServices {
    std::function<std::unique_ptr<ProToolsScripting>()> makeProToolsScripting;
    std::function<std::unique_ptr<ReaperSpotting>()> makeReaperSpotting;
    std::function<std::unique_ptr<SpotTargetTracking>()> makeSpotTargetTracking;
    std::function<std::unique_ptr<ProToolsPrewarming>(ProToolsScripting& service, std::function<bool()> isProToolsTarget)>
        makeProToolsPrewarming;
    // The one view of the hosts these services share; the spot progress card follows its activations.
    std::shared_ptr<HostActivity> hostActivity;

    static LaterServices standard();
};

}  // namespace lumeret
