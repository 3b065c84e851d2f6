/*
 * Checks the command table and the key bindings as plain values, with no window and no stored
 * preferences. One table holds what each command should give, and the first test walks it against
 * the lookup functions, so the order of its rows counts as well as their content. The binding
 * tests follow a key press from Qt's key and modifiers to a stored character with modifier bits,
 * and from there back to the Qt key, the menu sequence and the shown text.
 */
#include "app/commands/KeyBinding.h"
#include "app/commands/LumeretCommand.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <vector>

namespace lumeret {
namespace {

struct DefaultRow {
    LumeretCommand command;
    // The manager's tests use this same name as the JSON member under which an override is stored,
    // so a changed name would leave saved bindings unread.
    const char* raw;
    const char* title;
    const char* display;   // as every window shows it: the menus' native names
    const char* sequence;  // as menus show it, portable text
};

// Rows stand in the order of allCommands(), which the first test compares index by index. A new
// command needs its row at the same place.
const DefaultRow defaults[] = {
    {LumeretCommand::addLibrary, "addLibrary", "Add Library…", "Ctrl+I", "Ctrl+I"},
    {LumeretCommand::rescanLibrary, "rescanLibrary", "Rescan Library", "Ctrl+Shift+R", "Ctrl+Shift+R"},
    {LumeretCommand::focusSearch, "focusSearch", "Focus Search", "Ctrl+F", "Ctrl+F"},
    {LumeretCommand::clearSearch, "clearSearch", "Clear Search", "Ctrl+Shift+C", "Ctrl+Shift+C"},
    {LumeretCommand::toggleFavorite, "toggleFavorite", "Add / Remove from Active List", "F", "F"},
    {LumeretCommand::playPause, "playPause", "Play / Pause", "Space", "Space"},
    {LumeretCommand::revealFile, "revealFile", "Show in Folder", "O", "O"},
    {LumeretCommand::spot, "spot", "Spot to Current Track", "S", "S"},
    {LumeretCommand::spotAllSelected, "spotAllSelected", "Spot All Selected to Current Tracks", "Shift+S", "Shift+S"},
    {LumeretCommand::spotNewTrack, "spotNewTrack", "Spot to New Track", "Alt+S", "Alt+S"},
    {LumeretCommand::spotAllSelectedNewTrack, "spotAllSelectedNewTrack", "Spot All Selected to New Track", "Alt+Shift+S",
     "Alt+Shift+S"},
    {LumeretCommand::spotFillSelection, "spotFillSelection", "Spot to Fill Selection", "Ctrl+Alt+S", "Ctrl+Alt+S"},
    {LumeretCommand::prepareDrag, "prepareDrag", "Prepare Drag & Drop", "Alt+D", "Alt+D"},
    {LumeretCommand::pinSound, "pinSound", "Pin Sound in This Search", "Ctrl+P", "Ctrl+P"},
    {LumeretCommand::shortcuts, "shortcuts", "Keyboard Shortcuts…", "Ctrl+K", "Ctrl+K"},
};

TEST(CommandTable, FifteenCommandsInOrderWithTitlesDefaultsAndMenuSequences) {
    // The loop indexes allCommands() by row number, so a difference in length must end the test
    // before a shorter list is read past its end.
    ASSERT_EQ(allCommands().size(), std::size(defaults));
    for (std::size_t i = 0; i < std::size(defaults); ++i) {
        const DefaultRow& row = defaults[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allCommands()[i], row.command);
        EXPECT_EQ(rawValue(row.command), QString::fromUtf8(row.raw));
        EXPECT_EQ(commandFromRawValue(QString::fromUtf8(row.raw)), row.command);
        EXPECT_EQ(title(row.command), QString::fromUtf8(row.title));
        EXPECT_EQ(defaultBinding(row.command).display(), QString::fromUtf8(row.display));
        EXPECT_EQ(defaultBinding(row.command).keySequence().toString(QKeySequence::PortableText),
                  QString::fromUtf8(row.sequence));
    }
}

// Near misses in case, in spacing and in length: spotAll is only the beginning of spotAllSelected,
// and shortcut lacks the last letter of shortcuts. The lookup answers with an empty optional
// instead of picking the closest command.
TEST(CommandTable, RawValuesMatchExactly) {
    for (const char* text : {"Spot", "spot ", " spot", "SPOT", "", "spotAll", "shortcut"}) {
        EXPECT_FALSE(commandFromRawValue(QString::fromUtf8(text))) << text;
    }
}

TEST(CommandTable, MenuTextsMakeNoMnemonics) {
    for (LumeretCommand command : allCommands()) {
        // What a menu draws from the text is the title itself, and it has no Alt+letter mnemonic.
        EXPECT_EQ(QKeySequence::mnemonic(menuText(command)), QKeySequence()) << rawValue(command).toStdString();
        EXPECT_EQ(menuText(command).replace(QStringLiteral("&&"), QStringLiteral("&")), title(command));
    }
    // The one title with an ampersand. Unescaped, Qt takes the character after it as a mnemonic,
    // here the space, and the entry would answer to Alt+Space.
    EXPECT_EQ(menuText(LumeretCommand::prepareDrag), QStringLiteral("Prepare Drag && Drop"));
    EXPECT_EQ(QKeySequence::mnemonic(title(LumeretCommand::prepareDrag)), QKeySequence(Qt::ALT | Qt::Key_Space));
}

// spot follows the second flag of the state and rescanLibrary the first. Each is tried with only
// the other flag set, so a mix-up of the two would show; shortcuts and focusSearch need neither.
TEST(CommandTable, EnabledWhenRules) {
    const CommandState nothing;
    const CommandState sound{false, true};
    const CommandState library{true, false};
    EXPECT_TRUE(isEnabled(LumeretCommand::shortcuts, nothing));
    EXPECT_TRUE(isEnabled(LumeretCommand::focusSearch, nothing));
    EXPECT_FALSE(isEnabled(LumeretCommand::spot, nothing));
    EXPECT_TRUE(isEnabled(LumeretCommand::spot, sound));
    EXPECT_FALSE(isEnabled(LumeretCommand::spot, library));
    EXPECT_FALSE(isEnabled(LumeretCommand::rescanLibrary, sound));
    EXPECT_TRUE(isEnabled(LumeretCommand::rescanLibrary, library));
}

TEST(KeyBinding, SameLetterWithDifferentModifiersAreDifferentBindings) {
    const KeyBinding bindings[] = {defaultBinding(LumeretCommand::spot), defaultBinding(LumeretCommand::spotAllSelected),
                                   defaultBinding(LumeretCommand::spotNewTrack),
                                   defaultBinding(LumeretCommand::spotAllSelectedNewTrack),
                                   defaultBinding(LumeretCommand::spotFillSelection)};
    for (std::size_t i = 0; i < std::size(bindings); ++i) {
        // Starting at i + 1 compares each pair once, which makes 10 pairs of 5 bindings, and never
        // a binding with itself.
        for (std::size_t j = i + 1; j < std::size(bindings); ++j) {
            EXPECT_NE(bindings[i], bindings[j]);
        }
    }
    EXPECT_NE(defaultBinding(LumeretCommand::toggleFavorite), defaultBinding(LumeretCommand::focusSearch));
}

// The test is on the whole string: one character, 0xF700 or 0xF701. The neighbours 0xF702 and
// 0xF703 are not reserved, nor is a string that merely begins with 0xF700.
TEST(KeyBinding, OnlyTheUpAndDownCharactersAreReservedForNavigation) {
    const std::vector<std::pair<QString, bool>> rows{
        {QString(QChar(0xF700)), true},
        {QString(QChar(0xF701)), true},
        {QString(QChar(0xF702)), false},
        {QString(QChar(0xF703)), false},
        {QStringLiteral("s"), false},
        {QString(), false},
        {QString(QChar(0xF700)) + QStringLiteral("s"), false},
    };
    for (const auto& [character, reserved] : rows) {
        EXPECT_EQ(KeyBinding::isReservedNavigationKey(character), reserved) << character.toStdString();
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((KeyBinding {character, KeyBinding::commandFlag | KeyBinding::shiftFlag}.isUpOrDown()), reserved)
            << "modifiers play no part: " << character.toStdString();
    }
}

TEST(KeyBinding, FromQtKeys) {
    struct Row {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<KeyBinding> expected;
    };
    // Qt's Shift gives 0x20000, Meta 0x40000, Alt 0x80000 and Control 0x100000, so Alt with Shift
    // adds up to 0xA0000. Keypad and group switch leave no bit. A modifier pressed alone and an
    // unknown key give no binding at all.
    const Row rows[] = {
        {Qt::Key_S, Qt::NoModifier, KeyBinding{"s", 0}},
        {Qt::Key_S, Qt::ShiftModifier, KeyBinding{"s", 0x20000}},
        {Qt::Key_S, Qt::AltModifier | Qt::ShiftModifier, KeyBinding{"s", 0xA0000}},
        {Qt::Key_S, Qt::ControlModifier | Qt::AltModifier, KeyBinding{"s", 0x180000}},
        {Qt::Key_S, Qt::MetaModifier, KeyBinding{"s", 0x40000}},
        {Qt::Key_S, Qt::KeypadModifier | Qt::GroupSwitchModifier, KeyBinding{"s", 0}},
        {Qt::Key_Space, Qt::NoModifier, KeyBinding{" ", 0}},
        {Qt::Key_Up, Qt::NoModifier, KeyBinding{QString(QChar(0xF700)), 0}},
        {Qt::Key_Down, Qt::ShiftModifier, KeyBinding{QString(QChar(0xF701)), 0x20000}},
        {Qt::Key_F1, Qt::NoModifier, KeyBinding{QString(QChar(0xF704)), 0}},
        {Qt::Key_Backtab, Qt::ShiftModifier, KeyBinding{"\t", 0x20000}},
        {Qt::Key_7, Qt::NoModifier, KeyBinding{"7", 0}},
        {Qt::Key_Exclam, Qt::ShiftModifier, KeyBinding{"!", 0x20000}},
        {Qt::Key_Shift, Qt::ShiftModifier, std::nullopt},
        {Qt::Key_Control, Qt::ControlModifier, std::nullopt},
        {Qt::Key_unknown, Qt::NoModifier, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const auto binding = KeyBinding::fromQtKey(row.key, row.modifiers);
        EXPECT_EQ(binding, row.expected);
        // Backtab is stored as a tab with the shift bit, so its way back is not compared. For the
        // other keys qtKey() has to return the very key that went in.
        if (binding && row.key != Qt::Key_Backtab) {
            // What the recorder captures, menus can show and match again.
            EXPECT_EQ(binding->qtKey(), row.key);
        }
    }
}

TEST(KeyBinding, KeysNoKeyboardProducesHaveNoSequence) {
    for (const QString& key : {QString(), QStringLiteral("ab"), QString(QChar(0xF8FF)), QStringLiteral("\x01"),
                               QString(QChar(0x00A0))}) {
        const KeyBinding binding{key, 0};
        EXPECT_FALSE(binding.qtKey()) << key.toStdString();
        EXPECT_TRUE(binding.keySequence().isEmpty());
    }
    // Letters are stored lower-case but Qt names them by their upper-case character.
    EXPECT_EQ((KeyBinding{"é", 0}.qtKey()), 0xC9);
}

TEST(KeyBinding, DisplayNamesKeysAsTheMenusDo) {
    struct Case {
        KeyBinding binding;
        const char* shown;
    };
    // Modifier names come in a fixed order, Meta, Ctrl, Alt, Shift: 0x1E0000 is 0x20000 + 0x40000
    // + 0x80000 + 0x100000 and shows all four. F1 is 0xF704, so 0xF70F, eleven further on, is F12.
    for (const Case& c : std::vector<Case>{
             {{"g", 0x1E0000}, "Meta+Ctrl+Alt+Shift+G"},
             {{" ", 0x40000}, "Meta+Space"},
             {{QString(QChar(0xF701)), 0}, "Down"},
             {{QString(QChar(0xF70F)), 0}, "F12"},
             {{QString(QChar(0xF728)), KeyBinding::shiftFlag}, "Shift+Del"},
             {{"\r", KeyBinding::commandFlag}, "Ctrl+Return"},
             {{QString(QChar(0x1B)), 0}, "Esc"},
             {{",", KeyBinding::commandFlag}, "Ctrl+,"},
             // No key produces it: the character stays, after the same modifier names.
             {{QString(QChar(0xF8FF)), KeyBinding::commandFlag | KeyBinding::optionFlag}, "Ctrl+Alt+\uF8FF"},
             {{"ab", 0}, "AB"},
         }) {
        EXPECT_EQ(c.binding.display(), QString::fromUtf8(c.shown)) << c.shown;
        if (!c.binding.keySequence().isEmpty()) {
            EXPECT_EQ(c.binding.display(), c.binding.keySequence().toString(QKeySequence::NativeText));
        }
    }
    // The control bit is the Meta key here; command is Ctrl.
    EXPECT_EQ((KeyBinding{"g", 0x140000}.keySequence()), QKeySequence(Qt::META | Qt::CTRL | Qt::Key_G));
}

TEST(KeyBinding, FromKeyEvent) {
    // The event carries the text that Alt+D types on some layouts. The binding must come from the
    // key, or the same press would be stored as another character under each layout.
    const QKeyEvent event(QEvent::KeyPress, Qt::Key_D, Qt::AltModifier, QStringLiteral("∂"));
    EXPECT_EQ(KeyBinding::fromKeyEvent(event), (KeyBinding{"d", KeyBinding::optionFlag}));
}

}  // namespace
}  // namespace lumeret
