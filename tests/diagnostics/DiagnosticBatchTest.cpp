/*
 * Drives DiagnosticBatch through the ways it can end: the expected number of items reported, an
 * explicit finish, the time-out, and the release of the last reference. A test opens a batch,
 * reports item results to it and then reads the recorded events, where batch_terminal closes the
 * batch and operation_finished closes the operation it owns. The FacadeStore is constructed before
 * the first batch, since opening a batch already records events. The count of open batches and the
 * alias table are static state shared between batches, and are read under their locks.
 */
#include "ClassifiedErrorTestSupport.h"
#include "FacadeTestSupport.h"

#include "diagnostics/DiagnosticBatch.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "platform/CancellationError.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// Long enough that the timer plays no part in tests that end their batches by other means.
constexpr double longTimeout = 600.0;
const QString parent = QStringLiteral("0F2C4F5E-8B1A-4C2D-9E3F-112233445566");

// POSIX code 13 is EACCES, which the tests below expect to see recorded as permission_denied.
std::exception_ptr plainError() { return std::make_exception_ptr(NativeError(NativeError::posixDomain, 13)); }

// Takes the lock because a batch may end on another thread. Callers compare the result with an
// earlier reading instead of a fixed number, so batches opened elsewhere do not disturb them.
int64_t openBatches() {
    std::lock_guard guard(DiagnosticBatch::activeLock());
    return DiagnosticBatch::activeCount;
}

// Reads the shared table under its own lock, which is a different one from the lock on the batch
// count.
bool aliasTableEmpty() {
    std::lock_guard guard(Diagnostics::aliasLock());
    return Diagnostics::activeAliases().isEmpty();
}

TEST(DiagnosticBatchTest, OpeningRecordsTheOperationAndTheIntent) {
    FacadeStore facade;
    struct Case {
        int64_t given;
        int64_t expected;
        std::string action;
        DiagnosticSpotDestination destination;
        std::optional<QString> parentID;
    };
    // A given count of 0 is raised to 1, so a batch expects at least one item. The action follows
    // the count: 1 is recorded as "spot", 3 as "spot_all". The destination has no say in it, as
    // the first two rows show.
    const std::vector<Case> cases = {
        {0, 1, "spot", DiagnosticSpotDestination::currentTrack, std::nullopt},
        {1, 1, "spot", DiagnosticSpotDestination::newTrack, parent},
        {3, 3, "spot_all", DiagnosticSpotDestination::newTrack, std::nullopt},
    };
    const int64_t before = openBatches();
    std::vector<std::shared_ptr<DiagnosticBatch>> batches;
    for (const Case& c : cases) {
        batches.push_back(DiagnosticBatch::create(c.given, c.destination, c.parentID, longTimeout));
    }
    EXPECT_EQ(openBatches(), before + 3);
    const auto started = facade.events("operation_started");
    const auto intents = facade.events("batch_intent");
    ASSERT_EQ(started.size(), cases.size());
    ASSERT_EQ(intents.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string destination =
            cases[i].destination == DiagnosticSpotDestination::newTrack ? "new_track" : "current_track";
        EXPECT_EQ(batches[i]->expected(), cases[i].expected);
        EXPECT_EQ(text(started[i], "action"), cases[i].action);
        EXPECT_EQ(text(started[i], "area"), "transfer");
        EXPECT_EQ(text(started[i], "expected_count"), std::to_string(cases[i].expected));
        EXPECT_EQ(text(started[i], "destination"), destination);
        EXPECT_EQ(text(intents[i], "category"), "transfer");
        // Ties the intent to its operation: both carry the same identifier, so the two events can
        // be joined later.
        EXPECT_EQ(text(intents[i], "operation_id"), batches[i]->operation()->id().toStdString());
        EXPECT_EQ(text(intents[i], "expected_count"), std::to_string(cases[i].expected));
        EXPECT_EQ(text(intents[i], "destination"), destination);
        // Without a parent the empty identifier does not survive the filter.
        EXPECT_EQ(text(intents[i], "parent_operation_id"), cases[i].parentID.value_or(QString()).toStdString());
    }
    // The vector still holds the batches here, so the count checked next must fall at the finish
    // itself and not at destruction.
    for (auto& batch : batches) {
        batch->finish();
    }
    EXPECT_EQ(openBatches(), before);
}

// Each batch expects three items and gets the results listed in its row. The completed count
// includes failed items: one failure among three gives completed 3 and failed 1. An error passed
// to finish decides the outcome but is not counted as an item, so the cancelled row stays at
// completed 1 and failed 0.
TEST(DiagnosticBatchTest, OutcomeFollowsTheItemsAndTheDecidingError) {
    FacadeStore facade;
    struct Case {
        const char* name;
        std::vector<std::exception_ptr> items;
        bool explicitFinish;
        std::exception_ptr finishError;
        std::string outcome;
        std::string reason;
        std::string completed;
        std::string failed;
        std::string operationOutcome;
    };
    DiagnosticClassification placement {DiagnosticReason::placementFailed, DiagnosticArea::proTools,
                                        DiagnosticStage::place};
    placement.evidence = QStringLiteral("unknown");
    // This flag makes the outcome "unverified". Without an explicit error at the finish, the last
    // failed item decides, so the row ends as unverified and not as abandoned, although one item
    // is still outstanding.
    placement.outcomeUnverified = true;
    const auto unverified = std::make_exception_ptr(TestClassifiedError(placement));
    const auto cancellation = std::make_exception_ptr(CancellationError());
    const std::vector<Case> cases = {
        {"two of three, then finish", {nullptr, nullptr}, true, nullptr, "abandoned", "", "2", "0", "abandoned"},
        {"one of three failed", {nullptr, plainError(), nullptr}, false, nullptr, "partial", "permission_denied", "3", "1",
         "partial"},
        {"all three failed", {plainError(), plainError(), plainError()}, false, nullptr, "failure", "permission_denied",
         "3", "3", "failure"},
        {"all three succeeded", {nullptr, nullptr, nullptr}, false, nullptr, "success", "", "3", "0", "success"},
        {"cancelled before the end", {nullptr}, true, cancellation, "cancelled", "cancelled", "1", "0", "cancelled"},
        {"last failure unverified", {nullptr, unverified}, true, nullptr, "unverified", "placement_failed", "2", "1",
         "unverified"},
    };
    std::vector<QString> ids;
    for (const Case& c : cases) {
        auto batch = DiagnosticBatch::create(3, DiagnosticSpotDestination::currentTrack, std::nullopt, longTimeout);
        // Taken while the batch is alive; the events are matched against it after the batch is
        // gone.
        ids.push_back(batch->operation()->id());
        for (const auto& error : c.items) {
            batch->complete(error);
        }
        // Rows with three items have already ended at the third complete. Those with fewer need
        // this call to end while the test still holds the batch.
        if (c.explicitFinish) {
            batch->finish(c.finishError);
        }
        EXPECT_TRUE(batch->operation()->isFinished()) << c.name;
    }
    const auto terminals = facade.events("batch_terminal");
    const auto finished = facade.events("operation_finished");
    ASSERT_EQ(terminals.size(), cases.size());
    ASSERT_EQ(finished.size(), cases.size());
    // Each batch ends before the next is created, so the events lie in the order of the cases and
    // share their index.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(text(terminals[i], "operation_id"), ids[i].toStdString());
        EXPECT_EQ(text(terminals[i], "outcome"), cases[i].outcome);
        EXPECT_EQ(text(terminals[i], "expected_count"), "3");
        EXPECT_EQ(text(terminals[i], "completed_count"), cases[i].completed);
        EXPECT_EQ(text(terminals[i], "failed_count"), cases[i].failed);
        // An empty reason in a row means that the reason is left unchecked, not that the event
        // must lack one.
        if (!cases[i].reason.empty()) {
            EXPECT_EQ(text(terminals[i], "reason_code"), cases[i].reason);
        }
        EXPECT_EQ(text(finished[i], "outcome"), cases[i].operationOutcome);
        EXPECT_EQ(text(finished[i], "stage"), "finish");
        EXPECT_EQ(text(finished[i], "expected_count"), "3");
    }
}

// Two items are expected. The first child fails and counts as 1; its second report, a success,
// changes nothing. The next new child counts as 2 and ends the batch. The last child and the
// cancelling finish then come too late, so the outcome stays partial.
TEST(DiagnosticBatchTest, EachChildCountsOnceAndLaterReportsAreIgnored) {
    FacadeStore facade;
    auto batch = DiagnosticBatch::create(2, DiagnosticSpotDestination::newTrack, parent, longTimeout);
    const QUuid child = QUuid::createUuid();
    batch->complete(child, plainError());
    batch->complete(child);
    batch->complete(QUuid::createUuid());
    batch->complete(QUuid::createUuid());
    batch->finish(std::make_exception_ptr(CancellationError()));

    const auto children = facade.events("batch_child");
    ASSERT_EQ(children.size(), 2u);
    // Child identifiers are recorded in upper case and without braces, unlike the default form of
    // QUuid::toString.
    EXPECT_EQ(text(children[0], "child_id"), child.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(text(children[0], "completed_count"), "1");
    EXPECT_EQ(text(children[0], "outcome"), "failure");
    EXPECT_EQ(text(children[0], "reason_code"), "permission_denied");
    EXPECT_EQ(text(children[1], "completed_count"), "2");
    EXPECT_EQ(text(children[1], "outcome"), "success");
    const auto terminals = facade.events("batch_terminal");
    ASSERT_EQ(terminals.size(), 1u);
    EXPECT_EQ(text(terminals[0], "outcome"), "partial");
    const auto steps = facade.events("operation_step");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(text(steps[0], "stage"), "finish");
    EXPECT_EQ(text(steps[0], "completed_count"), "2");
    EXPECT_EQ(text(steps[0], "failed_count"), "1");
    // Imported is what completed without failing: 2 completed less 1 failed.
    EXPECT_EQ(text(steps[0], "imported_count"), "1");
    EXPECT_EQ(text(steps[0], "parent_operation_id"), parent.toStdString());
}

TEST(DiagnosticBatchTest, ABatchNobodyFinishesTimesOut) {
    FacadeStore facade;
    // A time-out of zero still fires, after the 10 ms floor.
    auto batch = DiagnosticBatch::create(2, DiagnosticSpotDestination::currentTrack, std::nullopt, 0);
    // One of two items leaves the batch open, so the timer has to end it while the test still
    // holds its reference.
    batch->complete();
    // The operation's last event is the batch's last record.
    ASSERT_TRUE(eventually([&] { return !facade.events("operation_finished").empty(); }));
    const auto terminals = facade.events("batch_terminal");
    ASSERT_EQ(terminals.size(), 1u);
    EXPECT_EQ(text(terminals[0], "outcome"), "timeout");
    EXPECT_EQ(text(terminals[0], "reason_code"), "process_timeout");
    const auto finished = facade.events("operation_finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(text(finished[0], "outcome"), "timeout");
    EXPECT_EQ(text(finished[0], "reason_code"), "process_timeout");
    EXPECT_EQ(text(finished[0], "evidence"), "unknown");
}

// Leaving the inner scope gives up the test's reference. The events are read straight afterwards
// without waiting, so the end must be recorded before the release returns, long before the
// time-out.
TEST(DiagnosticBatchTest, DroppingAnUnfinishedBatchRecordsItsEndAtOnce) {
    FacadeStore facade;
    const int64_t before = openBatches();
    {
        auto batch = DiagnosticBatch::create(3, DiagnosticSpotDestination::currentTrack, std::nullopt, longTimeout);
        batch->complete();
    }
    EXPECT_EQ(openBatches(), before);
    const auto terminals = facade.events("batch_terminal");
    ASSERT_EQ(terminals.size(), 1u);
    EXPECT_EQ(text(terminals[0], "outcome"), "abandoned");
    // The item reported before the drop is still counted: 1 of 3.
    EXPECT_EQ(text(terminals[0], "completed_count"), "1");
    EXPECT_EQ(facade.events("operation_finished").size(), 1u);
}

TEST(DiagnosticBatchTest, TheAliasTableLivesUntilTheLastOpenBatchEnds) {
    FacadeStore facade;
    auto first = DiagnosticBatch::create(1, DiagnosticSpotDestination::currentTrack, std::nullopt, longTimeout);
    auto second = DiagnosticBatch::create(1, DiagnosticSpotDestination::currentTrack, std::nullopt, longTimeout);
    // Puts an entry in the table. Without it the table would be empty from the start and the last
    // check would prove nothing.
    ASSERT_TRUE(Diagnostics::resourceAlias("/Volumes/SFX/door.wav"));
    first->finish();
    // The second batch is still open and may need the alias, so the end of the first must not
    // clear the table.
    EXPECT_FALSE(aliasTableEmpty());
    second->complete();  // the one expected item finishes it
    EXPECT_TRUE(aliasTableEmpty());
}

// Eight reports, one explicit finish and a short time-out compete to end the same batch. Which of
// them wins is open, so the test checks the number of closing events and not their outcome.
TEST(DiagnosticBatchTest, RacingEndsFinishExactlyOnce) {
    FacadeStore facade;
    auto batch = DiagnosticBatch::create(8, DiagnosticSpotDestination::newTrack, std::nullopt, 0.02);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The batch is captured by value, so each thread holds a reference of its own.
        threads.emplace_back([batch, i] {
            batch->complete(i % 2 == 0 ? nullptr : plainError());
            if (i == 3) {
                batch->finish();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The joins cover the eight threads but not the timer. If the time-out won, its records may
    // still be on their way.
    ASSERT_TRUE(eventually([&] { return !facade.events("operation_finished").empty(); }));
    EXPECT_EQ(facade.events("batch_terminal").size(), 1u);
    EXPECT_EQ(facade.events("operation_finished").size(), 1u);
}

}  // namespace
}  // namespace lumeret
