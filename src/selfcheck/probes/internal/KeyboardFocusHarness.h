#pragma once

#include "app/commands/LumeretCommand.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QMenu;
class QMenuBar;

namespace lumeret {

class ShortcutRecorderView;
class WaveformView;

namespace AudioShortcutUIProbe {

// The key the cases name by its key code, characters and modifier word: the Qt key and the text the
// event carries (none for the arrows; with Command, the control character the keyboard gives here).
// Throws "could not create QA key event" for a key code the probe has no key for.
struct QAKey {
    int qtKey = 0;
    QString text;
};
QAKey qaKey(const QString& characters, int keyCode, quint64 modifiers);

// A plain view that takes the focus and keeps every key it is sent (nothing climbs past it).
class AudioView : public QWidget {
public:
    explicit AudioView(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The QA window: its content is 520 × 260 and holds the nine views of the cases.
class QAWindow : public QMainWindow {
public:
    QAWindow();

    QWidget* content = nullptr;
    QLineEdit* search = nullptr;
    QLineEdit* otherText = nullptr;
    AudioView* results = nullptr;
    AudioView* pinned = nullptr;
    AudioView* sidebar = nullptr;
    AudioView* player = nullptr;
    AudioView* playerControl = nullptr;
    ShortcutRecorderView* recorder = nullptr;
    WaveformView* waveform = nullptr;
};

// The menu items' target while the probe runs.
struct MenuActions {
    std::function<void()> focus;
    int spots = 0;
    int fillSelectionSpots = 0;
};

// Where a menu item was found: its menu and its index among the menu's actions.
struct MenuTarget {
    QPointer<QMenu> menu;
    int index = -1;
};

// The state one run shares between its blocks of cases.
class Harness {
public:
    Harness();
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Raises the count, then throws the message when the condition is false.
    void check(bool condition, const QString& message);
    // Sends one key-down to the key window through the window system's queue and drains the queue
    // until the application has handled it, at most one second.
    void key(const QString& characters, int keyCode, quint64 modifiers = 0, bool repeating = false);
    // Makes the window key and pumps events until it is the active window, at most one second.
    void makeKey(QWidget* window);
    // Focuses the view in its window and tells the router the window's new focus.
    void makeFirstResponder(QWidget* window, QWidget* view);

    // The menu bar of the QA window, built anew from the current bindings, with the menu targets.
    void installMenu();
    // Registers an action run when the probe ends, after those registered later.
    void onExit(std::function<void()> action);
    void runExitActions();
    // Keeps an object alive until the exit actions have run; later objects go first.
    void keep(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }

    QAWindow* qa = nullptr;
    QPointer<QWidget> keyWindow;
    std::vector<std::pair<QString, LumeretCommand>> dispatches;
    int assertions = 0;
    MenuActions menuActions;
    MenuTarget spotTarget;
    MenuTarget fillSelectionTarget;
    QString savedQuery;
    std::optional<std::pair<double, double>> savedFragment;

private:
    std::vector<std::function<void()>> exitActions_;
    std::vector<std::shared_ptr<void>> kept_;
    unsigned long lastTimestamp_ = 0;
};

// The blocks of cases, in the order they run.
void searchAndTextEditors(Harness& harness);
void waveformMenusSheetsAndWindows(Harness& harness);
void liveMainWindow(Harness& harness);

// Runs the main thread's events until the condition holds or the time is up; never sleeps past it.
void pumpUntil(const std::function<bool()>& done, int milliseconds);

// The view itself, then the descendants of each child in order (parents before children).
std::vector<QWidget*> descendants(QWidget* view);

}  // namespace AudioShortcutUIProbe

}  // namespace lumeret
