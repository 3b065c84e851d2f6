/*
 * Chooses the words for a failed or cancelled spot from a few facts read off the error.
 * SpotFailureFacts::of asks the cancellation and Pro Tools classifiers once, and the status line,
 * title and guidance then test those facts from the most uncertain outcome down to a plain
 * failure. The order of the tests decides the message, since several facts can hold for one error.
 * The channel helpers format lists in which a count may be unknown.
 */
#include "mainwindow/spot/SpotFailureTexts.h"

#include "diagnostics/DiagnosticFailure.h"
#include "protools/PTSLService.h"
#include "spot/SpotCancellation.h"

namespace lumeret {

SpotFailureFacts SpotFailureFacts::of(const std::exception_ptr& error) {
    SpotFailureFacts facts;
    // No error leaves all the facts false, which the functions below treat as an ordinary failure.
    if (!error) return facts;
    facts.cancellation = SpotCancellation::isCancellation(error);
    facts.unconfirmedHostOutcome = PTSLService::isUnconfirmedHostOutcome(error);
    facts.placementUnverified = PTSLService::isPlacementUnverified(error);
    facts.legacyPlacementUnverified = PTSLService::isLegacyPlacementUnverified(error);
    return facts;
}

namespace SpotFailureTexts {

QString statusLine(const SpotFailureFacts& facts, bool hasPartialPlacementNotice) {
    // An unknown host result outranks the rest, because the command may still finish and a retry
    // could place the audio twice.
    if (facts.unconfirmedHostOutcome) return QStringLiteral("Spot result unconfirmed");
    if (hasPartialPlacementNotice) return QStringLiteral("Spot stopped; check partially placed audio");
    if (facts.placementUnverified) return QStringLiteral("Could not verify Spot placement");
    return QStringLiteral("Spot failed; prepared audio kept");
}

QString title(const SpotFailureFacts& facts, bool legacyAppleEventSpot, bool hasPartialPlacementNotice) {
    if (facts.unconfirmedHostOutcome) return QStringLiteral("Spot result unconfirmed");
    // The older route has its own titles, tested ahead of the general unverified one, which would
    // otherwise hide them.
    if (legacyAppleEventSpot && hasPartialPlacementNotice) return QStringLiteral("Spot partly sent");
    if (legacyAppleEventSpot) return QStringLiteral("Spot to Track stopped");
    if (facts.placementUnverified) return QStringLiteral("Spot placement unverified");
    return QStringLiteral("Spot failed");
}

QString guidance(const SpotFailureFacts& facts, bool legacyAppleEventSpot,
                 const std::optional<QString>& partialPlacementNotice) {
    if (facts.unconfirmedHostOutcome) {
        return QStringLiteral(
            "The host result is unknown. Check the Clip List and timeline before retrying or using Drag & Drop; the "
            "original command may still finish.");
    }
    // The notice replaces the general advice instead of being added to it.
    if (partialPlacementNotice) return *partialPlacementNotice;
    if (legacyAppleEventSpot) {
        return QStringLiteral(
            "On Pro Tools versions before 2025.6, Spot to Track uses a legacy Avid interface that may fail. We could "
            "not verify that all selected audio reached the intended tracks. Check the Pro Tools timeline before "
            "trying again, or use Drag & Drop instead. Some clips may already be present.");
    }
    // Tested before placementUnverified: an error with both flags would otherwise get the general
    // text and lose the advice about Clip List filters.
    if (facts.legacyPlacementUnverified) {
        return QStringLiteral(
            "Pro Tools versions before 2025.6 use the Clip List to spot audio onto an existing track. Could not "
            "verify that the audio was placed. The Clip List may be hiding audio clips. Show Audio and clear any Clip "
            "List search or filters, then try again. You can also drag the prepared audio into Pro Tools.");
    }
    if (facts.placementUnverified) {
        return QStringLiteral(
            "Could not verify that the audio was placed in Pro Tools. The prepared audio is available for Drag & "
            "Drop. Check the destination track and timeline before trying again.");
    }
    return QStringLiteral(
        "Pro Tools did not complete Spot. The prepared audio is available for Drag & Drop. Check the destination "
        "track and timeline before trying again.");
}

QString errorText(const std::exception_ptr& error) {
    try {
        // An exception_ptr can only be inspected by rethrowing it. A DiagnosticFailure with
        // nothing underneath, and any other type, leaves its handler without returning and is
        // described as it is below.
        if (error) std::rethrow_exception(error);
    } catch (const DiagnosticFailure& failure) {
        if (failure.underlying) return describeError(failure.underlying);
    } catch (...) {
    }
    return describeError(error);
}

// Joins the two parts for the alert. The comparison ignores white space at both ends, so a
// trailing line break does not cause the same text to appear twice.
QString body(const QString& text, const QString& guidanceText) {
    // An error whose own message already is the guidance is said once.
    if (text.trimmed() == guidanceText.trimmed()) return guidanceText;
    return text + QStringLiteral("\n\n") + guidanceText;
}

QString spotCancelledMessage(bool mayHavePlacedAudio, const std::optional<QString>& partialPlacementNotice) {
    if (partialPlacementNotice) return QStringLiteral("Spot cancelled. ") + *partialPlacementNotice;
    if (mayHavePlacedAudio) {
        return QStringLiteral("Spot cancelled. Check the session for a partly placed clip or an empty new track.");
    }
    return QStringLiteral("Spot cancelled");
}

QString channelList(const std::vector<std::optional<int>>& channels) {
    QStringList parts;
    // For counts of 2, unknown and 6 this gives "2,?,6"; an empty list gives an empty string.
    for (const auto& count : channels) parts << (count ? QString::number(*count) : QStringLiteral("?"));
    return parts.join(QLatin1Char(','));
}

int knownTotal(const std::vector<std::optional<int>>& channels) {
    int total = 0;
    // Unknown counts add 0, so the total is a lower bound: 2, unknown and 6 give 8.
    for (const auto& count : channels) total += count.value_or(0);
    return total;
}

QString trackChannelMismatchText(const std::vector<std::optional<int>>& recordChannels,
                                 const std::vector<std::optional<int>>& trackChannels) {
    // Adds the plural "s" for every number but 1, so 0 gives "0 channels" and 1 gives "1 channel".
    auto counted = [](qsizetype number, const QString& noun) {
        return QString::number(number) + noun + (number == 1 ? QString() : QStringLiteral("s"));
    };
    const int needed = knownTotal(recordChannels);
    const int available = knownTotal(trackChannels);
    return QString::number(recordChannels.size()) + QStringLiteral(" sounds selected (") +
           counted(needed, QStringLiteral(" channel")) + QStringLiteral(" total) against ") +
           counted(static_cast<qsizetype>(trackChannels.size()), QStringLiteral(" selected Pro Tools track")) +
           QStringLiteral(" (") + counted(available, QStringLiteral(" channel")) +
           QStringLiteral(
               " total). Nothing was spotted to Current Track - select a track (or tracks) whose channel counts cover "
               "your sounds, or spot everything to new tracks instead.");
}

}  // namespace SpotFailureTexts

}  // namespace lumeret
