/*
 * Decides from a failed spot's error whether a retry on a new track may be offered, and holds back
 * a REAPER spot of several sounds until the user agrees. Nothing is kept between calls.
 */
#include "mainwindow/spot/SpotMessages.h"

#include "diagnostics/DiagnosticFailure.h"
#include "platform/HostActivity.h"
#include "platform/ui/AlertPresenter.h"
#include "protools/PTSLService.h"

namespace lumeret::SpotMessages {

void activate(HostActivity& activity, const QStringList& bundleIdentifiers) { activity.activate(bundleIdentifiers); }

bool shouldOfferSpotToNewTrackAfterMissingSelection(const std::exception_ptr& error, PTSLSpotDestination destination,
                                                    bool fullClip) {
    // A null error has to leave here, because rethrowing a null exception_ptr below is undefined
    // behaviour.
    if (destination != PTSLSpotDestination::currentTrack || !fullClip || !error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const DiagnosticFailure& failure) {
        // The reason alone is not enough: area and stage must match too, and an unconfirmed host
        // outcome rules the offer out, since a retry sends the sound again.
        return failure.reason() == DiagnosticReason::noSelectedTracks && failure.area() == DiagnosticArea::proTools &&
               failure.stage() == DiagnosticStage::readDestination && !PTSLService::isUnconfirmedHostOutcome(error);
    } catch (...) {
    }
    return false;
}

QString reaperOverlapText(int count) {
    return QStringLiteral("Spot All Selected only matches sounds to separate tracks in Pro Tools. In Reaper, all ") +
           QString::number(count) +
           QStringLiteral(" sounds will land on the same track at the same position and overlap.");
}

void warnBeforeReaperOverlap(int count, const std::function<void()>& proceed,
                             const std::function<void()>& bringToFront) {
    if (count < 2) {
        if (proceed) proceed();
        return;
    }
    if (bringToFront) bringToFront();
    AlertRequest alert;
    alert.messageText = reaperOverlapTitle;
    alert.informativeText = reaperOverlapText(count);
    alert.buttons = {QStringLiteral("Cancel"), QStringLiteral("Spot Anyway")};
    // Return codes follow the button order, so + 1 is "Spot Anyway"; reordering the buttons means
    // changing this test. On any other answer the function returns without telling the caller.
    if (AlertPresenter::shared().runModal(alert) == AlertPresenter::firstButtonReturn + 1 && proceed) proceed();
}

}  // namespace lumeret::SpotMessages
