/*
 * Holds one table with a row for each command and answers questions about a command from its row.
 * The small accessors go through spec(), which uses the enum value as the row index, while
 * commandFromRawValue searches by name. isEnabled combines a row's rule with the state the caller
 * passes in. The tables are built on first use and stay constant.
 */
#include "app/commands/LumeretCommand.h"

namespace lumeret {

namespace {
constexpr quint64 cmd = KeyBinding::commandFlag;
constexpr quint64 opt = KeyBinding::optionFlag;
constexpr quint64 sft = KeyBinding::shiftFlag;
using E = CommandEnabledWhen;
using C = LumeretCommand;
}  // namespace

// Rows must stand in the order of the enum, because spec() indexes by enum value: spotNewTrack has
// value 9 and has to be the tenth row. A new command needs its row at the matching position and a
// larger array size both here and in allCommands().
const std::array<CommandSpec, 15>& commandTable() {
    static const std::array<CommandSpec, 15> table{{
        {C::addLibrary, "addLibrary", QStringLiteral("Add Library…"), "i", cmd, E::always},
        {C::rescanLibrary, "rescanLibrary", QStringLiteral("Rescan Library"), "r", sft | cmd, E::librarySelected},
        {C::focusSearch, "focusSearch", QStringLiteral("Focus Search"), "f", cmd, E::always},
        {C::clearSearch, "clearSearch", QStringLiteral("Clear Search"), "c", sft | cmd, E::always},
        {C::toggleFavorite, "toggleFavorite", QStringLiteral("Add / Remove from Active List"), "f", 0, E::soundSelected},
        {C::playPause, "playPause", QStringLiteral("Play / Pause"), " ", 0, E::soundSelected},
        {C::revealFile, "revealFile", QStringLiteral("Show in Folder"), "o", 0, E::soundSelected},
        {C::spot, "spot", QStringLiteral("Spot to Current Track"), "s", 0, E::soundSelected},
        {C::spotAllSelected, "spotAllSelected", QStringLiteral("Spot All Selected to Current Tracks"), "s", sft,
         E::soundSelected},
        {C::spotNewTrack, "spotNewTrack", QStringLiteral("Spot to New Track"), "s", opt, E::soundSelected},
        {C::spotAllSelectedNewTrack, "spotAllSelectedNewTrack", QStringLiteral("Spot All Selected to New Track"), "s",
         opt | sft, E::soundSelected},
        {C::spotFillSelection, "spotFillSelection", QStringLiteral("Spot to Fill Selection"), "s", cmd | opt,
         E::soundSelected},
        {C::prepareDrag, "prepareDrag", QStringLiteral("Prepare Drag & Drop"), "d", opt, E::soundSelected},
        {C::pinSound, "pinSound", QStringLiteral("Pin Sound in This Search"), "p", cmd, E::soundSelected},
        {C::shortcuts, "shortcuts", QStringLiteral("Keyboard Shortcuts…"), "k", cmd, E::always},
    }};
    return table;
}

const std::array<LumeretCommand, 15>& allCommands() {
    // Built once from the table, so the order of iteration is the row order and cannot drift from
    // it.
    static const std::array<LumeretCommand, 15> all = [] {
        std::array<LumeretCommand, 15> commands{};
        for (std::size_t i = 0; i < commands.size(); ++i) {
            commands[i] = commandTable()[i].command;
        }
        return commands;
    }();
    return all;
}

namespace {
const CommandSpec& spec(LumeretCommand command) {
    return commandTable()[static_cast<std::size_t>(command)];
}
}  // namespace

QString rawValue(LumeretCommand command) {
    return QString::fromLatin1(spec(command).rawValue);
}

std::optional<LumeretCommand> commandFromRawValue(const QString& raw) {
    for (const CommandSpec& row : commandTable()) {
        // Names are compared in full and with case, so "Spot" does not find spot.
        if (raw == QLatin1String(row.rawValue)) {
            return row.command;
        }
    }
    return std::nullopt;
}

QString title(LumeretCommand command) {
    return spec(command).title;
}

QString menuText(LumeretCommand command) {
    // The copy is edited, not the table: "Prepare Drag & Drop" becomes "Prepare Drag && Drop".
    QString text = title(command);
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

KeyBinding defaultBinding(LumeretCommand command) {
    const CommandSpec& row = spec(command);
    // Lower-casing brings the default into the form a recorded key press has, so an exact
    // comparison between the two works.
    return {QString::fromLatin1(row.defaultKey).toLower(), row.defaultModifiers};
}

CommandEnabledWhen enabledWhen(LumeretCommand command) {
    return spec(command).enabledWhen;
}

bool isEnabled(LumeretCommand command, const CommandState& state) {
    switch (enabledWhen(command)) {
    case CommandEnabledWhen::always:
        return true;
    case CommandEnabledWhen::librarySelected:
        return state.librarySelected;
    case CommandEnabledWhen::soundSelected:
        return state.soundSelected;
    }
    // Reached only with a value outside the enumerators, which then counts as disabled.
    return false;
}

}  // namespace lumeret
