#include "app/MainWindowShell.h"

#include "app/AppState.h"
#include "audition/waveform/WaveformPrebuilder.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "mainwindow/MainWindowController.h"
#include "transfer/render/TransferRenderer.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/Theme.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <stdexcept>

namespace lumeret {

MainWindowShell::MainWindowShell(AppState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
    MainWindowServices services{state_.database(), state_.indexer(), state_.libraries, state_.libraryGroups,
                                state_.selectedLibraryIDs,
                                [&state] { return state.ptsl().executableURL().has_value(); },
                                [&state] { return state.transferRenderer().pendingRenders(); }};
    controller_ = std::make_unique<MainWindowController>(std::move(services), *this);
    applyGround();
    connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, this, [this] { applyGround(); });
    // The catalogue is walked only while idle prebuilding is switched on, the machine is idle and no
    // scan runs or waits.
    LibraryIndexer* indexer = &state_.indexer();
    prebuilder_ = std::make_unique<WaveformPrebuilder>(state_.waveformCache(), state_.cataloguePages(),
                                                       [indexer] { return indexer->activeScanCount() > 0; });
}

// The controller's callbacks go before the services they use.
MainWindowShell::~MainWindowShell() {
    prebuilder_.reset();
    controller_.reset();
}

void MainWindowShell::applyGround() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::resolvedColor(Theme::ground(), this));
    palette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::text(), this));
    setPalette(palette);
    setAutoFillBackground(true);
}

QString MainWindowShell::titleFor(bool testProfile) { return MainWindowController::titleFor(testProfile); }

bool MainWindowShell::confirmLeavingFavoriteList() {
    return confirmLeavingFavoriteListHook ? confirmLeavingFavoriteListHook() : true;
}

void MainWindowShell::persistWindowFrame(bool immediate) { controller_->persistWindowFrame(immediate); }

void MainWindowShell::recordSupportContext() {}

void MainWindowShell::writeUISnapshot(const QString& file) { writeWidgetSnapshot(*this, file); }

void writeWidgetSnapshot(QWidget& widget, const QString& file) {
    const QFileInfo info(file);
    if (!info.absoluteDir().exists()) {
        throw std::runtime_error(("The folder " + info.absolutePath() + " does not exist; no snapshot was written.")
                                     .toStdString());
    }
    const QImage image = widget.grab().toImage();
    if (image.isNull() || !image.save(info.absoluteFilePath(), "PNG")) {
        throw std::runtime_error(("Could not write the snapshot to " + info.absoluteFilePath() +
                                  "; check that the folder is writable.")
                                     .toStdString());
    }
}

}  // namespace lumeret
