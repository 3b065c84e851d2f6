/*
 * Exercises the process-wide cancel state of a spot: a flag that stays set until reset, and a list
 * of registered children that a cancel terminates. Code that polls the flag gets a
 * DiagnosticFailure whose stage comes from the running operation, and that stage later decides
 * whether audio may already have been placed. The error chains are built by hand to pin down how
 * far the search for a cancellation goes. Child tests use real processes and read the signal that
 * ended them.
 */
#include "spot/SpotCancellation.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/DiagnosticScope.h"
#include "platform/ChildProcess.h"
#include "platform/SerialQueue.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <vector>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

class SpotCancellationTest : public ::testing::Test {
protected:
    // The flag outlives a test, so it is cleared here; this also runs after a failed ASSERT has
    // left the test body early.
    void TearDown() override { SpotCancellation::reset(); }
};

// Passing one failure as the underlying error of another builds the chains used below.
std::exception_ptr failure(DiagnosticReason reason, DiagnosticStage stage, std::exception_ptr underlying = nullptr) {
    return std::make_exception_ptr(DiagnosticFailure(reason, DiagnosticArea::proTools, stage, {}, underlying));
}

TEST_F(SpotCancellationTest, CancelSetsTheFlagUntilReset) {
    EXPECT_FALSE(SpotCancellation::isCancelled());
    EXPECT_NO_THROW(SpotCancellation::checkCancelled(DiagnosticArea::reaper));
    SpotCancellation::cancel();
    EXPECT_TRUE(SpotCancellation::isCancelled());
    // Checked twice because a check must not use up the flag: the second poll has to throw as
    // well.
    for (int i = 0; i < 2; ++i) {
        try {
            SpotCancellation::checkCancelled(DiagnosticArea::reaper);
            ADD_FAILURE() << "no cancellation";
        } catch (const DiagnosticFailure& failure) {
            EXPECT_EQ(failure.reason(), DiagnosticReason::cancelled);
            EXPECT_EQ(failure.area(), DiagnosticArea::reaper);
            // With no operation installed the stage falls back to awaitResult.
            EXPECT_EQ(failure.stage(), DiagnosticStage::awaitResult);
            EXPECT_TRUE(failure.fields.isEmpty());
            EXPECT_FALSE(failure.underlying);
        }
    }
    SpotCancellation::reset();
    EXPECT_FALSE(SpotCancellation::isCancelled());
    EXPECT_NO_THROW(SpotCancellation::checkCancelled(DiagnosticArea::proTools));
}

TEST_F(SpotCancellationTest, TheFailureCarriesTheCurrentOperationsStage) {
    auto operation = std::make_shared<DiagnosticOperation>(DiagnosticArea::proTools, QStringLiteral("spot"), std::nullopt);
    // The stage is set before the cancel; the thrown failure must then report place instead of the
    // awaitResult fallback.
    operation->step(DiagnosticStage::place);
    const auto previous = DiagnosticScope::install(operation);
    SpotCancellation::cancel();
    try {
        SpotCancellation::checkCancelled(DiagnosticArea::proTools);
        ADD_FAILURE() << "no cancellation";
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.stage(), DiagnosticStage::place);
        // The current exception exists only inside the handler, so the question has to be asked
        // here.
        EXPECT_TRUE(SpotCancellation::mayHavePlacedAudio(std::current_exception()));
    }
    // Puts back the scope that was there before, so later tests do not inherit this operation's
    // stage.
    DiagnosticScope::restore(previous);
    operation->finish(nullptr, QStringLiteral("success"));
}

TEST_F(SpotCancellationTest, ChainsAreWalkedThroughDiagnosticFailuresOnly) {
    const auto cancelledIn = [](DiagnosticStage stage) { return failure(DiagnosticReason::cancelled, stage); };
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool cancellation;
        bool mayHavePlaced;
    };
    // The stage of the cancelled failure counts, not that of its wrapper: execute over a cancel in
    // importAudio still means audio may be placed. A place stage without a cancel does not. A
    // PTSLError in the chain ends the search, even when its text says "cancelled".
    const std::vector<Case> cases = {
        {"cancelled at the top", cancelledIn(DiagnosticStage::render), true, false},
        {"import failure over a cancel during import",
         failure(DiagnosticReason::importFailed, DiagnosticStage::execute, cancelledIn(DiagnosticStage::importAudio)), true,
         true},
        {"cancel during placement", cancelledIn(DiagnosticStage::place), true, true},
        {"cancel while waiting", cancelledIn(DiagnosticStage::awaitResult), true, false},
        {"failure without a cancel",
         failure(DiagnosticReason::importFailed, DiagnosticStage::place, failure(DiagnosticReason::hostRejected,
                                                                                 DiagnosticStage::place)),
         false, false},
        {"cancel under another error type",
         failure(DiagnosticReason::importFailed, DiagnosticStage::place,
                 std::make_exception_ptr(PTSLError::execution(QStringLiteral("x")))),
         false, false},
        {"not a diagnostic failure", std::make_exception_ptr(PTSLError::execution(QStringLiteral("cancelled"))), false,
         false},
        {"no error", nullptr, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SpotCancellation::isCancellation(c.error), c.cancellation) << c.name;
        EXPECT_EQ(SpotCancellation::mayHavePlacedAudio(c.error), c.mayHavePlaced) << c.name;
    }
}

TEST_F(SpotCancellationTest, CancelFromAnotherThreadTerminatesARegisteredChild) {
    auto child = std::make_shared<ChildProcess>(QStringList{QStringLiteral("sleep"), QStringLiteral("30")});
    SpotCancellation::registerProcess(child);
    {
        SerialQueue other("spot-cancel-test");
        other.async([] { SpotCancellation::cancel(); });
    }
    // The child would sleep for 30 seconds, so an exit within 10 cannot be its natural end.
    ASSERT_TRUE(child->waitForExit(10s));
    EXPECT_EQ(child->terminationSignal(), SIGTERM);
    // Still registered until its owner says otherwise; a second cancel skips the ended child.
    EXPECT_NO_THROW(SpotCancellation::cancel());
    SpotCancellation::unregisterProcess(*child);
}

TEST_F(SpotCancellationTest, UnregisteredAndEndedChildrenAreLeftAlone) {
    auto unregistered = std::make_shared<ChildProcess>(QStringList{QStringLiteral("sleep"), QStringLiteral("30")});
    SpotCancellation::registerProcess(unregistered);
    SpotCancellation::unregisterProcess(*unregistered);
    auto ended = std::make_shared<ChildProcess>(QStringList{QStringLiteral("true")});
    // Waiting first makes sure the child has already ended when it is registered, so the cancel
    // meets a finished process and its exit code stays 0.
    ASSERT_TRUE(ended->waitForExit(10s));
    SpotCancellation::registerProcess(ended);
    SpotCancellation::cancel();
    // A timeout is the expected result here: the child is still asleep after the cancel.
    EXPECT_FALSE(unregistered->waitForExit(200ms));
    EXPECT_EQ(ended->exitCode(), 0);
    SpotCancellation::unregisterProcess(*ended);
    // Ends the sleeper, which would otherwise run on for the rest of its 30 seconds.
    unregistered->kill();
}

TEST_F(SpotCancellationTest, ARegistrationEndsWithItsScope) {
    int terminated = 0;
    {
        // A registration also takes a plain callback. The cancel inside the scope raises the count
        // to 1, and the one after it must leave it there.
        SpotCancellation::ChildRegistration registration([&] { ++terminated; });
        SpotCancellation::cancel();
        EXPECT_EQ(terminated, 1);
    }
    SpotCancellation::cancel();
    EXPECT_EQ(terminated, 1);

    auto child = std::make_shared<ChildProcess>(QStringList{QStringLiteral("sleep"), QStringLiteral("30")});
    {
        // The flag is still set from the cancels above, and a child registered now must
        // nevertheless end with SIGTERM.
        SpotCancellation::ChildRegistration registration(child);
        SpotCancellation::cancel();
        ASSERT_TRUE(child->waitForExit(10s));
        EXPECT_EQ(child->terminationSignal(), SIGTERM);
    }
}

}  // namespace
}  // namespace lumeret
