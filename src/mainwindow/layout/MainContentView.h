#pragma once

#include <QWidget>

class QVBoxLayout;

namespace lumeret {

class PlayerBackgroundView;
class PlayerResizeHandle;
class SearchHeaderView;

// The right-hand side from the top: the search header, the pinned shelf, the results list, the resize
// handle and the player area (status line strip above the player panel). The shelf, the list and the
// player panel are placed into their slots by their owners; empty slots stay blank.
class MainContentView : public QWidget {
    Q_OBJECT
public:
    explicit MainContentView(QWidget* statusLine, QWidget* parent = nullptr);

    SearchHeaderView* header() const { return header_; }
    PlayerResizeHandle* resizeHandle() const { return handle_; }
    QWidget* resultsSlot() const { return results_; }

    void setPinnedShelf(QWidget* shelf);
    void setResultsList(QWidget* list);
    void setPlayerPanel(QWidget* panel);

    // Changes the player area's height by a signed distance (upwards positive), clamped, and stores it.
    void resizePlayer(double distance);
    double playerHeight() const { return playerHeight_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyPlayerHeight();

    SearchHeaderView* header_;
    QVBoxLayout* shelf_;
    QWidget* results_;
    PlayerResizeHandle* handle_;
    PlayerBackgroundView* player_;
    QWidget* statusLine_;
    QWidget* playerPanel_ = nullptr;
    double playerHeight_;
};

}  // namespace lumeret
