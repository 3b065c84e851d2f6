/*
 * Reports differing channel counts and decides whether a failed spot may delete the track it made.
 * The two jobs share no state. The deletion rule lives in createdTrackDisposition, and
 * canDeleteCreatedTrack only reduces its answer to yes or no, so the two cannot disagree.
 */
#include "spot/media/SpotPlacementCheck.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "spot/timing/SpotBenchmarkLog.h"

namespace lumeret::SpotPlacementCheck {

void recordTrackMismatch(std::optional<int> expected, std::optional<int> actual, const std::optional<QString>& trackID,
                         const QString& area, SpotBenchmarkLog::OperationLog* benchmark) {
    if (!actual || *actual < 1) return;
    if (expected && *expected == *actual) return;
    // The timing log is optional; the diagnostic store gets its record either way.
    if (benchmark) benchmark->recordTrackMismatch(expected, *actual);
    const QString unknown = QStringLiteral("(unknown)");
    Diagnostics::store().record(QStringLiteral("spot_track_mismatch"), QStringLiteral("transfer"),
                                {{QStringLiteral("area"), area},
                                 {QStringLiteral("track_id"), trackID.value_or(unknown)},
                                 {QStringLiteral("expected_channels"), expected ? QString::number(*expected) : unknown},
                                 {QStringLiteral("actual_channels"), QString::number(*actual)}},
                                DiagnosticClock::now(), DiagnosticClock::uptimeNanoseconds());
}

bool hostRemovesTracks(int hostMajorVersion, int hostMinorVersion) {
    // The minor version is compared as a whole number, not as a decimal: 2025.8 is refused, while
    // 2025.9, 2025.10 and 2026.0 pass.
    return hostMajorVersion > 2025 || (hostMajorVersion == 2025 && hostMinorVersion >= 9);
}

CreatedTrackDisposition createdTrackDisposition(int hostMajorVersion, int hostMinorVersion,
                                                const std::optional<QString>& trackID, bool mediaMayHaveBeenSent) {
    // The first reason that applies is the one reported, so an older host answers hostCannotRemove
    // even if audio may have been sent. Reaching remove takes passing all three tests.
    if (!hostRemovesTracks(hostMajorVersion, hostMinorVersion)) return CreatedTrackDisposition::hostCannotRemove;
    // A placement that may have run may have left audio on the track: it is the user's now.
    if (mediaMayHaveBeenSent) return CreatedTrackDisposition::mayContainAudio;
    if (!trackID || trackID->isEmpty()) return CreatedTrackDisposition::unnamed;
    return CreatedTrackDisposition::remove;
}

bool canDeleteCreatedTrack(int hostMajorVersion, int hostMinorVersion, const std::optional<QString>& trackID,
                           bool mediaMayHaveBeenSent) {
    return createdTrackDisposition(hostMajorVersion, hostMinorVersion, trackID, mediaMayHaveBeenSent) ==
           CreatedTrackDisposition::remove;
}

}  // namespace lumeret::SpotPlacementCheck
