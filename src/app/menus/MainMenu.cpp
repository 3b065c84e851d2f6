/*
 * Builds the window's menu bar from a static table of menus and items. install() walks the table,
 * creates one QAction per item, gives it a key and connects it so that a click passes the action
 * name to the handler. Keys come from a function that looks up the current binding, which
 * shortcutKeys() makes from a shortcut manager; commands the audio shortcut router manages get
 * none. The Favorites submenu is remembered in a static guarded pointer, set before didInstall is
 * posted, so that listeners can fill it.
 */
#include "app/menus/MainMenu.h"

#include "app/commands/AudioShortcutRouter.h"
#include "app/commands/LumeretCommand.h"
#include "app/commands/ShortcutManager.h"
#include "platform/AppInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/AppearanceMenuController.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace lumeret {

namespace {

// A separator has an empty title and null in the other fields, so the title must be tested before
// the action is read. When command is set, fixedKey is ignored.
struct Item {
    const char* title;  // empty: a separator
    const char* action;
    const char* command;  // the bound shortcut command, if any
    const char* fixedKey;
};

struct Menu {
    const char* title;  // empty: the application menu
    std::vector<Item> items;
};

const std::vector<Menu>& menus() {
    // Built once, on the first call, and shared by later installs. "%1" in a title stands for the
    // application's name. The separator that ends the View menu divides its items from the
    // appearance entry that install() appends.
    static const std::vector<Menu> table {
        {"",
         {{"About %1", "showAbout", nullptr, nullptr},
          {"Check for Updates…", "checkForUpdates", nullptr, nullptr},
          {"Diagnostic for Support…", "showSupportDiagnostic", nullptr, nullptr},
          {"", nullptr, nullptr, nullptr},
          {"Settings…", "showTransferSettings", nullptr, "Ctrl+,"},
          {"Keyboard Shortcuts…", "showShortcutSettings", "shortcuts", nullptr},
          {"", nullptr, nullptr, nullptr},
          {"Quit %1", "terminate", nullptr, "Ctrl+Q"}}},
        {"File",
         {{"Add Library…", "addLibrary", "addLibrary", nullptr},
          {"New Library Group…", "createLibraryGroup", nullptr, nullptr},
          {"Rescan Library", "rescanSelectedLibrary", "rescanLibrary", nullptr},
          {"", nullptr, nullptr, nullptr},
          {"Export Index…", "exportIndex", nullptr, nullptr},
          {"Import Index…", "importIndex", nullptr, nullptr}}},
        {"Search",
         {{"Focus Search", "focusSearch", "focusSearch", nullptr},
          {"Clear Search", "clearSearch", "clearSearch", nullptr}}},
        {"Favorites", {}},
        {"View",
         {{"Columns…", "showColumnsPicker", nullptr, nullptr},
          {"Show Pinned Shelf", "showPinnedShelf", nullptr, nullptr},
          {"", nullptr, nullptr, nullptr}}},
        {"Transfer",
         {{"Show in Folder", "revealSelectedFile", "revealFile", nullptr},
          {"Spot to Current Track", "spot", "spot", nullptr},
          {"Spot All Selected to Current Tracks", "spotAllSelected", "spotAllSelected", nullptr},
          {"Spot to New Track", "spotNewTrack", "spotNewTrack", nullptr},
          {"Spot All Selected to New Track", "spotAllSelectedNewTrack", "spotAllSelectedNewTrack", nullptr},
          {"Spot to Fill Selection", "spotFillSelection", "spotFillSelection", nullptr},
          {"Prepare Drag & Drop", "prepareDrag", "prepareDrag", nullptr},
          {"", nullptr, nullptr, nullptr},
          {"Pin Sound in This Search", "pinSound", "pinSound", nullptr}}},
        {"Window", {{"Minimize", "performMiniaturize", nullptr, "Ctrl+M"}}},
    };
    return table;
}

// Menu texts are literal: "&" would make a mnemonic.
QString literal(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace

// Becomes null by itself when the menu is deleted with its bar, so favoriteListsMenu() gives null
// rather than a dangling pointer.
QPointer<QMenu> MainMenu::favoriteListsMenu_;

bool MainMenu::isRouterHandled(const QString& commandId) {
    // An id that names no command gives an empty optional, and the answer is then false.
    const auto command = commandFromRawValue(commandId);
    return command && AudioShortcutRouter::isManaged(*command);
}

MainMenu::KeySequenceFor MainMenu::shortcutKeys() { return shortcutKeys(ShortcutManager::shared()); }

MainMenu::KeySequenceFor MainMenu::shortcutKeys(ShortcutManager& manager) {
    // The returned function may outlive the manager. It then finds the guarded pointer null and
    // answers with an empty key sequence, as it does for an unknown command id.
    QPointer<ShortcutManager> weak(&manager);
    return [weak](const QString& commandId) {
        const auto command = commandFromRawValue(commandId);
        return weak && command ? weak->keySequence(*command) : QKeySequence();
    };
}

QKeySequence MainMenu::menuKeySequence(const QString& commandId, const KeySequenceFor& keyFor) {
    // An empty function is caught here because calling it would throw std::bad_function_call.
    if (isRouterHandled(commandId) || !keyFor) {
        return {};
    }
    return keyFor(commandId);
}

QMenu* MainMenu::favoriteListsMenu() { return favoriteListsMenu_.data(); }

QMenuBar* MainMenu::install(QMainWindow& window, const KeySequenceFor& keyFor, const ActionHandler& handler) {
    // The window owns the bar; setting a new one deletes the earlier bar with its menus.
    auto* bar = new QMenuBar(&window);
    // Keeps the bar inside the window even on desktops that offer a global menu bar.
    bar->setNativeMenuBar(false);
    const QString name = AppInfo::name();
    QMenu* favorites = nullptr;
    for (const Menu& menu : menus()) {
        const QString title = menu.title[0] ? QString::fromUtf8(menu.title) : name;
        QMenu* submenu = bar->addMenu(literal(title));
        // The object name is fixed even for the application menu, whose visible title depends on
        // the application's name, so a lookup by name does not depend on it.
        submenu->setObjectName(menu.title[0] ? QString::fromUtf8(menu.title) : QStringLiteral("application"));
        for (const Item& item : menu.items) {
            if (!item.title[0]) {
                submenu->addSeparator();
                continue;
            }
            // The name is put in before the ampersands are doubled, so one inside the name is
            // covered too: with the name "A&B", "About %1" becomes "About A&&B" and shows as
            // "About A&B".
            QAction* action = submenu->addAction(literal(QString::fromUtf8(item.title).replace(QStringLiteral("%1"), name)));
            const QString actionName = QString::fromLatin1(item.action);
            action->setObjectName(actionName);
            // A bound command takes its key from keyFor, even when that is empty. "Keyboard
            // Shortcuts…" follows the binding of "shortcuts", while "Settings…" has no command and
            // takes its fixed "Ctrl+,".
            if (item.command) {
                action->setData(QString::fromLatin1(item.command));
                action->setShortcut(menuKeySequence(QString::fromLatin1(item.command), keyFor));
            } else if (item.fixedKey) {
                action->setShortcut(QKeySequence(QString::fromLatin1(item.fixedKey)));
            }
            // The handler and name are captured by value because both the parameter and the local
            // are gone by the time the item is chosen. With the action as context, the connection
            // ends when the action is deleted.
            QObject::connect(action, &QAction::triggered, action, [handler, actionName] {
                if (handler) {
                    handler(actionName);
                }
            });
        }
        if (qstrcmp(menu.title, "View") == 0) {
            submenu->addAction(AppearanceMenuController::shared().makeMenuItem(submenu));
        }
        if (qstrcmp(menu.title, "Favorites") == 0) {
            favorites = submenu;
        }
    }
    window.setMenuBar(bar);
    // Stored before the post below, so a listener that asks for favoriteListsMenu() gets the new
    // submenu and not the one from the replaced bar.
    favoriteListsMenu_ = favorites;
    NotificationCenter::defaultCenter().post(didInstall);
    return bar;
}

}  // namespace lumeret
