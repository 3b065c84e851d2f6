#pragma once

// The spot request: one prepared file through checks, media preparation and one of three placement
// routes, with one permission retry from a staged copy, answered exactly once on the main queue.

#include "platform/appleevents/AppleEvents.h"
#include "protools/PTSLModel.h"
#include "protools/PTSLService.h"
#include "protools/appleevents/AppleEventSpotFlow.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "protools/engine/PTSLSpotRoutes.h"
#include "protools/engine/SessionMediaPublication.h"
#include "protools/engine/SpotMediaPreparation.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

namespace lumeret {

namespace SpotBenchmarkLog {
class OperationLog;
}

namespace PTSLSpotDispatch {

using BridgeResult = PTSLService::BridgeResult;
using NewTrackRoute = std::function<BridgeResult(
    const std::filesystem::path&, const PTSLSpotContext&, std::optional<double>, std::optional<double>,
    const std::filesystem::path&, std::optional<int>, bool, const std::optional<std::filesystem::path>&,
    SpotSessionMediaDirectory*, SpotBenchmarkLog::OperationLog*, const PTSLSpotRoutes::OnSent&)>;
using CurrentTrackRoute = std::function<BridgeResult(
    const std::filesystem::path&, const PTSLSpotContext&, std::optional<double>, std::optional<double>,
    const std::filesystem::path&, SpotBenchmarkLog::OperationLog*, SpotPlacementMode,
    const std::optional<std::filesystem::path>&, std::optional<int>, const std::optional<std::filesystem::path>&, bool,
    SpotSessionMediaDirectory*, bool, std::vector<std::filesystem::path>&, const PTSLSpotRoutes::OnSent&,
    SpotSendState&)>;
using AppleEventRoute = std::function<BridgeResult(const AppleEventSpotRequest&)>;
using AppLookup = std::function<std::optional<AppleEvents::RunningHost>(const PTSLSpotContext&)>;

// The Apple Events current-track route over the application's own legacy media, timing log and
// clip-name counter; the receipt travels in the result.
BridgeResult appleEventToCurrentTrack(const AppleEventSpotRequest& request);
// What the dispatch calls; tests replace single members.
struct Routes {
    NewTrackRoute importToNewTrack = PTSLSpotRoutes::importToNewTrack;
    CurrentTrackRoute importToCurrentTrackBody = PTSLSpotRoutes::importToCurrentTrackBody;
    AppleEventRoute appleEventToCurrentTrack = PTSLSpotDispatch::appleEventToCurrentTrack;
    AppLookup legacyAppleEventApp = PTSLAppleEvents::legacyAppleEventApp;
    SpotMediaPreparation::FolderResolver resolveNewTrackFolder = SessionMediaPublication::resolveNewTrackAudioFilesDirectory;
    // Empty: the per-user staging folder.
    std::filesystem::path stagingRoot;
    // Empty: the stored speed preference.
    std::function<bool()> modernNewTrackByID;
};

void spot(PTSLService& service, PTSLService::SpotRequest request,
          std::function<void(PTSLService::SpotResult)> completion, Routes routes = {});

// The context with the verified session folder once its background check has finished.
PTSLSpotContext joinedSessionDirectory(const PTSLSpotContext& context, SpotBenchmarkLog::OperationLog* benchmark);

// The folder path of the session when known, else its session id.
QString sessionKey(const PTSLSpotContext& context);

enum class Route { newTrack, appleEventCurrentTrack, ptslCurrentTrack, noLegacyHost };
Route route(const PTSLSpotContext& context, bool appleEventAppFound);

// Whether a first attempt that failed may be retried from a staged copy (before the permission test).
bool permissionRetryAllowed(const PTSLSpotContext& context, bool appleEventAppFound,
                            const std::filesystem::path& media, std::optional<double> sourceRate,
                            int fileChannelCount, bool modernNewTrackByID);

inline const QString noLegacyHostMessage = QStringLiteral(
    "The selected Apple Events method could not identify a running Pro Tools version before 2025.6. Nothing was "
    "spotted. Confirm Pro Tools is open, or choose PTSL in Settings.");
inline const QString unavailableFilePrefix = QStringLiteral("The rendered audio file is no longer available: ");

// The adapters the Apple Events flow needs.
class LegacySpotMediaAdapter : public AppleEventSpotMedia {
public:
    explicit LegacySpotMediaAdapter(SpotBenchmarkLog::OperationLog* benchmark = nullptr) : benchmark_(benchmark) {}
    std::filesystem::path prepare(const std::filesystem::path& source, const std::filesystem::path& folder,
                                  double sessionRate, bool reuseCompatibleSource) override;
    int32_t frameCount(const std::filesystem::path& wav) override;
    int channelCount(const std::filesystem::path& file) override;
    double sampleRate(const std::filesystem::path& file) override;

private:
    SpotBenchmarkLog::OperationLog* benchmark_;
};

class BenchmarkTimingAdapter : public AppleEventSpotTiming {
public:
    explicit BenchmarkTimingAdapter(SpotBenchmarkLog::OperationLog& log) : log_(log) {}
    void record(const QString& phase, double milliseconds) override;
    void checkpoint(const QString& name) override;
    void clickToSend() override;
    void collapseObservation(int attempt, bool startMatches, bool endMatches) override;

private:
    SpotBenchmarkLog::OperationLog& log_;
};

// Clip-name numbers from the per-user counter store.
PTSLAppleEvents::CounterReservation counterStoreReservation();

}  // namespace PTSLSpotDispatch

}  // namespace lumeret
