#pragma once

// The placement routes of one prepared file. The spot dispatch chooses one; each runs synchronously on
// the Pro Tools service queue, issues its own commands, and returns the route's result or throws.

#include "protools/PTSLModel.h"
#include "protools/PTSLService.h"
#include "protools/engine/SpotPlacementMode.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace lumeret {

class SpotSessionMediaDirectory;
namespace SpotBenchmarkLog {
class OperationLog;
}

// What one current-track placement may already have done in the session; both false at creation.
// Media published for a failed spot are removed only while both stay false.
class SpotSendState {
public:
    bool mediaMayHaveBeenSent = false;
    bool mediaMayBeReferenced = false;
};

namespace PTSLSpotRoutes {

using OnSent = std::function<void()>;

// The PTSL current-track route: import to the clip list and spot by clip id on 2025.6 and newer,
// select, import and spot on older hosts. Appends every file it publishes into the session to
// publishedMedia; sets the send state's flags as commands may have reached the host.
PTSLService::BridgeResult importToCurrentTrackBody(
    const std::filesystem::path& fileURL, const PTSLSpotContext& context, std::optional<double> sourceSampleRate,
    std::optional<double> audioDurationSeconds, const std::filesystem::path& executable,
    SpotBenchmarkLog::OperationLog* benchmark, SpotPlacementMode placementMode,
    const std::optional<std::filesystem::path>& customMediaDirectory, std::optional<int> knownChannelCount,
    const std::optional<std::filesystem::path>& ownedMedia, bool fileIsOwned,
    SpotSessionMediaDirectory* sessionDirectory, bool isBenchmarkBuild,
    std::vector<std::filesystem::path>& publishedMedia, const OnSent& onSent, SpotSendState& sendState);

// The new-track route: classic import onto a new track, an explicit new track, or the Apple Events
// new track of older hosts, as the context and the material decide. A failed folder lookup it lets
// pass comes back as the result's notice.
PTSLService::BridgeResult importToNewTrack(
    const std::filesystem::path& fileURL, const PTSLSpotContext& context, std::optional<double> sourceSampleRate,
    std::optional<double> audioDurationSeconds, const std::filesystem::path& executable,
    std::optional<int> knownChannelCount, bool fileIsOwned, const std::optional<std::filesystem::path>& ownedMedia,
    SpotSessionMediaDirectory* sessionDirectory, SpotBenchmarkLog::OperationLog* benchmark, const OnSent& onSent);

}  // namespace PTSLSpotRoutes

}  // namespace lumeret
