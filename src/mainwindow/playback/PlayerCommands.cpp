/*
 * Connects the player panel to the window's hooks and passes play, load and transfer commands the
 * other way, to the panel and the playback controller. Panel events are forwarded only where a
 * hook is set, and commands do nothing once the panel is gone.
 */
#include "mainwindow/playback/PlayerCommands.h"

#include "audition/AudioPlaybackController.h"
#include "audition/view/PlayerPanelController.h"
#include "diagnostics/Diagnostics.h"

#include <QStringList>
#include <QUuid>

namespace lumeret {

PlayerCommands::PlayerCommands(PlayerPanelController& panel, AudioPlaybackController* playback)
    : panel_(&panel), playback_(playback) {
    panel.onStatus = [this](const QString& text) {
        if (onStatus) onStatus(text);
    };
    panel.onError = [this](std::exception_ptr error, const QString& context) {
        if (onError) onError(error, context);
    };
    // Builds both spot callbacks, which differ only in newTrack. The panel's request is ignored;
    // the record loaded at the moment of the call is used.
    auto spotting = [this](bool newTrack) {
        return [this, newTrack](const TransferRequest&, PlayerPanelController::SpotCompletion completion) {
            spot(panel_ ? panel_->record() : std::nullopt, newTrack, completion);
        };
    };
    panel.onSpotWithCompletion = spotting(false);
    panel.onSpotNewTrackWithCompletion = spotting(true);
    panel.onCancelSpot = [this] {
        if (onCancelSpot) onCancelSpot();
    };
    panel.onPrepareDrag = [this](const TransferRequest& request) {
        if (onPrepareDrag) onPrepareDrag(request);
    };
    panel.onListened = [this](const AudioRecord& record) {
        if (onListened) onListened(record);
    };
}

// The panel's callbacks capture this object, so they are cleared in case the panel lives longer.
PlayerCommands::~PlayerCommands() {
    if (!panel_) return;
    panel_->onStatus = {};
    panel_->onError = {};
    panel_->onSpotWithCompletion = {};
    panel_->onSpotNewTrackWithCompletion = {};
    panel_->onCancelSpot = {};
    panel_->onPrepareDrag = {};
    panel_->onListened = {};
}

// Without a loaded record or a hook, the completion is told false at once, so the caller still
// gets an answer. Otherwise onSpot receives the completion.
void PlayerCommands::spot(const std::optional<AudioRecord>& loaded, bool newTrack, const Completion& completion) const {
    if (!loaded || !onSpot) {
        if (completion) completion(false);
        return;
    }
    onSpot(*loaded, newTrack, completion);
}

void PlayerCommands::togglePlaybackFrom(const QString& origin, const QString& focus) {
    if (!panel_ || !playback_) return;
    QStringList selection;
    if (const auto& record = panel_->record()) selection << record->path;
    const QString operation = Diagnostics::commandIntent(QStringLiteral("play_pause"), origin, focus, selection, std::nullopt);
    // Diagnostics get the origin unchanged, but playback distinguishes just two: "keyboard" stays,
    // and another such as "menu" becomes "player".
    const QString playbackOrigin = origin == QStringLiteral("keyboard") ? origin : QStringLiteral("player");
    playback_->toggle(operation, playbackOrigin, panel_->selectionGeneration().toString(QUuid::WithoutBraces));
}

void PlayerCommands::load(const AudioRecord& record) {
    if (panel_) panel_->load(record);
}

std::optional<TransferRequest> PlayerCommands::requestFor(const AudioRecord& record) {
    if (!panel_) return std::nullopt;
    // A record that is already loaded is not loaded again; one with a different id replaces it
    // first, because the request is built from the panel's current record.
    if (!panel_->record() || panel_->record()->id != record.id) panel_->load(record);
    if (!panel_->transferAvailable()) return std::nullopt;
    return panel_->transferRequest(true, true);
}

}  // namespace lumeret
