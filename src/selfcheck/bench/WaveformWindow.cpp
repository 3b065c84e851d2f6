/*
 * Shows one waveform view in a bare top-level Qt widget of fixed width, and can hide that widget
 * while leaving the view in place.
 */
#include "selfcheck/bench/WaveformWindow.h"

#include "audition/view/WaveformView.h"
#include "platform/ui/Theme.h"

#include <QPalette>
#include <QWidget>

namespace lumeret {

WaveformWindow::WaveformWindow(int height, Preferences& preferences) : window_(std::make_unique<QWidget>()) {
    window_->setGeometry(100, 100, 900, height);
    window_->setAutoFillBackground(true);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Theme::resolvedColor(Theme::ground(), window_.get()));
    window_->setPalette(palette);
    view_ = new WaveformView(window_.get(), &preferences);
    view_->setGeometry(0, 0, 900, height);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Defaulted here because the header merely forward-declares QWidget, and unique_ptr needs the
// complete type to delete it.
WaveformWindow::~WaveformWindow() = default;

void WaveformWindow::takeOffScreen() { window_->hide(); }

}  // namespace lumeret
