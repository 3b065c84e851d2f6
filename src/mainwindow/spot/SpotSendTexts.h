#pragma once

#include "protools/PTSLSpotDestination.h"

#include <QString>

namespace lumeret {

// The status texts of one send to Pro Tools, from the render to the result. Pure.
namespace SpotSendTexts {

// Shown while the render runs.
QString preparingStage(const QString& samplePosition);
// Shown once the render is ready and the send begins.
QString sendingStage(PTSLSpotDestination destination);
// The moment the host has the audio; replaces any stage text at once.
inline const QString audioSent = QStringLiteral("Audio sent to Pro Tools…");

// The result. A receipt of the Apple Events route says the audio was sent; it speaks of a placement
// check only when one actually runs for it.
QString result(const QString& samplePosition, bool hasReceipt, bool placementCheckRuns);

// The result followed by what the spot's route wants the user to know: the audio is placed, and the
// notice says how it got there.
QString withNotice(const QString& result, const QString& notice);

// Shown (or kept for after the running spot) when a later placement check fails.
QString unverifiedPlacementWarning(const QString& samplePosition);

// The render folder as "spot_render_routed" names it when the renderer chooses.
inline const QString defaultRenderDirectory = QStringLiteral("Lumeret temporary/original");

inline const QString legacyNoticeTitle = QStringLiteral("Keep Audio visible in the Pro Tools Clip List");
inline const QString legacyNoticeText = QStringLiteral(
    "Before each Spot to Current Track, make sure the Clip List is showing Audio. On this Pro Tools version, hiding "
    "Audio can make Spot report Completed without placing the clip. An active Clip List search worked in the Intel "
    "2024.10 test.");

}  // namespace SpotSendTexts

}  // namespace lumeret
