// The menu bar's menus, items, key equivalents and actions, and the About window.
#include "app/commands/KeyBinding.h"
#include "fixtures/Snapshots.h"
#include "app/commands/LumeretCommand.h"
#include "app/commands/ShortcutManager.h"
#include "app/menus/AboutWindow.h"
#include "app/menus/ApplicationCommands.h"
#include "app/menus/MainMenu.h"
#include "app/MainWindowShell.h"
#include "platform/AppInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/ui/Theme.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>

namespace lumeret {
namespace {


// "title|key" for each item of a menu, "-" for separators.
QStringList itemsOf(QMenu* menu) {
    QStringList items;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            items << QStringLiteral("-");
        } else {
            // Qt writes a literal ampersand as "&&", so "Prepare Drag && Drop" is compared as
            // "Prepare Drag & Drop". An item without a key ends in a bare bar, as in "Export
            // Index…|". The portable form keeps the key names the same on each platform.
            items << action->text().replace(QStringLiteral("&&"), QStringLiteral("&")) + QLatin1Char('|') +
                         action->shortcut().toString(QKeySequence::PortableText);
        }
    }
    return items;
}

// Compares the exact title and answers null when no menu has it.
QMenu* menuTitled(QMenuBar* bar, const QString& title) {
    for (QAction* action : bar->actions()) {
        if (action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

// Spot, pinSound and revealFile have keys here on purpose: the tests expect the menus to leave
// them out.
std::map<QString, QKeySequence> builtInKeys() {
    return {{"shortcuts", QKeySequence("Ctrl+Shift+K")}, {"addLibrary", QKeySequence("Ctrl+O")},
            {"rescanLibrary", QKeySequence("Ctrl+R")},   {"focusSearch", QKeySequence("Ctrl+F")},
            {"clearSearch", QKeySequence("Ctrl+Backspace")}, {"spot", QKeySequence("Return")},
            {"pinSound", QKeySequence("P")},             {"revealFile", QKeySequence("Ctrl+Shift+R")}};
}

TEST(MainMenu, SevenMenusWithTheirItemsAndBoundKeys) {
    QMainWindow window;
    auto keys = builtInKeys();
    int posted = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(MainMenu::didInstall, [&](const auto&) { ++posted; });
    // Looking up an id that is not in the map adds an empty key sequence, which shows as no key.
    QMenuBar* bar = MainMenu::install(window, [&](const QString& id) { return keys[id]; }, {});
    // Removed straight after the install, so the count covers this one call and the callback does
    // not outlive the counter it refers to.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(window.menuBar(), bar);

    QStringList titles;
    for (QAction* action : bar->actions()) {
        titles << action->text();
    }
    const QString name = AppInfo::name();
    EXPECT_EQ(titles, (QStringList {name, "File", "Search", "Favorites", "View", "Transfer", "Window"}));

    // The keys for Settings and Quit are not in the map above, so they come from the menu itself;
    // the one for Keyboard Shortcuts is the bound one.
    EXPECT_EQ(itemsOf(menuTitled(bar, name)),
              (QStringList {"About " + name + "|", "Check for Updates…|", "Diagnostic for Support…|", "-",
                            "Settings…|Ctrl+,", "Keyboard Shortcuts…|Ctrl+Shift+K", "-", "Quit " + name + "|Ctrl+Q"}));
    EXPECT_EQ(itemsOf(menuTitled(bar, "File")),
              (QStringList {"Add Library…|Ctrl+O", "New Library Group…|", "Rescan Library|Ctrl+R", "-",
                            "Export Index…|", "Import Index…|"}));
    EXPECT_EQ(itemsOf(menuTitled(bar, "Search")), (QStringList {"Focus Search|Ctrl+F", "Clear Search|Ctrl+Backspace"}));
    // Router-handled commands never show their keys.
    EXPECT_EQ(itemsOf(menuTitled(bar, "Transfer")),
              (QStringList {"Show in Folder|", "Spot to Current Track|", "Spot All Selected to Current Tracks|",
                            "Spot to New Track|", "Spot All Selected to New Track|", "Spot to Fill Selection|",
                            "Prepare Drag & Drop|", "-", "Pin Sound in This Search|"}));
    // Only the first three entries are compared as text. The fourth is a submenu and is recognised
    // by having a menu of its own.
    const QStringList view = itemsOf(menuTitled(bar, "View"));
    ASSERT_EQ(view.size(), 4);
    EXPECT_EQ(view.mid(0, 3), (QStringList {"Columns…|", "Show Pinned Shelf|", "-"}));
    EXPECT_TRUE(menuTitled(bar, "View")->actions().last()->menu()) << "the appearance submenu";
    EXPECT_EQ(itemsOf(menuTitled(bar, "Window")), (QStringList {"Minimize|Ctrl+M"}));
    EXPECT_EQ(MainMenu::favoriteListsMenu(), menuTitled(bar, "Favorites"));
    // Installing leaves the favorites menu empty; it is reachable through its own accessor.
    EXPECT_TRUE(MainMenu::favoriteListsMenu()->actions().isEmpty());
    // No title makes a mnemonic.
    for (QAction* menu : bar->actions()) {
        EXPECT_FALSE(menu->text().contains('&')) << menu->text().toStdString();
    }
}

TEST(MainMenu, ReinstallShowsChangedBindingsAndReplacesTheBar) {
    QMainWindow window;
    auto keys = builtInKeys();
    // Captures the map by reference, so the second install sees the keys changed after the first.
    const auto keyFor = [&](const QString& id) { return keys[id]; };
    // A QPointer turns null when its object is destroyed, which lets the test see that the old bar
    // is really gone.
    QPointer<QMenuBar> first = MainMenu::install(window, keyFor, {});
    QPointer<QMenu> firstFavorites = MainMenu::favoriteListsMenu();
    keys["addLibrary"] = QKeySequence("Ctrl+Alt+L");
    keys["spot"] = QKeySequence("Ctrl+S");
    QMenuBar* second = MainMenu::install(window, keyFor, {});
    // The old bar is removed by a deferred deletion, which has to be delivered before the check
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    // If the old menu went with its bar, its pointer reads null here, and the check then asks that
    // a new menu exists.
    EXPECT_NE(MainMenu::favoriteListsMenu(), firstFavorites.data());
    EXPECT_EQ(itemsOf(menuTitled(second, "File")).first(), "Add Library…|Ctrl+Alt+L");
    // Index 1 is the item after "Show in Folder". Its new key, Ctrl+S, must stay hidden like the
    // old one.
    EXPECT_EQ(itemsOf(menuTitled(second, "Transfer"))[1], "Spot to Current Track|");
}

TEST(MainMenu, KeysComeFromTheUsersBindings) {
    Preferences preferences {QString()};
    ShortcutManager manager(preferences);
    QMainWindow window;
    // shortcutKeys turns the manager into the lookup from id to key that install takes.
    QMenuBar* bar = MainMenu::install(window, MainMenu::shortcutKeys(manager), {});
    const QString addLibrary = itemsOf(menuTitled(bar, "File")).first();
    EXPECT_EQ(addLibrary, "Add Library…|" + manager.keySequence(LumeretCommand::addLibrary).toString(QKeySequence::PortableText));
    // Without this check, an empty key on both sides would satisfy the comparison above.
    EXPECT_NE(addLibrary, "Add Library…|");
    EXPECT_EQ(itemsOf(menuTitled(bar, "Transfer"))[1], "Spot to Current Track|");

    // A rebinding shows after the reinstall; one for a router-handled command never shows.
    manager.overrides[LumeretCommand::addLibrary] = KeyBinding {QStringLiteral("L"), KeyBinding::commandFlag | KeyBinding::shiftFlag};
    // The command is handled by the router, so this rebinding must leave its item without a key.
    manager.overrides[LumeretCommand::spot] = KeyBinding {QStringLiteral("x"), KeyBinding::commandFlag};
    manager.save();
    // A bar takes its keys when it is installed, so the change needs a new install, and the old
    // bar pointer is replaced with the new one.
    bar = MainMenu::install(window, MainMenu::shortcutKeys(manager), {});
    const QKeySequence shown = menuTitled(bar, "File")->actions().first()->shortcut();
    EXPECT_EQ(shown, manager.keySequence(LumeretCommand::addLibrary));
    EXPECT_TRUE(shown.toString(QKeySequence::PortableText).endsWith("L")) << shown.toString().toStdString();
    EXPECT_TRUE(shown.toString(QKeySequence::PortableText).contains("Shift")) << shown.toString().toStdString();
    EXPECT_EQ(itemsOf(menuTitled(bar, "Transfer"))[1], "Spot to Current Track|");
}

TEST(MainMenu, ItemsSendTheirActionNames) {
    // No key lookup is given in this test; the items must send their actions without one.
    QMainWindow window;
    QStringList sent;
    QMenuBar* bar = MainMenu::install(window, {}, [&](const QString& action) { sent << action; });
    QStringList expected;
    for (QAction* menu : bar->actions()) {
        for (QAction* item : menu->menu()->actions()) {
            // Separators and the appearance submenu are passed over, since neither stands for a
            // single action.
            if (!item->isSeparator() && !item->menu()) {
                item->trigger();
            }
        }
    }
    // The names follow the menus from left to right and each menu from top to bottom, 24 in all.
    // Favorites adds none because it is empty. A name can differ from the title: Quit sends
    // "terminate" and Minimize sends "performMiniaturize".
    EXPECT_EQ(sent, (QStringList {"showAbout", "checkForUpdates", "showSupportDiagnostic", "showTransferSettings",
                                  "showShortcutSettings", "terminate", "addLibrary", "createLibraryGroup",
                                  "rescanSelectedLibrary", "exportIndex", "importIndex", "focusSearch", "clearSearch",
                                  "showColumnsPicker", "showPinnedShelf", "revealSelectedFile", "spot",
                                  "spotAllSelected", "spotNewTrack", "spotAllSelectedNewTrack", "spotFillSelection",
                                  "prepareDrag", "pinSound", "performMiniaturize"}));
}

TEST(AboutWindow, TextsFramesAndOneWindowPerRun) {
    ApplicationCommands commands;
    commands.showAbout();
    AboutWindow* about = commands.aboutWindow();
    ASSERT_NE(about, nullptr);
    // Asking a second time must bring back the same window, not build another.
    commands.showAbout();
    EXPECT_EQ(commands.aboutWindow(), about);

    EXPECT_EQ(about->size(), QSize(360, 260));
    EXPECT_EQ(about->windowTitle(), "About " + AppInfo::name());
    EXPECT_EQ(about->nameLabel()->text(), AppInfo::name());
    // The vertical positions are written as window height minus the distance from the bottom minus
    // the item's height: 260 - 143 - 28 puts the top of the name at 89.
    EXPECT_EQ(about->nameLabel()->geometry(), QRect(20, 260 - 143 - 28, 320, 28));
    EXPECT_EQ(about->versionLabel()->text(), "Preview version " + AppInfo::version());
    EXPECT_EQ(about->versionLabel()->geometry(), QRect(20, 260 - 119 - 19, 320, 19));
    EXPECT_EQ(about->legalLink()->text(), "EULA y Privacy");
    EXPECT_EQ(about->legalLink()->geometry(), QRect(40, 260 - 48 - 25, 280, 25));
    EXPECT_TRUE(about->legalLink()->font().underline());
    // The icon is centred, as (360 - 64) / 2 = 148, and its top is at 260 - 174 - 64 = 22.
    EXPECT_EQ(about->iconView()->geometry(), QRect(148, 260 - 174 - 64, 64, 64));
    // The build's own icon, the picture drawn for 64 pixels.
    EXPECT_EQ(about->iconView()->pixmap().deviceIndependentSize(), QSizeF(64, 64));

    const QString file = fixtures::snapshotPath(QStringLiteral("app-about-window.png"));
    writeWidgetSnapshot(*about, file);
    const QImage image(file);
    ASSERT_FALSE(image.isNull());
    // The point (5, 5) lies outside the frames checked above, which start at x = 20 and y = 22, so
    // it shows the bare background.
    EXPECT_EQ(image.pixelColor(5, 5).rgb(), Theme::resolvedColor(Theme::ground(), about).rgb());

    // Closing must only hide the window: the same object is shown again afterwards.
    about->close();
    commands.showAbout();
    EXPECT_EQ(commands.aboutWindow(), about);
    EXPECT_TRUE(about->isVisible());
}

}  // namespace
}  // namespace lumeret
