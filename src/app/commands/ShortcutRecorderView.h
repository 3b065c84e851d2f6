#pragma once

#include "app/commands/KeyBinding.h"

#include <QWidget>

#include <functional>

namespace lumeret {

// The key-capture field of the shortcut settings: hands every key press but Escape to onCapture as a
// binding; Escape closes its dialog. While it has focus the shortcut router treats the window as modal.
class ShortcutRecorderView : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutRecorderView(QWidget* parent = nullptr);

    std::function<void(const KeyBinding&)> onCapture;

    QSize sizeHint() const override { return {300, 44}; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumeret
