#pragma once

#include "catalogue/model/LibraryGroup.h"
#include "catalogue/model/LibraryRoot.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace lumeret {

class SidebarModel;
class SidebarView;
struct SidebarNode;

// The left column: the library outline, the place for the scan progress, and the footer with the add
// and remove buttons and the place for Stop Scan. Reports what the user asks through on… callbacks.
class LibrarySidebar : public QWidget {
    Q_OBJECT
public:
    explicit LibrarySidebar(QWidget* parent = nullptr);
    ~LibrarySidebar() override;

    // Shows the libraries; every group opens and the current row stays on its library or group. The
    // selection is left to selectKeys. Reports no selection change.
    void setContents(std::vector<LibraryGroup> groups, std::vector<LibraryRoot> libraries);
    // Highlights the rows of `keys` (row 0 when none of them is shown) and keeps the current row among
    // them: where it is when it is one of them, else on the first. The user's own selection, already
    // highlighted, is left as it stands. Reports no selection change.
    void selectKeys(const QSet<QString>& keys);
    // Redraws one library's row.
    void libraryChanged(qint64 id);
    // Redraws every library row.
    void reloadLibraryRows();

    // The row the outline reports as selected (the current one when it is selected, else the first).
    std::optional<LibraryRoot> selectedLibrary() const;
    std::optional<qint64> selectedGroupID() const;
    QSet<QString> selectedKeys() const;

    // Where the status component puts the scan progress and the Stop Scan button.
    void setScanControls(QWidget* progress, QWidget* stopButton);
    // The context menu of the row (or of empty space for an invalid index). The mouse opens it on the
    // clicked row, the keyboard (Menu, Shift+F10) on the selected one, at that row.
    QMenu* buildMenu(const QModelIndex& clicked);

    SidebarView* view() const { return view_; }
    SidebarModel* model() const { return model_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* removeButton() const { return removeButton_; }

    // Wired by the controller.
    std::function<bool(const LibraryRoot&)> isLibraryAvailable;
    std::function<void(const QSet<QString>& keys)> onSelectionChanged;
    std::function<void(std::optional<qint64> group)> onAddLibrary;
    std::function<void()> onRemoveLibrary;
    std::function<void()> onCreateGroup;
    std::function<void(const LibraryRoot&)> onRenameLibrary;
    std::function<void(const LibraryGroup&)> onRenameGroup;
    std::function<void(const LibraryRoot&)> onRescanLibrary;
    std::function<void(const LibraryGroup&)> onDeleteGroup;
    std::function<void(const QStringList& paths, std::optional<qint64> group)> onFoldersDropped;
    std::function<void(const std::vector<LibraryGroup>&)> onGroupsReordered;
    std::function<void(const std::vector<LibraryRoot>&)> onLibrariesMoved;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QModelIndex selectedIndex() const;
    const SidebarNode* selectedNode() const;
    void popupMenu(const QModelIndex& row, const QPoint& globalPosition);
    std::optional<LibraryRoot> libraryOf(const SidebarNode* node) const;
    std::optional<LibraryGroup> groupOf(const SidebarNode* node) const;
    void userSelectionChanged();

    SidebarModel* model_;
    SidebarView* view_;
    QVBoxLayout* progressSlot_;
    QHBoxLayout* footer_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    bool isRestoringSelection_ = false;
};

}  // namespace lumeret
