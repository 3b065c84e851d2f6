// The Keyboard Shortcuts window names every key as the menus do.
#include "app/commands/KeyBinding.h"
#include "app/commands/LumeretCommand.h"
#include "app/commands/ShortcutManager.h"
#include "app/commands/ShortcutSettingsWindow.h"
#include "app/menus/MainMenu.h"
#include "platform/Preferences.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <map>

namespace lumeret {
namespace {

// Every action of the menu bar by the command it is bound to.
std::map<QString, QAction*> menuActionsByCommand(QMenuBar* bar) {
    std::map<QString, QAction*> actions;
    for (QAction* top : bar->actions()) {
        // A top-level entry without a menu has no items to look through.
        if (!top->menu()) continue;
        for (QAction* action : top->menu()->actions()) {
            // An item carries its command's id as its data. Separators and items without an id are
            // left out, and if two items had the same id the later one would win.
            if (!action->data().toString().isEmpty()) actions[action->data().toString()] = action;
        }
    }
    return actions;
}

TEST(ShortcutKeyNames, TheShortcutWindowShowsTheKeyNamesOfTheMenus) {
    Preferences preferences{QString()};
    ShortcutManager manager{preferences};
    // Each modifier on a command the menus show and on one the shortcut router handles, and keys
    // that have names of their own.
    manager.overrides[LumeretCommand::addLibrary] = {QStringLiteral("g"), KeyBinding::controlFlag | KeyBinding::shiftFlag};
    // The expectations at the end show how the flags are named: commandFlag as Ctrl, optionFlag as
    // Alt and controlFlag as Meta.
    manager.overrides[LumeretCommand::focusSearch] = {QStringLiteral("f"), KeyBinding::commandFlag | KeyBinding::optionFlag};
    manager.overrides[LumeretCommand::clearSearch] = {QString(QChar(0x7F)), KeyBinding::commandFlag};
    manager.overrides[LumeretCommand::spot] = {QStringLiteral("\r"), KeyBinding::controlFlag | KeyBinding::optionFlag};
    // A key without modifiers, given as a private character code; the window must name it "Del".
    manager.overrides[LumeretCommand::revealFile] = {QString(QChar(0xF728)), 0};

    QMainWindow main;
    // The menu bar and the settings window are both built after the overrides are set, from the
    // same manager, so any difference between them lies in the naming.
    QMenuBar* bar = MainMenu::install(main, MainMenu::shortcutKeys(manager), {});
    const auto actions = menuActionsByCommand(bar);
    ShortcutSettingsWindow window(manager);
    const QTableWidget* table = window.table();
    // The table has one row per command, and the loop pairs row n with entry n of allCommands.
    ASSERT_EQ(table->rowCount(), int(allCommands().size()));

    // Symbols that stand for modifiers and special keys; the window must spell the names out
    // instead.
    const QRegularExpression glyphs(QStringLiteral("[⌘⌥⇧⌃↩⌫⌦⎋⇥↑↓←→]"));
    QStringList comparedWithMenus;
    for (int row = 0; row < table->rowCount(); ++row) {
        const LumeretCommand command = allCommands()[std::size_t(row)];
        const QString id = rawValue(command);
        const QString shown = table->item(row, 1)->text();
        SCOPED_TRACE(id.toStdString() + " shows " + shown.toStdString());
        EXPECT_FALSE(shown.contains(glyphs));
        const auto action = actions.find(id);
        // Where a menu shows a key for the command, the two texts must match exactly in the native
        // form that a user sees.
        if (action != actions.end() && !action->second->shortcut().isEmpty()) {
            EXPECT_EQ(shown.toStdString(), action->second->shortcut().toString(QKeySequence::NativeText).toStdString());
            comparedWithMenus << id;
        } else {
            // The router handles its key, so it has no item or its item shows none; a menu would
            // name it so.
            ASSERT_TRUE(MainMenu::isRouterHandled(id));
            // A loose action takes the place of the menu item, so the expected name still comes
            // from Qt and not from a text written here.
            QAction named;
            named.setShortcut(manager.keySequence(command));
            EXPECT_EQ(shown.toStdString(), named.shortcut().toString(QKeySequence::NativeText).toStdString());
        }
    }
    // Proves that the comparison with the menus really took place: if the menus showed no keys,
    // the list would be empty. The ids are in the order of the table's rows, not of the menus.
    EXPECT_EQ(comparedWithMenus.join(' ').toStdString(), "addLibrary rescanLibrary focusSearch clearSearch shortcuts");
    // Fixed texts guard against the window and the menus being wrong in the same way. The row is
    // the command's enum value, so the enum and allCommands must keep the same order.
    EXPECT_EQ(table->item(int(LumeretCommand::addLibrary), 1)->text().toStdString(), "Meta+Shift+G");
    EXPECT_EQ(table->item(int(LumeretCommand::focusSearch), 1)->text().toStdString(), "Ctrl+Alt+F");
    EXPECT_EQ(table->item(int(LumeretCommand::clearSearch), 1)->text().toStdString(), "Ctrl+Backspace");
    EXPECT_EQ(table->item(int(LumeretCommand::spot), 1)->text().toStdString(), "Meta+Alt+Return");
    EXPECT_EQ(table->item(int(LumeretCommand::revealFile), 1)->text().toStdString(), "Del");
    // This command and the next have no override, so their built-in keys are shown.
    EXPECT_EQ(table->item(int(LumeretCommand::spotFillSelection), 1)->text().toStdString(), "Ctrl+Alt+S");
    EXPECT_EQ(table->item(int(LumeretCommand::playPause), 1)->text().toStdString(), "Space");
}

}  // namespace
}  // namespace lumeret
