#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QWidget;

namespace lumeret {

class AboutWindow;
class ShortcutSettingsWindow;
class TransferSettingsController;
class UpdatePresenter;

// The application-level menu actions: About, the legal texts, the update check and Settings. The
// application delegate owns one for the whole run.
class ApplicationCommands : public QObject {
public:
    ApplicationCommands();
    ~ApplicationCommands() override;

    // Runs the action when it is one of these; false for actions the main window answers.
    bool perform(const QString& action, QWidget* mainWindow);

    // One About window per run; a second choice brings it to the front.
    void showAbout();
    void showAboutLegalDocuments();
    void checkForUpdates(QWidget* mainWindow);
    // A new Settings window from the stored preferences on every choice.
    void showTransferSettings();

    // A new keyboard shortcuts window on every choice.
    void showShortcutSettings();

    AboutWindow* aboutWindow() const;
    ShortcutSettingsWindow* shortcutSettings() const;
    TransferSettingsController* transferSettings() const;
    UpdatePresenter& updatePresenter() { return *updatePresenter_; }

private:
    std::unique_ptr<AboutWindow> aboutWindow_;
    std::unique_ptr<TransferSettingsController> transferSettings_;
    std::unique_ptr<ShortcutSettingsWindow> shortcutSettings_;
    std::unique_ptr<UpdatePresenter> updatePresenter_;
};

}  // namespace lumeret
