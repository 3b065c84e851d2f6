#include "app/MainWindowShell.h"

#include "app/AppState.h"
#include "app/commands/AudioShortcutRouter.h"
#include "audition/view/PlayerPanelController.h"
#include "audition/view/WaveformView.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchField.h"
#include "mainwindow/sidebar/LibrarySidebar.h"
#include "audition/waveform/WaveformPrebuilder.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "mainwindow/MainWindowController.h"
#include "transfer/render/TransferRenderer.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/Theme.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <stdexcept>

namespace lumeret {

MainWindowShell::MainWindowShell(AppState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
    MainWindowServices services{state_.database(), state_.indexer(), state_.libraries, state_.libraryGroups,
                                state_.selectedLibraryIDs,
                                [&state] { return state.ptsl().executableURL().has_value(); },
                                [&state] { return state.transferRenderer().pendingRenders(); }};
    services.results = &state_.results();
    services.activeFavoriteListID = [&state] { return state.activeFavoriteListID; };
    services.prefetchNeighbors = [&state](const std::vector<AudioRecord>& records) { state.prefetchNeighbors(records); };
    services.player.playback = &state_.playback();
    services.player.waveformCache = &state_.waveformCache();
    TransferRenderer* renderer = &state_.transferRenderer();
    services.player.prerender = [renderer](const TransferRequest& request) { renderer->prerender(request); };
    services.player.render = [renderer](const TransferRequest& request, PlayerPanelServices::RenderCompletion completion) {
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
    controller_ = std::make_unique<MainWindowController>(std::move(services), *this);
    applyGround();
    connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, this, [this] { applyGround(); });
    // The catalogue is walked only while idle prebuilding is switched on, the machine is idle and no
    // scan runs or waits.
    LibraryIndexer* indexer = &state_.indexer();
    prebuilder_ = std::make_unique<WaveformPrebuilder>(state_.waveformCache(), state_.cataloguePages(),
                                                       [indexer] { return indexer->activeScanCount() > 0; });
    startShortcutRouter();
}

void MainWindowShell::startShortcutRouter() {
    AudioShortcutRouter& router = AudioShortcutRouter::shared();
    QPointer<MainWindowShell> weak(this);
    router.setHandler(LumeretCommand::playPause, [weak] {
        if (!weak) return false;
        const QString focus = AudioShortcutRouter::shared().focusKind(weak);
        const bool playerFocus = focus == QStringLiteral("player") || focus == QStringLiteral("waveform");
        weak->controller_->togglePlaybackFrom(QStringLiteral("keyboard"),
                                              playerFocus ? QStringLiteral("player") : QStringLiteral("results"));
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
        if (!weak || window != weak.data()) return std::nullopt;
        MainWindowController& controller = *weak->controller_;
        ShortcutFocusViews views;
        views.search = controller.searchBar() ? controller.searchBar()->field() : nullptr;
        views.results = controller.resultsList();
        views.sidebar = &controller.sidebar();
        views.player = controller.playerPanel();
        views.isWaveform = [](QWidget* widget) { return qobject_cast<WaveformView*>(widget) != nullptr; };
        ShortcutContext context;
        context.focus = AudioShortcutRouter::classify(window->focusWidget(), views);
        context.navigateResults = [weak](int delta, bool extend) {
            return weak && weak->controller_->navigateResults(delta, extend);
        };
        return context;
    });
    router.watchFocus(this);
    routerStarted_ = true;
}

// The controller's callbacks go before the services they use.
MainWindowShell::~MainWindowShell() {
    if (routerStarted_) {
        AudioShortcutRouter& router = AudioShortcutRouter::shared();
        router.stop();
        for (LumeretCommand command : {LumeretCommand::playPause, LumeretCommand::focusSearch, LumeretCommand::rescanLibrary}) {
            router.removeHandler(command);
        }
    }
    prebuilder_.reset();
    controller_.reset();
}

void MainWindowShell::applyGround() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::resolvedColor(Theme::ground(), this));
    palette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::text(), this));
    setPalette(palette);
    setAutoFillBackground(true);
}

QString MainWindowShell::titleFor(bool testProfile) { return MainWindowController::titleFor(testProfile); }

bool MainWindowShell::confirmLeavingFavoriteList() {
    return confirmLeavingFavoriteListHook ? confirmLeavingFavoriteListHook() : true;
}

void MainWindowShell::persistWindowFrame(bool immediate) { controller_->persistWindowFrame(immediate); }

void MainWindowShell::recordSupportContext() {}

void MainWindowShell::writeUISnapshot(const QString& file) { writeWidgetSnapshot(*this, file); }

void writeWidgetSnapshot(QWidget& widget, const QString& file) {
    const QFileInfo info(file);
    if (!info.absoluteDir().exists()) {
        throw std::runtime_error(("The folder " + info.absolutePath() + " does not exist; no snapshot was written.")
                                     .toStdString());
    }
    const QImage image = widget.grab().toImage();
    if (image.isNull() || !image.save(info.absoluteFilePath(), "PNG")) {
        throw std::runtime_error(("Could not write the snapshot to " + info.absoluteFilePath() +
                                  "; check that the folder is writable.")
                                     .toStdString());
    }
}

}  // namespace lumeret
