/*
 * Presents the outcome of spots that failed, were cancelled or could not start, using hooks for
 * the window and AlertPresenter for modal questions. Each report first ends the progress display,
 * then writes its status or diagnostics, brings the application forward and blocks in the alert; a
 * cancelled spot stops at the status line. The mismatch reports also close the diagnostic batch
 * once the alert is answered, unless the user sends the sounds to new tracks, in which case the
 * batch travels on with them. Wording and the choice between messages come from SpotFailureTexts.
 */
#include "mainwindow/spot/SpotFailureReporter.h"

#include "diagnostics/DiagnosticBatch.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "mainwindow/spot/SpotFailureTexts.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <memory>

namespace lumeret {

namespace {

void call(const std::function<void()>& hook) {
    if (hook) hook();
}

// The error that closes a batch when the layouts do not fit. It carries the validate stage because
// these reports come before anything was sent.
std::exception_ptr mismatchFailure() {
    return std::make_exception_ptr(
        DiagnosticFailure(DiagnosticReason::channelMismatch, DiagnosticArea::transfer, DiagnosticStage::validate));
}

QFont bodyFont() {
    // Qt reports a point size of -1 for a font set in pixels, so 13 stands in whenever the size is
    // not positive.
    const int size = QApplication::font().pointSize() > 0 ? QApplication::font().pointSize() : 13;
    if (auto brand = Theme::brandFont(Theme::brandFamily, size, QFont::Normal)) return *brand;
    return Theme::systemFont(size, QFont::Normal);
}

}  // namespace

QWidget* SpotFailureReporter::makeBody(const QString& text) {
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("SpotFailureBody"));
    container->setFixedSize(bodyWidth, bodyHeight);
    // The label is a child of the container, so deleting the container frees both.
    auto* label = new QLabel(text, container);
    label->setObjectName(QStringLiteral("SpotFailureText"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(bodyFont());
    label->setGeometry(0, 0, bodyWidth, bodyHeight);
    return container;
}

// Sorts the error into three outcomes: a cancellation gets a status line only, a plain failure
// goes to the window's showError, and the rest get the detailed alert. The detailed alert needs an
// unconfirmed result, an unverified placement or a prepared file, because only then is there
// something to check in the host or to drag.
void SpotFailureReporter::reportSpotFailure(const std::exception_ptr& error,
                                            const std::optional<std::filesystem::path>& preparedAudio,
                                            bool legacyAppleEventSpot,
                                            const std::optional<QString>& partialPlacementNotice) {
    call(hooks_.cancelStageMessage);
    call(hooks_.endProgress);
    const SpotFailureFacts facts = SpotFailureFacts::of(error);
    // Tested before bringToFront, so a spot the user cancelled neither raises the window nor opens
    // an alert.
    if (facts.cancellation) {
        const bool placed = hooks_.mayHavePlacedAudio && hooks_.mayHavePlacedAudio(error);
        if (hooks_.setStatus) hooks_.setStatus(SpotFailureTexts::spotCancelledMessage(placed, partialPlacementNotice));
        return;
    }
    call(hooks_.bringToFront);
    if (!facts.unconfirmedHostOutcome && !facts.placementUnverified && !preparedAudio) {
        if (hooks_.showError) hooks_.showError(error, QStringLiteral("Spot"));
        return;
    }
    const bool hasNotice = partialPlacementNotice.has_value();
    if (hooks_.setStatus) hooks_.setStatus(SpotFailureTexts::statusLine(facts, hasNotice));
    // showError is not called on this path, so the failure is recorded here, before the alert
    // blocks.
    Diagnostics::failure(QStringLiteral("ui_error_presented"), error, QStringLiteral("Spot"),
                         {{QStringLiteral("context"), QStringLiteral("Spot")}});

    // The unique_ptr keeps ownership while the alert holds a plain pointer, so the body has to
    // live until runModal has returned.
    std::unique_ptr<QWidget> body(makeBody(SpotFailureTexts::body(
        SpotFailureTexts::errorText(error),
        SpotFailureTexts::guidance(facts, legacyAppleEventSpot, partialPlacementNotice))));
    AlertRequest alert;
    alert.messageText = SpotFailureTexts::title(facts, legacyAppleEventSpot, hasNotice);
    alert.buttons = {SpotFailureTexts::ok};
    if (preparedAudio) alert.buttons << SpotFailureTexts::dragAndDrop;
    alert.style = AlertStyle::warning;
    alert.accessoryView = body.get();
    const int answer = AlertPresenter::shared().runModal(alert);
    // Answers count up from firstButtonReturn in button order: OK is the first, Drag & Drop the
    // second and so +1. The button is added only with a prepared file, which is why the file is
    // tested again before it is dereferenced.
    if (preparedAudio && answer == AlertPresenter::firstButtonReturn + 1 && hooks_.openDragPanel) {
        hooks_.openDragPanel(*preparedAudio);
    }
}

bool SpotFailureReporter::confirmSpotToNewTrackAfterMissingSelection() {
    call(hooks_.cancelStageMessage);
    call(hooks_.endProgress);
    call(hooks_.bringToFront);
    AlertRequest alert;
    alert.messageText = SpotFailureTexts::missingSelectionTitle;
    alert.informativeText = SpotFailureTexts::missingSelectionText;
    alert.buttons = {SpotFailureTexts::cancel, SpotFailureTexts::spotToNewTrack};
    // Cancel is listed first here, so +1 means Spot to New Track.
    return AlertPresenter::shared().runModal(alert) == AlertPresenter::firstButtonReturn + 1;
}

void SpotFailureReporter::finishBatchWithMismatch(const std::shared_ptr<DiagnosticBatch>& batch,
                                                  const std::optional<QUuid>& childID) {
    if (!batch) return;
    // With a child only that item of the batch is completed; without one the whole batch is
    // finished with the same error.
    if (childID) {
        batch->complete(*childID, mismatchFailure());
    } else {
        batch->finish(mismatchFailure());
    }
    if (hooks_.finishSpotOperation) hooks_.finishSpotOperation(batch->operation()->id());
}

void SpotFailureReporter::reportSpatialLayoutMismatch(const QString& message,
                                                      const std::shared_ptr<DiagnosticBatch>& batch,
                                                      const std::optional<QUuid>& childID,
                                                      const std::function<void(bool)>& completion) {
    call(hooks_.endProgress);
    Diagnostics::store().record(QStringLiteral("spot_all_selected_mismatch"), QStringLiteral("transfer"),
                                {{QStringLiteral("reason"), QStringLiteral("spatial_layout")},
                                 {QStringLiteral("stage"), QStringLiteral("validate")}});
    if (hooks_.setStatus) hooks_.setStatus(SpotFailureTexts::spatialLayoutStatus);
    call(hooks_.bringToFront);
    AlertRequest alert;
    alert.messageText = SpotFailureTexts::spatialLayoutTitle;
    alert.informativeText = message;
    alert.buttons = {SpotFailureTexts::ok};
    AlertPresenter::shared().runModal(alert);
    // The batch is closed before the completion runs, so the caller hears of the failure when the
    // operation has already been wound up.
    finishBatchWithMismatch(batch, childID);
    if (completion) completion(false);
}

void SpotFailureReporter::reportTrackChannelMismatch(const std::vector<AudioRecord>& records,
                                                     const std::vector<PTSLSelectedTrack>& tracks,
                                                     const std::shared_ptr<DiagnosticBatch>& batch) {
    call(hooks_.endProgress);
    std::vector<std::optional<int>> recordChannels;
    for (const AudioRecord& record : records) {
        // An unknown count stays empty instead of becoming 0, so the list can show it as "?".
        // Records of 2, unknown and 1 channels are logged as "2,?,1" with a needed total of 3.
        recordChannels.push_back(record.channels ? std::optional<int>(static_cast<int>(*record.channels)) : std::nullopt);
    }
    std::vector<std::optional<int>> trackChannels;
    for (const PTSLSelectedTrack& track : tracks) trackChannels.push_back(track.channelCount);
    Diagnostics::store().record(
        QStringLiteral("spot_all_selected_mismatch"), QStringLiteral("transfer"),
        {{QStringLiteral("record_channels"), SpotFailureTexts::channelList(recordChannels)},
         {QStringLiteral("track_channels"), SpotFailureTexts::channelList(trackChannels)},
         {QStringLiteral("needed_total"), QString::number(SpotFailureTexts::knownTotal(recordChannels))},
         {QStringLiteral("available_total"), QString::number(SpotFailureTexts::knownTotal(trackChannels))}});
    call(hooks_.bringToFront);
    AlertRequest alert;
    alert.messageText = SpotFailureTexts::trackMismatchTitle;
    alert.informativeText = SpotFailureTexts::trackChannelMismatchText(recordChannels, trackChannels);
    alert.buttons = {SpotFailureTexts::ok, SpotFailureTexts::spotToNewTrack};
    const int answer = AlertPresenter::shared().runModal(alert);
    if (answer == AlertPresenter::firstButtonReturn + 1) {
        // The batch stays open and goes to the new-track spots, which report into it; finishing it
        // here would close it before they start.
        if (hooks_.spotToNewTracks) hooks_.spotToNewTracks(records, batch);
        return;
    }
    finishBatchWithMismatch(batch, std::nullopt);
}

}  // namespace lumeret
