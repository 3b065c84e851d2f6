#pragma once

#include "catalogue/model/AudioRecord.h"
#include "mainwindow/spot/DragPreparation.h"
#include "mainwindow/spot/SpotFlow.h"
#include "transfer/render/TransferRequest.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumeret {

class SpotAllSelectedFlow;

// What the spot commands use of the window around them; empty hooks do nothing.
struct SpotCommandsHooks {
    std::function<void(const QString& text)> setStatus;
    std::function<void(const std::exception_ptr& error, const QString& context)> showError;
    std::function<void(const QString& path)> recordUse;
    // The player's request for the record (loading it first when it shows another), if it has one.
    std::function<std::optional<TransferRequest>(const AudioRecord& record)> playerRequest;
    std::function<void()> bringToFront;
    // The results list: every selected record, and the current row.
    std::function<std::vector<AudioRecord>()> selectedRecords;
    std::function<std::optional<AudioRecord>()> currentRecord;
};

// The main window's spot and drag component: the spot flows (one sound, all selected), Prepare Drag &
// Drop, the cancel of the running spot and the drags out of the results list. Main thread.
class SpotCommands {
public:
    static inline const QString cancellingSpot = QStringLiteral("Cancelling Spot\u2026");

    // Without a Pro Tools service and REAPER hooks there are no spot flows; drags still work.
    SpotCommands(const SpotFlowServices& spot, DragPreparationServices drag, SpotCommandsHooks hooks);
    ~SpotCommands();
    SpotCommands(const SpotCommands&) = delete;
    SpotCommands& operator=(const SpotCommands&) = delete;

    // The window's commands. Spot to Current Track: several selected results go to Spot All Selected,
    // one is spotted, none does nothing. The others take the current row alone. Origin as diagnostics
    // names it ("menu", "keyboard", …).
    void spot(const QString& origin);
    void spotNewTrack(const QString& origin);
    void spotFillSelection(const QString& origin);
    void spotAllSelected(bool newTrack, const QString& origin);
    // Renders the current row, as the player would send it, and opens the drag panel; nothing without a
    // current row or before the player can give a request for it.
    void prepareDrag();

    // One sound or several to the current or a new track; settled (may be empty) is called once.
    void spotRecord(const AudioRecord& record, bool newTrack, const QString& origin, std::function<void(bool)> settled);
    void spotRecords(const std::vector<AudioRecord>& records, bool newTrack, const QString& origin);
    void spotFillSelection(const AudioRecord& record, const QString& origin);
    void renderForDrag(const TransferRequest& request);
    void prepareDrag(const AudioRecord& record);
    // Only while a spot runs: says so and cancels it (its children are ended).
    void cancelSpot();
    // Records dragged out of the results list reached their destination.
    void dragCompleted(const std::vector<AudioRecord>& records);

    bool isSpotRunning() const;
    // Null without spot services.
    SpotFlow* flow() const { return flow_.get(); }
    DragPreparation& dragPreparation() { return *drag_; }

private:
    void status(const QString& text) const;

    SpotCommandsHooks hooks_;
    std::unique_ptr<DragPreparation> drag_;
    std::unique_ptr<SpotFlow> flow_;
    SpotAllSelectedFlow* all_ = nullptr;
};

}  // namespace lumeret
