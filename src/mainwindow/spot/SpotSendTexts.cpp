/*
 * Builds the wording a spot shows as it moves from render to send to result. The functions work
 * from their arguments alone and keep no state. The sample position goes into the text as given,
 * with no parsing or formatting.
 */
#include "mainwindow/spot/SpotSendTexts.h"

namespace lumeret::SpotSendTexts {

QString preparingStage(const QString& samplePosition) {
    return QStringLiteral("Preparing audio for sample ") + samplePosition + QStringLiteral("…");
}

QString sendingStage(PTSLSpotDestination destination) {
    return destination == PTSLSpotDestination::newTrack ? QStringLiteral("Sending to a new Pro Tools track…")
                                                        : QStringLiteral("Sending to the selected Pro Tools track…");
}

QString result(const QString& samplePosition, bool hasReceipt, bool placementCheckRuns) {
    if (!hasReceipt) return QStringLiteral("Spotted at sample ") + samplePosition;
    if (placementCheckRuns) {
        return QStringLiteral("Audio sent at sample ") + samplePosition +
               QStringLiteral("; checking placement in background");
    }
    // Nothing checks this placement: say what is known, no more.
    return QStringLiteral("Audio sent at sample ") + samplePosition;
}

// Joins two sentences without doubling the full stop: "Spotted at sample 480" gets ". " before the
// notice, while a result that already ends in "." gets only a space.
QString withNotice(const QString& result, const QString& notice) {
    return result + (result.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + notice;
}

QString unverifiedPlacementWarning(const QString& samplePosition) {
    return QStringLiteral("Earlier Spot at sample ") + samplePosition +
           QStringLiteral(": placement unverified. Check the Pro Tools timeline before retrying.");
}

}  // namespace lumeret::SpotSendTexts
