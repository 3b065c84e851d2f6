#include "app/MainWindowShell.h"

#include "app/AppState.h"
#include "audition/waveform/WaveformPrebuilder.h"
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
    setWindowTitle(titleFor(RuntimeProfile::dataRoot().has_value()));
    setMinimumSize(720, 480);
    resize(1180, 760);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("mainContent"));
    setCentralWidget(content);
    applyGround();
    connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, this, [this] { applyGround(); });
    Theme::applyBrandFonts(this);
    // The catalogue is walked only while idle prebuilding is switched on and the machine is idle.
    // Scans are not visible from outside the indexer yet, so none counts as running.
    prebuilder_ = std::make_unique<WaveformPrebuilder>(state_.waveformCache(), state_.cataloguePages(), [] { return false; });
}

MainWindowShell::~MainWindowShell() = default;

void MainWindowShell::applyGround() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::resolvedColor(Theme::ground(), this));
    palette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::text(), this));
    setPalette(palette);
    setAutoFillBackground(true);
}

QString MainWindowShell::titleFor(bool testProfile) { return testProfile ? title + testProfileSuffix : title; }

bool MainWindowShell::confirmLeavingFavoriteList() {
    return confirmLeavingFavoriteListHook ? confirmLeavingFavoriteListHook() : true;
}

void MainWindowShell::persistWindowFrame(bool) {}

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
