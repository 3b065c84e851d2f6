/*
 * Joins an outline view and its model with a footer of buttons, and turns clicks, menu choices,
 * drops and selection changes into calls of optional callbacks, each tested before use. Rows are
 * remembered by string key rather than by index or node, because setContents replaces every node.
 * Calls that move the current row or the selection from code raise isRestoringSelection_, so that
 * userSelectionChanged reports only the user's own changes. After setContents the owner is
 * expected to call selectKeys, since a model reset drops the highlight.
 */
#include "mainwindow/sidebar/LibrarySidebar.h"

#include "mainwindow/sidebar/SidebarModel.h"
#include "mainwindow/sidebar/SidebarView.h"
#include "platform/ui/KeyboardMenu.h"
#include "platform/ui/Theme.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace lumeret {

namespace {

QPushButton* footerButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(Theme::headerFont());
    button->setFixedHeight(24);
    button->setFixedWidth(32);
    return button;
}

}  // namespace

LibrarySidebar::LibrarySidebar(QWidget* parent)
    : QWidget(parent), model_(new SidebarModel(this)), view_(new SidebarView(this)) {
    setObjectName(QStringLiteral("librarySidebar"));
    setMinimumWidth(150);
    // Must come before the connection to selectionModel() below: setModel gives the view a new
    // selection model, and a connection to an earlier one would hear nothing.
    view_->setModel(model_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    column->addWidget(view_, 1);
    progressSlot_ = new QVBoxLayout;
    progressSlot_->setContentsMargins(8, 6, 8, 0);
    column->addLayout(progressSlot_);
    footer_ = new QHBoxLayout;
    footer_->setContentsMargins(8, 8, 8, 0);
    footer_->setSpacing(4);
    addButton_ = footerButton(QStringLiteral("+"), this);
    addButton_->setToolTip(QStringLiteral("Add Library"));
    addButton_->setAccessibleName(QStringLiteral("Add Library"));
    removeButton_ = footerButton(QString(QChar(0x2212)), this);
    removeButton_->setToolTip(QStringLiteral("Remove selected library"));
    removeButton_->setAccessibleName(QStringLiteral("Remove Library"));
    footer_->addWidget(addButton_);
    footer_->addWidget(removeButton_);
    footer_->addStretch(1);
    column->addLayout(footer_);

    connect(addButton_, &QPushButton::clicked, this, [this] {
        // Passes the group of the selected row, or no group when All Libraries, an ungrouped
        // library or nothing is selected.
        if (onAddLibrary) onAddLibrary(selectedGroupID());
    });
    connect(removeButton_, &QPushButton::clicked, this, [this] {
        if (onRemoveLibrary) onRemoveLibrary();
    });
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { userSelectionChanged(); });
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        popupMenu(view_->indexAt(point), view_->viewport()->mapToGlobal(point));
    });
    new KeyboardMenuFilter(view_, [this] {
        // The keyboard opens no menu without a selected row, whereas a right click on empty space
        // passes an invalid index on and still gets one.
        const QModelIndex row = selectedIndex();
        if (row.isValid()) popupMenu(row, keyboardMenuPosition(*view_, row));
    });

    // The model's callbacks are forwarded through lambdas that look at this widget's members at
    // call time, so the controller may set or replace them after construction. Until it sets this
    // one, the library's stored isOnline decides.
    model_->isLibraryAvailable = [this](const LibraryRoot& library) {
        return isLibraryAvailable ? isLibraryAvailable(library) : library.isOnline;
    };
    model_->onFoldersDropped = [this](const QStringList& paths, std::optional<qint64> group) {
        if (onFoldersDropped) onFoldersDropped(paths, group);
    };
    model_->onGroupsReordered = [this](const std::vector<LibraryGroup>& groups) {
        if (onGroupsReordered) onGroupsReordered(groups);
    };
    model_->onLibrariesMoved = [this](const std::vector<LibraryRoot>& libraries) {
        if (onLibrariesMoved) onLibrariesMoved(libraries);
    };
}

LibrarySidebar::~LibrarySidebar() = default;

void LibrarySidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::resolvedColor(Theme::sidebar(), this));
}

void LibrarySidebar::setScanControls(QWidget* progress, QWidget* stopButton) {
    if (progress) progressSlot_->addWidget(progress);
    // The button lands after the stretch added in the constructor, which pushes it to the right
    // end of the footer. Either argument may be null, and addWidget makes this sidebar the parent
    // of what it gets.
    if (stopButton) footer_->addWidget(stopButton);
}

void LibrarySidebar::setContents(std::vector<LibraryGroup> groups, std::vector<LibraryRoot> libraries) {
    // The key has to be copied out before the reset, which destroys the node that `current` points
    // to.
    const SidebarNode* current = model_->nodeAt(view_->restingIndex());
    const QString currentKey = current ? current->key() : QString();
    isRestoringSelection_ = true;
    model_->setContents(std::move(groups), std::move(libraries));
    view_->expandAll();
    if (!currentKey.isEmpty()) {
        // NoUpdate moves the current row without selecting it. The key finds the new node of the
        // same library or group, even if its row number has changed.
        view_->selectionModel()->setCurrentIndex(model_->indexForKey(currentKey), QItemSelectionModel::NoUpdate);
    }
    isRestoringSelection_ = false;
}

void LibrarySidebar::selectKeys(const QSet<QString>& keys) {
    // An empty set does not stop here, even when nothing is selected, so that it reaches the
    // fallback to row 0 below.
    if (!keys.isEmpty() && selectedKeys() == keys) return;
    QItemSelection rows;
    for (const QString& key : keys) {
        const QModelIndex index = model_->indexForKey(key);
        if (index.isValid()) rows.select(index, index);
    }
    // Reached when `keys` is empty or names only rows that have gone. Row 0 is All Libraries,
    // which the model builds even without any content.
    if (rows.isEmpty() && model_->rowCount() > 0) {
        rows.select(model_->index(0, 0), model_->index(0, 0));
    }
    // Rows in the order they are shown: a group's libraries follow it.
    const auto shownOrder = [](const QModelIndex& index) {
        // Pairs compare by top-level row first. A group in row 2 gives (2, 0), its first library
        // (2, 1), its second (2, 2), and the next top-level row (3, 0).
        const QModelIndex parent = index.parent();
        return parent.isValid() ? std::pair(parent.row(), index.row() + 1) : std::pair(index.row(), 0);
    };
    QModelIndex current = view_->restingIndex();
    if (!rows.contains(current)) {
        const QModelIndexList indexes = rows.indexes();
        // The rows were gathered from an unordered set, so the topmost one has to be searched for.
        const auto first = std::min_element(indexes.begin(), indexes.end(), [&](const auto& a, const auto& b) {
            return shownOrder(a) < shownOrder(b);
        });
        current = first == indexes.end() ? QModelIndex() : *first;
    }
    isRestoringSelection_ = true;
    // The current row is set first and without touching the selection; ClearAndSelect then swaps
    // the whole highlight in one step. Both calls stay inside the flag so that onSelectionChanged
    // is not called for them.
    view_->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    view_->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    isRestoringSelection_ = false;
}

void LibrarySidebar::libraryChanged(qint64 id) { model_->libraryChanged(id); }

void LibrarySidebar::reloadLibraryRows() {
    for (const LibraryRoot& library : model_->libraries()) model_->libraryChanged(library.id);
}

void LibrarySidebar::userSelectionChanged() {
    if (isRestoringSelection_) {
        return;
    }
    const QSet<QString> keys = selectedKeys();
    // An empty selection is not reported, so the listener is never handed an empty set of keys.
    if (!keys.isEmpty() && onSelectionChanged) {
        onSelectionChanged(keys);
    }
}

QSet<QString> LibrarySidebar::selectedKeys() const {
    QSet<QString> keys;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
        if (const SidebarNode* node = model_->nodeAt(index)) keys.insert(node->key());
    }
    return keys;
}

QModelIndex LibrarySidebar::selectedIndex() const {
    const QItemSelectionModel* selection = view_->selectionModel();
    const QModelIndex current = view_->restingIndex();
    // Qt keeps the current row apart from the selection: a Ctrl-click can deselect a row and leave
    // it current. Such a row must not be taken for the selected one.
    if (current.isValid() && selection->isSelected(current)) {
        return current;
    }
    const QModelIndexList rows = selection->selectedRows();
    return rows.isEmpty() ? QModelIndex() : rows.front();
}

const SidebarNode* LibrarySidebar::selectedNode() const { return model_->nodeAt(selectedIndex()); }

// Returns a copy, which stays valid after the model's vectors are replaced. Gives nothing for a
// null node or one of another kind, so callers can pass nodeAt's result unchecked.
std::optional<LibraryRoot> LibrarySidebar::libraryOf(const SidebarNode* node) const {
    if (!node || node->kind != SidebarNode::Kind::library) return std::nullopt;
    const auto& all = model_->libraries();
    const auto it = std::find_if(all.begin(), all.end(), [node](const auto& l) { return l.id == node->id; });
    return it == all.end() ? std::nullopt : std::optional<LibraryRoot>(*it);
}

std::optional<LibraryGroup> LibrarySidebar::groupOf(const SidebarNode* node) const {
    if (!node || node->kind != SidebarNode::Kind::group) return std::nullopt;
    const auto& all = model_->groups();
    const auto it = std::find_if(all.begin(), all.end(), [node](const auto& g) { return g.id == node->id; });
    return it == all.end() ? std::nullopt : std::optional<LibraryGroup>(*it);
}

std::optional<LibraryRoot> LibrarySidebar::selectedLibrary() const { return libraryOf(selectedNode()); }

std::optional<qint64> LibrarySidebar::selectedGroupID() const {
    const SidebarNode* node = selectedNode();
    if (!node) return std::nullopt;
    if (node->kind == SidebarNode::Kind::group) return node->id;
    // An ungrouped library has no groupID, which gives the same empty result as All Libraries.
    if (const auto library = libraryOf(node)) return library->groupID;
    return std::nullopt;
}

void LibrarySidebar::popupMenu(const QModelIndex& row, const QPoint& globalPosition) {
    QMenu* menu = buildMenu(row);
    // popup() returns at once while the menu is still open, so the menu has to delete itself when
    // it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

QMenu* LibrarySidebar::buildMenu(const QModelIndex& clicked) {
    const SidebarNode* node = model_->nodeAt(clicked);
    // The actions capture these copies and not the node, because the tree may be rebuilt while the
    // menu is open. At most one of the two is set; both are empty for All Libraries and for empty
    // space.
    const std::optional<LibraryRoot> library = libraryOf(node);
    const std::optional<LibraryGroup> group = groupOf(node);
    auto* menu = new QMenu(this);
    menu->setFont(Theme::brandFont(Theme::brandFamily, 13, QFont::Normal).value_or(Theme::systemFont(13, QFont::Normal)));
    menu->addAction(QStringLiteral("Add Library…"), this, [this, library, group] {
        // The clicked row decides first, then the row selected when the action is triggered.
        // Clicking an ungrouped library while a library of group 5 is selected therefore gives
        // group 5.
        std::optional<qint64> target = group ? std::optional<qint64>(group->id) : (library ? library->groupID : std::nullopt);
        if (!target) target = selectedGroupID();
        if (onAddLibrary) onAddLibrary(target);
    });
    menu->addAction(QStringLiteral("New Group…"), this, [this] {
        if (onCreateGroup) onCreateGroup();
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Rename…"), this, [this, library, group] {
        // One action serves both kinds of row; the captured copy that is set picks the callback.
        if (library && onRenameLibrary) onRenameLibrary(*library);
        else if (group && onRenameGroup) onRenameGroup(*group);
    });
    menu->addAction(QStringLiteral("Rescan Library"), this, [this, library] {
        if (library && onRescanLibrary) onRescanLibrary(*library);
    });
    menu->addAction(QStringLiteral("Delete Group"), this, [this, group] {
        if (group && onDeleteGroup) onDeleteGroup(*group);
    });
    return menu;
}

}  // namespace lumeret
