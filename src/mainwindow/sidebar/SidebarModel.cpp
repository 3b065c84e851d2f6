/*
 * Builds a two-level tree from two flat vectors and serves it through Qt's item model interface.
 * nodes_ owns the nodes, while roots_, the child lists and the internal pointer of each index only
 * refer to them, so a rebuild under a view has to happen inside a model reset. Nodes hold just a
 * kind and an id, and data() looks the record up by id. A drop changes nothing here: SidebarRules
 * works out a new order, a callback hands it on, and the rows move once setContents brings it
 * back.
 */
#include "mainwindow/sidebar/SidebarModel.h"

#include "mainwindow/sidebar/SidebarRules.h"
#include "platform/ui/Theme.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace lumeret {

// The kind is part of the key because groups and libraries may share an id: group 5 gives "g:5"
// and library 5 gives "l:5".
QString SidebarNode::key() const {
    switch (kind) {
    case Kind::all:
        return SidebarRules::allKey;
    case Kind::group:
        return SidebarRules::groupKey(id);
    case Kind::library:
        return SidebarRules::libraryKey(id);
    }
    return {};
}

// Building at once gives even an empty model its All Libraries row. No reset signals are needed,
// as no view can be attached yet.
SidebarModel::SidebarModel(QObject* parent) : QAbstractItemModel(parent) { rebuild(); }

SidebarModel::~SidebarModel() = default;

void SidebarModel::setContents(std::vector<LibraryGroup> groups, std::vector<LibraryRoot> libraries) {
    // Views must let go of their indexes before rebuild() frees the nodes those indexes point to.
    beginResetModel();
    groups_ = std::move(groups);
    libraries_ = std::move(libraries);
    rebuild();
    endResetModel();
}

void SidebarModel::rebuild() {
    nodes_.clear();
    roots_.clear();
    // Each node is allocated on its own, so the raw pointers handed out stay valid while nodes_
    // grows.
    auto make = [this](SidebarNode::Kind kind, qint64 id, SidebarNode* parent) {
        nodes_.push_back(std::make_unique<SidebarNode>(SidebarNode{kind, id, parent, {}}));
        return nodes_.back().get();
    };
    roots_.push_back(make(SidebarNode::Kind::all, 0, nullptr));
    for (const LibraryGroup& group : groups_) {
        SidebarNode* node = make(SidebarNode::Kind::group, group.id, nullptr);
        // Rows follow the order of the vectors; sortOrder is not looked at. With group 5 and
        // libraries 1 (group 5), 2 (no group) and 3 (group 5), the top level is All Libraries,
        // group 5, library 2, and the group holds 1 and 3.
        for (const LibraryRoot& library : libraries_) {
            if (library.groupID == group.id) {
                node->children.push_back(make(SidebarNode::Kind::library, library.id, node));
            }
        }
        roots_.push_back(node);
    }
    // Ungrouped libraries must come after all groups: SidebarRules::moveLibraries turns a
    // top-level row into a library position by subtracting All Libraries and the number of groups.
    for (const LibraryRoot& library : libraries_) {
        if (!library.groupID) {
            roots_.push_back(make(SidebarNode::Kind::library, library.id, nullptr));
        }
    }
}

// The pointer leads into groups_ and holds only until the next setContents.
const LibraryGroup* SidebarModel::group(qint64 id) const {
    const auto it = std::find_if(groups_.begin(), groups_.end(), [id](const auto& g) { return g.id == id; });
    return it == groups_.end() ? nullptr : &*it;
}

const LibraryRoot* SidebarModel::library(qint64 id) const {
    const auto it = std::find_if(libraries_.begin(), libraries_.end(), [id](const auto& l) { return l.id == id; });
    return it == libraries_.end() ? nullptr : &*it;
}

SidebarNode* SidebarModel::nodeAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<SidebarNode*>(index.internalPointer()) : nullptr;
}

// Searches the top level and one level below, which is the full depth of the tree. An unknown key
// gives an invalid index, which callers use as the test for "not shown".
QModelIndex SidebarModel::indexForKey(const QString& key) const {
    for (size_t row = 0; row < roots_.size(); ++row) {
        if (roots_[row]->key() == key) {
            return createIndex(static_cast<int>(row), 0, roots_[row]);
        }
        const auto& children = roots_[row]->children;
        for (size_t child = 0; child < children.size(); ++child) {
            if (children[child]->key() == key) {
                return createIndex(static_cast<int>(child), 0, children[child]);
            }
        }
    }
    return {};
}

void SidebarModel::libraryChanged(qint64 id) {
    const QModelIndex index = indexForKey(SidebarRules::libraryKey(id));
    if (index.isValid()) {
        // Only a repaint is asked for; the stored library stays as it is, and data() asks for its
        // availability again.
        emit dataChanged(index, index);
    }
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) {
        return {};
    }
    // Library nodes and All Libraries have empty child lists, so asking for a row below them fails
    // the range check.
    const std::vector<SidebarNode*>& list = parent.isValid() ? nodeAt(parent)->children : roots_;
    if (row >= static_cast<int>(list.size())) {
        return {};
    }
    return createIndex(row, 0, list[static_cast<size_t>(row)]);
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const {
    SidebarNode* node = nodeAt(child);
    if (!node || !node->parent) {
        return {};
    }
    // Only top-level nodes have children, so the parent is always found in roots_, and its
    // position there is its row.
    const auto it = std::find(roots_.begin(), roots_.end(), node->parent);
    return createIndex(static_cast<int>(it - roots_.begin()), 0, node->parent);
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return static_cast<int>(roots_.size());
    }
    return parent.column() == 0 ? static_cast<int>(nodeAt(parent)->children.size()) : 0;
}

int SidebarModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    const SidebarNode* node = nodeAt(index);
    if (!node) {
        return {};
    }
    switch (node->kind) {
    case SidebarNode::Kind::all:
        if (role == Qt::DisplayRole) return QStringLiteral("All Libraries");
        if (role == Qt::FontRole) return Theme::rowFontStrong();
        break;
    case SidebarNode::Kind::group: {
        const LibraryGroup* found = group(node->id);
        if (!found) return {};
        if (role == Qt::DisplayRole) return found->name;
        if (role == Qt::FontRole) return Theme::headerFont();
        break;
    }
    case SidebarNode::Kind::library: {
        const LibraryRoot* found = library(node->id);
        if (!found) return {};
        // Other roles leave before the availability callback is called, so it runs only for the
        // text, font and colour of a row.
        if (role != Qt::DisplayRole && role != Qt::FontRole && role != Qt::UserRole) return {};
        const bool available = isLibraryAvailable ? isLibraryAvailable(*found) : found->isOnline;
        if (role == Qt::DisplayRole) return available ? found->name : found->name + offlineSuffix;
        if (role == Qt::FontRole) return available ? Theme::rowFont() : Theme::libraryOfflineFont();
        return !available;  // UserRole: drawn in the offline colour
    }
    }
    // All Libraries and groups are never drawn as offline.
    if (role == Qt::UserRole) return false;
    return {};
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    const SidebarNode* node = nodeAt(index);
    if (!node) {
        // The invalid index stands for the top level itself; without this flag Qt would refuse
        // drops between top-level rows and on the empty area.
        return Qt::ItemIsDropEnabled;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // All Libraries keeps its place in row 0, so it cannot be dragged.
    if (node->kind != SidebarNode::Kind::all) {
        flags |= Qt::ItemIsDragEnabled;
    }
    if (node->kind == SidebarNode::Kind::group) {
        flags |= Qt::ItemIsDropEnabled;
    } else {
        // Folders may be dropped anywhere; whether a row takes sidebar rows is decided per drop.
        flags |= Qt::ItemIsDropEnabled;
    }
    return flags;
}

QStringList SidebarModel::mimeTypes() const { return {uriListMimeType, libraryMimeType, groupMimeType}; }

// A mixed selection fills both private formats, one list of ids for each kind of row.
QMimeData* SidebarModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<qint64> libraryIDs;
    std::vector<qint64> groupIDs;
    for (const QModelIndex& index : indexes) {
        const SidebarNode* node = nodeAt(index);
        if (!node || index.column() != 0) continue;
        if (node->kind == SidebarNode::Kind::library) libraryIDs.push_back(node->id);
        if (node->kind == SidebarNode::Kind::group) groupIDs.push_back(node->id);
    }
    if (libraryIDs.empty() && groupIDs.empty()) {
        // Happens when only All Libraries is among the rows; without data the view starts no drag.
        return nullptr;
    }
    auto* data = new QMimeData;
    if (!libraryIDs.empty()) data->setData(libraryMimeType, SidebarRules::encodeIDs(libraryIDs));
    if (!groupIDs.empty()) data->setData(groupMimeType, SidebarRules::encodeIDs(groupIDs));
    return data;
}

Qt::DropActions SidebarModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

Qt::DropActions SidebarModel::supportedDragActions() const { return Qt::MoveAction | Qt::CopyAction; }

QStringList SidebarModel::filePaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

bool SidebarModel::holdsFolder(const QStringList& paths) {
    // One folder among the paths is enough; plain files beside it do not turn the drop away.
    return std::any_of(paths.begin(), paths.end(), [](const QString& path) { return QFileInfo(path).isDir(); });
}

bool SidebarModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) const {
    if (!data) {
        return false;
    }
    // The formats are tested in the same order as in dropMimeData: URLs, groups, libraries. A drag
    // that holds both groups and libraries is thus judged as a group drag and accepted only at the
    // top level.
    if (data->hasUrls()) {
        return holdsFolder(filePaths(data));
    }
    const SidebarNode* target = nodeAt(parent);
    if (data->hasFormat(groupMimeType)) {
        return target == nullptr;
    }
    if (data->hasFormat(libraryMimeType)) {
        return target == nullptr || target->kind == SidebarNode::Kind::group;
    }
    return false;
}

// Qt passes row -1 when the drop falls on `parent` itself or on empty space, and the gap's row
// number when it falls between rows. SidebarRules reads a negative row as "at the end".
bool SidebarModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                const QModelIndex& parent) {
    if (!data || action == Qt::IgnoreAction) {
        return false;
    }
    const SidebarNode* target = nodeAt(parent);
    const std::optional<qint64> targetGroup =
        target && target->kind == SidebarNode::Kind::group ? std::optional<qint64>(target->id) : std::nullopt;
    (void)column;
    if (data->hasUrls()) {
        const QStringList paths = filePaths(data);
        if (paths.isEmpty()) {
            return false;
        }
        if (onFoldersDropped) onFoldersDropped(paths, targetGroup);
        return true;
    }
    // A missing format gives an empty byte array and so an empty set, which lets control go on to
    // the next kind.
    const QSet<qint64> groupIDs = SidebarRules::parseIDs(data->data(groupMimeType));
    if (!groupIDs.isEmpty()) {
        if (target) {
            return false;
        }
        // At the top level `row` counts All Libraries as row 0; reorderGroups takes that row off
        // again.
        if (onGroupsReordered) onGroupsReordered(SidebarRules::reorderGroups(groups_, groupIDs, row, topLevelRowCount()));
        return true;
    }
    const QSet<qint64> libraryIDs = SidebarRules::parseIDs(data->data(libraryMimeType));
    if (libraryIDs.isEmpty() || (target && target->kind != SidebarNode::Kind::group)) {
        return false;
    }
    if (onLibrariesMoved) {
        // An empty targetGroup means the ungrouped libraries. `row` then counts from the top of
        // the sidebar, while inside a group it counts from the group's first library.
        onLibrariesMoved(SidebarRules::moveLibraries(libraries_, groups_, libraryIDs, targetGroup, row));
    }
    return true;
}

}  // namespace lumeret
