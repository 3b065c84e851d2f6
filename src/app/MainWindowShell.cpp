/*
 * Builds the main window and ties it to the application's shared state. The constructor fills a
 * MainWindowServices with pointers into AppState and callbacks that ask it again on each call,
 * then moves the whole set into the MainWindowController, to which most of the window's own
 * methods forward. Shortcut keys take another path: the shared router asks the window for a
 * context, and the window turns a command into an action through the shortcut table. The AppState
 * must outlive the window, since the callbacks hold references to it. The destructor cuts the
 * process-wide hooks first and drops the controller last.
 */
#include "app/MainWindowShell.h"

#include "app/AppState.h"
#include "app/commands/AudioShortcutRouter.h"
#include "app/commands/AudioShortcutTable.h"
#include "app/commands/ShortcutManager.h"
#include "app/menus/MainMenu.h"
#include "mainwindow/lists/FavoriteListsController.h"
#include "mainwindow/shelf/PinnedShelfView.h"
#include "audition/view/PlayerPanelController.h"
#include "audition/view/WaveformView.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchField.h"
#include "mainwindow/sidebar/LibrarySidebar.h"
#include "audition/waveform/WaveformPrebuilder.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/playback/PlayerCommands.h"
#include "mainwindow/spot/SpotMetadataAssessment.h"
#include "transfer/destination/TransferDestinationPreferences.h"
#include "transfer/render/TransferRenderer.h"
#include "app/services/LaterServices.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/Theme.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <stdexcept>

namespace lumeret {

namespace {

// The shared state's sound lists and pinned sounds, for the window.
void wireListsAndShelf(MainWindowServices& services, AppState& state) {
    // A pointer to the state's own lists, not a copy, so a later reload is seen without wiring the
    // window again.
    services.favoriteLists = &state.favoriteLists;
    services.reloadFavoriteLists = [&state](std::optional<qint64> preferredID) { state.reloadFavoriteLists(preferredID); };
    services.selectFavoriteList = [&state](qint64 id) { state.selectFavoriteList(id); };
    services.pinnedSounds = &state.pinnedSounds();
}

// The spot flow: the shared state's Pro Tools and REAPER services, the target tracker and the renderer.
void wireSpot(MainWindowServices& services, AppState& state) {
    SpotFlowServices& spot = services.spot;
    // The service and the passive verification are fetched once, here, while the target and the
    // destination mode below are callbacks and so are read afresh at each use.
    spot.ptsl = state.ptsl().service();
    spot.passiveVerification = state.ptsl().passiveVerification();
    spot.currentTarget = [&state] { return state.spotTargetTracker().currentTarget(); };
    spot.reaperCapture = [&state](DiagnosticSpotDestination destination, const std::optional<QString>& parent,
                                  ReaperService::CaptureCompletion completion) {
        state.reaper().captureSpotContext(destination, parent, std::move(completion));
    };
    spot.reaperSpot = [&state](const std::filesystem::path& file, const ReaperSpotContext& context,
                               DiagnosticSpotDestination destination, ReaperService::SpotCompletion completion) {
        state.reaper().spot(file, context, destination, std::move(completion));
    };
    spot.activity = state.hostActivity();
    spot.renderer = &state.transferRenderer();
    spot.destinationMode = [&state] { return state.transferPreferences().mode(); };
    // Turns the state's answer into the one the drag and spot code expects. `done` is captured by
    // copy, so it remains valid if the answer comes after this call has returned.
    spot.resolveDestination = [&state](const std::optional<std::filesystem::path>& sessionFolder,
                                       std::function<void(const DragPreparationServices::Destination&)> done) {
        state.resolveTransferDestination(sessionFolder, [done](const AppState::DestinationResult& result) {
            // The test is on the pointer from get_if, not on the folder: a success without a
            // particular folder holds nullopt, still gives a non-null pointer, and is passed on as
            // a success.
            if (const auto* folder = std::get_if<std::optional<std::filesystem::path>>(&result)) {
                done(*folder);
            } else {
                // A failure goes through the same callback as a folder does, so the caller hears
                // of both in one place.
                done(std::get<std::exception_ptr>(result));
            }
        });
    };
    services.drag.metadataFeedback = [](const std::vector<WAVMetadataIssue>& issues, const QString& resource,
                                        bool transformed) -> std::optional<DragPreparationServices::Feedback> {
        // Gives nothing when the assessment finds nothing to report; otherwise only the notice and
        // the details are carried over into the drag's own type.
        const auto feedback = SpotMetadataAssessment::metadataPartialFeedback(issues, QStringLiteral("drag_render"),
                                                                              resource, transformed);
        if (!feedback) return std::nullopt;
        return DragPreparationServices::Feedback {feedback->notice, feedback->details};
    };
}

}  // namespace

// The lambdas capture the parameter `state`, which is itself a reference, so they refer to the
// AppState and stay valid after the constructor returns. Everything must be put into `services`
// before it is moved into the controller; a callback set afterwards would reach nobody.
MainWindowShell::MainWindowShell(AppState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
    // These values are matched to the members by position, so their order here must follow the
    // order in which MainWindowServices declares them.
    MainWindowServices services{state_.database(), state_.indexer(), state_.libraries, state_.libraryGroups,
                                state_.selectedLibraryIDs,
                                [&state] { return state.ptsl().executableURL().has_value(); },
                                [&state] { return state.transferRenderer().pendingRenders(); }};
    services.results = &state_.results();
    services.activeFavoriteListID = [&state] { return state.activeFavoriteListID; };
    services.transferMode = [&state] { return rawValue(state.transferPreferences().mode()); };
    services.reaperTarget = [&state] { return state.spotTargetTracker().currentTarget() == SpotTarget::reaper; };
    services.prefetchNeighbors = [&state](const std::vector<AudioRecord>& records) { state.prefetchNeighbors(records); };
    wireListsAndShelf(services, state_);
    // Also sets the drag's metadata feedback; the remaining drag callbacks are filled in further
    // down.
    wireSpot(services, state_);
    services.player.playback = &state_.playback();
    services.player.waveformCache = &state_.waveformCache();
    // A local pointer, so the callbacks below must capture it by value; a reference to it would
    // dangle once the constructor ends.
    TransferRenderer* renderer = &state_.transferRenderer();
    services.player.prerender = [renderer](const TransferRequest& request) { renderer->prerender(request); };
    services.player.render = [renderer](const TransferRequest& request, PlayerPanelServices::RenderCompletion completion) {
        // No folder is named for the player's renders, unlike the drag's below. The completion
        // gets either a file and a null error, or no file and the error.
        renderer->render(request, std::nullopt, [completion = std::move(completion)](const TransferRenderer::Result& result) {
            if (result.succeeded()) {
                completion(result.file, nullptr);
            } else {
                completion(std::nullopt, result.error);
            }
        });
    };
    // Prepare Drag & Drop renders into the transfer destination.
    services.drag.resolveDestination = [&state](const std::function<void(const DragPreparationServices::Destination&)>& done) {
        // Passes no session folder, where the spot flow hands over the one it was given.
        state.resolveTransferDestination(std::nullopt, [done](const AppState::DestinationResult& result) {
            if (const auto* folder = std::get_if<std::optional<std::filesystem::path>>(&result)) {
                done(*folder);
            } else {
                done(std::get<std::exception_ptr>(result));
            }
        });
    };
    services.drag.destinationMode = [&state] { return state.transferPreferences().mode(); };
    services.drag.render = [renderer](const TransferRequest& request, const std::optional<std::filesystem::path>& folder,
                                      TransferRenderer::Completion completion) {
        renderer->render(request, folder, std::move(completion));
    };
    // The controller receives this window while `controller_` is still null. Until make_unique
    // returns, nothing may call the methods of this class that go through `controller_`.
    controller_ = std::make_unique<MainWindowController>(std::move(services), *this);
    // Applied once by hand, because the signal connected next reports only later changes.
    applyGround();
    connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, this, [this] { applyGround(); });
    // The catalogue is walked only while idle prebuilding is switched on, the machine is idle and no
    // scan runs or waits.
    LibraryIndexer* indexer = &state_.indexer();
    prebuilder_ = std::make_unique<WaveformPrebuilder>(state_.waveformCache(), state_.cataloguePages(),
                                                       [indexer] { return indexer->activeScanCount() > 0; });
    // Must follow the creation of the controller, which the handlers use without testing it for
    // null.
    startShortcutRouter();
    // The search field is the window's first key view: what the user types when the window first
    // shows searches at once.
    if (SearchBar* bar = controller_->searchBar()) {
        bar->field()->setFocus(Qt::OtherFocusReason);
    }
    // The Favorites menu is rebuilt by the lists each time the menu bar is installed.
    QPointer<MainWindowShell> weakShell(this);
    // The token is kept so that the destructor can remove the observer from the shared centre.
    menuObserver_ = NotificationCenter::defaultCenter().addObserver(MainMenu::didInstall, [weakShell](const auto&) {
        if (weakShell && weakShell->controller_->favoriteLists()) weakShell->controller_->favoriteLists()->refreshUI();
    });
    if (FavoriteListsController* lists = controller_->favoriteLists()) {
        lists->favoritesMenu = [] { return MainMenu::favoriteListsMenu(); };
        // A menu bar installed before the observer was added would have gone unnoticed, so the
        // lists are refreshed once here, after they know where to find their menu.
        lists->refreshUI();
    }
    // The empty Favorites scope names the favourite key as the user bound it.
    showFavoriteKey();
    connect(&ShortcutManager::shared(), &ShortcutManager::bindingsChanged, this, [this] { showFavoriteKey(); });
}

// Runs at construction and again at each change of bindings, so the list shows the current key.
// Without a results list it does nothing.
void MainWindowShell::showFavoriteKey() {
    if (ResultsListView* list = controller_->resultsList()) {
        list->setFavoriteKeyDisplay(ShortcutManager::shared().binding(LumeretCommand::toggleFavorite).display());
    }
}

// The router is shared by the whole process, so the handlers hold the window weakly and answer
// false once it is gone. Each command given a handler here must also be in the destructor's list,
// or its handler would stay behind.
void MainWindowShell::startShortcutRouter() {
    AudioShortcutRouter& router = AudioShortcutRouter::shared();
    QPointer<MainWindowShell> weak(this);
    router.setHandler(LumeretCommand::playPause, [weak] {
        if (!weak) return false;
        // The focus is read when the key is pressed. With "waveform", playback is toggled from
        // "keyboard" with the focus "player"; a kind other than "player" and "waveform" counts as
        // "results".
        const QString focus = AudioShortcutRouter::shared().focusKind(weak);
        const bool playerFocus = focus == QStringLiteral("player") || focus == QStringLiteral("waveform");
        if (PlayerCommands* player = weak->controller_->playerCommands()) {
            player->togglePlaybackFrom(QStringLiteral("keyboard"), playerFocus ? QStringLiteral("player") : QStringLiteral("results"));
        }
        // True even when there are no player commands to call; only a vanished window gives false.
        return true;
    });
    router.setHandler(LumeretCommand::focusSearch, [weak] {
        if (!weak) return false;
        weak->controller_->focusSearch();
        return true;
    });
    router.setHandler(LumeretCommand::rescanLibrary, [weak] {
        if (!weak) return false;
        weak->controller_->rescanSelectedLibrary();
        return true;
    });
    router.start([weak](QWidget* window) -> std::optional<ShortcutContext> {
        if (!weak) return std::nullopt;
        return weak->audioShortcutContext(window);
    });
    router.watchFocus(this);
    // Tells the destructor that there is a router to stop and handlers to remove.
    routerStarted_ = true;
}

// Describes the window to the router at the moment it asks; another window gets no context. The
// views may be null when the controller has no such part.
std::optional<ShortcutContext> MainWindowShell::audioShortcutContext(QWidget* window) {
    if (window != this) return std::nullopt;
    MainWindowController& controller = *controller_;
    ShortcutFocusViews views;
    views.search = controller.searchBar() ? controller.searchBar()->field() : nullptr;
    views.results = controller.resultsList();
    views.sidebar = &controller.sidebar();
    views.player = controller.playerPanel();
    QPointer<PinnedShelfView> shelf(controller.pinnedShelf());
    // A window without a focused widget hands in null, hence the test on `widget`; the cast below
    // likewise gives false for null.
    views.isPinned = [shelf](QWidget* widget) { return shelf && widget && shelf->isAncestorOf(widget); };
    views.isWaveform = [](QWidget* widget) { return qobject_cast<WaveformView*>(widget) != nullptr; };
    ShortcutContext context;
    context.focus = AudioShortcutRouter::classify(window->focusWidget(), views);
    QPointer<MainWindowShell> weak(this);
    // The focus is stored with the context, so the command is judged by where the focus was when
    // the context was made, even if it moves before the dispatch.
    context.dispatch = [weak, focus = context.focus](LumeretCommand command) {
        return weak && weak->performAudioShortcut(command, focus);
    };
    context.navigateResults = [weak](int delta, bool extend) {
        return weak && weak->controller_->navigateResults(delta, extend);
    };
    return context;
}

// Gathers the record, the selection and the possible transfer, reduces them to plain facts, lets
// AudioShortcutTable::decide choose a step, and carries it out. Deciding and acting stay apart:
// the table sees only the command, the focus and the facts.
bool MainWindowShell::performAudioShortcut(LumeretCommand command, const QString& focus) {
    using Action = AudioShortcutStep::Action;
    MainWindowController& controller = *controller_;
    ResultsListView* list = controller.resultsList();
    PlayerPanelController* player = controller.playerPanel();
    const bool playerFocus = AudioShortcutTable::isPlayerFocus(focus);
    std::optional<AudioRecord> subject;
    // With the focus in the player and sound A loaded, the subject is A even if row B is selected.
    // With nothing loaded, or the focus elsewhere, it is B.
    if (playerFocus && player && player->record()) {
        subject = player->record();
    } else if (list) {
        subject = list->selectedRecord();
    }
    const std::vector<AudioRecord> selected = list ? list->selectedRecords() : std::vector<AudioRecord>{};
    // Can be empty even when a transfer is available, which is why the facts carry both.
    const std::optional<TransferRequest> request =
        player && player->transferAvailable() ? player->transferRequest(true, true) : std::nullopt;
    AudioShortcutFacts facts;
    facts.hasSubject = subject.has_value();
    facts.selectedResults = static_cast<int>(selected.size());
    facts.transferAvailable = player && player->transferAvailable();
    facts.hasTransferRequest = request.has_value();
    // The cases below dereference `subject` and `request` without a test. The table must therefore
    // choose a subject action only with `hasSubject` set, and prepareDrag only with
    // `hasTransferRequest`. A request also implies a player, so `player` needs no test there.
    const AudioShortcutStep step = AudioShortcutTable::decide(command, focus, facts);
    const QString origin = QStringLiteral("keyboard");
    switch (step.action) {
    case Action::notHandled:
        return false;
    case Action::pinnedShelf:
        // The shelf's own answer is returned; without a shelf the command counts as not handled.
        return controller.pinnedShelf() && controller.pinnedShelf()->performAudioShortcut(rawValue(command));
    case Action::toggleFavoriteSubject:
        // From here on most cases return true even when the controller or callback they need is
        // absent: the command is taken, with no effect.
        if (controller.favoriteLists()) controller.favoriteLists()->toggleFavorite(*subject);
        return true;
    case Action::toggleFavoriteSelection:
        if (controller.favoriteLists()) controller.favoriteLists()->toggleFavorite();
        return true;
    case Action::playPause:
        if (controller.playerCommands()) controller.playerCommands()->togglePlaybackFrom(origin, step.playFocus);
        return true;
    case Action::revealSubject:
        controller.revealSelectedFile(*subject);
        return true;
    case Action::spotSubject:
        // Filling the selection is tested first, so `newTrack` has no influence when both are set.
        if (step.fillSelection) {
            if (controller.onSpotFillSelection) controller.onSpotFillSelection(*subject, origin);
        } else if (controller.onSpotRecord) {
            controller.onSpotRecord(*subject, step.newTrack, origin, {});
        }
        return true;
    case Action::spotAllSelected:
        if (controller.onSpotRecords) controller.onSpotRecords(selected, step.newTrack, origin);
        return true;
    case Action::prepareDrag:
        if (player->onPrepareDrag) player->onPrepareDrag(*request);
        return true;
    case Action::pinSubject:
        // The information comes before the pin, and the shelf is shown after it, when the new
        // sound is already among the pinned ones.
        controller.showPinInfoIfNeeded();
        state_.pinnedSounds().pin(*subject);
        controller.showPinnedShelf();
        return true;
    case Action::pinSelection:
        controller.pinSound();
        return true;
    }
    // Each case returns, so only a value outside the listed cases gets here. The switch has no
    // default, which lets a compiler warn when a new action is left out.
    return false;
}

// The controller's callbacks go before the services they use.
MainWindowShell::~MainWindowShell() {
    // A QPointer to this window is cleared only by the base class destructors, after this body.
    // While it runs, the weak checks in the observer and the handlers still pass, so both must be
    // removed before `controller_` is reset, or they could reach a null controller.
    NotificationCenter::defaultCenter().removeObserver(menuObserver_);
    if (routerStarted_) {
        AudioShortcutRouter& router = AudioShortcutRouter::shared();
        router.stop();
        for (LumeretCommand command : {LumeretCommand::playPause, LumeretCommand::focusSearch, LumeretCommand::rescanLibrary}) {
            router.removeHandler(command);
        }
    }
    prebuilder_.reset();
    // Reset here, while the window's child widgets still exist; Qt deletes those later, in the
    // base class destructor.
    controller_.reset();
}

void MainWindowShell::applyGround() {
    // Starts from a copy of the current palette, so the other colour roles stay as they are. The
    // colours are resolved for this widget as it now looks, so this has to run again when the
    // appearance changes.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::resolvedColor(Theme::ground(), this));
    palette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::text(), this));
    setPalette(palette);
    setAutoFillBackground(true);
}

QString MainWindowShell::titleFor(bool testProfile) { return MainWindowController::titleFor(testProfile); }

bool MainWindowShell::confirmLeavingFavoriteList() {
    // When the hook is set, it answers in place of the controller, which is then not asked at all.
    return confirmLeavingFavoriteListHook ? confirmLeavingFavoriteListHook() : controller_->confirmLeavingFavoriteList();
}

void MainWindowShell::closeEvent(QCloseEvent* event) {
    // Saved before the question, so the frame is kept even when the user decides to stay. Ignoring
    // the event is what leaves the window open.
    persistWindowFrame(true);
    if (!confirmLeavingFavoriteList()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindowShell::persistWindowFrame(bool immediate) { controller_->persistWindowFrame(immediate); }

void MainWindowShell::recordSupportContext() { controller_->recordSupportContext(); }

void MainWindowShell::writeUISnapshot(const QString& file) { controller_->writeUISnapshot(file); }

// Writes the widget as it looks now, or throws a runtime_error whose text names the place
// concerned. A relative path is taken from the working directory.
void writeWidgetSnapshot(QWidget& widget, const QString& file) {
    const QFileInfo info(file);
    // Checked apart from the save below, so that a missing folder gets its own message; the folder
    // is not created.
    if (!info.absoluteDir().exists()) {
        throw std::runtime_error(("The folder " + info.absolutePath() + " does not exist; no snapshot was written.")
                                     .toStdString());
    }
    const QImage image = widget.grab().toImage();
    // The format is given outright, so the file's suffix does not matter: "shot.jpg" would still
    // hold PNG data. An empty grab is refused like a failed save.
    if (image.isNull() || !image.save(info.absoluteFilePath(), "PNG")) {
        throw std::runtime_error(("Could not write the snapshot to " + info.absoluteFilePath() +
                                  "; check that the folder is writable.")
                                     .toStdString());
    }
}

}  // namespace lumeret
