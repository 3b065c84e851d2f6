/*
 * Supplies a fixed table of fourteen routes, each a row of descriptive strings plus the owner of
 * its session folder. The strings only name code; nothing here calls it. The table is built on the
 * first call to routes() and handed out by reference from then on. Two helpers turn the owner into
 * its text and back, the second by searching with the first, so each spelling is written once.
 */
#include "spot/routes/SpotRouteRegistry.h"

namespace lumeret::SpotRouteRegistry {

QString rawValue(SessionDirectoryOwner owner) {
    switch (owner) {
    case SessionDirectoryOwner::sharedOwner: return QStringLiteral("shared_owner");
    case SessionDirectoryOwner::notRequired: return QStringLiteral("not_required");
    }
    // Reached only by a value outside the enumerators, which gives a null string. A new enumerator
    // needs its own case above.
    return {};
}

// Compares exactly and with case: "not_required" fails against the first owner and matches the
// second, while "Not_Required" yields nothing.
std::optional<SessionDirectoryOwner> sessionDirectoryOwnerFromRaw(const QString& raw) {
    // Listed by hand. An owner missing here could still be written as text but not read back.
    for (const auto owner : {SessionDirectoryOwner::sharedOwner, SessionDirectoryOwner::notRequired}) {
        if (rawValue(owner) == raw) return owner;
    }
    return std::nullopt;
}

namespace {

// Values used by several rows are named once, so a changed spelling reaches all of those rows
// together. Being plain text, they don't follow when the code they name is renamed.
std::vector<Route> makeRoutes() {
    const auto shared = SessionDirectoryOwner::sharedOwner;
    const auto notRequired = SessionDirectoryOwner::notRequired;
    const QString spot = QStringLiteral("MainWindowController.spot");
    const QString spotNewTrack = QStringLiteral("MainWindowController.spotNewTrack");
    const QString fillSelection = QStringLiteral("MainWindowController.spotFillSelection");
    const QString plan = QStringLiteral("SpotImportPlan");
    const QString planLegacy = QStringLiteral("SpotImportPlan/LegacySpotMedia");
    const QString planCurrent = QStringLiteral("SpotImportPlan/PTSLService.importToCurrentTrack");
    const QString current = QStringLiteral("PTSLService.importToCurrentTrack");
    const QString newTrack = QStringLiteral("PTSLService.importToNewTrack");
    const QString explicitTrack = QStringLiteral("PTSLService.importToExplicitTrack");
    const QString appleEvents = QStringLiteral("LegacySpotMedia/appleEventToCurrentTrack");
    const QString renderer = QStringLiteral("TransferRenderer");
    const QString cleanup = QStringLiteral("SpotOperationCleanup");
    const QString none = QStringLiteral("none");
    const QString check = QStringLiteral("SpotPlacementCheck");
    const QString owner = QStringLiteral("sessionDirectoryOwner");
    const QString importPlan = QStringLiteral("importPlan");
    const QString singleContext = QStringLiteral("singleContext");
    const QString names = QStringLiteral("names");
    const QString cleanupTest = QStringLiteral("cleanup");

    // Fields are filled by position in Route's order, and most are strings, so two swapped values
    // still compile. R12 reads: entry prepareDrag, shared session folder, material from
    // TransferRenderer, "none" for import and for cleanup, placement by SpotPlacementCheck, one
    // contract test. Only R13 and R14 need no session folder.
    return {
        {"R1", "Spot to current track, modern", spot, shared, plan, planCurrent, cleanup, check,
         {owner, importPlan, cleanupTest}},
        {"R2", "Spot to current track, legacy PTSL", spot, shared, plan, planCurrent, cleanup, check, {owner, importPlan}},
        {"R3", "Spot to current track, Apple Events", spot, shared, planLegacy, appleEvents, cleanup, check,
         {owner, importPlan}},
        {"R4", "Spot to new track, classic MD_NewTrack", spotNewTrack, shared, plan, newTrack, cleanup, check,
         {owner, importPlan, names}},
        {"R5", "Spot to new track, explicit 5.1", spotNewTrack, shared, plan, explicitTrack, cleanup, check,
         {owner, importPlan, cleanupTest}},
        {"R6", "Spot to new track, R7 by ID", spotNewTrack, shared, plan, explicitTrack, cleanup, check,
         {owner, importPlan, cleanupTest}},
        {"R7", "Fill Selection, modern", fillSelection, shared, plan, current, cleanup, check, {owner, importPlan}},
        {"R8", "Fill Selection, legacy", fillSelection, shared, planLegacy, appleEvents, cleanup, check,
         {owner, importPlan}},
        {"R9", "Spot All Selected to current tracks", "MainWindowController.spotAllSelected", shared, plan, current,
         cleanup, check, {owner, importPlan, singleContext}},
        {"R10", "Spot All Selected to new tracks", "MainWindowController.spotAllSelectedNewTrack", shared, plan,
         newTrack, cleanup, check, {owner, importPlan, singleContext}},
        {"R11", "Several files to current track", "MainWindowController.spotSequentially", shared, plan, current,
         cleanup, check, {owner, importPlan, singleContext}},
        {"R12", "Drag and Drop", "MainWindowController.prepareDrag", shared, renderer, none, none, check, {owner}},
        {"R13", "Channel preview", "PlayerPanelController.prepareChannelPreview", notRequired, renderer, none, none,
         check, {names}},
        {"R14", "Reaper", "MainWindowController.renderForSpotReaper", notRequired, renderer, "ReaperService.spot",
         cleanup, check, {names}},
    };
}

}  // namespace

const std::vector<Route>& routes() {
    // A local static is initialised once even when several threads make the first call, and the
    // reference stays valid until the program ends.
    static const std::vector<Route> table = makeRoutes();
    return table;
}

}  // namespace lumeret::SpotRouteRegistry
