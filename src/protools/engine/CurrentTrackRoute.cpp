#include "protools/engine/PTSLSpotRoutes.h"

#include "transfer/PTSLError.h"

namespace lumeret::PTSLSpotRoutes {

PTSLService::BridgeResult importToCurrentTrackBody(
    const std::filesystem::path&, const PTSLSpotContext&, std::optional<double>, std::optional<double>,
    const std::filesystem::path&, SpotBenchmarkLog::OperationLog*, SpotPlacementMode,
    const std::optional<std::filesystem::path>&, std::optional<int>, const std::optional<std::filesystem::path>&, bool,
    SpotSessionMediaDirectory*, bool, std::vector<std::filesystem::path>&, const OnSent&, SpotSendState&) {
    throw PTSLError::execution(QStringLiteral("Spot to Current Track is not available yet."));
}

}  // namespace lumeret::PTSLSpotRoutes
