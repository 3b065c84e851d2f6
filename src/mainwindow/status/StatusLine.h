#pragma once

#include <QLabel>

namespace lumeret {

// The status line of the player area: one line, truncated in the middle, in the secondary colour. A
// status that is a path (the player's loaded sound) reads left to right whatever the script of its names.
// Every part of the window writes into it; the last writer wins.
class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

    void setStatus(const QString& text);
    const QString& status() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace lumeret
