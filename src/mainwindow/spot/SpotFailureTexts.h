#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <vector>

namespace lumeret {

// What the failure report reads of a spot's error.
struct SpotFailureFacts {
    bool cancellation = false;
    // A command that changes the session may have reached Pro Tools; its result is unknown.
    bool unconfirmedHostOutcome = false;
    // Audio was sent; its placement is not confirmed.
    bool placementUnverified = false;
    // The same on the Clip List route of Pro Tools before 2025.6.
    bool legacyPlacementUnverified = false;

    static SpotFailureFacts of(const std::exception_ptr& error);
};

// The user texts of a failed spot, chosen first match wins from the facts. Pure.
namespace SpotFailureTexts {

inline const QString missingSelectionTitle = QStringLiteral("No track is selected in Pro Tools");
inline const QString missingSelectionText =
    QStringLiteral("Select a destination track and try Spot again, or choose Spot to New Track.");
inline const QString spatialLayoutStatus = QStringLiteral("Spatial layout does not match selected tracks");
inline const QString spatialLayoutTitle = QStringLiteral("Spatial layout cannot be split");
inline const QString trackMismatchTitle = QStringLiteral("Sounds and tracks don't line up");
inline const QString ok = QStringLiteral("OK");
inline const QString cancel = QStringLiteral("Cancel");
inline const QString dragAndDrop = QStringLiteral("Drag & Drop");
inline const QString spotToNewTrack = QStringLiteral("Spot to New Track");

QString statusLine(const SpotFailureFacts& facts, bool hasPartialPlacementNotice);
QString title(const SpotFailureFacts& facts, bool legacyAppleEventSpot, bool hasPartialPlacementNotice);
QString guidance(const SpotFailureFacts& facts, bool legacyAppleEventSpot,
                 const std::optional<QString>& partialPlacementNotice);
// The underlying error's description for a DiagnosticFailure that wraps one, else the error's own.
QString errorText(const std::exception_ptr& error);
// The error's text, a blank line, the guidance.
QString body(const QString& errorText, const QString& guidance);

// "Spot cancelled. " + the notice; else the partly-placed warning when audio may have been placed;
// else "Spot cancelled" (no final period).
QString spotCancelledMessage(bool mayHavePlacedAudio, const std::optional<QString>& partialPlacementNotice);

// The informative text when the selected sounds do not fit the selected tracks; unknown channel
// counts add nothing to the totals.
QString trackChannelMismatchText(const std::vector<std::optional<int>>& recordChannels,
                                 const std::vector<std::optional<int>>& trackChannels);
// Each count in order, comma-separated, "?" for an unknown one.
QString channelList(const std::vector<std::optional<int>>& channels);
int knownTotal(const std::vector<std::optional<int>>& channels);

}  // namespace SpotFailureTexts

}  // namespace lumeret
