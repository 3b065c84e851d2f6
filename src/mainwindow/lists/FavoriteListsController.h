#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/model/FavoriteList.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QWidget;

namespace lumeret {

class Database;
struct FavoriteListArchive;

// What the lists use of the shared state: the lists, the active one, and how to reload and pick.
struct FavoriteListServices {
    Database& database;
    std::vector<FavoriteList>& lists;
    std::function<std::optional<qint64>()> activeListID;
    // Reloads the lists and picks the active one, preferring the id; throws what the catalogue throws.
    std::function<void(std::optional<qint64> preferredID)> reloadLists;
    std::function<void(qint64 id)> selectList;
};

// The main window's sound lists: the favourite toggle, adding several sounds, the Favorites menu, the
// unsaved-changes model with its Save / Don't Save / Cancel prompt, creating, renaming, deleting,
// saving, and list files (export, and import in two background steps). Changes are written to the
// catalogue at once; "dirty" means the list's paths differ from the baseline of its last load or
// save. Prompts and panels go through the shared presenters. Main thread.
class FavoriteListsController : public QObject {
    Q_OBJECT
public:
    static inline const QString fileSuffix = QStringLiteral(".lumeretfavorites.json");
    static constexpr qint64 importLimit = 67108864;

    explicit FavoriteListsController(FavoriteListServices services, QObject* parent = nullptr);
    ~FavoriteListsController() override;

    // Hookups the main window fills.
    std::function<void(const QString&)> onStatus;
    std::function<void(const std::exception_ptr&, const QString& context)> onError;
    std::function<void(bool retainingContent)> onPerformSearch;
    std::function<void(bool dirty)> onEditedChanged;               // the window's edited mark
    std::function<void(const QString& label)> onScopeLabel;        // the Favorites scope's label
    std::function<void(bool favorite, const QString& path)> onFavoriteFlag;  // results rows and pinned sounds
    std::function<bool()> isFavoritesScope;
    std::function<void()> onRefreshResultsSilently;
    std::function<std::vector<AudioRecord>()> selectedRecords;     // the results selection
    std::function<QMenu*()> favoritesMenu;                         // the menu bar's Favorites menu, if any
    QWidget* window = nullptr;                                     // parent of the panels

    // The list name in texts: the active list's, else "Favorites".
    QString activeListName() const;
    std::optional<FavoriteList> activeList() const;
    const QSet<QString>& baseline() const { return baseline_; }
    bool isDirty() const { return dirty_; }
    bool importInProgress() const { return importInProgress_; }

    void refreshUI();
    void loadBaseline();
    // The menu command: one selected row toggles, several are added, none does nothing.
    void toggleFavorite();
    void toggleFavorite(const AudioRecord& record);
    void addRecordsToFavorites(const std::vector<AudioRecord>& records);
    void selectList(qint64 id);
    bool confirmLeaving();
    void createList();
    void renameList();
    void deleteList();
    void saveList();
    void exportList();
    void importList();
    QString uniqueListName(const QString& base) const;

private:
    void setDirty(bool dirty);
    void readBack(std::optional<qint64> listID);
    void recordToggle(const QString& path, qint64 listID, bool favorite);
    void status(const QString& text);
    void error(const std::exception_ptr& error, const QString& context);
    void search();
    void importRead(const QString& file);
    void importCreate(const QString& file, const FavoriteListArchive& archive);

    FavoriteListServices services_;
    QSet<QString> baseline_;
    bool dirty_ = false;
    bool importInProgress_ = false;
};

}  // namespace lumeret
