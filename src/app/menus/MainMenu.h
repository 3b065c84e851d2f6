#pragma once

#include <QKeySequence>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QMainWindow;

class QMenu;
class QMenuBar;

namespace lumeret {
class ShortcutManager;
}

namespace lumeret {

// The menu bar, built in code: the application menu (titled with the application's name), "File",
// "Search", "Favorites", "View", "Transfer" and "Window". Items send their action's name (for
// example "showAbout", "spotNewTrack") to the handler given at install.
class MainMenu {
public:
    static inline const QString didInstall = QStringLiteral("Lumeret.MainMenuDidInstall");

    // The key sequence of a shortcut command's current binding, by command id ("addLibrary").
    using KeySequenceFor = std::function<QKeySequence(const QString& commandId)>;
    using ActionHandler = std::function<void(const QString& action)>;

    // Builds every menu anew on the window's menu bar (replacing the earlier one), stores the empty
    // Favorites submenu and posts didInstall. Run again whenever key bindings change. Main thread.
    static QMenuBar* install(QMainWindow& window, const KeySequenceFor& keyFor, const ActionHandler& handler);

    // The current key bindings of the user's shortcut manager (the shared one by default).
    static KeySequenceFor shortcutKeys();
    static KeySequenceFor shortcutKeys(ShortcutManager& manager);

    // The Favorites submenu of the last install; the main window fills it.
    static QMenu* favoriteListsMenu();

    // Whether the shortcut router dispatches the command's key by focus; its item shows no key.
    static bool isRouterHandled(const QString& commandId);
    // The key an item of the command shows: none for router-handled commands.
    static QKeySequence menuKeySequence(const QString& commandId, const KeySequenceFor& keyFor);

private:
    static QPointer<QMenu> favoriteListsMenu_;
};

}  // namespace lumeret
