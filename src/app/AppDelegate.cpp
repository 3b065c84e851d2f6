#include "app/AppDelegate.h"

#include "app/AppState.h"
#include "app/LaunchRefusal.h"
#include "app/MainWindowShell.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/spot/SpotCommands.h"
#include "app/commands/AudioShortcutRouter.h"
#include "app/commands/ShortcutManager.h"
#include "app/menus/ApplicationCommands.h"
#include "app/menus/MainMenu.h"
#include "app/update/UpdatePresenter.h"
#include "catalogue/migration/LegacyMigration.h"
#include "catalogue/store/Database.h"
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/lifecycle/DiagnosticCrashReader.h"
#include "diagnostics/DiagnosticEnvironment.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/lifecycle/DiagnosticLifecycle.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/ApplicationServices.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/SupportIssue.h"
#include "platform/AppInfo.h"
#include "platform/FileOps.h"
#include "platform/MainQueue.h"
#include "platform/Preferences.h"
#include "platform/RuntimeProfile.h"
#include "platform/StartupTrace.h"
#include "platform/Storage.h"
#include "platform/WorkerPool.h"
#include "platform/text/Quoting.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/AppearancePreference.h"
#include "platform/ui/ApplicationStyle.h"
#include "platform/ui/WindowKeys.h"
#include "protools/engine/SpotStaging.h"
#include "transfer/destination/TransferDestinationPreferences.h"
#include "transfer/render/TransferRenderer.h"
#include "spot/SpotCancellation.h"
#include "support/SupportErrorRecognizer.h"
#include "support/view/ErrorPanelController.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

namespace lumeret {

namespace {

const QString launchContext = QStringLiteral("Launch");
const QString lifecycleCategory = QStringLiteral("lifecycle");

QString buildArchitecture() {
#if defined(__x86_64__)
    return QStringLiteral("x86_64");
#elif defined(__aarch64__)
    return QStringLiteral("arm64");
#else
    return QStringLiteral("unknown");
#endif
}

void stage(const QString& name) { DiagnosticLifecycle::shared()->stage(name); }

void writeError(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// What libraries below the application ask of it: which kind of window has the focus, the key event
// being handled and the running spot's cancellation.
class WindowServices final : public ApplicationServices {
public:
    QString windowCategory() const override {
        QWidget* window = QApplication::activeWindow();
        if (!window) {
            return QGuiApplication::applicationState() == Qt::ApplicationActive ? QStringLiteral("other")
                                                                                : QStringLiteral("none");
        }
        if (window->windowModality() != Qt::NonModal) {
            return QStringLiteral("modal");
        }
        return dynamic_cast<MainWindowShell*>(window) ? QStringLiteral("main") : QStringLiteral("other");
    }
    bool hasKeyWindow() const override { return QApplication::activeWindow() != nullptr; }
    std::optional<QString> currentEventID() const override { return AudioShortcutRouter::shared().currentEventID(); }
    std::optional<QString> keyWindowFocus() const override {
        QWidget* window = QApplication::activeWindow();
        if (!window) return std::nullopt;
        return AudioShortcutRouter::shared().focusKind(window);
    }
    bool modalWindowShown() const override { return QApplication::activeModalWidget() != nullptr; }
    // The transfer renderer asks this during a spot's render: the running spot's cancellation.
    void checkSpotCancelled(DiagnosticArea area) const override { SpotCancellation::checkCancelled(area); }
};

// Menu items that act on the main window's content.
bool performWindowAction(MainWindowController& controller, const QString& action) {
    using Action = std::function<void(MainWindowController&)>;
    const QString menu = QStringLiteral("menu");
    static const std::map<QString, Action> actions = {
        {QStringLiteral("addLibrary"), [](MainWindowController& c) { c.addLibraryToSelectedGroup(); }},
        {QStringLiteral("createLibraryGroup"), [](MainWindowController& c) { c.createLibraryGroup(); }},
        {QStringLiteral("rescanSelectedLibrary"), [](MainWindowController& c) { c.rescanSelectedLibrary(); }},
        {QStringLiteral("focusSearch"), [](MainWindowController& c) { c.focusSearch(); }},
        {QStringLiteral("showColumnsPicker"), [](MainWindowController& c) { c.showColumnsPicker(); }},
        {QStringLiteral("pinSound"), [](MainWindowController& c) { c.pinSound(); }},
        {QStringLiteral("showPinnedShelf"), [](MainWindowController& c) { c.showPinnedShelf(); }},
        {QStringLiteral("exportIndex"), [](MainWindowController& c) { c.exportIndex(); }},
        {QStringLiteral("importIndex"), [](MainWindowController& c) { c.importIndex(); }},
        {QStringLiteral("revealSelectedFile"), [](MainWindowController& c) { c.revealSelectedFile(); }},
        {QStringLiteral("clearSearch"), [](MainWindowController& c) {
             if (c.searchBar()) c.searchBar()->controller().clearSearch();
         }},
        {QStringLiteral("prepareDrag"), [](MainWindowController& c) { c.spotCommands().prepareDrag(); }},
        {QStringLiteral("spot"), [menu](MainWindowController& c) { c.spotCommands().spot(menu); }},
        {QStringLiteral("spotNewTrack"), [menu](MainWindowController& c) { c.spotCommands().spotNewTrack(menu); }},
        {QStringLiteral("spotFillSelection"), [menu](MainWindowController& c) { c.spotCommands().spotFillSelection(menu); }},
        {QStringLiteral("spotAllSelected"), [menu](MainWindowController& c) { c.spotCommands().spotAllSelected(false, menu); }},
        {QStringLiteral("spotAllSelectedNewTrack"),
         [menu](MainWindowController& c) { c.spotCommands().spotAllSelected(true, menu); }},
    };
    const auto found = actions.find(action);
    if (found == actions.end()) return false;
    found->second(controller);
    return true;
}

// What a failed start did to the catalogue and the settings, as a sentence.
// What this start did to the catalogue and the settings before it gave up: "left as they are" only
// when it is true.
QString whatWasLeft(CatalogueFileChange catalogueChange, const std::optional<QString>& settingsMovedTo) {
    if (catalogueChange == CatalogueFileChange::none && !settingsMovedTo) {
        return QStringLiteral(" Your catalogue and settings were left as they are.");
    }
    QString catalogue = QStringLiteral(" Your catalogue was left as it is");
    if (catalogueChange == CatalogueFileChange::created) {
        catalogue = QStringLiteral(" A new, empty catalogue was made");
    } else if (catalogueChange == CatalogueFileChange::updated) {
        catalogue = QStringLiteral(" Your catalogue was brought up to date for this version of Lumeret");
    }
    const QString settings = settingsMovedTo ? QStringLiteral("your settings file could not be read and was moved to ") +
                                                   quotedName(*settingsMovedTo)
                                             : QStringLiteral("your settings were left as they are");
    return catalogue + QStringLiteral("; ") + settings + QStringLiteral(".");
}

void installWindowServices() {
    static WindowServices services;
    Diagnostics::installApplicationServices(&services);
}

// Why a settings file carried over stays, and what the user can do, as a clause of the sheet.
QString refusedSettingsText(const LegacyMigration::RefusedSettings& refused) {
    const QString kept = QStringLiteral("The previous settings file ") + quotedName(refused.file) +
                         QStringLiteral(" was kept after its settings were carried over, because ");
    if (refused.error == EACCES) {
        return kept + QStringLiteral("its folder ") + quotedName(QFileInfo(refused.file).path()) +
               QStringLiteral(" is not writable by you. Remove it as that folder's owner or with sudo");
    }
    if (refused.error == EROFS) {
        return kept + QStringLiteral("it is on a read-only file system. Remove it once that file system is mounted read-write");
    }
    return kept + QStringLiteral("removing it is not permitted (") + QString::fromLocal8Bit(std::strerror(refused.error)) +
           QStringLiteral("). Remove it as its owner or with sudo");
}

// What the sheet says of what the migration left: each settings file kept by name, since restarting
// keeps it again until the user has looked at it, with why it was kept; and other removals that
// permissions refused.
QString remainsText(const LegacyMigration::Outcome& outcome) {
    QStringList clauses;
    const QStringList& kept = outcome.keptSettings;
    if (!kept.isEmpty()) {
        QStringList named;
        for (const QString& path : kept) named << quotedName(path);
        const QString list = named.size() == 1 ? named.front()
                                               : named.mid(0, named.size() - 1).join(QStringLiteral(", ")) +
                                                     QStringLiteral(" and ") + named.back();
        clauses << (kept.size() == 1
                        ? QStringLiteral("The previous settings file ") + list +
                              QStringLiteral(" was kept because it could not be read as settings. Look at it and remove it "
                                             "if it holds nothing you need")
                        : QStringLiteral("The previous settings files ") + list +
                              QStringLiteral(" were kept because they could not be read as settings. Look at them and "
                                             "remove them if they hold nothing you need"));
    }
    for (const LegacyMigration::RefusedSettings& refused : outcome.refusedSettings) {
        clauses << refusedSettingsText(refused);
    }
    if (outcome.permissionRefused) {
        clauses << (clauses.isEmpty() ? QStringLiteral("Permission restrictions prevented removal of some previous files.")
                                      : QStringLiteral("Permission restrictions prevented removal of some other previous files.")) +
                       QStringLiteral(" You can remove the previous program's data, settings and cache folders manually");
    }
    // Sentences in a row; the last leads on to the retry.
    return QStringLiteral("Lumeret can continue using your index and settings. ") + clauses.join(QStringLiteral(". ")) +
           QStringLiteral("; cleanup will also retry next time Lumeret opens.");
}

// What the status line says once an unused Lumeret folder made way for the earlier one.
QString setAsideStatus(const QString& folder) {
    return QStringLiteral("The previous index is in use. The unused Lumeret folder was set aside as ") + quotedName(folder) +
           QStringLiteral(".");
}

// The event names the folder by the name it was given, without the user's path.
DiagnosticDetails setAsideDetails(const QString& folder) {
    DiagnosticDetails details {{QStringLiteral("set_aside"), LegacyMigration::setAsideName(1)}};
    if (const std::optional<int> number = LegacyMigration::setAsideNumber(folder); number && *number > 1) {
        details.insert(QStringLiteral("index"), QString::number(*number));
    }
    return details;
}

}  // namespace

SupportReport makeSupportReport(const std::exception_ptr& error, const QString& context) {
    SupportErrorRecognizer::install();
    return SupportReport::make(SupportIssue::classify(error, context), error, context);
}

AppDelegate::AppDelegate() : AppDelegate(Hooks {}) {}

AppDelegate::AppDelegate(Hooks hooks)
    : hooks_(std::move(hooks)), commands_(std::make_unique<ApplicationCommands>()) {
    if (!hooks_.automaticUpdateCheck) {
        hooks_.automaticUpdateCheck = [this](QWidget* window) { commands_->updatePresenter().check(false, window); };
    }
}

void AppDelegate::installMainMenu() {
    if (windowController_) {
        MainMenu::install(*windowController_, MainMenu::shortcutKeys(),
                          [this](const QString& action) { performMenuAction(action); });
    }
}

void AppDelegate::performMenuAction(const QString& action) {
    if (commands_->perform(action, windowController_.get())) {
        return;
    }
    if (windowController_ && performWindowAction(windowController_->controller(), action)) {
        return;
    }
    if (action == QLatin1String("terminate")) {
        terminate(0);
    } else if (action == QLatin1String("performMiniaturize")) {
        if (QWidget* window = QApplication::activeWindow()) {
            window->showMinimized();
        }
    } else if (action == QLatin1String("showSupportDiagnostic")) {
        const auto failure = std::make_exception_ptr(
            DiagnosticFailure(DiagnosticReason::manualReport, DiagnosticArea::support, DiagnosticStage::unknown));
        presentSupport(makeSupportReport(failure, QStringLiteral("Support")));
    }
}

AppDelegate::~AppDelegate() {
    WindowKeys::setQuitAction({});
    // The window and its prebuilder go before the services they use.
    windowController_.reset();
    commands_.reset();
    delete supportPanel_.data();
    delete startupErrorPanel_.data();
    state_.reset();
}

QWidget* AppDelegate::startupErrorPanel() const { return startupErrorPanel_.data(); }

QWidget* AppDelegate::supportPanel() const { return supportPanel_.data(); }

void AppDelegate::applicationDidFinishLaunching() {
    StartupTrace::mark(QStringLiteral("didFinishLaunching"));
    ApplicationStyle::install();
    WindowKeys::keepKeyboardWithWindows();
    AppearancePreference::applyToApplication(AppearancePreference::current());
    // The Quit keys of every other window, modal ones too, quit as the menu's Quit does.
    QPointer<AppDelegate> weak(this);
    WindowKeys::setQuitAction([weak] {
        if (weak) weak->performMenuAction(QStringLiteral("terminate"));
    });
    installWindowServices();
    openApplication();
}

void AppDelegate::bringWindowForward() {
    QWidget* window = windowController_ ? static_cast<QWidget*>(windowController_.get()) : startupErrorPanel_.data();
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

void AppDelegate::openApplication() {
    if (windowController_) {
        windowController_->show();
        windowController_->raise();
        windowController_->activateWindow();
        return;
    }

    LegacyMigration::Outcome migration;
    try {
        migration = hooks_.legacyMigration ? hooks_.legacyMigration() : LegacyMigration::run();
    } catch (...) {
        const QString description = describeError(std::current_exception());
        writeError(QStringLiteral("Could not finish moving the previous installation: ") + description);
        AlertRequest alert;
        alert.messageText = QStringLiteral("Could not finish moving the previous installation");
        alert.informativeText = description;
        alert.buttons = {QStringLiteral("Quit")};
        alert.style = AlertStyle::warning;
        AlertPresenter::shared().runModal(alert);
        exitStatus_ = 1;
        terminate(1);
        return;
    }
    dataFolderSettled_ = true;

    // What earlier runs left goes before the catalogue opens (nothing here needs it), so that a start
    // failing there clears it too; and after the migration, which may move the caches.
    // Spots that ended unconfirmed kept their copies for Pro Tools; a day later nobody needs them.
    PTSLSpotStaging::sweepAbandonedTemporariesAtLaunch();
    // What runs that were killed left in the temporary folder: the spool and import folders of scans
    // and imports, the detached copies of imported indexes and the history exports of support panels.
    WorkerPool::shared().post([temporary = std::filesystem::path(QDir::tempPath().toStdString())] {
        for (const char* prefix : {"lumeret-scan-", "lumeret-import-", "lumeret-detached-index-", "lumeret-support-"}) {
            FileOps::sweepLeftovers(temporary, prefix);
        }
    });

    // The host versions are read in the background; reports name them once known.
    DiagnosticEnvironment::refreshHostVersions();
    DiagnosticLifecycle::shared()->start();
    lifecycleStarted_ = true;
    if (migration.setAside) {
        Diagnostics::store().record(QStringLiteral("storage_migrated"), lifecycleCategory, setAsideDetails(*migration.setAside));
    }
    StartupTrace::mark(QStringLiteral("diagnosticsStarted"));
    stage(QStringLiteral("preferences"));
    StartupTrace::mark(QStringLiteral("preferencesReady"));
    stage(QStringLiteral("database"));

    auto catalogueChange = CatalogueFileChange::none;
    try {
        AppState::Options options;
        options.catalogueChange = &catalogueChange;
        state_ = std::make_unique<AppState>(std::move(options));
    } catch (...) {
        startupFailed(std::current_exception(), catalogueChange);
        return;
    }
    StartupTrace::mark(QStringLiteral("appStateReady"));
    Diagnostics::store().record(QStringLiteral("app_launch"), lifecycleCategory,
                                {{QStringLiteral("version"), AppInfo::version()},
                                 {QStringLiteral("os"), QSysInfo::prettyProductName()},
                                 {QStringLiteral("architecture"), buildArchitecture()},
                                 {QStringLiteral("libraries"), QString::number(state_->libraries.size())},
                                 {QStringLiteral("transfer_mode"), rawValue(state_->transferPreferences().mode())}});

    stage(QStringLiteral("window"));
    StartupTrace::mark(QStringLiteral("menuReady"));
    windowController_ = std::make_unique<MainWindowShell>(*state_);
    installMainMenu();
    // Changed key bindings show in the menus at once.
    connect(&ShortcutManager::shared(), &ShortcutManager::bindingsChanged, this, [this] { installMainMenu(); });
    StartupTrace::mark(QStringLiteral("windowControllerReady"));
    windowController_->show();
    StartupTrace::mark(QStringLiteral("windowShown"));
    if (migration.setAside) {
        windowController_->controller().setStatus(setAsideStatus(*migration.setAside));
    }

    if (!migration.complete()) {
        AlertRequest sheet;
        sheet.messageText = QStringLiteral("Some previous installation files remain");
        sheet.informativeText = remainsText(migration);
        sheet.buttons = {QStringLiteral("Continue")};
        sheet.style = AlertStyle::informational;
        // Also in the log: the files it names are for the user to look at.
        writeError(sheet.messageText + QStringLiteral(": ") + sheet.informativeText);
        AlertPresenter::shared().beginSheet(sheet, windowController_.get(), [](int) {});
    }

    Diagnostics::store().record(QStringLiteral("main_window_ready"), lifecycleCategory, {});
    stage(QStringLiteral("ready"));

    QPointer<AppDelegate> weak(this);
    DiagnosticLifecycle::shared()->recovered([weak](std::optional<SupportReport> report) {
        if (weak && report) {
            weak->presentSupport(*report);
        }
    });
    windowController_->raise();
    windowController_->activateWindow();

    MainQueue::postAfter(std::chrono::milliseconds(2000), [weak] {
        if (weak && weak->hooks_.automaticUpdateCheck) {
            weak->hooks_.automaticUpdateCheck(weak->windowController_.get());
        }
    });

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (environment.contains(snapshotVariable)) {
        const QString file = environment.value(snapshotVariable);
        MainQueue::postAfter(std::chrono::milliseconds(1000), [weak, file] {
            if (weak) {
                weak->takeUISnapshot(file);
            }
        });
    }
}

void AppDelegate::startupFailed(const std::exception_ptr& error, CatalogueFileChange catalogueChange) {
    exitStatus_ = 1;
    Diagnostics::failure(QStringLiteral("app_launch_failed"), error, launchContext, {});
    const SupportReport report = makeSupportReport(error, launchContext);
    // Restarting mends none of these refusals: the window says what does instead of the general advice.
    const std::optional<QString> refusal = LaunchRefusal::explain(
        error, Storage::location(Storage::Directory::applicationSupport, RuntimeProfile::dataRoot()));
    // Nothing of the catalogue or the settings is repaired or replaced on the way out; a refusal comes
    // before anything is written, but a failure after the catalogue opened may follow its upgrade.
    const QString leftAlone = whatWasLeft(catalogueChange, Preferences::standard().movedAsideTo());
    writeError(QStringLiteral("Lumeret could not start: ") + report.issue.title + QStringLiteral(" (") +
               report.issue.code + QStringLiteral("). ") + refusal.value_or(describeError(error)) + leftAlone);

    QPointer<AppDelegate> weak(this);
    const auto finished = [weak] {
        if (weak) {
            weak->startupErrorPanel_.clear();
            weak->terminate(1);
        }
    };
    startupErrorPanel_ = new ErrorPanelController(
        report, finished, nullptr, refusal ? std::optional<QString>(*refusal + leftAlone) : std::nullopt);
    startupErrorPanel_->setAttribute(Qt::WA_DeleteOnClose);
    startupErrorPanel_->present();

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (environment.contains(snapshotVariable)) {
        const QString file = environment.value(snapshotVariable);
        MainQueue::postAfter(std::chrono::milliseconds(1000), [weak, file] {
            if (weak) {
                weak->takeUISnapshot(file);
            }
        });
    }
}

void AppDelegate::presentSupport(const SupportReport& report) {
    if (windowController_) {
        windowController_->recordSupportContext();
    }
    if (supportPanel_) {
        supportPanel_->close();
    }
    QPointer<AppDelegate> weak(this);
    supportPanel_ = new ErrorPanelController(report,
                                             [weak] {
                                                 if (weak) {
                                                     weak->supportPanel_.clear();
                                                 }
                                             },
                                             windowController_.get());
    supportPanel_->setAttribute(Qt::WA_DeleteOnClose);
    supportPanel_->present();
}

void AppDelegate::takeUISnapshot(const QString& file) {
    QWidget* window = windowController_ ? static_cast<QWidget*>(windowController_.get())
                                        : static_cast<QWidget*>(startupErrorPanel_.data());
    int status = exitStatus_;
    if (window) {
        try {
            // The main window writes its layout line and the list and header crops as well.
            if (windowController_) {
                windowController_->writeUISnapshot(file);
            } else {
                writeWidgetSnapshot(*window, file);
            }
        } catch (...) {
            writeError(QStringLiteral("UI snapshot failed: ") + describeError(std::current_exception()));
            status = 1;
        }
    }
    terminate(status);
}

bool AppDelegate::applicationShouldTerminate(QuitRequest request) {
    StartupTrace::mark(QStringLiteral("terminateRequested"));
    // The end of the session asks nothing: the open list's changes are already in the catalogue, and
    // there they stay.
    const bool allowed =
        request == QuitRequest::sessionEnd || !windowController_ || windowController_->confirmLeavingFavoriteList();
    StartupTrace::mark(QStringLiteral("terminateDecision"));
    return allowed;
}

void AppDelegate::terminate(int status, QuitRequest request) {
    if (!applicationShouldTerminate(request)) {
        return;
    }
    exitStatus_ = std::max(exitStatus_, status);
    QCoreApplication::exit(exitStatus_);
}

void AppDelegate::applicationWillTerminate() {
    if (std::exchange(terminated_, true)) {
        return;
    }
    StartupTrace::mark(QStringLiteral("terminateBegin"));
    // A start whose move of the earlier installation stopped ran nothing there is to finish, and the
    // data folder is not ours yet: a record made there would stand in the earlier folder's way.
    if (!dataFolderSettled_) {
        return;
    }
    if (windowController_) {
        windowController_->persistWindowFrame(true);
    }
    // Preferences are written off the main thread; the run ends with all of them on disk.
    Preferences::standard().flush();
    StartupTrace::mark(QStringLiteral("terminateFrameSaved"));
    try {
        TransferRenderer::clearApplicationCache();
    } catch (...) {
        // Quitting goes on; the next launch clears what is left.
    }
    StartupTrace::mark(QStringLiteral("terminateCacheCleared"));
    Diagnostics::store().record(QStringLiteral("app_terminate"), lifecycleCategory, {});
    // A lifecycle that never started would close the marker of the run before, hiding how it ended.
    if (lifecycleStarted_) {
        DiagnosticLifecycle::shared()->finish();
    }
    StartupTrace::mark(QStringLiteral("terminateLifecycleFinished"));
    Diagnostics::flush();
    StartupTrace::mark(QStringLiteral("terminateDiagnosticsFlushed"));
}

}  // namespace lumeret
