/*
 * Checks the fixed table of spot routes that the registry hands out. The tests read it through
 * routes(), first for size and order, then with rules that hold for every row, and then field by
 * field for chosen rows. Those rows are found by position, so the order test is what ties a
 * position to its id. The raw strings of the session folder's owner are checked in both
 * directions.
 */
#include "spot/routes/SpotRouteRegistry.h"

#include <gtest/gtest.h>

#include <QSet>

namespace lumeret {
namespace {

using namespace SpotRouteRegistry;

TEST(SpotRouteRegistryTest, RoutesAreR1ToR14InOrderEachOnce) {
    const auto& table = routes();
    ASSERT_EQ(table.size(), 14u);
    // Ids count from 1 while positions count from 0: position 0 must hold R1 and position 13 must
    // hold R14.
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].id, QStringLiteral("R%1").arg(i + 1));
    EXPECT_EQ(&routes(), &table);  // built once
}

TEST(SpotRouteRegistryTest, EveryRouteNamesItsOwnersAndChecks) {
    for (const Route& route : routes()) {
        SCOPED_TRACE(route.id.toStdString());
        EXPECT_FALSE(route.name.isEmpty());
        EXPECT_FALSE(route.entryPoint.isEmpty());
        EXPECT_FALSE(route.materialOwner.isEmpty());
        EXPECT_FALSE(route.importOwner.isEmpty());
        EXPECT_FALSE(route.cleanupOwner.isEmpty());
        // Placement has a single owner for the whole table, so a route that brought a check of its
        // own would fail here.
        EXPECT_EQ(route.placementOwner, "SpotPlacementCheck");
        EXPECT_FALSE(route.contractTests.isEmpty());
        // R13 and R14 sit at positions 12 and 13, the channel preview and Reaper; every other
        // route must take its session folder from the shared owner.
        const bool sessionFree = route.id == "R13" || route.id == "R14";
        EXPECT_EQ(route.sessionDirectory,
                  sessionFree ? SessionDirectoryOwner::notRequired : SessionDirectoryOwner::sharedOwner);
    }
}

TEST(SpotRouteRegistryTest, RowsHoldTheirOwners) {
    struct Row {
        int index;
        const char* name;
        const char* entryPoint;
        const char* materialOwner;
        const char* importOwner;
        const char* cleanupOwner;
        QStringList contractTests;
    };
    // Positions left out here, such as 1 and 4, are covered by the general checks alone. The word
    // none is an ordinary non-empty value, so R12 and R13 still pass the test that each owner is
    // named.
    const Row rows[] = {
        {0, "Spot to current track, modern", "MainWindowController.spot", "SpotImportPlan",
         "SpotImportPlan/PTSLService.importToCurrentTrack", "SpotOperationCleanup",
         {"sessionDirectoryOwner", "importPlan", "cleanup"}},
        {2, "Spot to current track, Apple Events", "MainWindowController.spot", "SpotImportPlan/LegacySpotMedia",
         "LegacySpotMedia/appleEventToCurrentTrack", "SpotOperationCleanup", {"sessionDirectoryOwner", "importPlan"}},
        {3, "Spot to new track, classic MD_NewTrack", "MainWindowController.spotNewTrack", "SpotImportPlan",
         "PTSLService.importToNewTrack", "SpotOperationCleanup", {"sessionDirectoryOwner", "importPlan", "names"}},
        {5, "Spot to new track, R7 by ID", "MainWindowController.spotNewTrack", "SpotImportPlan",
         "PTSLService.importToExplicitTrack", "SpotOperationCleanup", {"sessionDirectoryOwner", "importPlan", "cleanup"}},
        {9, "Spot All Selected to new tracks", "MainWindowController.spotAllSelectedNewTrack", "SpotImportPlan",
         "PTSLService.importToNewTrack", "SpotOperationCleanup", {"sessionDirectoryOwner", "importPlan", "singleContext"}},
        {11, "Drag and Drop", "MainWindowController.prepareDrag", "TransferRenderer", "none", "none",
         {"sessionDirectoryOwner"}},
        {12, "Channel preview", "PlayerPanelController.prepareChannelPreview", "TransferRenderer", "none", "none",
         {"names"}},
        {13, "Reaper", "MainWindowController.renderForSpotReaper", "TransferRenderer", "ReaperService.spot",
         "SpotOperationCleanup", {"names"}},
    };
    for (const Row& row : rows) {
        const Route& route = routes()[size_t(row.index)];
        SCOPED_TRACE(route.id.toStdString());
        EXPECT_EQ(route.name, row.name);
        EXPECT_EQ(route.entryPoint, row.entryPoint);
        EXPECT_EQ(route.materialOwner, row.materialOwner);
        EXPECT_EQ(route.importOwner, row.importOwner);
        EXPECT_EQ(route.cleanupOwner, row.cleanupOwner);
        // Lists compare in order, so moving a name within contractTests fails just as losing one
        // does.
        EXPECT_EQ(route.contractTests, row.contractTests);
    }
}

TEST(SpotRouteRegistryTest, SessionDirectoryOwnerRawValues) {
    EXPECT_EQ(rawValue(SessionDirectoryOwner::sharedOwner), "shared_owner");
    EXPECT_EQ(rawValue(SessionDirectoryOwner::notRequired), "not_required");
    EXPECT_EQ(sessionDirectoryOwnerFromRaw("shared_owner"), SessionDirectoryOwner::sharedOwner);
    EXPECT_EQ(sessionDirectoryOwnerFromRaw("not_required"), SessionDirectoryOwner::notRequired);
    // Raw values match exactly: neither another letter case nor the enumerator's own spelling,
    // sharedOwner, is taken for shared_owner.
    for (const char* raw : {"", "Shared_Owner", "sharedOwner", "none"}) EXPECT_FALSE(sessionDirectoryOwnerFromRaw(raw)) << raw;
}

}  // namespace
}  // namespace lumeret
