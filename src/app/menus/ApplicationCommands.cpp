/*
 * Maps the action names sent by the menu to application windows and the update check. perform()
 * compares the name with the ones it knows and calls the matching method; any other name gives
 * false, so the caller can handle it itself. The windows are owned here through unique pointers
 * and stay allocated after closing. The About window is made on first use and kept, while the two
 * settings windows are replaced on each choice, so a pointer from their accessors is good only
 * until the next one is opened.
 */
#include "app/menus/ApplicationCommands.h"

#include "app/commands/ShortcutSettingsWindow.h"
#include "app/legal/EULAConsent.h"
#include "app/menus/AboutWindow.h"
#include "app/settings/TransferSettingsController.h"
#include "app/update/UpdatePresenter.h"
#include "platform/Preferences.h"

#include <QApplication>

namespace lumeret {

ApplicationCommands::ApplicationCommands() : updatePresenter_(std::make_unique<UpdatePresenter>()) {}

// Defined here, where the window and presenter types are complete; the header only declares them,
// and the unique pointers need the full types to delete.
ApplicationCommands::~ApplicationCommands() = default;

ShortcutSettingsWindow* ApplicationCommands::shortcutSettings() const { return shortcutSettings_.get(); }

void ApplicationCommands::showShortcutSettings() {
    // The new window is built first, then the assignment destroys the previous one, even if it is
    // still open.
    shortcutSettings_ = std::make_unique<ShortcutSettingsWindow>();
    // The unique pointer owns the window. If Qt also deleted it on close, the pointer would dangle
    // and the next replacement would delete it twice.
    shortcutSettings_->setAttribute(Qt::WA_DeleteOnClose, false);
    shortcutSettings_->show();
    shortcutSettings_->raise();
    shortcutSettings_->activateWindow();
}

AboutWindow* ApplicationCommands::aboutWindow() const { return aboutWindow_.get(); }

TransferSettingsController* ApplicationCommands::transferSettings() const { return transferSettings_.get(); }

bool ApplicationCommands::perform(const QString& action, QWidget* mainWindow) {
    if (action == QLatin1String("showAbout")) {
        showAbout();
    } else if (action == QLatin1String("showAboutLegalDocuments")) {
        showAboutLegalDocuments();
    } else if (action == QLatin1String("checkForUpdates")) {
        checkForUpdates(mainWindow);
    } else if (action == QLatin1String("showTransferSettings")) {
        showTransferSettings();
    } else if (action == QLatin1String("showShortcutSettings")) {
        showShortcutSettings();
    } else {
        return false;
    }
    return true;
}

void ApplicationCommands::showAbout() {
    if (!aboutWindow_) {
        // The callback captures this, which holds because the window is a member and does not
        // outlive this object.
        aboutWindow_ = std::make_unique<AboutWindow>([this] { showAboutLegalDocuments(); });
        aboutWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    aboutWindow_->show();
    aboutWindow_->raise();
    aboutWindow_->activateWindow();
}

void ApplicationCommands::showAboutLegalDocuments() { EULAConsent::showReadOnly(); }

void ApplicationCommands::checkForUpdates(QWidget* mainWindow) { updatePresenter_->check(true, mainWindow); }

void ApplicationCommands::showTransferSettings() {
    transferSettings_ = std::make_unique<TransferSettingsController>(TransferDestinationPreferences::shared(),
                                                                     Preferences::standard());
    transferSettings_->setAttribute(Qt::WA_DeleteOnClose, false);
    transferSettings_->show();
    transferSettings_->raise();
    transferSettings_->activateWindow();
}

}  // namespace lumeret
