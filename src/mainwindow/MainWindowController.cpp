/*
 * Builds the main window and joins its parts: the sidebar, search bar, results list, player,
 * pinned shelf and sound lists know nothing of each other here and talk through callbacks set in
 * the wire methods. Shared state sits in services_: catalogue changes are saved first, then read
 * back by refreshLibraries, which redraws the sidebar and works out the library filter that the
 * next search reads. A search goes from performSearch through a hook to the search controller,
 * then to the results model, whose changes come back to the list. Parts that depend on an optional
 * service stay null without it, so many methods test for them. The wiring order in the constructor
 * matters, because later steps use or wrap what earlier ones set.
 */
#include "mainwindow/MainWindowController.h"

#include "diagnostics/DiagnosticBatch.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "mainwindow/exchange/IndexExchangeFlow.h"
#include "mainwindow/files/SoundFileCommands.h"
#include "mainwindow/frame/WindowFrameKeeper.h"
#include "mainwindow/layout/LayoutViews.h"
#include "mainwindow/layout/MainContentView.h"
#include "catalogue/scan/LibraryFolder.h"
#include "mainwindow/libraries/LibraryAvailability.h"
#include "mainwindow/libraries/LibraryCatalogue.h"
#include "mainwindow/libraries/LibraryFolders.h"
#include "mainwindow/libraries/LibraryScans.h"
#include "mainwindow/lists/FavoriteListsController.h"
#include "mainwindow/lists/NamePrompt.h"
#include "mainwindow/results/ColumnsPickerController.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/results/VisibleColumns.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchField.h"
#include "mainwindow/playback/PlayerCommands.h"
#include "mainwindow/shelf/PinNotice.h"
#include "mainwindow/shelf/PinnedShelfView.h"
#include "mainwindow/shelf/PinnedSoundsStore.h"
#include "mainwindow/shelf/ResultRowMenu.h"
#include "mainwindow/sidebar/LibrarySidebar.h"
#include "mainwindow/sidebar/SidebarRules.h"
#include "mainwindow/snapshot/UISnapshot.h"
#include "mainwindow/spot/SpotCommands.h"
#include "mainwindow/status/ErrorDisplay.h"
#include "mainwindow/status/ListenedRows.h"
#include "mainwindow/status/ScanControls.h"
#include "mainwindow/status/StatusLine.h"
#include "mainwindow/status/SupportContext.h"
#include "mainwindow/status/UseRecorder.h"
#include "platform/MainQueue.h"
#include "platform/Preferences.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Beep.h"
#include "platform/ui/FilePanelPresenter.h"
#include "platform/ui/KeyboardMenu.h"
#include "platform/ui/Theme.h"
#include "platform/ui/VolumeMonitor.h"
#include "audition/AudioPlaybackController.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/search/SearchTerms.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>

#include <algorithm>

namespace lumeret {

namespace {

const QString selectionCategory = QStringLiteral("selection");

// The list is taken by value, so sorting leaves the caller's list alone. The keys come from a
// QSet, whose order is not fixed; sorting makes the same selection give the same text, so "b" and
// "a" become "a,b" whichever came first.
QString joined(QStringList parts) {
    parts.sort();
    return parts.join(QLatin1Char(','));
}

// Sorts the numbers before turning them into text, so the order is numeric: 10 and 9 give "9,10",
// where sorting the strings would give "10,9". An empty set gives an empty string.
QString joinedIDs(const QSet<qint64>& ids) {
    std::vector<qint64> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList parts;
    for (qint64 id : sorted) parts << QString::number(id);
    return parts.join(QLatin1Char(','));
}

}  // namespace

QString MainWindowController::titleFor(bool testProfile) { return testProfile ? title + testProfileSuffix : title; }

// The catalogue, availability and scan objects are built from services_, not from the parameter,
// which has been moved from by then. Members are initialised in the order the class declares them,
// so services_ must stay declared ahead of these three.
MainWindowController::MainWindowController(MainWindowServices services, QMainWindow& window, QObject* parent)
    : QObject(parent), services_(std::move(services)), window_(window),
      catalogue_(std::make_unique<LibraryCatalogue>(services_.database)),
      availability_(std::make_unique<LibraryAvailability>(services_.database)),
      scans_(std::make_unique<LibraryScans>(services_.indexer)) {
    // Set before anything is drawn, because showLibraries reapplies these keys each time it fills
    // the sidebar and the library filter is worked out from them.
    selectedSidebarKeys_ = {SidebarRules::allKey};
    buildWindow();
    wireSidebar();
    wireScans();
    wireSpot();
    // Without a results model there is no search bar, results list, player panel or player
    // commands, and performSearch has no hook to call. The two wiring steps below need this one
    // done first: they attach to those views, and the last one wraps the search callback set here.
    if (services_.results) buildSearchAndResults();
    wireListsAndShelf();
    wireExchangeAndFiles();

    // The window's frame: restored once, saved as it moves.
    frame_ = std::make_unique<WindowFrameKeeper>(window_, Preferences::standard());
    // Restored before the resize hook is set, so the restore itself does not reach
    // onWindowResized.
    frame_->restore();
    QPointer<MainWindowController> weak(this);
    frame_->onResized = [weak] {
        if (weak && weak->onWindowResized) weak->onWindowResized();
    };

    // Mounting and unmounting get the same answer: forget what is known about library
    // availability, redraw the sidebar rows, then let the results list forget its file checks
    // through onVolumesChanged.
    if (services_.watchVolumes) {
        volumes_ = new VolumeMonitor(VolumeMonitor::systemVolumes, this);
        auto changed = [this] {
            Diagnostics::library(QStringLiteral("library_volume_changed"));
            invalidateLibraryAvailability(true);
            if (onVolumesChanged) onVolumesChanged();
        };
        connect(volumes_, &VolumeMonitor::volumeMounted, this, changed);
        connect(volumes_, &VolumeMonitor::volumeUnmounted, this, changed);
        // The monitor is started by start() only when watching the mount table could not be set
        // up.
        if (!volumes_->watchMountTable()) volumes_->start();
    }

    // The libraries the shared state loaded at launch show at once; the catalogue is read again behind.
    showLibraries();
    // No follow-up is passed, so the search below does not wait for this reload; it runs with the
    // libraries and filter known at launch.
    refreshLibraries();
    performSearch(false);
    // A missing check counts as a client not found. The status is written last so that it replaces
    // whatever the steps above put there.
    const bool ready = services_.proToolsClientFound && services_.proToolsClientFound();
    setStatus(ready ? QStringLiteral("Pro Tools ready") : QStringLiteral("Pro Tools connection pending · Drag & Drop ready"));
}

// The order is deliberate. A QPointer to this object is cleared only in the QObject destructor, so
// the weak tests in the callbacks still pass while these members go one by one. Work that settles
// during a reset can therefore still call into this controller, and what it reaches there has to
// exist.
MainWindowController::~MainWindowController() {
    // Spots under way settle as the flow goes; the player's hooks go with it.
    spotCommands_.reset();
    playerCommands_.reset();
    frame_.reset();
    // Their waiting work runs (or is cut off from the catalogue) while the rest still exists.
    exchange_.reset();
    // The exchange and file commands go before the error display, since their error callbacks end
    // in showError, which uses it when no override is set.
    files_.reset();
    uses_.reset();
    errorDisplay_.reset();
    // Callbacks of scans and checks still on their way find their owners gone.
    scans_.reset();
    availability_.reset();
    catalogue_.reset();
}

// Creates the views in order of need: the status line is handed to the content view, and the scan
// controls lend their progress bar and stop button to the sidebar. The wire methods rely on all of
// these being there.
void MainWindowController::buildWindow() {
    window_.setWindowTitle(titleFor(RuntimeProfile::dataRoot().has_value()));
    window_.setMinimumSize(720, 480);
    window_.resize(1180, 760);
    QPalette palette = window_.palette();
    palette.setColor(QPalette::Window, Theme::resolvedColor(Theme::ground(), &window_));
    palette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::text(), &window_));
    window_.setPalette(palette);
    window_.setAutoFillBackground(true);

    statusLine_ = new StatusLine;
    scanControls_ = new ScanControls(this);
    sidebar_ = new LibrarySidebar;
    sidebar_->setMinimumWidth(150);
    sidebar_->setMaximumWidth(320);
    sidebar_->setScanControls(scanControls_->progress(), scanControls_->stopButton());
    content_ = new MainContentView(statusLine_);
    content_->setMinimumSize(420, 300);

    split_ = new QSplitter(Qt::Horizontal);
    split_->setObjectName(QStringLiteral("mainSplit"));
    // With collapsing off, dragging the divider stops at the minimum widths: 150 for the sidebar
    // and 420 for the content. Together they need 570, which fits the smallest window width of
    // 720.
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    split_->addWidget(sidebar_);
    split_->addWidget(content_);
    // Stretch 0 against 1 gives extra width to the content when the window grows, while the
    // sidebar keeps its width. The starting sizes 220 and 960 add up to the initial window width
    // of 1180.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setSizes({220, 960});
    window_.setCentralWidget(split_);
    Theme::applyBrandFonts(&window_);
    KeyboardContextMenu::install();
}

// Turns sidebar gestures into controller calls. The sidebar does not change the catalogue through
// these hooks itself; each request runs through a method here, which saves it and reloads.
void MainWindowController::wireSidebar() {
    LibrarySidebar& sidebar = *sidebar_;
    sidebar.isLibraryAvailable = [this](const LibraryRoot& library) { return isLibraryAvailable(library); };
    sidebar.onSelectionChanged = [this](const QSet<QString>& keys) { sidebarSelectionChanged(keys); };
    sidebar.onAddLibrary = [this](std::optional<qint64> group) { addLibrary(group); };
    sidebar.onRemoveLibrary = [this] { removeLibrary(); };
    sidebar.onCreateGroup = [this] { createLibraryGroup(); };
    sidebar.onRenameLibrary = [this](const LibraryRoot& library) { renameLibrary(library); };
    sidebar.onRenameGroup = [this](const LibraryGroup& group) { renameLibraryGroup(group); };
    sidebar.onRescanLibrary = [this](const LibraryRoot& library) { startScan(library); };
    sidebar.onDeleteGroup = [this](const LibraryGroup& group) { deleteLibraryGroup(group); };
    sidebar.onFoldersDropped = [this](const QStringList& paths, std::optional<qint64> group) {
        addLibraryURLs(paths, group);
    };
    // Saving the organisation takes groups and libraries together, but a drag changes one of them.
    // This hook pairs the reordered groups with the libraries as they stand, and the next one does
    // the reverse.
    sidebar.onGroupsReordered = [this](const std::vector<LibraryGroup>& groups) {
        persistSidebarOrganization(groups, services_.libraries);
    };
    sidebar.onLibrariesMoved = [this](const std::vector<LibraryRoot>& libraries) {
        persistSidebarOrganization(services_.libraryGroups, libraries);
    };
    // Redraws only the row of the library whose check came in, rather than the whole sidebar.
    availability_->onChecked = [this](qint64 id) { sidebar_->libraryChanged(id); };
}

// Connects the scan queue to the status line, the progress controls and the catalogue reload that
// follows the end of a scan.
void MainWindowController::wireScans() {
    scanControls_->onStop = [this] { cancelScan(); };
    scans_->onStatus = [this](const QString& text) { setStatus(text); };
    scans_->onDisplayChanged = [this](const LibraryScans::Display& display) {
        scanControls_->show(display.shown, display.fraction);
    };
    scans_->onEnded = [this](const LibraryRoot&, LibraryScans::Ending ending, const std::exception_ptr& error) {
        // A stopped scan is treated like a finished one: libraries are reloaded and the search
        // runs again. A failed scan shows its error and reloads the libraries, but leaves the
        // current results as they are.
        switch (ending) {
        case LibraryScans::Ending::finished:
        case LibraryScans::Ending::stopped:
            refreshLibrariesAndSearch();
            break;
        case LibraryScans::Ending::failed:
            showError(error, QStringLiteral("Scan library"));
            refreshLibraries();
            break;
        }
    };
}

void MainWindowController::setSearchControls(QWidget* searchField, QWidget* scopeControl, QWidget* countLabel) {
    content_->header()->setControls(searchField, scopeControl, countLabel);
    Theme::applyBrandFonts(content_->header());
}

void MainWindowController::setPinnedShelf(QWidget* shelf) { content_->setPinnedShelf(shelf); }

void MainWindowController::setResultsList(QWidget* list) { content_->setResultsList(list); }

void MainWindowController::setPlayerPanel(QWidget* panel) { content_->setPlayerPanel(panel); }

// A call from another thread posts itself to the main thread and returns at once. The text then
// appears later than the call, and may replace something the main thread wrote in between. The
// weak pointer drops it if the controller is gone by then.
void MainWindowController::setStatus(const QString& text) {
    // Workers report too; the label is written on the main thread only.
    if (!MainQueue::isMainThread()) {
        QPointer<MainWindowController> weak(this);
        MainQueue::post([weak, text] {
            if (weak) weak->setStatus(text);
        });
        return;
    }
    statusLine_->setStatus(text);
}

QString MainWindowController::status() const { return statusLine_->status(); }

// An onShowError hook takes the error over completely: the built-in error display is not used as
// well.
void MainWindowController::showError(const std::exception_ptr& error, const QString& context) {
    if (onShowError) {
        onShowError(error, context);
        return;
    }
    errorDisplay_->show(error, context);
}

// Does nothing until wireSearch has set the hook, which happens only when there is a results
// model. Callers can therefore ask for a search without testing for one. Pass true to keep the
// present content while the new results load, false to start afresh.
void MainWindowController::performSearch(bool retainingContent) {
    if (onPerformSearch) onPerformSearch(retainingContent);
}

// Sends sounds from the pinned shelf. One record goes to the single-record hook with an empty
// completion; several go to the list hook. A single record also falls through to the list hook
// when only that one is set, and with neither hook nothing is sent. The empty test comes before
// the busy test, so an empty request leaves the status line alone.
void MainWindowController::pinnedSpot(const std::vector<AudioRecord>& records, bool newTrack, const QString& origin) {
    if (records.empty()) return;
    // Said rather than dropped: the user asked for a send that will not happen.
    if (isSpotRunning()) {
        setStatus(pinnedSpotBusyText);
        return;
    }
    if (records.size() == 1 && onSpotRecord) {
        onSpotRecord(records.front(), newTrack, origin, {});
    } else if (onSpotRecords) {
        onSpotRecords(records, newTrack, origin);
    }
}

// --- Search, results and player ---

Preferences& MainWindowController::preferences() const {
    // The preferences given by the services win over the standard ones, for columns, search,
    // results list and pin notice alike. The window frame does not go through here: the
    // constructor gives its keeper the standard preferences.
    return services_.preferences ? *services_.preferences : Preferences::standard();
}

// Builds the three views first and wires them afterwards, because the callbacks and the player
// commands refer to the views. The scope control and count label are passed as null, so the header
// gets the search bar alone.
void MainWindowController::buildSearchAndResults() {
    Preferences& prefs = preferences();
    visibleColumns_ = VisibleColumns::load(prefs);

    searchBar_ = new SearchBar(prefs);
    setSearchControls(searchBar_, nullptr, nullptr);

    resultsList_ = new ResultsListView(*services_.results, prefs);
    resultsList_->setObjectName(QStringLiteral("resultsList"));
    resultsList_->setColumns(visibleColumns_);
    resultsList_->installDefaultWidths();
    resultsList_->clampOffsets();
    resultsList_->setHasLibraries(!services_.libraries.empty());
    setResultsList(resultsList_);

    // Works on a copy, so moving it into the panel leaves services_.player whole; wirePlayer still
    // reads the playback object from it.
    PlayerPanelServices player = services_.player;
    // A library source supplied by the caller is kept. The default one reads services_.libraries
    // each time it is called, so the player sees the libraries of the latest reload and not those
    // at launch.
    if (!player.libraries) {
        player.libraries = [this] {
            return QList<LibraryRoot>(services_.libraries.begin(), services_.libraries.end());
        };
    }
    playerPanel_ = new PlayerPanelController(std::move(player));
    playerPanel_->setObjectName(QStringLiteral("playerPanel"));
    setPlayerPanel(playerPanel_);

    wireResults();
    wireSearch();
    wirePlayer();
}

// Connects the search controller to the results model on one side and the results list on the
// other. The list is held through a QPointer because the model's notices may come when the view is
// already gone.
void MainWindowController::wireSearch() {
    SearchController& search = searchBar_->controller();
    // The filter is read when the controller asks for it, not stored here. Code that changes the
    // sidebar selection must therefore update services_.selectedLibraryIDs before it calls
    // performSearch, or the search runs on the old filter.
    search.selectedLibraryIDs = [this] {
        return std::set<qint64>(services_.selectedLibraryIDs.begin(), services_.selectedLibraryIDs.end());
    };
    search.activeFavoriteListID = services_.activeFavoriteListID;
    ContinuousResultsModel* model = services_.results;
    QPointer<MainWindowController> weak(this);
    search.onSearch = [model, weak](const SearchQuery& query, bool retainingContent) {
        // The model is updated before the controller is tested, so only the status text depends on
        // the window still being there.
        model->update(query, retainingContent);
        // A search cut to the limits finds more than its text asks for; the status line says so.
        static const QString cut = QStringLiteral("Only the first %1 words of the search, each up to %2 characters, were searched.")
                                       .arg(SearchTerms::maximumWords)
                                       .arg(SearchTerms::maximumWordLength);
        if (!weak) return;
        // The notice is compared by its full text, so "Ready" replaces only the notice itself. If
        // a search with one word too many is followed by a shorter one, the notice is cleared; if
        // a scan message has replaced it meanwhile, that message stays.
        if (SearchTerms::parseLimited(query.text).truncated) {
            weak->setStatus(cut);
        } else if (weak->status() == cut) {
            weak->setStatus(QStringLiteral("Ready"));
        }
    };
    QPointer<ResultsListView> list(resultsList_);
    search.onCaptureSelection = [list] {
        if (list) list->captureSelectionForSoftReload();
    };
    search.onHeaderChanged = [this] { content_->header()->update(); };
    // The three result notices differ in cost: a reset reloads the whole list, loaded rows reload
    // just the rows named, and changed rows only repaint the visible area.
    search.onResultsReset = [list] {
        if (list) list->reloadContent();
    };
    search.onRowsLoaded = [list](const std::vector<qint64>& rows) {
        if (list) list->reload(rows);
    };
    search.onRowsChanged = [list] {
        if (list) list->viewport()->update();
    };
    search.onSearchError = [weak](std::exception_ptr error) {
        if (weak) weak->showError(error, QStringLiteral("Search"));
    };
    // Bound after the callbacks above are set, so that a notice raised by the binding already
    // finds its receiver.
    search.bindResults(*model);
    onPerformSearch = [weak](bool retainingContent) {
        if (weak && weak->searchBar_) weak->searchBar_->controller().performSearch(retainingContent);
    };
}

// Connects the results list to the player, the search, the columns and the drag handling, and sets
// the controller's own hooks that report library, volume and window changes back to the list.
// Without a results model those hooks stay empty, which is why their callers test them.
void MainWindowController::wireResults() {
    ResultsListView& list = *resultsList_;
    QPointer<MainWindowController> weak(this);
    list.onSelect = [weak](const AudioRecord& record) {
        if (weak && weak->playerPanel_) weak->playerPanel_->load(record);
    };
    list.onNeighbors = [weak](const std::vector<AudioRecord>& records) {
        if (weak && weak->services_.prefetchNeighbors) weak->services_.prefetchNeighbors(records);
    };
    list.onHeaderContextClick = [weak] {
        if (weak) weak->showColumnsPicker();
    };
    // The controller has to know the new order before the search starts, since performSearch
    // passes on only whether to keep the content. The content is not kept, as every row may change
    // its place.
    list.onSort = [weak](ResultColumn column, bool ascending) {
        if (!weak || !weak->searchBar_) return;
        weak->searchBar_->controller().setSort(column, ascending);
        weak->resultsList_->setSortIndicator(column, ascending);
        weak->performSearch(false);
    };
    Preferences* prefs = &preferences();
    list.onColumnsReordered = [weak, prefs](const std::vector<ResultColumn>& columns) {
        // Stored even when the window is gone.
        VisibleColumns::store(columns, *prefs);
        if (weak) weak->visibleColumns_ = columns;
    };
    list.onDragCompleted = [weak](const std::vector<AudioRecord>& records) {
        if (weak) weak->spotCommands_->dragCompleted(records);
    };
    onLibrariesChanged = [weak](bool hasLibraries) {
        if (weak && weak->resultsList_) weak->resultsList_->setHasLibraries(hasLibraries);
    };
    onVolumesChanged = [weak] {
        if (weak && weak->resultsList_) weak->resultsList_->invalidateFileAvailability();
    };
    onWindowResized = [weak] {
        if (weak && weak->resultsList_) weak->resultsList_->noteResizeEvent();
    };
}

// Needs the player panel to exist. Errors and status go to the window; spots and drags go through
// the spot commands that wireSpot created earlier in the constructor.
void MainWindowController::wirePlayer() {
    playerCommands_ = std::make_unique<PlayerCommands>(*playerPanel_, services_.player.playback);
    PlayerCommands& player = *playerCommands_;
    QPointer<MainWindowController> weak(this);
    player.onStatus = [weak](const QString& text) {
        if (weak) weak->setStatus(text);
    };
    player.onError = [weak](const std::exception_ptr& error, const QString& context) {
        if (weak) weak->showError(error, context);
    };
    player.onSpot = [weak](const AudioRecord& record, bool newTrack, PlayerCommands::Completion completion) {
        if (weak && weak->onSpotRecord) {
            // The completion has to be answered on this path too. With no spot hook set it gets
            // false, so the player learns that nothing was sent instead of waiting for an answer.
            weak->onSpotRecord(record, newTrack, QStringLiteral("player"), std::move(completion));
        } else if (completion) {
            completion(false);
        }
    };
    player.onCancelSpot = [weak] {
        if (weak) weak->spotCommands_->cancelSpot();
    };
    player.onPrepareDrag = [weak](const TransferRequest& request) {
        if (weak) weak->spotCommands_->renderForDrag(request);
    };
}

// The picker is created on the first call and shown again on later ones. It is seeded with the
// visible columns once, and each toggle afterwards sends it the current set.
void MainWindowController::showColumnsPicker() {
    if (!resultsList_) return;
    if (!columnsPicker_) {
        const auto& all = ResultColumn::allCases();
        QPointer<MainWindowController> weak(this);
        columnsPicker_ = new ColumnsPickerController(
            std::vector<ResultColumn>(all.begin(), all.end()), visibleColumns_,
            [weak](ResultColumn column) {
                if (!weak) return;
                if (VisibleColumns::toggle(weak->visibleColumns_, column, weak->preferences())) {
                    weak->resultsList_->setColumns(weak->visibleColumns_);
                }
                // Sent back whether or not the toggle changed anything. If a toggle is not taken,
                // the picker's marks return to what visibleColumns_ really holds.
                if (weak->columnsPicker_) weak->columnsPicker_->setSelected(weak->visibleColumns_);
            },
            &window_);
    }
    columnsPicker_->present();
}

bool MainWindowController::navigateResults(int delta, bool extendingSelection) {
    return resultsList_ && resultsList_->navigate(delta, extendingSelection);
}

void MainWindowController::focusSearch() {
    if (!searchBar_) return;
    searchBar_->field()->setFocus(Qt::ShortcutFocusReason);
    searchBar_->field()->selectAll();
}

void MainWindowController::persistWindowFrame(bool immediate) {
    if (frame_) frame_->persist(immediate);
}

// --- Libraries ---

void MainWindowController::showLibraries() {
    // Filling the sidebar comes first and the selection second: the keys are applied to the new
    // rows, and the library filter is worked out again from the new groups and libraries.
    sidebar_->setContents(services_.libraryGroups, services_.libraries);
    selectSidebarKeys(selectedSidebarKeys_);
}

// Reads the catalogue and replaces the groups and libraries held in services_. The follow-up runs
// last and only on success, so it can count on the new data being in place and shown. After an
// error, or when the controller is gone, it is not called at all.
void MainWindowController::refreshLibraries(std::function<void()> then) {
    QPointer<MainWindowController> weak(this);
    catalogue_->reload([weak, then = std::move(then)](LibraryCatalogue::Contents contents) {
        if (!weak) return;
        MainWindowController& self = *weak;
        // Groups that were read are taken over even when the contents also carry an error; the
        // libraries are replaced only without one.
        if (contents.groups) self.services_.libraryGroups = std::move(*contents.groups);
        if (contents.error) {
            self.showError(contents.error, QStringLiteral("Refresh libraries"));
            return;
        }
        self.services_.libraries = std::move(*contents.libraries);
        if (self.onLibrariesChanged) self.onLibrariesChanged(!self.services_.libraries.empty());
        // The sidebar rows are not redrawn here, because showLibraries fills them anew a few lines
        // further on.
        self.invalidateLibraryAvailability(false);
        QSet<qint64> known;
        for (const LibraryRoot& library : self.services_.libraries) known.insert(library.id);
        // Drops the IDs of libraries that no longer exist: with 3 and 7 selected and 3 and 5 in
        // the catalogue, only 3 stays. showLibraries then works out the filter again from the
        // sidebar keys.
        self.services_.selectedLibraryIDs.intersect(known);
        self.showLibraries();
        if (self.onLibrariesRefreshed) self.onLibrariesRefreshed();
        if (then) then();
    });
}

void MainWindowController::refreshLibrariesAndSearch(std::optional<QSet<QString>> selecting) {
    // The selection and the search wait for the reloaded libraries, so the search runs on their filter.
    QPointer<MainWindowController> weak(this);
    // If the reload fails, neither the new selection nor the search takes place. Without a
    // selection to set, the present keys stay, as showLibraries has already reapplied them.
    refreshLibraries([weak, selecting = std::move(selecting)] {
        if (!weak) return;
        if (selecting) weak->selectSidebarKeys(*selecting);
        weak->performSearch(false);
    });
}

void MainWindowController::invalidateLibraryAvailability(bool reloadSidebar) {
    availability_->invalidate();
    if (reloadSidebar) sidebar_->reloadLibraryRows();
}

bool MainWindowController::isLibraryAvailable(const LibraryRoot& library) { return availability_->isAvailable(library); }

// Reports whether work is under way that an update should not interrupt: a scan, a diagnostic
// batch or a render still pending. A missing render counter means none are pending.
bool MainWindowController::isBusyForUpdate() const {
    if (scans_->isScanning()) return true;
    {
        // The lock is held for this block only, so the render counter below is called without it.
        std::lock_guard guard(DiagnosticBatch::activeLock());
        if (DiagnosticBatch::activeCount > 0) return true;
    }
    return services_.pendingRenders && services_.pendingRenders() > 0;
}

void MainWindowController::addLibraryToSelectedGroup() { addLibrary(sidebar_->selectedGroupID()); }

// Asks for one folder in a sheet and hands it to addLibraryURLs, the path dropped folders take as
// well. The group is captured when the sheet opens, so a later change of the selection does not
// redirect the new library.
void MainWindowController::addLibrary(std::optional<qint64> group) {
    if (!window_.isVisible()) {
        Diagnostics::library(QStringLiteral("add_panel_unavailable"), {{QStringLiteral("reason"), QStringLiteral("missing_window")}});
        return;
    }
    if (addPanelShown_) {
        Diagnostics::library(QStringLiteral("add_panel_ignored"), {{QStringLiteral("reason"), QStringLiteral("already_presented")}});
        return;
    }
    OpenPanelRequest request;
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.canCreateDirectories = false;
    request.prompt = QStringLiteral("Add Library");
    // Set before the sheet begins and cleared first in its callback, ahead of the cancel test. If
    // cancelling left it set, every later request would be refused as already presented.
    addPanelShown_ = true;
    Diagnostics::library(QStringLiteral("add_panel_presented"));
    QPointer<MainWindowController> weak(this);
    FilePanelPresenter::shared().beginOpenSheet(request, &window_, [weak, group](std::optional<QString> folder) {
        if (!weak) return;
        weak->addPanelShown_ = false;
        if (!folder) {
            // Qt's dialogs give no response code beyond accepted or rejected.
            Diagnostics::library(QStringLiteral("add_panel_cancelled"), {{QStringLiteral("response"), QStringLiteral("0")}});
            return;
        }
        Diagnostics::library(QStringLiteral("add_folder_selected"), {{QStringLiteral("path"), *folder}});
        weak->addLibraryURLs({*folder}, group);
    });
}

// Takes what can be added and reports the rest. With three folders of which one is accepted, the
// refusal text goes to the status line and that one is added without a beep. The beep means that
// nothing was left to add, which includes an empty list.
void MainWindowController::addLibraryURLs(const QStringList& paths, std::optional<qint64> group) {
    const auto checked = LibraryFolders::check(paths, services_.libraries);
    std::vector<LibraryCatalogue::NewLibrary> folders;
    for (const auto& item : checked) {
        if (item.verdict == LibraryFolders::Verdict::accepted) {
            folders.push_back({QFileInfo(item.path).fileName(), item.path});
        }
    }
    if (const QString refusal = LibraryFolders::refusalText(checked); !refusal.isEmpty()) {
        setStatus(refusal);
    }
    if (folders.empty()) {
        Beep::play();
        return;
    }
    QPointer<MainWindowController> weak(this);
    catalogue_->addLibraries(std::move(folders), group, [weak](LibraryCatalogue::Added added) {
        if (!weak) return;
        if (added.error) {
            weak->showError(added.error, QStringLiteral("Add library"));
            return;
        }
        // Scans wait for the reload, so each new library is in services_ and the sidebar before
        // its scan reports. If the reload fails, the libraries have been added but no scan starts.
        weak->refreshLibraries([weak, libraries = std::move(added.libraries)] {
            if (!weak) return;
            for (const LibraryRoot& library : libraries) weak->startScan(library);
        });
    });
}

void MainWindowController::removeLibrary() {
    const auto library = sidebar_->selectedLibrary();
    if (!library) return;
    AlertRequest alert;
    alert.messageText = QStringLiteral("Remove ") + library->name + QStringLiteral("?");
    alert.informativeText = QStringLiteral("Only its local index is removed. Audio files are not changed.");
    alert.buttons = {QStringLiteral("Remove"), QStringLiteral("Cancel")};
    // The answer is matched by button position: "Remove" must stay first in the list above, or
    // cancelling would remove the library.
    if (AlertPresenter::shared().runModal(alert) != AlertPresenter::firstButtonReturn) return;
    // The library's scan is withdrawn before the removal is requested, so the scan queue is not
    // left holding a library that is about to go. This happens only after the user has confirmed.
    scans_->withdraw(library->id);
    QPointer<MainWindowController> weak(this);
    catalogue_->removeLibrary(library->id, [weak](std::exception_ptr error) {
        if (!weak) return;
        if (error) {
            weak->showError(error, QStringLiteral("Remove library"));
            return;
        }
        weak->refreshLibrariesAndSearch();
    });
}

// A selected library comes before a selected group. With neither selected, nothing happens.
void MainWindowController::rescanSelectedLibrary() {
    if (const auto library = sidebar_->selectedLibrary()) {
        startScan(*library);
        return;
    }
    if (const auto group = sidebar_->selectedGroupID()) {
        // Loops over a copy, so the loop and the references passed to startScan stay valid even if
        // services_.libraries is replaced along the way.
        for (const LibraryRoot& library : std::vector<LibraryRoot>(services_.libraries)) {
            if (library.groupID == group) startScan(library);
        }
    }
}

void MainWindowController::startScan(const LibraryRoot& library) { scans_->start(library); }

void MainWindowController::cancelScan() { scans_->stopAll(); }

// --- Sidebar organisation ---

void MainWindowController::sidebarSelectionChanged(const QSet<QString>& keys) {
    // The selection comes first because it renews the library filter: both the diagnostic record
    // and the search below read it.
    selectSidebarKeys(keys);
    Diagnostics::store().record(QStringLiteral("library_selection_changed"), selectionCategory,
                                {{QStringLiteral("sidebar_keys"), joined(QStringList(keys.begin(), keys.end()))},
                                 {QStringLiteral("library_ids"), joinedIDs(services_.selectedLibraryIDs)}});
    performSearch(false);
}

// Every selection of the sidebar, the user's and the program's, goes through here, so the keys, the
// highlighted rows, the current row and the library filter never disagree.
void MainWindowController::selectSidebarKeys(const QSet<QString>& keys) {
    selectedSidebarKeys_ = keys;
    sidebar_->selectKeys(keys);
    // Keys are resolved against the groups and libraries held at this moment. Whenever either
    // changes, this has to run again, even with the same keys; showLibraries does that after each
    // successful reload.
    services_.selectedLibraryIDs =
        SidebarRules::libraryFilter(selectedSidebarKeys_, services_.libraryGroups, services_.libraries);
}

// Leaves services_ untouched. The new order arrives with the reload after a successful save, so
// what is held in memory follows the catalogue rather than the drag.
void MainWindowController::persistSidebarOrganization(std::vector<LibraryGroup> groups, std::vector<LibraryRoot> libraries) {
    QPointer<MainWindowController> weak(this);
    catalogue_->saveOrganization(std::move(groups), std::move(libraries), [weak](std::exception_ptr error) {
        if (!weak) return;
        if (error) {
            weak->showError(error, QStringLiteral("Organize libraries"));
            return;
        }
        weak->refreshLibrariesAndSearch();
    });
}

// Leaving the prompt without a name ends the request before the catalogue is touched.
void MainWindowController::createLibraryGroup() {
    const auto name = NamePrompt::request(QStringLiteral("New Library Group"), QStringLiteral("Group name:"),
                                          QStringLiteral("New Group"));
    if (!name) return;
    QPointer<MainWindowController> weak(this);
    catalogue_->createGroup(*name, [weak](std::optional<LibraryGroup> group, std::exception_ptr error) {
        if (!weak) return;
        if (error) {
            weak->showError(error, QStringLiteral("Create library group"));
            return;
        }
        // The group exists only when there is no error, so it is read after that test. Its key is
        // selected after the reload, since before that the filter could not resolve a group
        // missing from services_.
        weak->refreshLibrariesAndSearch(QSet<QString>{SidebarRules::groupKey(group->id)});
    });
}

void MainWindowController::renameLibrary(const LibraryRoot& library) {
    const auto name = NamePrompt::request(QStringLiteral("Rename Library"), QStringLiteral("Library name:"), library.name);
    if (!name) return;
    QPointer<MainWindowController> weak(this);
    catalogue_->renameLibrary(library.id, *name, [weak](std::exception_ptr error) {
        if (!weak) return;
        if (error) {
            weak->showError(error, QStringLiteral("Rename library"));
            return;
        }
        weak->refreshLibrariesAndSearch();
    });
}

void MainWindowController::renameLibraryGroup(const LibraryGroup& group) {
    const auto name = NamePrompt::request(QStringLiteral("Rename Group"), QStringLiteral("Group name:"), group.name);
    if (!name) return;
    QPointer<MainWindowController> weak(this);
    catalogue_->renameGroup(group.id, *name, [weak](std::exception_ptr error) {
        if (!weak) return;
        if (error) {
            weak->showError(error, QStringLiteral("Rename library group"));
            return;
        }
        // The sidebar key is made from the group's ID, which a rename keeps. The selection and its
        // libraries stay the same, so no new search is needed.
        weak->refreshLibraries();
    });
}

void MainWindowController::deleteLibraryGroup(const LibraryGroup& group) {
    AlertRequest alert;
    alert.messageText = QStringLiteral("Delete group \u201C") + group.name + QStringLiteral("\u201D?");
    alert.informativeText =
        QStringLiteral("Its libraries will move to the ungrouped section. No audio or index data will be removed.");
    alert.buttons = {QStringLiteral("Delete Group"), QStringLiteral("Cancel")};
    if (AlertPresenter::shared().runModal(alert) != AlertPresenter::firstButtonReturn) return;
    QPointer<MainWindowController> weak(this);
    catalogue_->deleteGroup(group.id, [weak](std::exception_ptr error) {
        if (!weak) return;
        if (error) {
            weak->showError(error, QStringLiteral("Delete library group"));
            return;
        }
        // The deleted group's key would no longer match anything, so the selection goes back to
        // all libraries, whichever entry was selected before.
        weak->refreshLibrariesAndSearch(QSet<QString>{SidebarRules::allKey});
    });
}

void MainWindowController::waitForCatalogue() { catalogue_->waitForIdle(); }

// --- Sound lists, pins and the pinned shelf ---

void MainWindowController::wireListsAndShelf() {
    QPointer<MainWindowController> weak(this);
    // Without a lists service there is no lists controller; favourite commands from the shelf then
    // do nothing, and leaving a list needs no confirmation.
    if (services_.favoriteLists) {
        FavoriteListServices listServices{services_.database, *services_.favoriteLists, services_.activeFavoriteListID,
                                          services_.reloadFavoriteLists, services_.selectFavoriteList};
        lists_ = new FavoriteListsController(std::move(listServices), this);
        FavoriteListsController& lists = *lists_;
        lists.window = &window_;
        lists.onStatus = [weak](const QString& text) {
            if (weak) weak->setStatus(text);
        };
        lists.onError = [weak](const std::exception_ptr& error, const QString& context) {
            if (weak) weak->showError(error, context);
        };
        lists.onPerformSearch = [weak](bool retaining) {
            if (weak) weak->performSearch(retaining);
        };
        lists.onEditedChanged = [weak](bool dirty) {
            if (weak) weak->window_.setWindowModified(dirty);
        };
        lists.onScopeLabel = [weak](const QString& label) {
            if (weak && weak->searchBar_) weak->searchBar_->setScopeLabel(1, label);
        };
        // The results and the pinned sounds hold their own records, so both are told. They match
        // by path, which keeps a sound shown in both places from having two different favourite
        // flags.
        lists.onFavoriteFlag = [weak](bool favorite, const QString& path) {
            if (!weak) return;
            if (weak->services_.results) weak->services_.results->setFavorite(favorite, path);
            if (weak->services_.pinnedSounds) weak->services_.pinnedSounds->setFavorite(favorite, path);
        };
        lists.isFavoritesScope = [weak] {
            return weak && weak->searchBar_ && weak->searchBar_->controller().scope() == SearchQuery::Scope::favorites;
        };
        lists.onRefreshResultsSilently = [weak] {
            if (weak && weak->services_.results) weak->services_.results->refreshSilently();
        };
        lists.selectedRecords = [weak] {
            return weak && weak->resultsList_ ? weak->resultsList_->selectedRecords() : std::vector<AudioRecord>{};
        };
        // These run once all callbacks are set, so any label, flag or status they give out reaches
        // the window.
        lists.refreshUI();
        lists.loadBaseline();
    }

    if (services_.pinnedSounds) {
        pinnedShelf_ = new PinnedShelfView(*services_.pinnedSounds);
        setPinnedShelf(pinnedShelf_);
        PinnedShelfView& shelf = *pinnedShelf_;
        // Picking a pinned sound loads it into the player and clears the selection in the results;
        // the results list does the same to the shelf further down.
        shelf.onSelect = [weak](const AudioRecord& record) {
            if (!weak) return;
            if (weak->playerPanel_) weak->playerPanel_->load(record);
            if (weak->resultsList_) weak->resultsList_->clearSelection();
        };
        shelf.onSpot = [weak](const AudioRecord& record, bool newTrack, const QString& origin) {
            if (weak) weak->pinnedSpot({record}, newTrack, origin);
        };
        shelf.onSpotAllSelected = [weak](const std::vector<AudioRecord>& records, bool newTrack, const QString& origin) {
            if (weak) weak->pinnedSpot(records, newTrack, origin);
        };
        shelf.onToggleFavorite = [weak](const std::vector<AudioRecord>& records) {
            if (!weak || !weak->lists_ || records.empty()) return;
            // One record is toggled, so a favourite can be taken off again. Several are only
            // added: with three selected, of which one is already a favourite, a toggle for each
            // would take that one off.
            if (records.size() == 1) {
                weak->lists_->toggleFavorite(records.front());
            } else {
                weak->lists_->addRecordsToFavorites(records);
            }
        };
        shelf.onReveal = [weak](const AudioRecord& record) {
            if (weak) weak->revealSelectedFile(record);
        };
        shelf.onPrepareDrag = [weak](const AudioRecord& record) {
            if (weak) weak->spotCommands_->prepareDrag(record);
        };
        shelf.onTogglePlayback = [weak] {
            if (weak && weak->playerCommands_) weak->playerCommands_->togglePlaybackFrom(QStringLiteral("keyboard"), QStringLiteral("other"));
        };
    }

    if (resultsList_) {
        resultsList_->onContextMenu = [weak](const AudioRecord& record) -> QMenu* {
            return weak ? weak->resultMenu(record) : nullptr;
        };
        // The results list and the shelf never both show a selection.
        resultsList_->onSelectionChanged = [weak] {
            if (weak && weak->pinnedShelf_) weak->pinnedShelf_->clearSelection();
        };
    }
    if (searchBar_ && services_.pinnedSounds) {
        PinnedSoundsStore* store = services_.pinnedSounds;
        searchBar_->controller().onClearPinned = [store] { store->clearAll(); };
    }
}

bool MainWindowController::confirmLeavingFavoriteList() { return !lists_ || lists_->confirmLeaving(); }

// The answer comes from the caller's hook when there is one, else from the one wireSpot puts in.
// With neither, no spot counts as running.
bool MainWindowController::isSpotRunning() const { return services_.isSpotRunning && services_.isSpotRunning(); }

void MainWindowController::showPinInfoIfNeeded() { PinNotice::showIfNeeded(preferences()); }

// A right click on a row within the selection pins the whole selection; on a row outside it, that
// row alone. With rows 4 and 5 selected, a click on 5 pins both and a click on 9 pins only 9.
// Without a context record the selection is used.
void MainWindowController::pinSound(const std::optional<AudioRecord>& contextRecord) {
    if (!services_.pinnedSounds) return;
    std::vector<AudioRecord> candidates = resultsList_ ? resultsList_->selectedRecords() : std::vector<AudioRecord>{};
    if (contextRecord && std::none_of(candidates.begin(), candidates.end(),
                                      [&](const AudioRecord& r) { return r.id == contextRecord->id; })) {
        candidates = {*contextRecord};
    }
    if (candidates.empty()) return;
    showPinInfoIfNeeded();
    for (const AudioRecord& record : candidates) services_.pinnedSounds->pin(record);
    showPinnedShelf();
}

// Lifts an earlier dismissal before refreshing, so that newly pinned sounds are seen even if the
// user had closed the shelf.
void MainWindowController::showPinnedShelf() {
    if (!pinnedShelf_) return;
    pinnedShelf_->setDismissed(false);
    pinnedShelf_->refresh();
}

// Makes a new menu for each request from the state at that moment. The previous one is removed
// with deleteLater, as it may still be handling the event that led here.
QMenu* MainWindowController::resultMenu(const AudioRecord& record) {
    if (resultMenu_) resultMenu_->deleteLater();
    ResultRowMenu::State state;
    // The shelf exists only when the pinned sounds store does, so testing the shelf is enough
    // before the store is used here. The pinned test below has no such cover and checks the store
    // itself.
    state.shelfDismissedWithSounds =
        pinnedShelf_ && pinnedShelf_->isDismissed() && !services_.pinnedSounds->records().empty();
    state.fileExists = QFileInfo(record.path).isFile();
    state.pinned = services_.pinnedSounds && services_.pinnedSounds->contains(record.path);
    // A record whose library is not in the list counts as offline. That test stands first in the
    // condition, so the end iterator is never dereferenced.
    const auto library = std::find_if(services_.libraries.begin(), services_.libraries.end(),
                                      [&](const LibraryRoot& l) { return l.id == record.libraryID; });
    // The record is one of the library's rows: an empty folder is a drive or share not mounted.
    state.libraryOffline = library == services_.libraries.end() ||
                           !LibraryFolder::check(library->path, [] { return true; }).available();
    QPointer<MainWindowController> weak(this);
    ResultRowMenu::Actions actions;
    actions.showPinnedShelf = [weak] {
        if (weak) weak->showPinnedShelf();
    };
    actions.reveal = [weak](const AudioRecord& r) {
        if (weak) weak->revealSelectedFile(r);
    };
    actions.pin = [weak](const AudioRecord& r) {
        if (weak) weak->pinSound(r);
    };
    actions.refresh = [weak](const AudioRecord& r) {
        if (weak) weak->refreshSelectedFile(r);
    };
    actions.relink = [weak](const AudioRecord& r) {
        if (weak) weak->relinkSelectedFile(r);
    };
    resultMenu_ = ResultRowMenu::make(record, state, actions, &window_);
    return resultMenu_;
}

// --- Index exchange, one sound's file, errors, uses and the snapshot ---

void MainWindowController::wireExchangeAndFiles() {
    // Creates the helpers for index exchange, single files, errors, uses and listened marks. It
    // needs the search bar and player commands already wired, because it adds to their callbacks.
    QPointer<MainWindowController> weak(this);
    auto status = [weak](const QString& text) {
        if (weak) weak->setStatus(text);
    };
    auto error = [weak](const std::exception_ptr& failure, const QString& context) {
        if (weak) weak->showError(failure, context);
    };

    errorDisplay_ = std::make_unique<ErrorDisplay>(&window_);
    errorDisplay_->onStatus = status;
    errorDisplay_->onSupportContext = [weak] {
        if (weak) weak->recordSupportContext();
    };

    exchange_ = std::make_unique<IndexExchangeFlow>(services_.database, &window_);
    exchange_->onStatus = status;
    exchange_->onError = error;
    // A merged index may bring new libraries, so they are reloaded before the search. A change to
    // one file, handled below, needs only a search, and that keeps the content shown.
    exchange_->onMerged = [weak] {
        if (!weak) return;
        weak->refreshLibrariesAndSearch();
    };

    files_ = std::make_unique<SoundFileCommands>(services_.database, &window_);
    files_->onStatus = status;
    files_->onError = error;
    files_->onChanged = [weak] {
        if (weak) weak->performSearch(true);
    };

    uses_ = std::make_unique<UseRecorder>(services_.database);
    listened_ = std::make_unique<ListenedRows>();
    if (searchBar_) {
        // Every search first tells the listened marks its query.
        SearchController& search = searchBar_->controller();
        // The callback from wireSearch is moved out and called from inside the new one. Run before
        // wireSearch, this wrapper would be overwritten and the listened marks would no longer
        // follow the query.
        auto update = std::move(search.onSearch);
        search.onSearch = [weak, update](const SearchQuery& query, bool retainingContent) {
            // The marks go to the list before the model is updated, so rows of the new search are
            // drawn with the marks that belong to it. They are passed on only when prepare reports
            // a change.
            if (weak && weak->listened_->prepare(query) && weak->resultsList_) {
                weak->resultsList_->setListenedPaths(weak->listened_->paths);
            }
            if (update) update(query, retainingContent);
        };
    }
    if (playerCommands_) {
        // Playing a sound that is already marked makes insert return false, and the list is then
        // left alone.
        playerCommands_->onListened = [weak](const AudioRecord& record) {
            if (weak && weak->listened_->insert(record.path) && weak->resultsList_) {
                weak->resultsList_->setListenedPaths(weak->listened_->paths);
            }
        };
    }
}

void MainWindowController::exportIndex() { exchange_->exportIndex(); }

void MainWindowController::importIndex() { exchange_->importIndex(); }

bool MainWindowController::indexImportInProgress() const { return exchange_->importInProgress(); }

// The record from a menu comes first, because a right click can be on a row that is not selected.
// Commands called without one use the selected row, and without a results list there is no record
// at all.
std::optional<AudioRecord> MainWindowController::commandRecord(const std::optional<AudioRecord>& fromMenu) const {
    if (fromMenu) return fromMenu;
    if (resultsList_) return resultsList_->selectedRecord();
    return std::nullopt;
}

void MainWindowController::refreshSelectedFile(const std::optional<AudioRecord>& fromMenu) {
    if (const auto record = commandRecord(fromMenu)) files_->refresh(*record);
}

void MainWindowController::relinkSelectedFile(const std::optional<AudioRecord>& fromMenu) {
    const auto record = commandRecord(fromMenu);
    if (!record) return;
    // Stays empty when the record's library is not among those loaded; the relink is requested all
    // the same.
    QString folder;
    for (const LibraryRoot& library : services_.libraries) {
        if (library.id == record->libraryID) folder = library.path;
    }
    files_->relink(*record, folder);
}

void MainWindowController::revealSelectedFile(const std::optional<AudioRecord>& fromMenu) {
    if (const auto record = commandRecord(fromMenu)) files_->reveal(*record);
}

void MainWindowController::recordUse(const QString& path) { uses_->recordUse(path); }

// Gathers counts and modes for support. Each optional service is tested, so without a results
// model, a search bar or the transfer hooks the context keeps its own defaults.
void MainWindowController::recordSupportContext() {
    SupportContext context;
    if (services_.results) {
        context.resultCount = services_.results->count();
        context.searchWaiting = services_.results->isSearching();
    }
    context.libraries = static_cast<qint64>(services_.libraries.size());
    const QHash<qint64, bool>& answers = availability_->answers();
    // Counts only libraries that have an answer. With five libraries and the answers true, true
    // and false, this gives two online and one offline; the other two appear only in the total.
    for (auto it = answers.begin(); it != answers.end(); ++it) ++(it.value() ? context.onlineCount : context.offlineCount);
    if (searchBar_) context.committedSearchText = searchBar_->controller().committedSearchText();
    if (services_.transferMode) context.transferMode = services_.transferMode();
    context.reaperTarget = services_.reaperTarget && services_.reaperTarget();
    context.record();
}

// The list, search field and player may be null here, as they are built only with a results model;
// the model count is then 0.
void MainWindowController::writeUISnapshot(const QString& path) {
    UISnapshot::Views views;
    // The window's client area is its content view here (the menu bar lives inside it).
    views.content = &window_;
    views.resultsList = resultsList_;
    views.searchField = searchBar_;
    views.playerView = playerPanel_;
    views.modelCount = services_.results ? services_.results->count() : 0;
    UISnapshot::write(views, path);
}

// Covers the index exchange, the file commands and the recorded uses. Catalogue work has its own
// wait in waitForCatalogue.
void MainWindowController::waitForFileWork() {
    exchange_->waitForIdle();
    files_->waitForIdle();
    uses_->waitForIdle();
}

// ---- Spot and drag.

void MainWindowController::wireSpot() {
    // The constructor runs this before the player and results list exist. The hooks therefore look
    // both up when they are called, and answer with no request or an empty selection as long as
    // they are missing.
    QPointer<MainWindowController> weak(this);
    SpotCommandsHooks hooks;
    hooks.setStatus = [weak](const QString& text) {
        if (weak) weak->setStatus(text);
    };
    hooks.showError = [weak](const std::exception_ptr& error, const QString& context) {
        if (weak) weak->showError(error, context);
    };
    hooks.recordUse = [weak](const QString& path) {
        if (weak) weak->recordUse(path);
    };
    hooks.playerRequest = [weak](const AudioRecord& record) -> std::optional<TransferRequest> {
        if (!weak || !weak->playerCommands_) return std::nullopt;
        return weak->playerCommands_->requestFor(record);
    };
    hooks.bringToFront = [weak] {
        if (weak) {
            weak->window_.raise();
            weak->window_.activateWindow();
        }
    };
    hooks.selectedRecords = [weak] {
        return weak && weak->resultsList_ ? weak->resultsList_->selectedRecords() : std::vector<AudioRecord>{};
    };
    hooks.currentRecord = [weak]() -> std::optional<AudioRecord> {
        return weak && weak->resultsList_ ? weak->resultsList_->selectedRecord() : std::nullopt;
    };
    spotCommands_ = std::make_unique<SpotCommands>(services_.spot, services_.drag, std::move(hooks));
    SpotCommands* commands = spotCommands_.get();
    // Without a flow the spot hooks stay unset: pinnedSpot then sends nothing and the player's
    // spot is answered with false. The commands object still exists, so drag calls have something
    // to go to.
    if (!commands->flow()) return;
    // An answer supplied by the caller is kept; only a missing one is filled in.
    if (!services_.isSpotRunning) services_.isSpotRunning = [commands] { return commands->isSpotRunning(); };
    onSpotRecord = [commands](const AudioRecord& record, bool newTrack, const QString& origin,
                              std::function<void(bool)> settled) {
        commands->spotRecord(record, newTrack, origin, std::move(settled));
    };
    onSpotRecords = [commands](const std::vector<AudioRecord>& records, bool newTrack, const QString& origin) {
        commands->spotRecords(records, newTrack, origin);
    };
    onSpotFillSelection = [commands](const AudioRecord& record, const QString& origin) {
        commands->spotFillSelection(record, origin);
    };
}

}  // namespace lumeret
