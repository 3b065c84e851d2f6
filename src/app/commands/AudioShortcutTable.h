#pragma once

#include "app/commands/LumeretCommand.h"

#include <QString>

namespace lumeret {

// What the main window knows when an audio shortcut arrives.
struct AudioShortcutFacts {
    // The subject: the player's sound for player focus (else the results selection's), or the
    // results selection's sound for every other focus.
    bool hasSubject = false;
    int selectedResults = 0;
    bool transferAvailable = false;     // the player has something to render
    bool hasTransferRequest = false;    // and it makes a request
};

// What the main window does with one audio shortcut: the table of the ten sound commands by focus.
struct AudioShortcutStep {
    enum class Action {
        notHandled,
        pinnedShelf,              // the shelf handles the same command
        toggleFavoriteSubject,    // toggles the subject alone
        toggleFavoriteSelection,  // the menu command on the results selection
        playPause,
        revealSubject,
        spotSubject,
        spotAllSelected,
        prepareDrag,
        pinSubject,               // notice, pin the subject, show the shelf
        pinSelection,             // the pin command on the results selection
    };
    Action action = Action::notHandled;
    bool newTrack = false;
    bool fillSelection = false;
    // For playPause: the focus the intent is recorded with ("player" or "results").
    QString playFocus;

    friend bool operator==(const AudioShortcutStep&, const AudioShortcutStep&) = default;
};

class AudioShortcutTable {
public:
    // "waveform" and "player".
    static bool isPlayerFocus(const QString& focus);
    // Whether the command, from this focus with this many selected result rows, runs Spot All Selected
    // to New Tracks: only Spot to New Track, only from the results, only with two rows or more.
    static bool spotNewTrackFansOut(LumeretCommand command, const QString& focus, int selectedResults);
    static AudioShortcutStep decide(LumeretCommand command, const QString& focus, const AudioShortcutFacts& facts);
};

}  // namespace lumeret
