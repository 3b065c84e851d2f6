#pragma once

#include "audition/view/PlayerPanelController.h"
#include "catalogue/model/AudioRecord.h"
#include "catalogue/model/FavoriteList.h"
#include "catalogue/model/LibraryGroup.h"
#include "catalogue/model/LibraryRoot.h"
#include "mainwindow/results/ColumnsPickerController.h"
#include "mainwindow/spot/DragPreparation.h"
#include "mainwindow/spot/SpotFlow.h"
#include "catalogue/model/ResultColumn.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMainWindow;
class QMenu;
class QSplitter;
class QWidget;

namespace lumeret {


class ContinuousResultsModel;
class PlayerCommands;
class SpotCommands;
class Database;
class FavoriteListsController;
class PinnedShelfView;
class PinnedSoundsStore;
class ErrorDisplay;
class IndexExchangeFlow;
struct ListenedRows;
class SoundFileCommands;
class UseRecorder;
class LibraryAvailability;
class LibraryCatalogue;
class LibraryIndexer;
class LibraryScans;
class LibrarySidebar;
class MainContentView;
class Preferences;
class ResultsListView;
class ScanControls;
class SearchBar;
class StatusLine;
class VolumeMonitor;
class WindowFrameKeeper;

// What the main window uses of the application's shared state.
struct MainWindowServices {
    Database& database;
    LibraryIndexer& indexer;
    std::vector<LibraryRoot>& libraries;
    std::vector<LibraryGroup>& libraryGroups;
    QSet<qint64>& selectedLibraryIDs;
    // Whether the command-line Pro Tools client was found (the first status line).
    std::function<bool()> proToolsClientFound;
    // Transfer renders under way (the busy test).
    std::function<int()> pendingRenders;
    // Polls mounted volumes; off in tests that have no use for it.
    bool watchVolumes = true;
    // The search, the results list and the player. Without a results model the window has none of them.
    ContinuousResultsModel* results = nullptr;
    std::function<std::optional<qint64>()> activeFavoriteListID;
    std::function<void(const std::vector<AudioRecord>&)> prefetchNeighbors;
    // The player panel's services; playback and waveformCache are required with a results model.
    PlayerPanelServices player;
    // The window's preferences (visible columns, search); default: the standard store.
    Preferences* preferences = nullptr;
    // Sound lists (none without the list vector) and the pinned shelf (none without the store).
    std::vector<FavoriteList>* favoriteLists = nullptr;
    std::function<void(std::optional<qint64> preferredID)> reloadFavoriteLists;
    std::function<void(qint64 id)> selectFavoriteList;
    PinnedSoundsStore* pinnedSounds = nullptr;
    // Whether a spot is under way; empty: never.
    std::function<bool()> isSpotRunning;
    // For support reports: the transfer destination mode ("normal", "customFolder") and whether REAPER
    // is the spot target.
    std::function<QString()> transferMode;
    std::function<bool()> reaperTarget;
    // Prepare Drag & Drop: the renderer and its folder; without them a drag does nothing.
    DragPreparationServices drag;
    // The spot flow; without a Pro Tools service and REAPER hooks the window has none.
    SpotFlowServices spot;
};

// The main window's facade: furnishes the window (title, size, frame, the sidebar and the content
// stack), wires the components together through their on… callbacks and owns the library and scan
// flows. With a results model it also builds and wires the search bar, the results list and the
// player panel; the menus and the keyboard router plug in through the slots and hookups below.
// Main thread.
class MainWindowController : public QObject {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Spot by mervane Audio");
    static inline const QString testProfileSuffix = QStringLiteral(" — Security Test");
    static QString titleFor(bool testProfile);

    MainWindowController(MainWindowServices services, QMainWindow& window, QObject* parent = nullptr);
    ~MainWindowController() override;

    QMainWindow& window() const { return window_; }
    LibrarySidebar& sidebar() const { return *sidebar_; }
    MainContentView& content() const { return *content_; }
    StatusLine& statusLine() const { return *statusLine_; }
    // Null when the window was built without a results model.
    SearchBar* searchBar() const { return searchBar_; }
    ResultsListView* resultsList() const { return resultsList_; }
    PlayerPanelController* playerPanel() const { return playerPanel_; }
    ColumnsPickerController* columnsPicker() const { return columnsPicker_; }
    const std::vector<ResultColumn>& visibleColumns() const { return visibleColumns_; }

    // Slots for the other components of the window.
    void setSearchControls(QWidget* searchField, QWidget* scopeControl, QWidget* countLabel);
    void setPinnedShelf(QWidget* shelf);
    void setResultsList(QWidget* list);
    void setPlayerPanel(QWidget* panel);

    // Hookups the other components fill. Empty ones do nothing (without onShowError the window's own
    // error display presents the error).
    std::function<void(bool retainingContent)> onPerformSearch;
    std::function<void(const std::exception_ptr& error, const QString& context)> onShowError;
    // Libraries were reloaded: whether any exists (the results list's empty state and file availability).
    std::function<void(bool hasLibraries)> onLibrariesChanged;
    // A volume was mounted or unmounted (the results list's file availability).
    std::function<void()> onVolumesChanged;
    // A resize step of the window (the results list redraws once the event is handled).
    std::function<void()> onWindowResized;
    // Every refresh of the libraries has reached the sidebar.
    std::function<void()> onLibrariesRefreshed;
    // The spot orchestration: one sound, or several (the pinned shelf's selection), to the current or a
    // new track; origin as diagnostics names it ("player", "pinned", "keyboard", …); settled (may be
    // empty) is called once with the outcome when the send has settled. Wired to the spot component.
    std::function<void(const AudioRecord& record, bool newTrack, const QString& origin,
                       std::function<void(bool)> settled)>
        onSpotRecord;
    std::function<void(const std::vector<AudioRecord>& records, bool newTrack, const QString& origin)> onSpotRecords;
    std::function<void(const AudioRecord&, const QString& origin)> onSpotFillSelection;

    // The spot and drag component, and the player's (null without a results model).
    SpotCommands& spotCommands() const { return *spotCommands_; }
    PlayerCommands* playerCommands() const { return playerCommands_.get(); }

    // Status line and errors.
    void setStatus(const QString& text);
    QString status() const;
    void showError(const std::exception_ptr& error, const QString& context);
    void performSearch(bool retainingContent);

    // Frame.
    void persistWindowFrame(bool immediate);

    // Libraries and scans.
    void refreshLibraries(std::function<void()> then = {});
    void invalidateLibraryAvailability(bool reloadSidebar);
    bool isLibraryAvailable(const LibraryRoot& library);
    bool isBusyForUpdate() const;
    // Asks for a folder (a sheet on the window) and adds it to the group.
    void addLibrary(std::optional<qint64> group);
    // The plus button, the menu command and its shortcut: into the selected row's group.
    void addLibraryToSelectedGroup();
    void addLibraryURLs(const QStringList& paths, std::optional<qint64> group);
    void removeLibrary();
    void rescanSelectedLibrary();
    void startScan(const LibraryRoot& library);
    void cancelScan();
    void createLibraryGroup();
    void renameLibrary(const LibraryRoot& library);
    void renameLibraryGroup(const LibraryGroup& group);
    void deleteLibraryGroup(const LibraryGroup& group);
    void persistSidebarOrganization(std::vector<LibraryGroup> groups, std::vector<LibraryRoot> libraries);
    const QSet<QString>& selectedSidebarKeys() const { return selectedSidebarKeys_; }

    // Moves the result selection; false without a results list.
    bool navigateResults(int delta, bool extendingSelection);
    void focusSearch();
    // The floating column picker, made on first use.
    void showColumnsPicker();

    // Waits until every catalogue operation started so far has run; tests pump the answers after.
    void waitForCatalogue();

    // --- Sound lists, pins and the pinned shelf ---
    static inline const QString pinInfoShownKey = QStringLiteral("Lumeret.PinInfoShown");
    static inline const QString pinnedSpotBusyText =
        QStringLiteral("Another spot is still running, so the pinned sounds were not sent. Try again when it has finished.");
    FavoriteListsController* favoriteLists() const { return lists_; }
    PinnedShelfView* pinnedShelf() const { return pinnedShelf_; }
    // Whether the open sound list may be left (the unsaved-changes prompt); true without lists.
    bool confirmLeavingFavoriteList();
    // Pins the results selection; a context menu's record that is not selected is pinned alone.
    void pinSound(const std::optional<AudioRecord>& contextRecord = std::nullopt);
    void showPinnedShelf();
    // The one-time notice before a pin ("Lumeret.PinInfoShown").
    void showPinInfoIfNeeded();
    // The context menu of a result row; the window owns it until the next one is made.
    QMenu* resultMenu(const AudioRecord& record);
    bool isSpotRunning() const;
    // Whether a spot is under way: the spot component's answer unless a test puts its own.
    void setSpotRunningQuery(std::function<bool()> query) { services_.isSpotRunning = std::move(query); }
    // Index exchange, one sound's file, errors, uses and the UI snapshot.
    void exportIndex();
    void importIndex();
    bool indexImportInProgress() const;
    // The sound a context menu carries, else the results list's selection; with neither, nothing.
    void refreshSelectedFile(const std::optional<AudioRecord>& fromMenu = std::nullopt);
    void relinkSelectedFile(const std::optional<AudioRecord>& fromMenu = std::nullopt);
    void revealSelectedFile(const std::optional<AudioRecord>& fromMenu = std::nullopt);
    // After a spot or a drag: the file is recorded as used, off the main thread.
    void recordUse(const QString& path);
    void recordSupportContext();
    // The layout line and the three PNGs (path, ".list.png", ".header.png"); throws on failure.
    void writeUISnapshot(const QString& path);
    ErrorDisplay& errorDisplay() const { return *errorDisplay_; }
    const ListenedRows& listened() const { return *listened_; }
    // Waits until the exchange, file and use work started so far has handed its answers on.
    void waitForFileWork();

private:
    void buildWindow();
    void wireSidebar();
    void wireScans();
    void sidebarSelectionChanged(const QSet<QString>& keys);
    void selectSidebarKeys(const QSet<QString>& keys);
    // Reloads the libraries, then selects the keys when given, then searches.
    void refreshLibrariesAndSearch(std::optional<QSet<QString>> selecting = std::nullopt);
    void showLibraries();
    void buildSearchAndResults();
    void wireSearch();
    void wireResults();
    void wirePlayer();
    void wireSpot();
    void pinnedSpot(const std::vector<AudioRecord>& records, bool newTrack, const QString& origin);
    void wireListsAndShelf();
    Preferences& preferences() const;
    void wireExchangeAndFiles();
    std::optional<AudioRecord> commandRecord(const std::optional<AudioRecord>& fromMenu) const;

    MainWindowServices services_;
    QMainWindow& window_;
    std::unique_ptr<LibraryCatalogue> catalogue_;
    std::unique_ptr<LibraryAvailability> availability_;
    std::unique_ptr<LibraryScans> scans_;
    std::unique_ptr<WindowFrameKeeper> frame_;
    VolumeMonitor* volumes_ = nullptr;
    ScanControls* scanControls_ = nullptr;
    StatusLine* statusLine_ = nullptr;
    LibrarySidebar* sidebar_ = nullptr;
    MainContentView* content_ = nullptr;
    QSplitter* split_ = nullptr;
    SearchBar* searchBar_ = nullptr;
    ResultsListView* resultsList_ = nullptr;
    PlayerPanelController* playerPanel_ = nullptr;
    QPointer<ColumnsPickerController> columnsPicker_;
    std::vector<ResultColumn> visibleColumns_;
    QSet<QString> selectedSidebarKeys_;
    bool addPanelShown_ = false;
    FavoriteListsController* lists_ = nullptr;
    PinnedShelfView* pinnedShelf_ = nullptr;
    QPointer<QMenu> resultMenu_;
    // Exchange, files, errors and uses.
    std::unique_ptr<ErrorDisplay> errorDisplay_;
    std::unique_ptr<IndexExchangeFlow> exchange_;
    std::unique_ptr<SoundFileCommands> files_;
    std::unique_ptr<UseRecorder> uses_;
    std::unique_ptr<ListenedRows> listened_;
    std::unique_ptr<PlayerCommands> playerCommands_;
    std::unique_ptr<SpotCommands> spotCommands_;
};

}  // namespace lumeret
