/*
 * Keeps the active favourite list, the catalogue and the window in step: membership edits go
 * straight to the catalogue, and dirty_ then tells whether the stored paths still match baseline_.
 * Switching, creating and importing first pass confirmLeaving, which settles unsaved changes while
 * the old list is still active. They then change the active list through services_ and run
 * loadBaseline, refreshUI and search, so that the baseline, menu and results follow the new list.
 * Import reads the file and creates the list on the worker pool, returning to the main queue after
 * each step, with importInProgress_ guarding the whole run.
 */
#include "mainwindow/lists/FavoriteListsController.h"

#include "catalogue/exchange/FavoriteListArchive.h"
#include "catalogue/exchange/FavoriteListImport.h"
#include "catalogue/store/FavoriteListStore.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "mainwindow/lists/NamePrompt.h"
#include "platform/MainQueue.h"
#include "platform/WorkerPool.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Beep.h"
#include "platform/ui/FilePanelPresenter.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>

#include <algorithm>

namespace lumeret {

namespace {

// A set drops order and duplicates, so comparing two of them tests membership alone.
QSet<QString> toSet(const QStringList& paths) { return QSet<QString>(paths.begin(), paths.end()); }

const QString updateContext = QStringLiteral("Update favorite list");
const QString importContext = QStringLiteral("Import sound list");

}  // namespace

// The database and the lists inside services are references, so both must outlive the controller.
FavoriteListsController::FavoriteListsController(FavoriteListServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

FavoriteListsController::~FavoriteListsController() = default;

// Hands out a copy, so callers can go on using its id and name across a modal prompt or a reload
// of the lists. Gives nothing when the hook is unset, no list is active, or the active id is not
// among the loaded lists.
std::optional<FavoriteList> FavoriteListsController::activeList() const {
    const auto id = services_.activeListID ? services_.activeListID() : std::nullopt;
    if (!id) return std::nullopt;
    for (const FavoriteList& list : services_.lists) {
        if (list.id == *id) return list;
    }
    return std::nullopt;
}

QString FavoriteListsController::activeListName() const {
    const auto list = activeList();
    return list ? list->name : QStringLiteral("Favorites");
}

void FavoriteListsController::status(const QString& text) {
    if (onStatus) onStatus(text);
}

void FavoriteListsController::error(const std::exception_ptr& failure, const QString& context) {
    if (onError) onError(failure, context);
}

void FavoriteListsController::search() {
    if (onPerformSearch) onPerformSearch(false);
}

// The hook is called even when the flag keeps its value, so the window's mark is restated after
// each load, save and edit.
void FavoriteListsController::setDirty(bool dirty) {
    dirty_ = dirty;
    if (onEditedChanged) onEditedChanged(dirty);
}

// --- Menu and scope label ---

void FavoriteListsController::refreshUI() {
    // The label is set before the menu is looked up, so it is updated even where there is no menu.
    if (onScopeLabel) onScopeLabel(QStringLiteral("Favorites: ") + activeListName());
    QMenu* menu = favoritesMenu ? favoritesMenu() : nullptr;
    if (!menu) return;
    menu->clear();
    QPointer<FavoriteListsController> weak(this);
    auto add = [&](const QString& title, std::function<void(FavoriteListsController&)> action) {
        QAction* item = menu->addAction(title);
        item->setShortcut(QKeySequence());
        connect(item, &QAction::triggered, this, [weak, action] {
            if (weak) action(*weak);
        });
        return item;
    };
    add(QStringLiteral("Add / Remove Selected Sound"), [](auto& self) { self.toggleFavorite(); });
    add(QStringLiteral("New List…"), [](auto& self) { self.createList(); });
    add(QStringLiteral("Save Current List"), [](auto& self) { self.saveList(); });
    add(QStringLiteral("Rename Current List…"), [](auto& self) { self.renameList(); });
    add(QStringLiteral("Delete Current List…"), [](auto& self) { self.deleteList(); });
    menu->addSeparator();
    add(QStringLiteral("Export Current List…"), [](auto& self) { self.exportList(); });
    add(QStringLiteral("Import List…"), [](auto& self) { self.importList(); });
    menu->addSeparator();
    const auto active = services_.activeListID ? services_.activeListID() : std::nullopt;
    for (const FavoriteList& list : services_.lists) {
        // Menu texts are literal: "&" would make a mnemonic.
        QString title = list.name;
        // A list named "Rain & Wind" becomes "Rain && Wind", which Qt shows with a single
        // ampersand. Only the menu text is changed; the list keeps its name.
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The action keeps the id by value, because the list it was built from may have been
        // replaced by a reload before the entry is chosen.
        const qint64 id = list.id;
        QAction* item = add(title, [id](auto& self) { self.selectList(id); });
        item->setData(QVariant::fromValue<qint64>(id));
        item->setCheckable(true);
        item->setChecked(active && *active == id);
    }
}

// --- Baseline and membership ---

void FavoriteListsController::loadBaseline() {
    // With no active list there is nothing to compare against, so the state becomes an empty
    // baseline without unsaved changes.
    const auto active = activeList();
    if (!active) {
        baseline_.clear();
        setDirty(false);
        return;
    }
    try {
        baseline_ = toSet(FavoriteListStore(services_.database).favoritePaths(active->id));
    } catch (...) {
        error(std::current_exception(), QStringLiteral("Load sound list"));
        return;
    }
    setDirty(false);
}

// Recomputes the dirty flag from what the catalogue now holds instead of tracking single edits.
// With baseline {a}, adding b gives {a, b} and dirty; removing b again gives {a} and clean. The id
// must hold a value, as it is dereferenced unchecked. A read failure is thrown to the caller,
// which reports it.
void FavoriteListsController::readBack(std::optional<qint64> listID) {
    const QSet<QString> now = toSet(FavoriteListStore(services_.database).favoritePaths(*listID));
    setDirty(now != baseline_);
}

// The list name is that of the active list, not one looked up from listID, so callers must pass
// the active list's id.
void FavoriteListsController::recordToggle(const QString& path, qint64 listID, bool favorite) {
    Diagnostics::store().record(QStringLiteral("favorite_toggled"), QStringLiteral("favorites"),
                                {{QStringLiteral("path"), path},
                                 {QStringLiteral("list_id"), QString::number(listID)},
                                 {QStringLiteral("list"), activeListName()},
                                 {QStringLiteral("favorite"), favorite ? QStringLiteral("true") : QStringLiteral("false")}});
}

// The choice goes by the number of records, not of distinct paths: two selected rows with the same
// path count as several and are added, never removed.
void FavoriteListsController::toggleFavorite() {
    const auto records = selectedRecords ? selectedRecords() : std::vector<AudioRecord>{};
    if (records.empty()) return;
    if (records.size() == 1) {
        toggleFavorite(records.front());
    } else {
        addRecordsToFavorites(records);
    }
}

// The direction comes from the record's own isFavorite flag, not from the catalogue. The catalogue
// is written and read back first; the row flag, the diagnostic entry and the status text follow
// only when both succeed.
void FavoriteListsController::toggleFavorite(const AudioRecord& record) {
    const auto list = activeList();
    if (!list) return;
    const bool adding = !record.isFavorite;
    try {
        FavoriteListStore(services_.database).setFavorite(adding, record.path, list->id);
        readBack(list->id);
    } catch (...) {
        error(std::current_exception(), updateContext);
        return;
    }
    if (onFavoriteFlag) onFavoriteFlag(adding, record.path);
    recordToggle(record.path, list->id, adding);
    status((adding ? QStringLiteral("Added to ") : QStringLiteral("Removed from ")) + list->name);
    // A removal takes the sound out of what the Favorites scope shows, so the results are
    // refreshed there. An addition needs no such refresh.
    if (!adding && isFavoritesScope && isFavoritesScope() && onRefreshResultsSilently) onRefreshResultsSilently();
}

void FavoriteListsController::addRecordsToFavorites(const std::vector<AudioRecord>& records) {
    const auto list = activeList();
    if (!list) return;
    QStringList paths;
    QSet<QString> seen;
    // Several rows may share a path, so each path is passed on once, in the order first seen: a,
    // b, a gives a, b.
    for (const AudioRecord& record : records) {
        if (!seen.contains(record.path)) {
            seen.insert(record.path);
            paths << record.path;
        }
    }
    try {
        if (!paths.isEmpty()) FavoriteListStore(services_.database).addFavorites(paths, list->id);
    } catch (...) {
        error(std::current_exception(), updateContext);
        return;
    }
    for (const AudioRecord& record : records) {
        // The store was given the already marked sounds too, but their rows need no new flag and
        // no diagnostic entry.
        if (record.isFavorite) continue;
        if (onFavoriteFlag) onFavoriteFlag(true, record.path);
        recordToggle(record.path, list->id, true);
    }
    // The additions are already stored here, so a failed read is reported while the row flags set
    // above stay.
    try {
        readBack(list->id);
    } catch (...) {
        error(std::current_exception(), updateContext);
        return;
    }
    status(QStringLiteral("Added ") + QString::number(records.size()) + QStringLiteral(" selected sounds to ") + list->name);
    if (isFavoritesScope && isFavoritesScope() && onRefreshResultsSilently) onRefreshResultsSilently();
}

// --- Switching, the leave prompt and the list commands ---

void FavoriteListsController::selectList(qint64 id) {
    const auto active = services_.activeListID ? services_.activeListID() : std::nullopt;
    if (active && *active == id) return;
    // This must come before the switch: the prompt saves or restores whichever list is active, and
    // that still has to be the one being left.
    if (!confirmLeaving()) return;
    services_.selectList(id);
    loadBaseline();
    refreshUI();
    search();
    status(QStringLiteral("Active list: ") + activeListName());
}

// Returns true when the active list may be left. As edits are already in the catalogue, Save only
// moves the baseline and Don't Save writes the baseline back. With baseline {a, b} and stored
// paths {a, c}, Save makes the baseline {a, c}, while Don't Save stores {a, b} again. Cancel
// changes nothing.
bool FavoriteListsController::confirmLeaving() {
    const auto list = activeList();
    if (!dirty_ || !list) return true;
    AlertRequest alert;
    alert.messageText = QStringLiteral("Save changes to \u201C") + list->name + QStringLiteral("\u201D?");
    alert.informativeText = QStringLiteral("This sound list has been changed.");
    alert.buttons = {QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")};
    switch (AlertPresenter::shared().runModal(alert)) {
    case AlertPresenter::firstButtonReturn:
        saveList();
        // saveList reports its own failure and then leaves dirty_ set, so a failed save keeps the
        // user on the list.
        return !dirty_;
    case AlertPresenter::firstButtonReturn + 1:
        try {
            FavoriteListStore(services_.database).replaceFavoritePaths(list->id, baseline_);
        } catch (...) {
            error(std::current_exception(), QStringLiteral("Discard sound-list changes"));
            return false;
        }
        setDirty(false);
        // Restoring the baseline may have changed which sounds are favourites, so the results are
        // searched again.
        search();
        return true;
    default:
        return false;
    }
}

void FavoriteListsController::createList() {
    const auto name = NamePrompt::request(QStringLiteral("New Sound List"), QStringLiteral("List name:"), QStringLiteral("New List"));
    // The name is asked for first, so cancelling it leaves the current list and its unsaved
    // changes alone.
    if (!name) return;
    if (!confirmLeaving()) return;
    FavoriteList created;
    try {
        created = FavoriteListStore(services_.database).createFavoriteList(*name, {});
        services_.reloadLists(created.id);
    } catch (...) {
        error(std::current_exception(), QStringLiteral("Create sound list"));
        return;
    }
    loadBaseline();
    refreshUI();
    search();
    status(QStringLiteral("Created list ") + created.name);
}

void FavoriteListsController::renameList() {
    const auto list = activeList();
    if (!list) return;
    const auto name = NamePrompt::request(QStringLiteral("Rename Sound List"), QStringLiteral("List name:"), list->name);
    if (!name) return;
    try {
        FavoriteListStore(services_.database).renameFavoriteList(list->id, *name);
        services_.reloadLists(list->id);
    } catch (...) {
        error(std::current_exception(), QStringLiteral("Rename sound list"));
        return;
    }
    // Renaming leaves the paths alone, so the baseline and any unsaved changes stay as they are
    // and loadBaseline is not called.
    refreshUI();
    search();
}

void FavoriteListsController::deleteList() {
    const auto list = activeList();
    // The last remaining list cannot be deleted; the command beeps instead.
    if (services_.lists.size() < 2 || !list) {
        Beep::play();
        return;
    }
    AlertRequest alert;
    alert.messageText = QStringLiteral("Delete list \u201C") + list->name + QStringLiteral("\u201D?");
    alert.informativeText = QStringLiteral("The list and its saved sounds will be removed. Audio files will not be deleted.");
    alert.buttons = {QStringLiteral("Delete List"), QStringLiteral("Cancel")};
    if (AlertPresenter::shared().runModal(alert) != AlertPresenter::firstButtonReturn) return;
    try {
        FavoriteListStore(services_.database).deleteFavoriteList(list->id);
        // No id is preferred, since the active list has just gone; loadBaseline then takes up
        // whichever list the reload made active.
        services_.reloadLists(std::nullopt);
    } catch (...) {
        error(std::current_exception(), QStringLiteral("Delete sound list"));
        return;
    }
    loadBaseline();
    refreshUI();
    search();
}

// Writes nothing to the catalogue, which already holds every edit; the stored paths simply become
// the new baseline. If they cannot be read, the old baseline and the dirty flag stay, which
// confirmLeaving relies on.
void FavoriteListsController::saveList() {
    const auto list = activeList();
    if (!list) return;
    QStringList paths;
    try {
        paths = FavoriteListStore(services_.database).favoritePaths(list->id);
    } catch (...) {
        error(std::current_exception(), QStringLiteral("Save sound list"));
        return;
    }
    baseline_ = toSet(paths);
    setDirty(false);
    status(QStringLiteral("Saved ") + list->name);
}

// --- List files ---

QString FavoriteListsController::uniqueListName(const QString& base) const {
    QSet<QString> taken;
    for (const FavoriteList& list : services_.lists) taken.insert(list.name.toLower());
    if (!taken.contains(base.toLower())) return base;
    for (qint64 n = 2;; ++n) {
        const QString candidate = base + QLatin1Char(' ') + QString::number(n);
        if (!taken.contains(candidate.toLower())) return candidate;
    }
}

void FavoriteListsController::exportList() {
    const auto list = activeList();
    if (!list) return;
    SavePanelRequest request;
    request.title = QStringLiteral("Export Sound List");
    request.suggestedName = list->name + fileSuffix;
    request.allowedExtensions = {QStringLiteral("json")};
    request.canCreateDirectories = true;
    const auto file = FilePanelPresenter::shared().runSavePanel(request);
    if (!file || file->isEmpty()) return;
    try {
        FavoriteListArchive archive;
        archive.formatVersion = 1;
        archive.name = list->name;
        // The paths come from the catalogue, so edits not yet saved are exported as well.
        archive.paths = FavoriteListStore(services_.database).favoritePaths(list->id);
        FavoriteListImport::write(archive, *file);
    } catch (...) {
        error(std::current_exception(), QStringLiteral("Export sound list"));
        return;
    }
    status(QStringLiteral("Exported ") + list->name);
}

void FavoriteListsController::importList() {
    if (importInProgress_) return;
    OpenPanelRequest request;
    request.title = QStringLiteral("Import Sound List");
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.allowedExtensions = {QStringLiteral("json")};
    const auto file = FilePanelPresenter::shared().runOpenPanel(request);
    if (!file || file->isEmpty()) return;
    // Set before the work is posted, so a second import is ignored until this one fails, is
    // cancelled or has created its list.
    importInProgress_ = true;
    status(QStringLiteral("Reading sound list…"));
    importRead(*file);
}

void FavoriteListsController::importRead(const QString& file) {
    QPointer<FavoriteListsController> weak(this);
    // The worker does not touch the controller. An exception is caught and carried over as a
    // pointer, and the weak pointer is tested on the main queue, where the controller may have
    // gone meanwhile.
    WorkerPool::shared().post([weak, file] {
        std::exception_ptr failure;
        FavoriteListArchive archive;
        try {
            archive = FavoriteListImport::read(file, importLimit);
        } catch (...) {
            failure = std::current_exception();
        }
        MainQueue::post([weak, file, archive = std::move(archive), failure] {
            if (!weak) return;
            FavoriteListsController& self = *weak;
            if (failure) {
                self.importInProgress_ = false;
                self.error(failure, importContext);
                return;
            }
            // Asked before anything is created, so cancelling here leaves no new list behind.
            if (!self.confirmLeaving()) {
                self.importInProgress_ = false;
                self.status(QStringLiteral("Sound-list import cancelled"));
                return;
            }
            self.importCreate(file, archive);
        });
    });
}

void FavoriteListsController::importCreate(const QString& file, const FavoriteListArchive& archive) {
    // Remembered to tell, once the list exists, whether the user has switched lists in the
    // meantime.
    const auto remembered = services_.activeListID ? services_.activeListID() : std::nullopt;
    // A blank name in the file falls back to the file's own name without its last extension:
    // "storm.night.json" gives "storm.night".
    const QString base = archive.name.trimmed().isEmpty() ? QFileInfo(file).completeBaseName() : archive.name;
    const QString name = uniqueListName(base);
    const QString count = QString::number(archive.paths.size());
    status(QStringLiteral("Importing ") + count + QStringLiteral(" sounds…"));
    // Taken here so that the worker needs no access to the controller; the database must therefore
    // outlive the posted task.
    Database* database = &services_.database;
    QPointer<FavoriteListsController> weak(this);
    WorkerPool::shared().post([weak, database, name, paths = archive.paths, remembered, count] {
        std::exception_ptr failure;
        FavoriteList created;
        try {
            created = FavoriteListStore(*database).createFavoriteList(name, paths);
        } catch (...) {
            failure = std::current_exception();
        }
        MainQueue::post([weak, created, failure, remembered, count] {
            if (!weak) return;
            FavoriteListsController& self = *weak;
            self.importInProgress_ = false;
            if (failure) {
                self.error(failure, importContext);
                return;
            }
            const auto active = self.services_.activeListID ? self.services_.activeListID() : std::nullopt;
            try {
                // The user can edit the active list while the worker runs, so the dirty state is
                // checked again. The prompt appears only if the same list is still active and has
                // unsaved changes.
                if (active == remembered && (!self.dirty_ || self.confirmLeaving())) {
                    self.services_.reloadLists(created.id);
                    self.loadBaseline();
                } else {
                    // The user moved to another list meanwhile, or kept the changed one: it stays active.
                    self.services_.reloadLists(self.services_.activeListID ? self.services_.activeListID() : std::nullopt);
                }
            } catch (...) {
                self.error(std::current_exception(), importContext);
                return;
            }
            self.refreshUI();
            self.search();
            self.status(QStringLiteral("Imported ") + count + QStringLiteral(" sounds into ") + created.name);
        });
    });
}

}  // namespace lumeret
