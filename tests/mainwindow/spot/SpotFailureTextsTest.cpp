/*
 * Pins the wording shown for a failed or cancelled spot, and the order in which competing facts
 * choose it. An exception is first reduced to a set of facts; the status line, title and guidance
 * are then picked from those facts, the Apple Events flag and an optional notice. The remaining
 * tests cover the error description, the cancel messages and the text comparing the channels of
 * sounds and tracks. Full sentences are compared, so a change of wording has to be made here too.
 */
#include "mainwindow/spot/SpotFailureTexts.h"

#include "diagnostics/DiagnosticFailure.h"
#include "platform/NativeError.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lumeret {
namespace {

using namespace SpotFailureTexts;

// These five texts run from the strongest guidance to the weakest. A notice, when there is one,
// ranks just below this first text and replaces the other four.
const QString unknownGuidance = QStringLiteral(
    "The host result is unknown. Check the Clip List and timeline before retrying or using Drag & Drop; the original "
    "command may still finish.");
const QString appleEventsGuidance = QStringLiteral(
    "On Pro Tools versions before 2025.6, Spot to Track uses a legacy Avid interface that may fail. We could not "
    "verify that all selected audio reached the intended tracks. Check the Pro Tools timeline before trying again, or "
    "use Drag & Drop instead. Some clips may already be present.");
const QString legacyGuidance = QStringLiteral(
    "Pro Tools versions before 2025.6 use the Clip List to spot audio onto an existing track. Could not verify that "
    "the audio was placed. The Clip List may be hiding audio clips. Show Audio and clear any Clip List search or "
    "filters, then try again. You can also drag the prepared audio into Pro Tools.");
const QString unverifiedGuidance = QStringLiteral(
    "Could not verify that the audio was placed in Pro Tools. The prepared audio is available for Drag & Drop. Check "
    "the destination track and timeline before trying again.");
const QString failedGuidance = QStringLiteral(
    "Pro Tools did not complete Spot. The prepared audio is available for Drag & Drop. Check the destination track "
    "and timeline before trying again.");

// One row of the table. The status and title only depend on whether a notice exists, while the
// guidance shows its text.
struct Case {
    const char* name;
    SpotFailureFacts facts;
    bool appleEvents;
    std::optional<QString> notice;
    QString status;
    QString title;
    QString guidance;
};

// A legacy placement failure is also an unverified one, so legacy sets both flags, just as reading
// a real legacy error does further down.
SpotFailureFacts facts(bool unconfirmed, bool unverified, bool legacy) {
    SpotFailureFacts result;
    result.unconfirmedHostOutcome = unconfirmed;
    result.placementUnverified = unverified || legacy;
    result.legacyPlacementUnverified = legacy;
    return result;
}

TEST(SpotFailureTexts, StatusTitleAndGuidanceFirstMatchWins) {
    const QString notice = QStringLiteral("2 of 3 clips were placed.");
    // Each row sets facts that a lower rule would also match, to show which one wins. With every
    // flag set plus Apple Events and a notice, the unconfirmed result still decides all three
    // texts. A notice sets the status and guidance either way, but changes the title only on Apple
    // Events; elsewhere the title still comes from the facts. Legacy has both placement flags set
    // and must get the legacy guidance, so it has to be tested before the general unverified case.
    const std::vector<Case> cases = {
        {"plain", facts(false, false, false), false, std::nullopt, "Spot failed; prepared audio kept", "Spot failed",
         failedGuidance},
        {"unconfirmed beats everything", facts(true, true, true), true, notice, "Spot result unconfirmed",
         "Spot result unconfirmed", unknownGuidance},
        {"notice on Apple Events", facts(false, false, false), true, notice, "Spot stopped; check partially placed audio",
         "Spot partly sent", notice},
        {"notice outside Apple Events", facts(false, true, false), false, notice,
         "Spot stopped; check partially placed audio", "Spot placement unverified", notice},
        {"Apple Events", facts(false, true, false), true, std::nullopt, "Could not verify Spot placement",
         "Spot to Track stopped", appleEventsGuidance},
        {"legacy unverified", facts(false, false, true), false, std::nullopt, "Could not verify Spot placement",
         "Spot placement unverified", legacyGuidance},
        {"unverified", facts(false, true, false), false, std::nullopt, "Could not verify Spot placement",
         "Spot placement unverified", unverifiedGuidance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The status line is not told about Apple Events, so that row shares its status with the
        // other unverified ones.
        EXPECT_EQ(statusLine(c.facts, c.notice.has_value()), c.status);
        EXPECT_EQ(title(c.facts, c.appleEvents, c.notice.has_value()), c.title);
        EXPECT_EQ(guidance(c.facts, c.appleEvents, c.notice), c.guidance);
    }
}

TEST(SpotFailureTexts, FactsAreReadThroughDiagnosticFailureWrappers) {
    // The wrapper has its own reason and no details; the legacy fact can only come from the error
    // nested inside it.
    const auto legacy = std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::placementFailed,
                                                                  DiagnosticArea::proTools, DiagnosticStage::place, {},
                                                                  std::make_exception_ptr(PTSLError::legacyPlacementUnverified())));
    const SpotFailureFacts wrapped = SpotFailureFacts::of(legacy);
    EXPECT_TRUE(wrapped.legacyPlacementUnverified);
    EXPECT_TRUE(wrapped.placementUnverified);
    EXPECT_FALSE(wrapped.unconfirmedHostOutcome);
    EXPECT_FALSE(wrapped.cancellation);

    // The opposite case: no nested error, so the detail on the wrapper itself has to be enough.
    const auto unknown = std::make_exception_ptr(DiagnosticFailure(
        DiagnosticReason::hostRejected, DiagnosticArea::proTools, DiagnosticStage::place,
        {{QStringLiteral("host_outcome"), QStringLiteral("unknown")}}));
    EXPECT_TRUE(SpotFailureFacts::of(unknown).unconfirmedHostOutcome);

    // An ordinary rejection sets none of these flags, which is what leads to the plain failure
    // texts.
    const SpotFailureFacts rejected = SpotFailureFacts::of(std::make_exception_ptr(PTSLError::rejected("no")));
    EXPECT_FALSE(rejected.placementUnverified || rejected.unconfirmedHostOutcome || rejected.cancellation);
}

TEST(SpotFailureTexts, ErrorTextIsTheWrappedErrorsDescription) {
    const auto system = std::make_exception_ptr(PTSLError::execution(QStringLiteral("disk full")));
    // The wrapper's reason and area must not show up in the text: wrapped and bare errors read the
    // same.
    const auto wrapped = std::make_exception_ptr(
        DiagnosticFailure(DiagnosticReason::diskFull, DiagnosticArea::transfer, DiagnosticStage::write, {}, system));
    EXPECT_EQ(errorText(wrapped), "Could not run PTSL bridge: disk full");
    EXPECT_EQ(errorText(system), "Could not run PTSL bridge: disk full");
    EXPECT_EQ(body(QStringLiteral("A"), QStringLiteral("B")), "A\n\nB");
    // The parts differ only by a trailing space, so they count as the same sentence and are shown
    // once instead of twice with a blank line between.
    EXPECT_EQ(body(QStringLiteral("Check the track. "), QStringLiteral("Check the track.")), "Check the track.");
}

TEST(SpotFailureTexts, CancelledMessages) {
    // The notice is used even though the flag is true. Without a notice, true gives the general
    // warning and false gives the bare message.
    EXPECT_EQ(spotCancelledMessage(true, QStringLiteral("One clip was placed.")), "Spot cancelled. One clip was placed.");
    EXPECT_EQ(spotCancelledMessage(true, std::nullopt),
              "Spot cancelled. Check the session for a partly placed clip or an empty new track.");
    EXPECT_EQ(spotCancelledMessage(false, std::nullopt), "Spot cancelled");
}

TEST(SpotFailureTexts, TrackMismatchText) {
    struct Row {
        std::vector<std::optional<int>> records;
        std::vector<std::optional<int>> tracks;
        QString list;
        QString text;
    };
    // Starts in the middle of the sentence, because the rows end at "channel" or "channels" to
    // cover both forms.
    const QString advice = QStringLiteral(
        " total). Nothing was spotted to Current Track - select a track (or tracks) whose channel counts cover your "
        "sounds, or spot everything to new tracks instead.");
    // An unknown count is listed as "?" and adds 0 to the total, but its sound or track is still
    // counted. So 6, 2 and unknown make 3 sounds with 8 channels, and tracks of 1 and unknown make
    // 2 tracks with 1 channel. An empty track list is valid and gives 0 tracks and 0 channels.
    const std::vector<Row> rows = {
        {{std::nullopt, std::nullopt}, {2}, "?,?",
         "2 sounds selected (0 channels total) against 1 selected Pro Tools track (2 channels" + advice},
        {{1}, {1, std::nullopt}, "1",
         "1 sounds selected (1 channel total) against 2 selected Pro Tools tracks (1 channel" + advice},
        {{6, 2, std::nullopt}, {}, "6,2,?",
         "3 sounds selected (8 channels total) against 0 selected Pro Tools tracks (0 channels" + advice},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(channelList(row.records), row.list);
        EXPECT_EQ(trackChannelMismatchText(row.records, row.tracks), row.text);
    }
}

}  // namespace
}  // namespace lumeret
