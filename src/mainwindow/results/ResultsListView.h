#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/model/ResultColumn.h"
#include "mainwindow/results/FileAvailability.h"
#include "mainwindow/results/ResultsListState.h"
#include "mainwindow/results/ResultsSource.h"
#include "platform/NotificationCenter.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAccessibleInterface;
class QKeyEvent;
class QMenu;
class QMimeData;
class QPainter;

namespace lumeret {

class ContinuousResultsModel;
class Preferences;
class ResultsAccessibilityItem;

// The results list: one painted widget over the windowed results model, with its own header and
// scrollbars. Only the visible rows plus one are painted, from loaded windows only; rows whose window
// has not arrived show placeholders, and windows are requested when scrolling or resizing settles.
// Main thread only.
class ResultsListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using AccessibilityItemKind = ResultsListState::AccessibilityItemKind;
    static constexpr int scrollSettleMs = 85;
    static constexpr int resizeSettleMs = 120;
    static inline const QString sensitivityKey = QStringLiteral("Lumeret.ScrollSensitivity");

    // The model (or a stand-in source) and the preferences must outlive the list.
    ResultsListView(ContinuousResultsModel& model, Preferences& preferences, QWidget* parent = nullptr);
    ResultsListView(ResultsSource& source, Preferences& preferences, QWidget* parent = nullptr,
                    std::unique_ptr<FileAvailability> files = nullptr);
    ~ResultsListView() override;

    // Callbacks the main window sets once.
    std::function<void(const AudioRecord&)> onSelect;                       // audition this record
    std::function<void(const std::vector<AudioRecord>&)> onNeighbors;       // prefetch these
    std::function<void()> onSelectionChanged;                               // by a user action
    std::function<void(ResultColumn, bool ascending)> onSort;
    std::function<void(const std::vector<ResultColumn>&)> onColumnsReordered;
    std::function<void(const std::vector<AudioRecord>&)> onDragCompleted;   // the destination copied them
    std::function<QMenu*(const AudioRecord&)> onContextMenu;                // menu for a right click on a row
    std::function<void()> onHeaderContextClick;

    // The font of a result cell: offline for a missing file, else by column.
    static QFont font(ResultColumn column, bool missing);

    // Set by the main window.
    void setColumns(const std::vector<ResultColumn>& columns);  // also installs widths and reloads
    const std::vector<ResultColumn>& columns() const { return state_.columns; }
    void setSortIndicator(std::optional<ResultColumn> column, bool ascending);
    void setHasLibraries(bool hasLibraries);
    void setListenedPaths(const QSet<QString>& paths);
    // The display form of the favourite toggle's key binding, shown in an empty favourites scope.
    void setFavoriteKeyDisplay(const QString& text);

    void installDefaultWidths() { state_.installDefaultWidths(); }
    void persistColumnWidths();
    void clampOffsets();

    std::optional<AudioRecord> selectedRecord() { return state_.selectedRecord(); }
    std::vector<AudioRecord> selectedRecords() { return state_.selectedRecords(); }
    void clearSelection();

    // From the results binding: a reset, and rows that arrived.
    void reloadContent();
    void reload(const std::vector<qint64>& rows);
    void captureSelectionForSoftReload() { state_.captureSelectionForSoftReload(); }

    bool isMissing(const AudioRecord& record);
    void invalidateFileAvailability();
    void preloadVisibleRows() { state_.preloadVisibleRows(); }
    void notifyNeighbors();

    // Keyboard stepping (also the shortcut router's results navigation); always handled.
    bool navigate(int delta, bool extendingSelection);
    bool moveSelection(ResultsListState::Move move, bool extendingSelection);
    void revealSelectedRow() { state_.revealSelectedRow(); }

    // One step of a window resize.
    void noteResizeEvent();
    void scheduleScrollSettle();
    void finishRapidNavigation();
    void scheduleAudition(const AudioRecord& record);

    // The file drag's data: file URLs in selection order; nothing when any file does not exist.
    static std::unique_ptr<QMimeData> prepareDragData(const std::vector<AudioRecord>& records);

    // Accessibility answers; the elements forward here.
    std::vector<QAccessibleInterface*> accessibilityChildren();
    std::vector<QAccessibleInterface*> accessibilitySelectedChildren() const;
    QString accessibilityLabel(const AccessibilityItemKind& kind) const { return state_.accessibilityLabel(kind); }
    QRect accessibilityFrame(const AccessibilityItemKind& kind) const;  // screen coordinates
    bool accessibilityPress(const AccessibilityItemKind& kind);
    bool isAccessibilitySelected(const AccessibilityItemKind& kind) const;
    // The row a screen reader reads as focused: the current row while the list has the keyboard.
    bool isAccessibilityFocused(const AccessibilityItemKind& kind) const;
    // The element of the current row, created when it has none; null without a current row.
    QAccessibleInterface* accessibilityFocusChild();
    int accessibilityCacheSize() const { return static_cast<int>(accessibilityItems_.size()); }

    ResultsListState& state() { return state_; }
    const ResultsListState& state() const { return state_; }
    FileAvailability& fileAvailability() { return *files_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void construct();
    void press(QPointF p, Qt::KeyboardModifiers modifiers, int clickCount);
    void startFileDrag(QPointF p);
    void forgetPress();
    void openSelectedRowMenu();
    // The selection move a key makes, and whether it extends the selection; none for other keys.
    static std::optional<std::pair<ResultsListState::Move, bool>> keyMove(const QKeyEvent& event);
    void selectionMovedByKeyboard();
    void postSelectionChanged();
    void postAccessibilityFocus();
    ResultsAccessibilityItem* accessibilityItem(const AccessibilityItemKind& kind);
    void emptyAccessibilityCache();
    void setSizeFromViewport();

    void drawCellText(QPainter& painter, const QRectF& rect, const QString& text, Qt::TextElideMode mode) const;
    void drawHeader(QPainter& painter) const;
    void drawEmptyMessage(QPainter& painter) const;
    void drawLoadingPlaceholder(QPainter& painter, const QRectF& rect, qint64 row, ResultColumn column) const;
    void drawScrollbars(QPainter& painter) const;
    void drawStar(QPainter& painter, const QRectF& rect) const;
    QColor color(const class ThemeColor& token) const;

    std::unique_ptr<ModelResultsSource> ownSource_;
    ResultsSource& source_;
    Preferences& preferences_;
    ResultsListState state_;
    std::unique_ptr<FileAvailability> files_;
    NotificationCenter::Token sideObserver_;

    // Press state, from a press to its release.
    std::optional<ResultsListState::ScrollbarAxis> scrollbarDragAxis_;
    std::optional<ResultColumn> resizeColumn_;
    double resizeStartX_ = 0;
    double resizeStartWidth_ = 0;
    std::optional<ResultColumn> draggedColumn_;
    double dragStartX_ = 0;
    std::optional<QPointF> dragStartPoint_;
    std::optional<AudioRecord> dragRecord_;
    std::optional<AudioRecord> pendingAuditionRecord_;
    std::optional<qint64> pendingPlainClickRow_;
    std::vector<AudioRecord> dragSessionRecords_;

    QTimer scrollSettle_;
    QTimer resizeSettle_;
    std::map<AccessibilityItemKind, ResultsAccessibilityItem*> accessibilityItems_;
    // Elements that scrolled away: a client that still holds one reads its row until the results change.
    std::map<AccessibilityItemKind, ResultsAccessibilityItem*> retiredAccessibilityItems_;
    // The selected state each element was last announced with.
    std::map<AccessibilityItemKind, bool> announcedSelection_;
};

}  // namespace lumeret
