#pragma once

#include "catalogue/migration/LegacyMigration.h"
#include "diagnostics/SupportReport.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace lumeret {

class AppState;
class ApplicationCommands;
enum class CatalogueFileChange;
class MainWindowShell;
class ErrorPanelController;

// Turns the started Qt application into the running program and shuts it down again, in a fixed
// order of start-up trace marks, lifecycle stages and diagnostics events. Everything runs on the main
// thread; delayed work holds the delegate weakly.
class AppDelegate : public QObject {
public:
    static inline const QString snapshotVariable = QStringLiteral("LUMERET_UI_SNAPSHOT");

    struct Hooks {
        // The automatic update check two seconds after launch, given the main window. Empty until the
        // application has its own update check.
        std::function<void(QWidget* window)> automaticUpdateCheck;
        // The migration of an earlier installation; empty: LegacyMigration::run().
        std::function<LegacyMigration::Outcome()> legacyMigration;
    };

    AppDelegate();
    explicit AppDelegate(Hooks hooks);
    ~AppDelegate() override;

    // The launch: migration, diagnostics lifecycle, shared state, main window, recovered-session
    // report, update check and the optional UI snapshot.
    void applicationDidFinishLaunching();
    // Who asks to quit: the user, or the session ending (a logout, a shutdown, the terminal closed,
    // Ctrl+C), when nobody may be there to answer a question.
    enum class QuitRequest { user, sessionEnd };

    // Whether quitting may go on now: at the user's request the open sound list may veto it.
    bool applicationShouldTerminate(QuitRequest request = QuitRequest::user);
    // The shut-down order; runs once.
    void applicationWillTerminate();
    // Closing the last window quits.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    // Shows and raises the main window, or the start-up error window when the launch failed (another
    // start of the program asked for it).
    void bringWindowForward();
    // Asks to quit and, when allowed, ends the event loop with the status.
    void terminate(int status, QuitRequest request = QuitRequest::user);
    // 0 after a normal run; 1 when the launch failed or the UI snapshot could not be written.
    int exitStatus() const { return exitStatus_; }

    AppState* state() const { return state_.get(); }
    MainWindowShell* windowController() const { return windowController_.get(); }
    QWidget* startupErrorPanel() const;
    ApplicationCommands& commands() { return *commands_; }
    // Builds the menu bar on the main window again (after key bindings change).
    void installMainMenu();
    // A menu item's action, by name.
    void performMenuAction(const QString& action);
    QWidget* supportPanel() const;

private:
    void openApplication();
    void startupFailed(const std::exception_ptr& error, CatalogueFileChange catalogueChange);
    void presentSupport(const SupportReport& report);
    void takeUISnapshot(const QString& file);

    Hooks hooks_;
    std::unique_ptr<ApplicationCommands> commands_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<MainWindowShell> windowController_;
    QPointer<ErrorPanelController> startupErrorPanel_;
    QPointer<ErrorPanelController> supportPanel_;
    bool lifecycleStarted_ = false;
    // The data folder is ours: the earlier installation, if any, has been moved into its place.
    bool dataFolderSettled_ = false;
    bool terminated_ = false;
    int exitStatus_ = 0;
};

// A report for one incident met by a user action, ready to show.
SupportReport makeSupportReport(const std::exception_ptr& error, const QString& context);

}  // namespace lumeret
