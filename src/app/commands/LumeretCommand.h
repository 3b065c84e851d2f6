#pragma once

#include "app/commands/KeyBinding.h"

#include <QString>

#include <array>
#include <optional>

namespace lumeret {

// The fifteen user commands that carry a keyboard shortcut, in their fixed order: the row order of the
// shortcut settings, the order a key press is matched in and the order conflicts are searched in.
enum class LumeretCommand {
    addLibrary,
    rescanLibrary,
    focusSearch,
    clearSearch,
    toggleFavorite,
    playPause,
    revealFile,
    spot,
    spotAllSelected,
    spotNewTrack,
    spotAllSelectedNewTrack,
    spotFillSelection,
    prepareDrag,
    pinSound,
    shortcuts,
};

// What a command needs before a menu item or handler can act on it.
enum class CommandEnabledWhen {
    always,
    librarySelected,  // a library is selected in the sidebar
    soundSelected,    // at least one sound is selected in the results or pinned shelf
};

// The state the enabled-when rules are evaluated against.
struct CommandState {
    bool librarySelected = false;
    bool soundSelected = false;
};

// One row of the command table.
struct CommandSpec {
    LumeretCommand command;
    const char* rawValue;
    QString title;
    const char* defaultKey;
    quint64 defaultModifiers;
    CommandEnabledWhen enabledWhen;
};

const std::array<CommandSpec, 15>& commandTable();
const std::array<LumeretCommand, 15>& allCommands();

// The case name, e.g. "spotNewTrack".
QString rawValue(LumeretCommand command);
// The command whose case name is exactly `raw`; nothing for any other text.
std::optional<LumeretCommand> commandFromRawValue(const QString& raw);
QString title(LumeretCommand command);
// The title for a QAction or menu: every "&" doubled, so it is drawn as written and makes no mnemonic
// (an Alt+letter mnemonic would take keys that commands are bound to).
QString menuText(LumeretCommand command);
KeyBinding defaultBinding(LumeretCommand command);
CommandEnabledWhen enabledWhen(LumeretCommand command);
bool isEnabled(LumeretCommand command, const CommandState& state);

}  // namespace lumeret
