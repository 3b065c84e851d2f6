#pragma once

#include "catalogue/model/LibraryGroup.h"
#include "catalogue/model/LibraryRoot.h"

#include <QAbstractItemModel>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumeret {

// One sidebar row. Holds only its kind and catalogue id; names and flags are looked up when drawn.
struct SidebarNode {
    enum class Kind { all, group, library };
    Kind kind = Kind::all;
    qint64 id = 0;
    SidebarNode* parent = nullptr;
    std::vector<SidebarNode*> children;

    QString key() const;
};

// The sidebar outline's data: All Libraries, the groups with their libraries, then the ungrouped
// libraries; drags out and drops in. A drop is handed on through the on… callbacks; the model never
// writes the catalogue.
class SidebarModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The private drag types: the application's identifier followed by the row kind.
    static inline const QString libraryMimeType = QStringLiteral("app.lumeret.Lumeret.sidebar.library");
    static inline const QString groupMimeType = QStringLiteral("app.lumeret.Lumeret.sidebar.group");
    static inline const QString uriListMimeType = QStringLiteral("text/uri-list");
    static inline const QString offlineSuffix = QStringLiteral(" — Offline");

    explicit SidebarModel(QObject* parent = nullptr);
    ~SidebarModel() override;

    // Replaces the tree (the nodes are new; keys survive).
    void setContents(std::vector<LibraryGroup> groups, std::vector<LibraryRoot> libraries);
    const std::vector<LibraryGroup>& groups() const { return groups_; }
    const std::vector<LibraryRoot>& libraries() const { return libraries_; }

    SidebarNode* nodeAt(const QModelIndex& index) const;
    QModelIndex indexForKey(const QString& key) const;
    int topLevelRowCount() const { return static_cast<int>(roots_.size()); }
    // Redraws one library's row (its availability arrived).
    void libraryChanged(qint64 id);

    // Asked each time a library row's text is needed.
    std::function<bool(const LibraryRoot&)> isLibraryAvailable;
    // Folders (absolute paths of the dropped file URLs) dropped into a group or onto the top level.
    std::function<void(const QStringList& paths, std::optional<qint64> group)> onFoldersDropped;
    std::function<void(const std::vector<LibraryGroup>& groups)> onGroupsReordered;
    std::function<void(const std::vector<LibraryRoot>& libraries)> onLibrariesMoved;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The local paths of a drop's file URLs, and whether any of them is an existing folder.
    static QStringList filePaths(const QMimeData* data);
    static bool holdsFolder(const QStringList& paths);

private:
    void rebuild();
    const LibraryGroup* group(qint64 id) const;
    const LibraryRoot* library(qint64 id) const;

    std::vector<LibraryGroup> groups_;
    std::vector<LibraryRoot> libraries_;
    std::vector<std::unique_ptr<SidebarNode>> nodes_;
    std::vector<SidebarNode*> roots_;
};

}  // namespace lumeret
