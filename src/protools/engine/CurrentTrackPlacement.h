#pragma once

// Shared pieces of placing a prepared file on an existing track: the spot location object, the clip
// ids of an import reply, per-channel clip counts and the legacy (before 2025.6) target selection.

#include "protools/PTSLModel.h"
#include "protools/PTSLService.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace lumeret {

namespace SpotBenchmarkLog {
class OperationLog;
}

namespace CurrentTrackPlacement {

// Channel number (from 1) to clip count; a missing channel counts as 0.
using ClipCounts = std::map<int, int>;

// The location object of a spot request; the sample position stays text.
nlohmann::json spotLocation(const QString& samples, bool modern);

// The clip ids an import reply reports (the first JSON document that yields any).
QStringList allImportedClipIDs(const QString& output);

// True when every channel 1...channels gained clips.
bool placementAdvanced(const ClipCounts& after, const ClipCounts& before, int channels);

// Matching clips on the destination track, read from the session text.
ClipCounts modernPlacementCounts(const PTSLSpotContext& context, const QString& trackID,
                                 const std::filesystem::path& importFile, std::optional<double> audioDurationSeconds,
                                 int channels, const std::filesystem::path& executable);

// A decimal 64-bit integer with an optional sign and nothing else.
std::optional<int64_t> sampleInteger(const QString& text);

// Runs one command with a compact JSON body through PTSLService::run.
PTSLService::BridgeResult runJSON(const QString& command, const QString& sessionID, const nlohmann::json& body,
                                  const std::filesystem::path& executable, double timeout);

// ---- before 2025.6

struct LegacySpotPreflightResult {
    PTSLTrackIdentity target;
    ClipCounts before;
};

PTSLTrackIdentity legacySpotTarget(const PTSLSpotContext& context, const QString& trackID, const QString& sessionID,
                                   const std::filesystem::path& executable, SpotBenchmarkLog::OperationLog* benchmark);
void selectSoleCurrentTrack(const PTSLTrackIdentity& track, const QString& sessionID,
                            const std::filesystem::path& executable);
LegacySpotPreflightResult legacySpotPreflight(const PTSLSpotContext& context, const QString& trackID,
                                              const QString& expectedName, int64_t expectedStart,
                                              int64_t expectedDuration, int channels, const QString& sessionID,
                                              const std::filesystem::path& executable,
                                              SpotBenchmarkLog::OperationLog* benchmark);

// The pause between read-backs of the legacy after-check; tests replace it.
using Pause = std::function<void(std::chrono::milliseconds)>;
void setAfterCheckPause(Pause pause);  // empty restores the real sleep
inline constexpr int afterCheckAttempts = 3;
inline constexpr std::chrono::milliseconds afterCheckInterval{150};
void afterCheckPause(std::chrono::milliseconds interval);

// Reads the session text up to three times, pausing between reads, until every channel of the track
// shows a new matching clip; throws the reason it could not confirm that.
ClipCounts legacyAfterCheck(const QString& sessionID, const QString& trackName, const QString& expectedName,
                            int64_t expectedStart, int64_t expectedDuration, int channels, const ClipCounts& before,
                            const std::filesystem::path& executable);

}  // namespace CurrentTrackPlacement

}  // namespace lumeret
