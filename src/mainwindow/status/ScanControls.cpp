/*
 * Creates the scan's progress bar and stop button and drives both through show(). Clicks are
 * passed on to onStop when it is set.
 */
#include "mainwindow/status/ScanControls.h"

#include "platform/ui/Theme.h"

#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace lumeret {

namespace {
constexpr int steps = 1000;
}

ScanControls::ScanControls(QObject* parent)
    : QObject(parent), progress_(new QProgressBar), stopButton_(new QPushButton(QStringLiteral("Stop Scan"))) {
    progress_->setObjectName(QStringLiteral("scanProgress"));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(8);
    progress_->setRange(0, 0);
    progress_->hide();
    stopButton_->setObjectName(QStringLiteral("stopScanButton"));
    stopButton_->setFont(Theme::headerFont());
    stopButton_->setFixedHeight(24);
    stopButton_->hide();
    connect(stopButton_, &QPushButton::clicked, this, [this] {
        if (onStop) onStop();
    });
}

// The widgets belong to the layout they are placed in.
ScanControls::~ScanControls() = default;

void ScanControls::show(bool shown, std::optional<double> fraction) {
    progress_->setVisible(shown);
    stopButton_->setVisible(shown);
    if (!shown || !fraction) {
        // Qt draws a range of 0 to 0 as a busy bar. On hiding, the range is opened first so that
        // the value can return to 0, then closed again.
        progress_->setRange(0, shown ? 0 : steps);
        progress_->setValue(0);
        if (!shown) progress_->setRange(0, 0);
        return;
    }
    progress_->setRange(0, steps);
    // A fraction of 0.4567 becomes step 457. Fractions are expected within 0 to 1, since
    // QProgressBar ignores a value outside its range.
    progress_->setValue(static_cast<int>(std::lround(*fraction * steps)));
}

}  // namespace lumeret
