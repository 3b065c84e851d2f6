/*
 * Checks how transfer errors become diagnostic records and user text. Errors travel as
 * std::exception_ptr: DiagnosticErrorRecord::capture reads one together with a context string and
 * fills in reason, area, stage, evidence, fields and causes, while describeError gives the
 * sentence for the user. A table covers the errors that stand alone. The later tests cover
 * TransferPreparationError, which carries a rule and may carry a cause, the flag used for traced
 * operations, and what a DiagnosticFailure lets through from the error inside it.
 */
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/NativeError.h"
#include "transfer/wav/DialogueWAV.h"
#include "transfer/PTSLError.h"
#include "transfer/TransferErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace lumeret {
namespace {

// Hides the error's class so that one table can hold errors of several classes. The stored copy
// has the static type E, so an error passed through a reference to its base class would be sliced
// and lose what it is classified by.
template <typename E>
std::exception_ptr errorOf(E error) {
    return std::make_exception_ptr(std::move(error));
}

struct Case {
    const char* name;
    std::exception_ptr error;
    // Handed to capture. It settles the area only when the error has none of its own: the WAV
    // errors below become waveform for "Waveform" and ui for an empty context, while the missing
    // custom folder stays in transfer although its context is "Search".
    QString context;
    DiagnosticReason reason;
    DiagnosticArea area;
    DiagnosticStage stage;
    // How firmly the reason is known. In the table "inferred" goes with rejected and execution
    // errors, whose reason is picked out of free text, "observed" with a missing bridge or folder,
    // and "unknown" with unverified placements and WAV errors.
    QString evidence;
    QString description;
};

TEST(TransferErrorClassificationTest, EveryCaseClassifiesAndDescribesItself) {
    using R = DiagnosticReason;
    using A = DiagnosticArea;
    using S = DiagnosticStage;
    // For free text both the phrase and the factory count. Capitals do not prevent a match, as
    // "PERMISSION DENIED" and "Timed Out" show. Text without a known phrase falls back by factory:
    // "busy" is hostRejected from rejected but unknownReason from execution. "Track List request
    // timed out" holds two phrases and must give invalidTrackResponse, so reordering the phrase
    // checks can change a result.
    const std::vector<Case> cases = {
        {"bridge missing", errorOf(PTSLError::bridgeMissing()), "", R::bridgeMissing, A::proTools, S::open, "observed",
         "PTSL bridge is not built. Drag & drop is available."},
        {"placement unverified", errorOf(PTSLError::placementUnverified()), "", R::placementFailed, A::proTools, S::place,
         "unknown",
         "Could not verify that the audio was placed in Pro Tools. The prepared audio is available for Drag & Drop. "
         "Check the destination track and timeline before trying again."},
        {"legacy placement unverified", errorOf(PTSLError::legacyPlacementUnverified()), "", R::placementFailed,
         A::proTools, S::place, "unknown",
         "Pro Tools versions before 2025.6 use the Clip List to spot audio onto an existing track. Could not verify "
         "that the audio was placed. The Clip List may be hiding audio clips. Show Audio and clear any Clip List search "
         "or filters, then try again. You can also drag the prepared audio into Pro Tools."},
        {"apple event placement unverified", errorOf(PTSLError::appleEventPlacementUnverified(QStringLiteral("x"))), "",
         R::placementFailed, A::proTools, S::place, "unknown",
         "Apple Events Spot placement is unverified: x The session audio was kept in Audio Files. Check the timeline "
         "before trying again."},
        {"rejected, permission in capitals", errorOf(PTSLError::rejected(QStringLiteral("PERMISSION DENIED"))), "",
         R::permissionDenied, A::proTools, S::unknown, "inferred",
         "Pro Tools rejected the spot request: PERMISSION DENIED"},
        {"rejected, busy", errorOf(PTSLError::rejected(QStringLiteral("busy"))), "", R::hostRejected, A::proTools,
         S::unknown, "inferred", "Pro Tools rejected the spot request: busy"},
        {"execution, busy", errorOf(PTSLError::execution(QStringLiteral("busy"))), "", R::unknownReason, A::proTools,
         S::unknown, "inferred", "Could not run PTSL bridge: busy"},
        {"execution, no destination track",
         errorOf(PTSLError::execution(QStringLiteral("Please select exactly one destination track."))), "",
         R::noSelectedTracks, A::proTools, S::unknown, "inferred",
         "Could not run PTSL bridge: Please select exactly one destination track."},
        {"execution, track list and timed out: first phrase wins",
         errorOf(PTSLError::execution(QStringLiteral("Track List request timed out"))), "", R::invalidTrackResponse,
         A::proTools, S::unknown, "inferred", "Could not run PTSL bridge: Track List request timed out"},
        {"execution, not available", errorOf(PTSLError::execution(QStringLiteral("Host not available"))), "",
         R::hostUnavailable, A::proTools, S::unknown, "inferred", "Could not run PTSL bridge: Host not available"},
        {"rejected, timed out", errorOf(PTSLError::rejected(QStringLiteral("Timed Out"))), "", R::processTimeout,
         A::proTools, S::unknown, "inferred", "Pro Tools rejected the spot request: Timed Out"},
        {"execution, eacces", errorOf(PTSLError::execution(QStringLiteral("open: EACCES"))), "", R::permissionDenied,
         A::proTools, S::unknown, "inferred", "Could not run PTSL bridge: open: EACCES"},
        {"custom folder missing", errorOf(TransferDestinationError::customFolderMissing()), "Search", R::folderMissing,
         A::transfer, S::unknown, "observed", "Choose a custom transfer folder in Lumeret Settings first."},
        {"poly WAV error takes the context's area", errorOf(DialogueWAVError::invalid(QStringLiteral("Bad header."))),
         "Waveform", R::unknownReason, A::waveform, S::unknown, "unknown", "Bad header."},
        {"poly WAV error without context", errorOf(DialogueWAVError::tooLarge(QStringLiteral("Too large."))), "",
         R::unknownReason, A::ui, S::unknown, "unknown", "Too large."},
    };
    for (const Case& c : cases) {
        // All rows share the same expectations, so without the trace a failure would not say which
        // row it came from.
        SCOPED_TRACE(c.name);
        const auto record = DiagnosticErrorRecord::capture(c.error, c.context);
        EXPECT_EQ(record.reason, c.reason) << rawValue(record.reason).toStdString();
        EXPECT_EQ(record.area, c.area) << rawValue(record.area).toStdString();
        EXPECT_EQ(record.stage, c.stage) << rawValue(record.stage).toStdString();
        EXPECT_EQ(record.evidence, c.evidence);
        // No row wraps another error, so there are no causes. Free text such as "open: EACCES"
        // shows up in the description but must not leak into the record's fields.
        EXPECT_TRUE(record.causes.isEmpty());
        EXPECT_TRUE(record.fields.isEmpty());
        EXPECT_EQ(describeError(c.error), c.description);
    }
}

TEST(TransferErrorClassificationTest, PreparationTakesItsCauseReasonAndOnlyItsRule) {
    // The cause is a plain std::runtime_error, which yields no reason of its own. The record then
    // falls back to unsupportedFormat, and the cause leaves no trace: causes stays empty and its
    // text "odd" appears neither in the fields nor in the description.
    const auto unclassifiable = errorOf(TransferPreparationError("Cannot prepare", "pitch_with_metadata",
                                                                 errorOf(std::runtime_error("odd"))));
    auto record = DiagnosticErrorRecord::capture(unclassifiable, "Search");
    EXPECT_EQ(record.reason, DiagnosticReason::unsupportedFormat);
    EXPECT_EQ(record.area, DiagnosticArea::transfer);
    EXPECT_EQ(record.stage, DiagnosticStage::prepare);
    EXPECT_EQ(record.evidence, "observed");
    EXPECT_EQ(record.fields, (DiagnosticDetails {{"validation_rule", "pitch_with_metadata"}}));
    EXPECT_TRUE(record.causes.isEmpty());
    EXPECT_EQ(describeError(unclassifiable), "Cannot prepare");

    // A full disk can be classified, so diskFull from the cause replaces the fallback reason seen
    // above. The one nested error adds two entries to causes, and a rule written as free text is
    // recorded unchanged.
    record = DiagnosticErrorRecord::capture(
        errorOf(TransferPreparationError("Disk", "free text rule", errorOf(NativeError::fileWrite(ENOSPC)))), "");
    EXPECT_EQ(record.reason, DiagnosticReason::diskFull);
    EXPECT_EQ(record.fields.value("validation_rule"), "free text rule");
    EXPECT_EQ(record.causes.size(), 2);
}

TEST(TransferErrorClassificationTest, OnlyPreparationKeepsItsPlaceInATracedOperation) {
    // This error is built without a cause, so the flag does not depend on what is wrapped. The
    // other three classes each report false.
    EXPECT_TRUE(TransferPreparationError("x", "rule").classification().keepsPlaceWhenTraced);
    EXPECT_FALSE(TransferDestinationError::customFolderMissing().classification().keepsPlaceWhenTraced);
    EXPECT_FALSE(PTSLError::bridgeMissing().classification().keepsPlaceWhenTraced);
    EXPECT_FALSE(DialogueWAVError::invalid("x").classification().keepsPlaceWhenTraced);
}

TEST(TransferErrorClassificationTest, PreparationTextSurvivesADiagnosticFailureAroundIt) {
    // The message of the preparation error inside wins over the text the failure would build
    // itself, and the unknown host_outcome among the details does not change that.
    const DiagnosticFailure failure(DiagnosticReason::unsupportedFormat, DiagnosticArea::transfer,
                                    DiagnosticStage::prepare, {{QStringLiteral("host_outcome"), QStringLiteral("unknown")}},
                                    errorOf(TransferPreparationError(QStringLiteral("Turn off pitch processing."),
                                                                     QStringLiteral("pitch_with_metadata"))));
    EXPECT_EQ(failure.userMessage(), QStringLiteral("Turn off pitch processing."));
    // Other errors keep the failure's own text.
    const DiagnosticFailure folder(DiagnosticReason::folderMissing, DiagnosticArea::transfer, DiagnosticStage::unknown,
                                   {}, errorOf(TransferDestinationError::customFolderMissing()));
    // The failure's own text is made of area, reason and stage, with the stage in parentheses. The
    // inner advice to choose a custom folder is not used here, unlike the preparation text above.
    EXPECT_EQ(folder.userMessage(), QStringLiteral("transfer: folder_missing (unknown)"));
}

TEST(TransferErrorClassificationTest, UnverifiedPlacementIsSeenThroughDiagnosticFailures) {
    // The wrapper itself always says placementFailed at the place stage. Since the wrapped
    // bridgeMissing below must still give false, the answer has to come from the innermost error
    // and not from the wrapper's reason.
    const auto wrapped = [](std::exception_ptr error) {
        return errorOf(DiagnosticFailure(DiagnosticReason::placementFailed, DiagnosticArea::proTools,
                                         DiagnosticStage::place, {}, std::move(error)));
    };
    EXPECT_TRUE(DiagnosticFailure::isOutcomeUnverified(errorOf(PTSLError::placementUnverified())));
    // Two layers deep, so looking at just the first nested error would not be enough.
    EXPECT_TRUE(DiagnosticFailure::isOutcomeUnverified(wrapped(wrapped(errorOf(PTSLError::legacyPlacementUnverified())))));
    EXPECT_TRUE(
        DiagnosticFailure::isOutcomeUnverified(errorOf(PTSLError::appleEventPlacementUnverified(QStringLiteral("x")))));
    EXPECT_FALSE(DiagnosticFailure::isOutcomeUnverified(wrapped(errorOf(PTSLError::bridgeMissing()))));
    // A rejection is a definite answer from the host, so the outcome counts as known even though
    // nothing was placed.
    EXPECT_FALSE(DiagnosticFailure::isOutcomeUnverified(errorOf(PTSLError::rejected(QStringLiteral("no")))));
}

}  // namespace
}  // namespace lumeret
