#pragma once

#include "catalogue/model/AudioRecord.h"
#include "transfer/render/TransferRequest.h"

#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace lumeret {

class AudioPlaybackController;
class PlayerPanelController;

// The player panel's side of the main window: its callbacks, the play/pause command and the request a
// spot or a drag takes from it. The facade wires the on… hooks to the other components. Main thread.
class PlayerCommands {
public:
    using Completion = std::function<void(bool)>;

    PlayerCommands(PlayerPanelController& panel, AudioPlaybackController* playback);
    // The panel's callbacks are cleared: the panel may outlive this object.
    ~PlayerCommands();
    PlayerCommands(const PlayerCommands&) = delete;
    PlayerCommands& operator=(const PlayerCommands&) = delete;

    std::function<void(const QString& text)> onStatus;
    std::function<void(const std::exception_ptr& error, const QString& context)> onError;
    // The player's spot of its sound; the completion always runs.
    std::function<void(const AudioRecord& record, bool newTrack, Completion completion)> onSpot;
    // A second click or Escape on a running spot.
    std::function<void()> onCancelSpot;
    std::function<void(const TransferRequest& request)> onPrepareDrag;
    std::function<void(const AudioRecord& record)> onListened;

    // Without a sound or without anybody who spots, the completion answers false at once.
    void spot(const std::optional<AudioRecord>& loaded, bool newTrack, const Completion& completion) const;
    // Play/pause of the player's sound; origin and focus as diagnostics name them.
    void togglePlaybackFrom(const QString& origin, const QString& focus);
    // The player's request for the record, loading the record first when the player shows another;
    // nothing while the player cannot transfer it.
    std::optional<TransferRequest> requestFor(const AudioRecord& record);
    void load(const AudioRecord& record);

private:
    QPointer<PlayerPanelController> panel_;
    AudioPlaybackController* playback_;
};

}  // namespace lumeret
