/*
 * Checks the decisions and wording around a spot: when a failed one offers a new track, when the
 * Reaper overlap alert appears, which host is brought forward, and what the status line says. The
 * alert test installs a scripted presenter in the shared slot, so answers must be queued before
 * the call that uses them and the slot emptied afterwards. The activation test replaces both the
 * host predicate and the activator with lambdas, so no real application is involved. The offer and
 * status text checks run over tables, one row per rule.
 */
#include "mainwindow/spot/SpotMessages.h"
#include "mainwindow/spot/SpotSendTexts.h"

#include "diagnostics/DiagnosticFailure.h"
#include "platform/HostActivity.h"
#include "platform/ui/AlertPresenter.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// Wraps the failure in an exception_ptr because the function under test takes one. Leaving out
// `fields` gives a failure with no recorded host outcome.
std::exception_ptr failure(DiagnosticReason reason, DiagnosticArea area, DiagnosticStage stage,
                           DiagnosticDetails fields = {}) {
    return std::make_exception_ptr(DiagnosticFailure(reason, area, stage, std::move(fields)));
}

// The first row alone earns the offer. Every other row differs from it in one respect, so each
// condition is shown to be needed: full clip, current track, known outcome, stage, area and
// failure type. The last row's text speaks of track selection, yet a PTSLError is still refused,
// so the decision does not rest on wording.
TEST(SpotMessages, SpotToNewTrackIsOfferedOnlyForAMissingSelectionOnTheCurrentTrack) {
    const auto missing = failure(DiagnosticReason::noSelectedTracks, DiagnosticArea::proTools, DiagnosticStage::readDestination);
    const auto unknownOutcome = failure(DiagnosticReason::noSelectedTracks, DiagnosticArea::proTools,
                                        DiagnosticStage::readDestination, {{"host_outcome", "unknown"}});
    struct Row {
        const char* name;
        std::exception_ptr error;
        PTSLSpotDestination destination;
        bool fullClip;
        bool offered;
    };
    const std::vector<Row> rows = {
        {"missing selection", missing, PTSLSpotDestination::currentTrack, true, true},
        {"Fill Selection", missing, PTSLSpotDestination::currentTrack, false, false},
        {"new track", missing, PTSLSpotDestination::newTrack, true, false},
        {"unknown host outcome", unknownOutcome, PTSLSpotDestination::currentTrack, true, false},
        {"another stage", failure(DiagnosticReason::noSelectedTracks, DiagnosticArea::proTools, DiagnosticStage::place),
         PTSLSpotDestination::currentTrack, true, false},
        {"another area", failure(DiagnosticReason::noSelectedTracks, DiagnosticArea::reaper, DiagnosticStage::readDestination),
         PTSLSpotDestination::currentTrack, true, false},
        {"not a diagnostic failure", std::make_exception_ptr(PTSLError::rejected("Select exactly one destination track")),
         PTSLSpotDestination::currentTrack, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SpotMessages::shouldOfferSpotToNewTrackAfterMissingSelection(row.error, row.destination, row.fullClip),
                  row.offered);
    }
}

// A single sound cannot overlap another, so the first call proceeds at once and asks nothing.
// Three sounds bring up the alert.
TEST(SpotMessages, ReaperOverlapWarning) {
    ScriptedAlertPresenter alerts;
    AlertPresenter::setShared(&alerts);
    int proceeded = 0;
    SpotMessages::warnBeforeReaperOverlap(1, [&] { ++proceeded; });
    EXPECT_EQ(proceeded, 1);
    EXPECT_TRUE(alerts.presented().empty());
    // Answers are button indexes, used in the order queued: 0 is Cancel and 1 is Spot Anyway. The
    // first call with three sounds therefore leaves `proceeded` at 1, and the second raises it to
    // 2.
    alerts.enqueue(0);
    alerts.enqueue(1);
    SpotMessages::warnBeforeReaperOverlap(3, [&] { ++proceeded; });
    EXPECT_EQ(proceeded, 1);
    SpotMessages::warnBeforeReaperOverlap(3, [&] { ++proceeded; });
    EXPECT_EQ(proceeded, 2);
    // Two alerts for three calls: the call with one sound added none.
    ASSERT_EQ(alerts.presented().size(), 2u);
    const AlertRequest& alert = alerts.presented()[0].request;
    EXPECT_EQ(alert.messageText, "This will overlap in Reaper");
    EXPECT_EQ(alert.informativeText,
              "Spot All Selected only matches sounds to separate tracks in Pro Tools. In Reaper, all 3 sounds will land "
              "on the same track at the same position and overlap.");
    EXPECT_EQ(alert.buttons, (QStringList {"Cancel", "Spot Anyway"}));
    // The shared slot holds a pointer to the local `alerts`, so it has to be cleared before that
    // object goes out of scope.
    AlertPresenter::setShared(nullptr);
}

// The predicate accepts only the Pro Tools identifier, in any letter case, so the Reaper call must
// activate nothing. The expected entry keeps its capitals, which shows that the activator gets the
// listed identifier and not the lower-case text compared here.
TEST(SpotMessages, ActivationGoesByIdentifier) {
    HostActivity activity([](const QString& id) { return id.compare("com.avid.protools", Qt::CaseInsensitive) == 0; });
    QStringList activated;
    activity.setActivator([&](const QString& id) { activated << id; });
    SpotMessages::activate(activity, SpotMessages::reaperIdentifiers);
    SpotMessages::activate(activity, SpotMessages::proToolsIdentifiers);
    EXPECT_EQ(activated, (QStringList {"com.avid.ProTools"}));
}

TEST(SpotSendTexts, StatusTexts) {
    struct Row {
        QString actual;
        QString expected;
    };
    // In `result`, the first flag marks a placement not yet confirmed and the second says whether
    // a background check follows. The second changes the text only by adding the promise of a
    // check.
    const std::vector<Row> rows = {
        {SpotSendTexts::preparingStage("96000"), "Preparing audio for sample 96000…"},
        {SpotSendTexts::sendingStage(PTSLSpotDestination::newTrack), "Sending to a new Pro Tools track…"},
        {SpotSendTexts::sendingStage(PTSLSpotDestination::currentTrack), "Sending to the selected Pro Tools track…"},
        {SpotSendTexts::audioSent, "Audio sent to Pro Tools…"},
        {SpotSendTexts::result("96000", false, false), "Spotted at sample 96000"},
        {SpotSendTexts::result("96000", true, true), "Audio sent at sample 96000; checking placement in background"},
        // Nothing checks the placement: no word of a check.
        {SpotSendTexts::result("96000", true, false), "Audio sent at sample 96000"},
        // A notice follows the result as a sentence of its own, after a metadata notice too.
        {SpotSendTexts::withNotice("Spotted at sample 96000", "The audio will be converted."),
         "Spotted at sample 96000. The audio will be converted."},
        {SpotSendTexts::withNotice("Its original metadata was kept.", "The audio will be converted."),
         "Its original metadata was kept. The audio will be converted."},
        {SpotSendTexts::unverifiedPlacementWarning("48000"),
         "Earlier Spot at sample 48000: placement unverified. Check the Pro Tools timeline before retrying."},
        {SpotSendTexts::defaultRenderDirectory, "Lumeret temporary/original"},
        {SpotSendTexts::legacyNoticeTitle, "Keep Audio visible in the Pro Tools Clip List"},
    };
    // Both sides become std::string so that a failed row prints as readable text.
    for (const Row& row : rows) EXPECT_EQ(row.actual.toStdString(), row.expected.toStdString());
}

}  // namespace
}  // namespace lumeret
