#pragma once

#include "catalogue/model/AudioRecord.h"

#include <QTableWidget>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QPushButton;

namespace lumeret {

class PinnedSoundsStore;

// The shelf's table: one row per pinned sound. Backspace and Delete raise onDeletePressed and go no
// further; the audio shortcuts reach the shelf through the shortcut router (focus "pinned").
class PinnedTableView : public QTableWidget {
    Q_OBJECT
public:
    explicit PinnedTableView(QWidget* parent = nullptr);
    std::function<void()> onDeletePressed;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The pinned shelf above the results: a header that collapses it, a close button that dismisses it
// and a table of at most four visible rows. It shows the shared store and reports the user's actions
// through its on… callbacks; the main window decides what they do. Main thread.
class PinnedShelfView : public QWidget {
    Q_OBJECT
public:
    static constexpr int headerHeight = 26;
    static constexpr int rowHeight = 28;
    static constexpr int maxVisibleRows = 4;

    explicit PinnedShelfView(PinnedSoundsStore& store, QWidget* parent = nullptr);
    ~PinnedShelfView() override;

    PinnedSoundsStore& store() const { return store_; }
    QPushButton* header() const { return header_; }
    QPushButton* closeButton() const { return closeButton_; }
    PinnedTableView* table() const { return table_; }
    QMenu* contextMenu() const { return menu_; }
    // The height the shelf asks for: 0 while empty or dismissed, the header alone while collapsed.
    int heightConstant() const { return heightConstant_; }

    bool isCollapsed() const { return isCollapsed_; }
    bool isDismissed() const { return isDismissed_; }
    void setDismissed(bool dismissed) { isDismissed_ = dismissed; }
    // Selection changes made while set are not reported (the shelf's own, or the main window clearing it).
    bool isMutatingSelection = false;

    void refresh();
    void toggleCollapsed();
    void dismissShelf();
    // Clears the table's selection without reporting it.
    void clearSelection();
    // Runs an audio shortcut on the shelf's selection, by command id ("spot", "pinSound", …); true
    // when handled.
    bool performAudioShortcut(const QString& commandId);

    // Context-menu actions on the clicked row, else the selected row.
    void spotClickedRow();
    void spotNewTrackClickedRow();
    void unpinClickedRow();
    // The row a context menu acts on; reset when the menu is used.
    void setClickedRow(int row) { clickedRow_ = row; }

    std::optional<AudioRecord> selectedRecord() const;
    std::vector<AudioRecord> selectedRecords() const;

    std::function<void(const AudioRecord&)> onSelect;
    std::function<void(const AudioRecord&, bool newTrack, const QString& origin)> onSpot;
    std::function<void(const std::vector<AudioRecord>&, bool newTrack, const QString& origin)> onSpotAllSelected;
    std::function<void(const std::vector<AudioRecord>&)> onToggleFavorite;
    std::function<void(const AudioRecord&)> onReveal;
    std::function<void(const AudioRecord&)> onPrepareDrag;
    std::function<void()> onTogglePlayback;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildUI();
    void applyThemeColors();
    void layoutChildren();
    void selectionChanged();
    void unpinRow(int row);
    int actionRow() const;
    // The mouse opens the menu on the clicked row (none over empty space), the keyboard (Menu,
    // Shift+F10) on the selected row, at that row.
    void openMenu(int row, const QPoint& globalPosition);
    int selectedRow() const;
    std::vector<int> selectedRows() const;

    PinnedSoundsStore& store_;
    QPushButton* header_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    PinnedTableView* table_ = nullptr;
    QWidget* bottomLine_ = nullptr;
    QMenu* menu_ = nullptr;
    int heightConstant_ = headerHeight;
    int clickedRow_ = -1;
    bool isCollapsed_ = false;
    bool isDismissed_ = false;
    bool reloading_ = false;
};

}  // namespace lumeret
