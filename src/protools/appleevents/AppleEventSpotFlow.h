#pragma once

// One Apple Event spot onto the captured current track: permission and activation, the session WAV,
// the track selection, the clip name, the pre-send proof of session, track, rate and cursor, the
// collapse or fill of the selection, the send and its receipt.

#include "platform/appleevents/AppleEvents.h"
#include "protools/PTSLModel.h"
#include "protools/PTSLService.h"
#include "protools/appleevents/SessionTextEDL.h"
#include "protools/engine/SpotPlacementMode.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace lumeret {

// What the flow needs of the legacy spot media of spot planning.
class AppleEventSpotMedia {
public:
    virtual ~AppleEventSpotMedia() = default;
    // An interleaved 24-bit PCM WAV at the session rate inside the folder under an unused name, or the
    // source itself when reuse is allowed and it already is one there; throws with a user-facing message.
    virtual std::filesystem::path prepare(const std::filesystem::path& source, const std::filesystem::path& folder,
                                          double sessionRate, bool reuseCompatibleSource) = 0;
    // Frames of the prepared WAV; throws when it is not one the event can carry.
    virtual int32_t frameCount(const std::filesystem::path& wav) = 0;
    // Channels of the file's processing format; throws when it cannot be opened.
    virtual int channelCount(const std::filesystem::path& file) = 0;
    // Sample rate of the file, 0 when it cannot be opened.
    virtual double sampleRate(const std::filesystem::path& file) = 0;
};

// The spot timing log as the flow writes it; every member does nothing by default.
class AppleEventSpotTiming {
public:
    virtual ~AppleEventSpotTiming() = default;
    virtual void record(const QString& /*phase*/, double /*milliseconds*/) {}
    virtual void append(const QString& /*event*/, const std::optional<QString>& /*phase*/) {}
    virtual void checkpoint(const QString& /*name*/) {}
    virtual void clickToSend() {}
    virtual void collapseObservation(int /*attempt*/, bool /*startMatches*/, bool /*endMatches*/) {}
};

struct AppleEventSpotRequest {
    std::filesystem::path fileURL;
    PTSLSpotContext context;
    std::filesystem::path executable;
    AppleEvents::RunningHost app;
    std::optional<std::filesystem::path> mediaDirectory;
    AppleEventSpotTiming* benchmark = nullptr;
    bool fastTrial = true;
    std::optional<QString> fixedMarker;
    QStringList reservedMarkers;  // accepted and not read
    std::function<QString()> makeFastMarker;
    std::function<void(const QString&)> onAttemptedMarker;
    SpotPlacementMode placementMode = SpotPlacementMode::fullClip;
    bool deferVerificationToGroup = false;
    bool reusePreparedMedia = false;
    bool sourceIsOperationOwned = false;
    std::function<void()> onSent;  // on the main queue once the event went out
};

struct AppleEventSpotResult {
    PTSLService::BridgeResult bridge;
    std::optional<LegacySpotReceipt> legacyReceipt;
};

// How long the flow waits for Pro Tools to come forward, and how often it looks.
struct AppleEventSpotTimings {
    std::chrono::milliseconds activeWait{3000};
    std::chrono::milliseconds activePoll{10};
    std::chrono::milliseconds permissionWait{45000};
};

namespace AppleEventSpotFlow {
AppleEventSpotResult appleEventToCurrentTrack(const AppleEventSpotRequest& request, AppleEventSpotMedia& media,
                                              const AppleEventSpotTimings& timings = {});
}  // namespace AppleEventSpotFlow

}  // namespace lumeret
