/*
 * Calls the contract checks one after another and prints a success line once the last has
 * returned. The calls have no handler round them, so an exception from one leaves through run to
 * its caller and skips the rest.
 */
#include "selfcheck/contracts/SpotContractsSelfCheck.h"

#include <cstdio>

namespace lumeret::SpotContractsSelfCheck {

void run() {
    // The fixed order; the first broken promise ends the run unchanged.
    sessionDirectoryOwner();
    sessionDirectoryVerification();
    routeRegistry();
    importPlanMatrix();
    preparedRate();
    metadataConform();
    sampleFormats();
    appleEventsPCM24();
    appleEventMetadataFallback();
    names();
    doublePublication();
    inSessionPublicationDoesNotDuplicate();
    spotCurrentTrackSessionMediaPublication();
    spotNewTrackSessionMediaPublication();
    legacyNewTrackRouteMatrix();
    legacyNewTrackFreshSessionDirectory();
    invalidLegacyStereoMaskStopsBeforeMutation();
    spotLegacyStereoNewTrack();
    legacyStereoBorrowedSessionMedia();
    explicitNewTrackPublishesOnce();
    explicitNewTrackStartsEmptySession();
    explicitNewTrackRejectsWidthMismatch();
    explicitNewTrackCleanup();
    failedCreateReconciliation();
    polyTrackLayoutSelection();
    placementOwnerCoversRoutes();
    cleanupAfterPublish();
    // Reached only when each call above has returned, so this text in the output marks a full
    // pass.
    std::fputs("Spot contracts assertions passed\n", stdout);
    std::fflush(stdout);
}

}  // namespace lumeret::SpotContractsSelfCheck
