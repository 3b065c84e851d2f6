#pragma once

#include "platform/ui/Theme.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace lumeret {

// A plain panel in one theme colour.
class PaintedView : public QWidget {
public:
    PaintedView(const ThemeColor& color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeColor color_;
};

// The strip between the results and the player: a hairline in the middle and the up-down cursor; a
// drag reports the distance moved upwards.
class PlayerResizeHandle : public QWidget {
public:
    explicit PlayerResizeHandle(QWidget* parent = nullptr);

    std::function<void(double distance)> onDrag;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<double> lastWindowY_;
};

// The player area's ground, in the sidebar colour.
class PlayerBackgroundView : public PaintedView {
public:
    explicit PlayerBackgroundView(QWidget* parent = nullptr) : PaintedView(Theme::sidebar(), parent) {}
};

// The 44-point header above the results: the search field at the left, the scope control and the count
// at the right (placed by whoever owns them), a hairline at the bottom.
class SearchHeaderView : public QWidget {
public:
    explicit SearchHeaderView(QWidget* parent = nullptr);

    // Places the three controls; any may be null.
    void setControls(QWidget* searchField, QWidget* scopeControl, QWidget* countLabel);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumeret
