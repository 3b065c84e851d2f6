#pragma once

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

    // Whether the open sound list may be left (asks the user about unsaved changes once the lists
    // exist). The hook decides when set; without one, leaving is allowed.
    bool confirmLeavingFavoriteList();
    std::function<bool()> confirmLeavingFavoriteListHook;

    // Saves the window frame; the frame rules arrive with the full main window.
    void persistWindowFrame(bool immediate);
    // Notes the window's state for a support report.
    void recordSupportContext();

    // Writes the layout line and PNGs of the window, its results list and its search header (the
    // latter two beside the file as ".list.png" and ".header.png"). Throws on failure.
    void writeUISnapshot(const QString& file);

    AppState& state() { return state_; }
    MainWindowController& controller() { return *controller_; }

private:
    // The window's colours follow the effective appearance.
    void applyGround();
    // The single-key shortcuts of this window: the router's handlers, its resolver and focus records.
    void startShortcutRouter();

    AppState& state_;
    std::unique_ptr<WaveformPrebuilder> prebuilder_;
    std::unique_ptr<MainWindowController> controller_;
    bool routerStarted_ = false;
};

// Writes a PNG of a widget as it is drawn now; the same failures as MainWindowShell::writeUISnapshot.
void writeWidgetSnapshot(QWidget& widget, const QString& file);

}  // namespace lumeret
