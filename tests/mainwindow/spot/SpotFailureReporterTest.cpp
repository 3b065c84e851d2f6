/*
 * Checks what the user sees, and what the main window is told, when spotting audio into Pro Tools
 * fails, is cancelled or cannot start. The fixture replaces the shared alert presenter with a
 * scripted one and gives the reporter hooks that write into fixture fields. A test queues button
 * answers, runs a report, then compares the alerts, status line, hook calls and recorded events.
 * Answers must be queued before the report, since the alert consumes them while the report is
 * running. The last test shows a real message box instead and saves a picture of it.
 */
#include "mainwindow/spot/SpotFailureReporter.h"
#include "fixtures/Snapshots.h"

#include "SpotEventLog.h"
#include "diagnostics/DiagnosticBatch.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Theme.h"
#include "spot/SpotCancellation.h"
#include "transfer/PTSLError.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// Every test gets a fresh fixture, so the lists start empty and placed starts false. Within one
// test the lists keep growing from report to report, so a test that checks reports one by one has
// to clear them in between.
class SpotFailureReport : public ::testing::Test {
protected:
    // Only the address is handed over; the fixture keeps ownership of the presenter.
    void SetUp() override { AlertPresenter::setShared(&alerts); }
    // GoogleTest calls this before the fixture is destroyed, so the shared pointer is cleared
    // while alerts still exists. It also drops a presenter that a test body installed for itself.
    void TearDown() override { AlertPresenter::setShared(nullptr); }

    // Builds a new reporter for each call. The hooks capture the fixture by pointer, so a reporter
    // must not outlive the test, and all reporters of one test write into the same fields.
    SpotFailureReporter reporter() {
        SpotFailureReporter::Hooks hooks;
        hooks.cancelStageMessage = [this] { calls << "stage"; };
        hooks.endProgress = [this] { calls << "progress"; };
        hooks.bringToFront = [this] { calls << "front"; };
        hooks.setStatus = [this](const QString& text) { status = text; };
        // Keeps the context and drops the exception: tests can tell that the general error path
        // ran and for which action, but not which error it was given.
        hooks.showError = [this](const std::exception_ptr&, const QString& context) { errorContexts << context; };
        hooks.openDragPanel = [this](const std::filesystem::path& file) { dragPanels.push_back(file); };
        hooks.finishSpotOperation = [this](const QString& id) { finished << id; };
        // Records how many sounds were passed on, one entry per call, so the size of the list is
        // the number of calls.
        hooks.spotToNewTracks = [this](const std::vector<AudioRecord>& records, const std::shared_ptr<DiagnosticBatch>&) {
            newTrackSpots.push_back(records.size());
        };
        // Read when the hook runs, not when the reporter is built, so a test can flip placed
        // between two reports.
        hooks.mayHavePlacedAudio = [this](const std::exception_ptr&) { return placed; };
        return SpotFailureReporter(hooks);
    }

    static QString bodyText(const AlertRequest& request) {
        const auto* label = request.accessoryView ? request.accessoryView->findChild<QLabel*>() : nullptr;
        return label ? label->text() : QString();
    }

    ScriptedAlertPresenter alerts;
    QStringList calls;
    QString status;
    QStringList errorContexts;
    std::vector<std::filesystem::path> dragPanels;
    QStringList finished;
    std::vector<size_t> newTrackSpots;
    bool placed = false;
    // The accessory is gone after the report; keep what the alert showed.
    QString shownBody;
    QSize shownBodySize;

    // Queues one answer, button index 1, with a callback that copies the label text and the size
    // while the accessory still exists. Call it before the report.
    void captureBody() {
        alerts.enqueue(1, [this](QWidget* accessory) {
            shownBody = accessory->findChild<QLabel*>()->text();
            shownBodySize = accessory->size();
        });
    }
};

const std::filesystem::path prepared = "/tmp/lumeret-prepared/Door Slam.wav";

TEST_F(SpotFailureReport, FailureWithPreparedAudioOffersDragAndDrop) {
    spottest::SpotEventLog log;
    // Index 1 is Drag & Drop in the button list checked below, so the prepared path has to reach
    // the drag panel hook.
    captureBody();
    reporter().reportSpotFailure(std::make_exception_ptr(PTSLError::rejected(QStringLiteral("track is inactive"))),
                                 prepared, false, std::nullopt);
    ASSERT_EQ(alerts.presented().size(), 1u);
    const AlertRequest& alert = alerts.presented()[0].request;
    EXPECT_EQ(alert.messageText, "Spot failed");
    EXPECT_EQ(alert.buttons, (QStringList {"OK", "Drag & Drop"}));
    // Two parts joined by a blank line: the error's own description, which includes the rejection
    // text, and then the guidance for a failure with no more specific facts.
    EXPECT_EQ(shownBody,
              "Pro Tools rejected the spot request: track is inactive\n\nPro Tools did not complete Spot. The prepared "
              "audio is available for Drag & Drop. Check the destination track and timeline before trying again.");
    EXPECT_EQ(shownBodySize, QSize(510, 160));
    EXPECT_EQ(status, "Spot failed; prepared audio kept");
    ASSERT_EQ(dragPanels.size(), 1u);
    EXPECT_EQ(dragPanels[0], prepared);
    // The order counts: the stage message and the progress display are ended before the window is
    // brought to the front.
    EXPECT_EQ(calls, (QStringList {"stage", "progress", "front"}));
    // Showing the alert also leaves a diagnostics event, whose context is the action's name and
    // not the alert title.
    const auto presented = log.events(QStringLiteral("ui_error_presented"));
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].value("context"), "Spot");
}

TEST_F(SpotFailureReport, WhatTheReportShowsForEachKindOfFailure) {
    // The host_outcome detail is what marks this failure as unconfirmed; the hostRejected reason
    // alone would read as an ordinary rejection.
    const auto unknownOutcome = std::make_exception_ptr(
        DiagnosticFailure(DiagnosticReason::hostRejected, DiagnosticArea::proTools, DiagnosticStage::place,
                          {{QStringLiteral("host_outcome"), QStringLiteral("unknown")}}));
    const auto plain = std::make_exception_ptr(PTSLError::rejected(QStringLiteral("no")));
    struct Row {
        const char* name;
        std::exception_ptr error;
        std::optional<std::filesystem::path> file;
        bool appleEvents;
        std::optional<QString> notice;
        // Empty: no alert.
        QString title;
        QStringList buttons;
        QString status;
        bool generalError;
    };
    // With no file, a plain failure goes to the general error hook and leaves the status line
    // empty, while unconfirmed and unverified results still get their own alert with just OK. The
    // Apple Events row has a file, so Drag & Drop is offered, and its notice turns the same plain
    // error into a partly sent one.
    const std::vector<Row> rows = {
        {"plain failure, nothing prepared", plain, std::nullopt, false, std::nullopt, {}, {}, {}, true},
        {"unconfirmed, nothing prepared", unknownOutcome, std::nullopt, false, std::nullopt, "Spot result unconfirmed",
         {"OK"}, "Spot result unconfirmed", false},
        {"Apple Events partial", plain, prepared, true, QStringLiteral("Clip 2 was not placed."), "Spot partly sent",
         {"OK", "Drag & Drop"}, "Spot stopped; check partially placed audio", false},
        {"unverified placement", std::make_exception_ptr(PTSLError::placementUnverified()), std::nullopt, false,
         std::nullopt, "Spot placement unverified", {"OK"}, "Could not verify Spot placement", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A presenter per row makes presented() start from zero, so the size check counts this
        // row's alerts alone.
        ScriptedAlertPresenter scripted;
        AlertPresenter::setShared(&scripted);
        // Cleared so that a row expecting an empty status or no general error cannot pass or fail
        // on what the previous row left behind.
        status.clear();
        errorContexts.clear();
        reporter().reportSpotFailure(row.error, row.file, row.appleEvents, row.notice);
        if (row.title.isEmpty()) {
            EXPECT_TRUE(scripted.presented().empty());
        } else {
            ASSERT_EQ(scripted.presented().size(), 1u);
            EXPECT_EQ(scripted.presented()[0].request.messageText, row.title);
            EXPECT_EQ(scripted.presented()[0].request.buttons, row.buttons);
        }
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(errorContexts, row.generalError ? QStringList {"Spot"} : QStringList {});
    }
    // The drag panel list is not cleared in the loop, so this covers all four rows: offering Drag
    // & Drop opens nothing unless that button is chosen.
    EXPECT_TRUE(dragPanels.empty());
}

TEST_F(SpotFailureReport, CancellationOnlyChangesTheStatusLine) {
    // Requests a cancel and lets checkCancelled throw, which yields a genuine cancellation error.
    // The request lives outside the fixture, so it is reset before the reports and does not carry
    // over into later tests.
    SpotCancellation::cancel();
    std::exception_ptr cancelled;
    try {
        SpotCancellation::checkCancelled(DiagnosticArea::proTools);
    } catch (...) {
        cancelled = std::current_exception();
    }
    SpotCancellation::reset();
    // The pointer stays null if checkCancelled did not throw, and the reports below would then not
    // be testing cancellation.
    ASSERT_TRUE(cancelled);
    reporter().reportSpotFailure(cancelled, prepared, false, std::nullopt);
    EXPECT_EQ(status, "Spot cancelled");
    placed = true;
    reporter().reportSpotFailure(cancelled, prepared, false, std::nullopt);
    EXPECT_EQ(status, "Spot cancelled. Check the session for a partly placed clip or an empty new track.");
    // placed is still true here, yet the notice replaces the general warning about a partly placed
    // clip: exact knowledge wins over a possibility.
    reporter().reportSpotFailure(cancelled, prepared, true, QStringLiteral("Clip 1 is on the timeline."));
    EXPECT_EQ(status, "Spot cancelled. Clip 1 is on the timeline.");
    // Holds for all three reports, even though a prepared file was passed each time.
    EXPECT_TRUE(alerts.presented().empty());
    EXPECT_FALSE(calls.contains("front"));
}

TEST_F(SpotFailureReport, MissingSelectionOffersSpotToNewTrack) {
    // Answers are used in the order queued: 1 picks Spot to New Track and gives true, then 0 picks
    // Cancel and gives false.
    alerts.enqueue(1);
    alerts.enqueue(0);
    EXPECT_TRUE(reporter().confirmSpotToNewTrackAfterMissingSelection());
    EXPECT_FALSE(reporter().confirmSpotToNewTrackAfterMissingSelection());
    const AlertRequest& alert = alerts.presented()[0].request;
    EXPECT_EQ(alert.messageText, "No track is selected in Pro Tools");
    EXPECT_EQ(alert.informativeText, "Select a destination track and try Spot again, or choose Spot to New Track.");
    EXPECT_EQ(alert.buttons, (QStringList {"Cancel", "Spot to New Track"}));
}

TEST_F(SpotFailureReport, SpatialLayoutMismatchEndsTheOperation) {
    spottest::SpotEventLog log;
    auto batch = DiagnosticBatch::create(1, DiagnosticSpotDestination::currentTrack, std::nullopt, 600);
    // Optional, so that a callback that never ran (empty) differs from one that ran with false. An
    // empty optional does not compare equal to false.
    std::optional<bool> completed;
    reporter().reportSpatialLayoutMismatch(QStringLiteral("The 5.0 layout needs five mono tracks. Nothing was imported or spotted."),
                                           batch, std::nullopt, [&](bool ok) { completed = ok; });
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.presented()[0].request.messageText, "Spatial layout cannot be split");
    EXPECT_EQ(alerts.presented()[0].request.buttons, (QStringList {"OK"}));
    EXPECT_EQ(status, "Spatial layout does not match selected tracks");
    EXPECT_EQ(finished, (QStringList {batch->operation()->id()}));
    EXPECT_EQ(completed, false);
    const auto events = log.events(QStringLiteral("spot_all_selected_mismatch"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value("reason"), "spatial_layout");
    EXPECT_EQ(events[0].value("stage"), "validate");

    // Without a batch nothing is finished.
    finished.clear();
    // This call also passes no completion callback, so the report has to work without one.
    reporter().reportSpatialLayoutMismatch(QStringLiteral("x"), nullptr, std::nullopt, {});
    EXPECT_TRUE(finished.isEmpty());
}

TEST_F(SpotFailureReport, TrackMismatchRecordsTheCountsAndOffersNewTracks) {
    spottest::SpotEventLog log;
    // Only the ids are set, so neither sound has a known channel count. That gives "?,?" in the
    // event and a needed total of 0, against one stereo track with 2.
    AudioRecord first;
    first.id = 1;
    AudioRecord second;
    second.id = 2;
    PTSLSelectedTrack stereo;
    stereo.id = QStringLiteral("t1");
    stereo.channelCount = 2;
    // The first report is answered with OK and the second with Spot to New Track.
    alerts.enqueue(0);
    alerts.enqueue(1);
    auto batch = DiagnosticBatch::create(2, DiagnosticSpotDestination::currentTrack, std::nullopt, 600);
    reporter().reportTrackChannelMismatch({first, second}, {stereo}, batch);
    reporter().reportTrackChannelMismatch({first, second}, {stereo}, nullptr);
    ASSERT_EQ(alerts.presented().size(), 2u);
    EXPECT_EQ(alerts.presented()[0].request.messageText, "Sounds and tracks don't line up");
    EXPECT_EQ(alerts.presented()[0].request.informativeText,
              "2 sounds selected (0 channels total) against 1 selected Pro Tools track (2 channels total). Nothing was "
              "spotted to Current Track - select a track (or tracks) whose channel counts cover your sounds, or spot "
              "everything to new tracks instead.");
    EXPECT_EQ(alerts.presented()[0].request.buttons, (QStringList {"OK", "Spot to New Track"}));
    // One id only: the OK answer ends the first report's operation, and the second report had no
    // batch to finish.
    EXPECT_EQ(finished, (QStringList {batch->operation()->id()}));
    // A single entry of 2 means that only the second report went on to new tracks, taking both
    // sounds with it.
    EXPECT_EQ(newTrackSpots, (std::vector<size_t> {2}));
    const auto events = log.events(QStringLiteral("spot_all_selected_mismatch"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].value("record_channels"), "?,?");
    EXPECT_EQ(events[0].value("track_channels"), "2");
    EXPECT_EQ(events[0].value("needed_total"), "0");
    EXPECT_EQ(events[0].value("available_total"), "2");
}

// The real alert as the user sees it, written into the build folder.
TEST_F(SpotFailureReport, AlertSnapshot) {
    Theme::setApplicationAppearance(Appearance::dark);  // as the program starts
    QtAlertPresenter real;
    AlertPresenter::setShared(&real);
    QImage image;
    // The report blocks in the message box's own event loop, and the timer fires inside it. That
    // is also why capturing locals by reference works: they are still in scope while the box is
    // open.
    QTimer::singleShot(200, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) {
            // There may be no active modal widget, so fall back to a visible message box among the
            // top-level windows.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) box = widget;
            }
        }
        ASSERT_NE(box, nullptr);
        image = box->grab().toImage();
        // The ampersand is shown, not taken as a mnemonic.
        QStringList buttons;
        for (auto* button : box->findChildren<QPushButton*>()) buttons << button->text();
        EXPECT_TRUE(buttons.contains("Drag && Drop")) << buttons.join("|").toStdString();
        // Ends the modal loop so that reportSpotFailure can return and the checks after it can
        // run.
        qobject_cast<QMessageBox*>(box)->done(QMessageBox::Ok);
    });
    reporter().reportSpotFailure(std::make_exception_ptr(PTSLError::placementUnverified()), prepared, false,
                                 std::nullopt);
    ASSERT_FALSE(image.isNull());
    // The grabbed image is measured in device pixels, so it is divided by the ratio to compare
    // with the accessory's logical size: 1020 pixels at ratio 2 are 510.
    EXPECT_GE(image.width() / image.devicePixelRatio(), 510);
    EXPECT_GE(image.height() / image.devicePixelRatio(), 160);
    EXPECT_TRUE(image.save(fixtures::snapshotPath(QStringLiteral("spot-failure-alert.png"))));
}

}  // namespace
}  // namespace lumeret
