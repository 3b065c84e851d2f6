#pragma once

#include "catalogue/model/AudioRecord.h"
#include "protools/PTSLModel.h"

#include <QString>
#include <QUuid>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace lumeret {

class DiagnosticBatch;

// Tells the user what went wrong with a spot and offers the way out: a status line, a diagnostics
// record and a modal alert (through AlertPresenter) that can open the drag panel on the prepared
// file; and the three reports of spots where nothing was sent. Main thread.
class SpotFailureReporter {
public:
    static constexpr int bodyWidth = 510;
    static constexpr int bodyHeight = 160;

    // What the reports do to the rest of the window; empty hooks do nothing.
    struct Hooks {
        // Cancels and clears the pending stage message.
        std::function<void()> cancelStageMessage;
        // Ends the progress card of the active spot operation, if any.
        std::function<void()> endProgress;
        // Brings the application to the front before an alert.
        std::function<void()> bringToFront;
        std::function<void(const QString& text)> setStatus;
        // The window's general error presentation.
        std::function<void(const std::exception_ptr& error, const QString& context)> showError;
        // Opens the drag panel on the file (replacing an earlier one).
        std::function<void(const std::filesystem::path& file)> openDragPanel;
        std::function<void(const QString& operationID)> finishSpotOperation;
        // The "Spot to New Track" answer of the track mismatch: the spot flow sends the sounds to new
        // tracks, with the batch when there is one.
        std::function<void(const std::vector<AudioRecord>& records, const std::shared_ptr<DiagnosticBatch>& batch)>
            spotToNewTracks;
        // Whether a cancelled spot may have placed audio already.
        std::function<bool(const std::exception_ptr& error)> mayHavePlacedAudio;
    };

    explicit SpotFailureReporter(Hooks hooks) : hooks_(std::move(hooks)) {}

    void reportSpotFailure(const std::exception_ptr& error, const std::optional<std::filesystem::path>& preparedAudio,
                           bool legacyAppleEventSpot, const std::optional<QString>& partialPlacementNotice);
    // True when the user chose "Spot to New Track".
    bool confirmSpotToNewTrackAfterMissingSelection();
    void reportSpatialLayoutMismatch(const QString& message, const std::shared_ptr<DiagnosticBatch>& batch,
                                     const std::optional<QUuid>& childID, const std::function<void(bool)>& completion);
    void reportTrackChannelMismatch(const std::vector<AudioRecord>& records,
                                    const std::vector<PTSLSelectedTrack>& tracks,
                                    const std::shared_ptr<DiagnosticBatch>& batch);

    // The alert body: a wrapping label 510 × 160 in the brand family at the system size, inside a
    // container of the same frame. The caller owns it.
    static QWidget* makeBody(const QString& text);

private:
    void finishBatchWithMismatch(const std::shared_ptr<DiagnosticBatch>& batch, const std::optional<QUuid>& childID);

    Hooks hooks_;
};

}  // namespace lumeret
