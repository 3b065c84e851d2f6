#pragma once

#include "mainwindow/frame/WindowFrame.h"
#include "platform/MainQueue.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace lumeret {

class Preferences;

// Makes the main window reopen where it was: restores the saved frame once, saves it 0.3 s after the
// last move or resize step and at once on close, keeps resizing within the screen's visible area and
// notes focus changes for diagnostics. Main thread.
class WindowFrameKeeper : public QObject {
    Q_OBJECT
public:
    static inline const QString autosaveKey = QStringLiteral("Lumeret.MainWindow");
    static inline const QString frameKey = QStringLiteral("Lumeret.MainWindow.Frame");
    static inline const QString displayKey = QStringLiteral("Lumeret.MainWindow.Display");
    static inline const QString displayIdentityKey = QStringLiteral("Lumeret.MainWindow.DisplayUUID");
    static inline const QString visibleFrameKey = QStringLiteral("Lumeret.MainWindow.VisibleFrame");
    static inline const QString zoomedKey = QStringLiteral("Lumeret.MainWindow.Zoomed");
    static constexpr std::chrono::milliseconds saveDelay {300};

    WindowFrameKeeper(QWidget& window, Preferences& preferences, QObject* parent = nullptr);
    ~WindowFrameKeeper() override;

    // Restores the stored frame (or the platform entry, else centres the window).
    void restore();
    // Saves now, or 0.3 s after the last call.
    void persist(bool immediate);

    // The attached screens as the rules see them, the primary one's index in *mainIndex.
    static std::vector<ScreenInfo> attachedScreens(int* mainIndex);

    // After every save; after every resize step (the results list redraws).
    std::function<void()> onSaved;
    std::function<void()> onResized;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void save();
    void limitToScreen();

    QWidget& window_;
    Preferences& preferences_;
    MainQueue::Cancellable pendingSave_;
};

}  // namespace lumeret
