#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace lumeret {

// A row of drawn tabs, one per channel, for choosing the channels a spot or drag uses. A plain click
// selects one channel, Shift or Ctrl toggles one (never emptying the set), Alt or a double click
// selects all. Every click on a tab reports the whole set through onChange. The row is one Tab stop:
// Left and Right click the neighbouring tab, with the modifiers held, as the mouse would.
class ChannelTabsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int tabHeight = 22;
    static constexpr int horizontalPadding = 10;
    static constexpr int maximumCharacters = 14;

    explicit ChannelTabsView(QWidget* parent = nullptr);

    void configure(const QStringList& labels, const std::set<int>& selected);
    const QStringList& labels() const { return labels_; }
    const std::set<int>& selected() const { return selected_; }
    std::optional<int> hovered() const { return hovered_; }
    // The tab the keyboard is on; it shows the focus ring while the row has the focus.
    int keyboardTab() const { return keyboardTab_; }

    std::function<void(const std::set<int>&)> onChange;

    // A plain click on tab `index`, as an assistive tool presses it.
    void pressTab(int index);

    // The label as shown: up to 14 characters, else the first 13 and "…".
    static QString shownLabel(const QString& label);
    // Tab i's rectangle; tabs overlap by one point.
    QRect tabRect(int index) const;
    int totalWidth() const;
    std::optional<int> tabAt(const QPoint& point) const;
    // The new selection after a click on tab `index`; `beeps` tells whether the click was refused.
    struct ClickResult {
        std::set<int> selected;
        bool beeps = false;
    };
    static ClickResult click(const std::set<int>& selected, int index, int count, bool selectAll, bool toggle);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    const QFont& font() const { return font_; }
    const QFont& activeFont() const { return activeFont_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    int tabWidth(int index) const;
    void handleClick(QMouseEvent* event, int clickCount);
    // What a click on tab `index` does, whether the mouse or the keyboard made it.
    void clickTab(int index, Qt::KeyboardModifiers modifiers, int clickCount);
    QString joinedLabels() const;
    QColor focusRingColor(bool onSelectedTab) const;

    QStringList labels_;
    std::set<int> selected_;
    std::optional<int> hovered_;
    int keyboardTab_ = 0;
    QFont font_;
    QFont activeFont_;
};

}  // namespace lumeret
