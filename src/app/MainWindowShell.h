#pragma once

#include "app/commands/AudioShortcutRouter.h"
#include "platform/NotificationCenter.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

namespace lumeret {

class AppState;
class MainWindowController;
class WaveformPrebuilder;

// The main window: the main window controller furnishes it; the shell adds the members the launch and
// quit sequences call and the idle waveform prebuilder on the shared catalogue.
class MainWindowShell : public QMainWindow {
public:
    static inline const QString title = QStringLiteral("Spot by mervane Audio");
    static inline const QString testProfileSuffix = QStringLiteral(" — Security Test");

    explicit MainWindowShell(AppState& state, QWidget* parent = nullptr);
    ~MainWindowShell() override;

    // The window title: the product title, marked while a test profile is active.
    static QString titleFor(bool testProfile);

    // Whether the open sound list may be left (asks the user about unsaved changes). The hook decides
    // when set; without one, the window's sound lists do.
    bool confirmLeavingFavoriteList();
    std::function<bool()> confirmLeavingFavoriteListHook;

    // Saves the window frame; the frame rules arrive with the full main window.
    void persistWindowFrame(bool immediate);
    // Notes the window's state for a support report.
    void recordSupportContext();

    // Writes the layout line and PNGs of the window, its results list and its search header (the
    // latter two beside the file as ".list.png" and ".header.png"). Throws on failure.
    void writeUISnapshot(const QString& file);

    // The main window's side of the audio shortcuts: the focus of a window (nothing for other
    // windows) and the ten sound commands by focus.
    std::optional<ShortcutContext> audioShortcutContext(QWidget* window);
    bool performAudioShortcut(LumeretCommand command, const QString& focus);

    AppState& state() { return state_; }
    MainWindowController& controller() { return *controller_; }

protected:
    // The frame is saved first; the window closes only when the open sound list may be left.
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's colours follow the effective appearance.
    void applyGround();
    // The single-key shortcuts of this window: the router's handlers, its resolver and focus records.
    void startShortcutRouter();
    // Gives the results list the current favourite key for its empty Favorites message.
    void showFavoriteKey();

    AppState& state_;
    std::unique_ptr<WaveformPrebuilder> prebuilder_;
    std::unique_ptr<MainWindowController> controller_;
    bool routerStarted_ = false;
    NotificationCenter::Token menuObserver_{};
};

// Writes a PNG of a widget as it is drawn now; the same failures as MainWindowShell::writeUISnapshot.
void writeWidgetSnapshot(QWidget& widget, const QString& file);

}  // namespace lumeret
