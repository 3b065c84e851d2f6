#include "app/commands/AudioShortcutTable.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using Action = AudioShortcutStep::Action;
using C = LumeretCommand;

struct Case {
    C command;
    const char* focus;
    AudioShortcutFacts facts;
    AudioShortcutStep expected;
};

AudioShortcutFacts facts(bool subject, int selected, bool transfer = false, bool request = false) {
    return {subject, selected, transfer, request};
}

TEST(AudioShortcutTableTest, TenCommandsByFocus) {
    const std::vector<Case> cases{
        // The shelf answers every command while it has the focus.
        {C::spot, "pinned", facts(true, 3), {Action::pinnedShelf}},
        {C::spotFillSelection, "pinned", facts(false, 0), {Action::pinnedShelf}},
        // Favourite: the player's sound alone, else the results selection (which adds several).
        {C::toggleFavorite, "results", facts(false, 0), {}},
        {C::toggleFavorite, "player", facts(true, 0), {Action::toggleFavoriteSubject}},
        {C::toggleFavorite, "waveform", facts(true, 2), {Action::toggleFavoriteSubject}},
        {C::toggleFavorite, "results", facts(true, 2), {Action::toggleFavoriteSelection}},
        // Play/pause always acts, recorded with the player's or the results' focus.
        {C::playPause, "results", facts(false, 0), {Action::playPause, false, false, "results"}},
        {C::playPause, "waveform", facts(false, 0), {Action::playPause, false, false, "player"}},
        {C::playPause, "sidebar", facts(true, 1), {Action::playPause, false, false, "results"}},
        {C::revealFile, "results", facts(false, 0), {}},
        {C::revealFile, "sidebar", facts(true, 1), {Action::revealSubject}},
        // Spot: several results go together only outside player focus.
        {C::spot, "results", facts(false, 0), {}},
        {C::spot, "results", facts(true, 3), {Action::spotAllSelected}},
        {C::spot, "other", facts(true, 2), {Action::spotAllSelected}},
        {C::spot, "player", facts(true, 3), {Action::spotSubject}},
        {C::spot, "results", facts(true, 1), {Action::spotSubject}},
        // Spot New Track: several results only while the results have the focus.
        {C::spotNewTrack, "results", facts(true, 3), {Action::spotAllSelected, true}},
        {C::spotNewTrack, "sidebar", facts(true, 3), {Action::spotSubject, true}},
        {C::spotNewTrack, "player", facts(true, 3), {Action::spotSubject, true}},
        {C::spotNewTrack, "player", facts(false, 0), {}},
        // Fill Selection always spots one sound.
        {C::spotFillSelection, "results", facts(true, 3), {Action::spotSubject, false, true}},
        {C::spotFillSelection, "results", facts(false, 0), {}},
        // Spot All Selected: from the player with no results selected, the shelf's selection.
        {C::spotAllSelected, "player", facts(true, 0), {Action::pinnedShelf}},
        {C::spotAllSelectedNewTrack, "waveform", facts(false, 0), {Action::pinnedShelf}},
        {C::spotAllSelected, "results", facts(false, 0), {}},
        {C::spotAllSelected, "results", facts(true, 2), {Action::spotAllSelected}},
        {C::spotAllSelectedNewTrack, "player", facts(true, 1), {Action::spotAllSelected, true}},
        // Prepare Drag needs a loaded sound that makes a request.
        {C::prepareDrag, "results", facts(true, 1, false, false), {}},
        {C::prepareDrag, "results", facts(true, 1, true, false), {}},
        {C::prepareDrag, "results", facts(false, 0, true, true), {Action::prepareDrag}},
        // Pin: the player's sound alone, else the pin command on the selection.
        {C::pinSound, "results", facts(false, 0), {}},
        {C::pinSound, "waveform", facts(true, 0), {Action::pinSubject}},
        {C::pinSound, "results", facts(true, 2), {Action::pinSelection}},
        // Commands outside the ten are not this table's.
        {C::addLibrary, "results", facts(true, 1), {}},
        {C::focusSearch, "player", facts(true, 1), {}},
        {C::shortcuts, "results", facts(true, 1), {}},
    };
    for (const Case& c : cases) {
        const AudioShortcutStep step = AudioShortcutTable::decide(c.command, QString::fromLatin1(c.focus), c.facts);
        EXPECT_EQ(step, c.expected) << rawValue(c.command).toStdString() << " with focus " << c.focus << ", subject "
                                    << c.facts.hasSubject << ", selected " << c.facts.selectedResults << ": got action "
                                    << static_cast<int>(step.action) << " new track " << step.newTrack;
    }
}

TEST(AudioShortcutTableTest, OnlySpotToNewTrackFromTheResultsWithSeveralRowsFansOut) {
    struct Row {
        C command;
        const char* focus;
        int selected;
        bool fansOut;
    };
    const std::vector<Row> rows{
        {C::spotNewTrack, "results", 2, true},
        {C::spotNewTrack, "results", 1, false},
        {C::spotNewTrack, "results", 0, false},
        {C::spotNewTrack, "waveform", 5, false},
        {C::spotNewTrack, "pinned", 5, false},
        {C::spotNewTrack, "search", 5, false},
        {C::spot, "results", 5, false},
        {C::spotFillSelection, "results", 5, false},
        {C::spotAllSelectedNewTrack, "results", 5, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AudioShortcutTable::spotNewTrackFansOut(row.command, QString::fromLatin1(row.focus), row.selected),
                  row.fansOut)
            << rawValue(row.command).toStdString() << " from " << row.focus << " with " << row.selected;
    }
}

}  // namespace
}  // namespace lumeret
