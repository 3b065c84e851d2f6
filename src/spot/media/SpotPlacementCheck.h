#pragma once

#include <QString>

#include <optional>

namespace lumeret {

namespace SpotBenchmarkLog {
class OperationLog;
}

// Channel-count mismatches between media and target track, and when a failed spot may delete the
// track it created.
namespace SpotPlacementCheck {

// Records "spot_track_mismatch" (category "transfer") and tells the timing log, unless the actual
// count is unknown or below 1 or equals the expected one. An unknown expected count is a mismatch.
void recordTrackMismatch(std::optional<int> expected, std::optional<int> actual, const std::optional<QString>& trackID,
                         const QString& area, SpotBenchmarkLog::OperationLog* benchmark);

// Pro Tools removes tracks through scripting from 2025.9 on.
bool hostRemovesTracks(int hostMajorVersion, int hostMinorVersion);

// What a failed spot does with the track it created: removes it only on Pro Tools 2025.9 or later,
// only when no audio may have reached it, and only by a known id; otherwise says why it stays.
enum class CreatedTrackDisposition { remove, hostCannotRemove, mayContainAudio, unnamed };
CreatedTrackDisposition createdTrackDisposition(int hostMajorVersion, int hostMinorVersion,
                                                const std::optional<QString>& trackID, bool mediaMayHaveBeenSent);

// Whether that rule removes the track.
bool canDeleteCreatedTrack(int hostMajorVersion, int hostMinorVersion, const std::optional<QString>& trackID,
                           bool mediaMayHaveBeenSent);

}  // namespace SpotPlacementCheck
}  // namespace lumeret
