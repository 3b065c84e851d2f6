/*
 * Maps a sound command, the focus kind and a few facts about the selection to the step to take,
 * without taking it. The functions keep no state, so the same input gives the same step. decide()
 * settles pinned focus first and then switches on the command, and an empty step means notHandled.
 */
#include "app/commands/AudioShortcutTable.h"

namespace lumeret {

bool AudioShortcutTable::isPlayerFocus(const QString& focus) {
    return focus == QLatin1String("waveform") || focus == QLatin1String("player");
}

bool AudioShortcutTable::spotNewTrackFansOut(LumeretCommand command, const QString& focus, int selectedResults) {
    return command == LumeretCommand::spotNewTrack && focus == QLatin1String("results") && selectedResults >= 2;
}

AudioShortcutStep AudioShortcutTable::decide(LumeretCommand command, const QString& focus, const AudioShortcutFacts& facts) {
    using Action = AudioShortcutStep::Action;
    // The shelf gets the command before any of the facts are looked at, so a missing subject does
    // not stop it here.
    if (focus == QLatin1String("pinned")) return {Action::pinnedShelf};
    const bool player = isPlayerFocus(focus);
    const bool subject = facts.hasSubject;
    switch (command) {
    case LumeretCommand::toggleFavorite:
        if (!subject) return {};
        return {player ? Action::toggleFavoriteSubject : Action::toggleFavoriteSelection};
    case LumeretCommand::playPause:
        // This needs no subject, unlike the cases around it; the focus only changes what is
        // recorded.
        return {Action::playPause, false, false, player ? QStringLiteral("player") : QStringLiteral("results")};
    case LumeretCommand::revealFile:
        return subject ? AudioShortcutStep{Action::revealSubject} : AudioShortcutStep{};
    case LumeretCommand::spot:
        if (!subject) return {};
        // With three rows selected, spot from the results or the sidebar takes all three, but from
        // the player only the subject.
        if (!player && facts.selectedResults >= 2) return {Action::spotAllSelected};
        return {Action::spotSubject};
    case LumeretCommand::spotNewTrack:
        // Unlike spot, several results go to new tracks only while the results have the focus.
        if (spotNewTrackFansOut(command, focus, facts.selectedResults)) return {Action::spotAllSelected, true};
        if (!subject) return {};
        return {Action::spotSubject, true};
    case LumeretCommand::spotFillSelection:
        if (!subject) return {};
        return {Action::spotSubject, false, true};
    case LumeretCommand::spotAllSelected:
    case LumeretCommand::spotAllSelectedNewTrack: {
        const bool newTrack = command == LumeretCommand::spotAllSelectedNewTrack;
        // With no rows selected, player focus passes the command to the shelf, while other focus
        // kinds that get this far give notHandled.
        if (player && facts.selectedResults == 0) return {Action::pinnedShelf};
        if (facts.selectedResults == 0) return {};
        return {Action::spotAllSelected, newTrack};
    }
    case LumeretCommand::prepareDrag:
        if (!facts.transferAvailable || !facts.hasTransferRequest) return {};
        return {Action::prepareDrag};
    case LumeretCommand::pinSound:
        if (!subject) return {};
        return {player ? Action::pinSubject : Action::pinSelection};
    default:
        return {};
    }
}

}  // namespace lumeret
