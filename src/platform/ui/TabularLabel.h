#pragma once

#include <QLabel>

namespace lumeret {

// A one-line plain-text label for a running number: its digits keep one width (Theme::drawFigures),
// so neither the label nor what stands beside it moves while the number changes.
class TabularLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // Keeps room for the text from now on, so that a shorter or a longer one up to it moves nothing.
    void reserveRoomFor(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int reserved_ = 0;
};

}  // namespace lumeret
