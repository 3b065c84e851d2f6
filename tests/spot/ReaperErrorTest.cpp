/*
 * Wraps each Reaper error in an exception pointer and checks that the diagnostic record, the
 * general description and what() agree on it.
 */
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "spot/ReaperError.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumeret {
namespace {

TEST(ReaperErrorTest, EveryCaseClassifiesAndDescribesItself) {
    struct Case {
        ReaperError error;
        DiagnosticReason reason;
        DiagnosticStage stage;
        QString description;
    };
    // The rejection carries the host's own text, which ends up after the colon: "no" gives "...
    // spot request: no".
    const std::vector<Case> cases = {
        {ReaperError::notRunning(), DiagnosticReason::hostUnavailable, DiagnosticStage::connect, "Reaper is not running."},
        {ReaperError::scriptTimedOut(), DiagnosticReason::processTimeout, DiagnosticStage::awaitResult,
         "Reaper did not respond to the spot request in time."},
        {ReaperError::rejected(QStringLiteral("no")), DiagnosticReason::hostRejected, DiagnosticStage::importAudio,
         "Reaper rejected the spot request: no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        const auto error = std::make_exception_ptr(c.error);
        const auto record = DiagnosticErrorRecord::capture(error, QStringLiteral("Spot"));
        // The area stays reaper although the capture is given "Spot", so the classification comes
        // from the error itself. The extra parentheses keep the commas in the braces from
        // splitting the macro's arguments.
        EXPECT_EQ(record, (DiagnosticErrorRecord {c.reason, DiagnosticArea::reaper, c.stage, "observed", {}, {}}));
        EXPECT_EQ(describeError(error), c.description);
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.description);
    }
}

}  // namespace
}  // namespace lumeret
