#include "protools/engine/PTSLSpotRoutes.h"

#include "transfer/PTSLError.h"

namespace lumeret::PTSLSpotRoutes {

PTSLService::BridgeResult importToNewTrack(
    const std::filesystem::path&, const PTSLSpotContext&, std::optional<double>, std::optional<double>,
    const std::filesystem::path&, std::optional<int>, bool, const std::optional<std::filesystem::path>&,
    SpotSessionMediaDirectory*, SpotBenchmarkLog::OperationLog*, const OnSent&) {
    throw PTSLError::execution(QStringLiteral("Spot to New Track is not available yet."));
}

}  // namespace lumeret::PTSLSpotRoutes
