/*
 * Turns the window's spot and drag commands into calls on the spot flows and the drag preparation.
 * A command without a record reads the selection or the current row through the hooks, then passes
 * the record on to the overload that takes one. Both flows are created only when a Pro Tools
 * service or a REAPER capture is given, so the spot paths test their pointers first, while the
 * drag preparation exists in either case. The lambdas handed to these parts capture this, so the
 * parts must not outlive the object.
 */
#include "mainwindow/spot/SpotCommands.h"

#include "mainwindow/spot/SpotAllSelectedFlow.h"
#include "spot/SpotCancellation.h"

#include <QFileInfo>

namespace lumeret {

SpotCommands::SpotCommands(const SpotFlowServices& spot, DragPreparationServices drag, SpotCommandsHooks hooks)
    : hooks_(std::move(hooks)) {
    // Built before the early return below, because the drag commands and the flow's openDragPanel
    // hook dereference drag_ without a check.
    drag_ = std::make_unique<DragPreparation>(
        std::move(drag), [this](const QString& text) { status(text); },
        [this](const std::exception_ptr& error, const QString& context) {
            if (hooks_.showError) hooks_.showError(error, context);
        });
    if (!spot.ptsl && !spot.reaperCapture) return;
    SpotFlowHooks flowHooks;
    flowHooks.setStatus = hooks_.setStatus;
    flowHooks.showError = hooks_.showError;
    flowHooks.openDragPanel = [this](const std::filesystem::path& file) { drag_->openDragPanel(file); };
    flowHooks.recordUse = [this](const std::filesystem::path& source) {
        if (hooks_.recordUse) hooks_.recordUse(QString::fromStdString(source.string()));
    };
    flowHooks.playerRequest = hooks_.playerRequest;
    flowHooks.bringToFront = hooks_.bringToFront;
    flow_ = std::make_unique<SpotFlow>(spot, std::move(flowHooks));
    // Owned by the single spot, whose planned path it provides.
    all_ = new SpotAllSelectedFlow(*flow_, spot, flow_->hooks(), flow_.get());
}

// Spots under way settle as the flow goes, before the drag panel they may offer.
SpotCommands::~SpotCommands() {
    flow_.reset();
    drag_.reset();
}

void SpotCommands::status(const QString& text) const {
    if (hooks_.setStatus) hooks_.setStatus(text);
}

bool SpotCommands::isSpotRunning() const { return flow_ && flow_->isSpotRunning(); }

void SpotCommands::spot(const QString& origin) {
    const std::vector<AudioRecord> selected = hooks_.selectedRecords ? hooks_.selectedRecords() : std::vector<AudioRecord>{};
    // A selection of zero or one falls through to the current row, so it is currentRecord's answer
    // that is spotted then, not the entry in the selection.
    if (selected.size() > 1) {
        spotRecords(selected, false, origin);
        return;
    }
    if (const auto record = hooks_.currentRecord ? hooks_.currentRecord() : std::nullopt) spotRecord(*record, false, origin, {});
}

void SpotCommands::spotNewTrack(const QString& origin) {
    if (const auto record = hooks_.currentRecord ? hooks_.currentRecord() : std::nullopt) spotRecord(*record, true, origin, {});
}

void SpotCommands::spotFillSelection(const QString& origin) {
    if (const auto record = hooks_.currentRecord ? hooks_.currentRecord() : std::nullopt) spotFillSelection(*record, origin);
}

void SpotCommands::spotAllSelected(bool newTrack, const QString& origin) {
    if (hooks_.selectedRecords) spotRecords(hooks_.selectedRecords(), newTrack, origin);
}

void SpotCommands::spotRecord(const AudioRecord& record, bool newTrack, const QString& origin,
                              std::function<void(bool)> settled) {
    // A caller waiting for the outcome is still answered when there is no flow to run the spot.
    if (!flow_) {
        if (settled) settled(false);
        return;
    }
    flow_->spotRecord(record, newTrack ? PTSLSpotDestination::newTrack : PTSLSpotDestination::currentTrack, origin,
                      SpotPlacementMode::fullClip, std::move(settled));
}

void SpotCommands::spotRecords(const std::vector<AudioRecord>& records, bool newTrack, const QString& origin) {
    if (!all_) return;
    if (newTrack) {
        all_->spotAllSelectedNewTrack(records, origin);
    } else {
        all_->spotAllSelected(records, origin);
    }
}

void SpotCommands::spotFillSelection(const AudioRecord& record, const QString& origin) {
    if (flow_) flow_->spotRecord(record, PTSLSpotDestination::currentTrack, origin, SpotPlacementMode::fillSelection);
}

void SpotCommands::renderForDrag(const TransferRequest& request) { drag_->renderForDrag(request); }

void SpotCommands::prepareDrag() {
    if (const auto record = hooks_.currentRecord ? hooks_.currentRecord() : std::nullopt) prepareDrag(*record);
}

void SpotCommands::prepareDrag(const AudioRecord& record) {
    // Without a request from the player there is no fallback to the plain file, unlike a spot,
    // which then sends the whole source.
    if (!hooks_.playerRequest) return;
    if (const auto request = hooks_.playerRequest(record)) drag_->renderForDrag(*request);
}

void SpotCommands::cancelSpot() {
    // The cancel below is a static call that names no particular spot, so it is made only while
    // the flow reports one running.
    if (!isSpotRunning()) return;
    status(cancellingSpot);
    SpotCancellation::cancel();
}

void SpotCommands::dragCompleted(const std::vector<AudioRecord>& records) {
    if (records.empty()) return;
    // Each record counts as one use, also when a path occurs twice. Three records then give
    // "Copied 3 sounds", a single one gives its file name.
    for (const AudioRecord& record : records) {
        if (hooks_.recordUse) hooks_.recordUse(record.path);
    }
    status(records.size() == 1 ? QStringLiteral("Copied ") + QFileInfo(records.front().path).fileName()
                               : QStringLiteral("Copied %1 sounds").arg(records.size()));
}

}  // namespace lumeret
