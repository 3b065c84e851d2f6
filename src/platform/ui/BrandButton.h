#pragma once

#include "platform/ui/Theme.h"

#include <QAbstractButton>
#include <QString>

namespace lumeret {

// The application's flat push button for the player's prominent actions: a rounded rectangle in the
// theme's colours, painted in the widget's appearance, with a pressed state while the mouse is held.
class BrandButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { play, primary, secondary, blue };

    // What one state looks like; a null background is clear, a null border is none (else 1 pixel).
    struct Style {
        const ThemeColor* background = nullptr;
        const ThemeColor* border = nullptr;
        const ThemeColor* foreground = nullptr;
    };

    static constexpr int height = 26;
    static constexpr int horizontalPadding = 18;
    static constexpr int playMinimumWidth = 34;
    static constexpr int cornerRadius = 6;
    static constexpr int titleSize = 12;
    static constexpr int symbolSize = 11;

    static Style style(Kind kind, bool enabled, bool pressed);

    BrandButton(const QString& title, Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    const QString& label() const { return label_; }
    // A new title ("Spot" to "Cancel", say); the button sizes itself to it.
    void setLabel(const QString& label);
    // True while the mouse button is down after a press inside the button.
    bool isPressed() const { return isPressed_; }
    // Pressed or held down (mouse inside, or the keyboard's activation).
    bool showsPressed() const { return isPressed_ || isDown(); }

    // Play buttons only: shows the pause or the play symbol, no title.
    void setPlaying(bool playing);
    // "play.fill", "pause.fill", or empty before setPlaying.
    const QString& symbolName() const { return symbol_; }

    // The title font: the brand font at 12 semibold, else the system font.
    static QFont titleFont();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int contentWidth() const;

    Kind kind_;
    QString label_;
    QString symbol_;
    bool isPressed_ = false;
};

}  // namespace lumeret
