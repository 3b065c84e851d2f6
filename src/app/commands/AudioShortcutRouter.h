#pragma once

#include "app/commands/LumeretCommand.h"
#include "diagnostics/DiagnosticDetails.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QKeyEvent;
class QWidget;

namespace lumeret {

class ShortcutManager;

// The focus of one window as the router sees it.
struct ShortcutContext {
    // "modal", "search", "text", "results", "pinned", "waveform", "player", "sidebar" or "other".
    QString focus;
    // Performs a command in that window; true when handled. Empty: the handlers registered with the
    // router by command.
    std::function<bool(LumeretCommand)> dispatch;
    // Moves the result selection by +1 or -1, extending it when the flag is set; true when handled.
    std::function<bool(int delta, bool extend)> navigateResults;
};

// The views of a window laid out like the main window, for classify().
struct ShortcutFocusViews {
    QWidget* search = nullptr;
    QWidget* results = nullptr;
    QWidget* sidebar = nullptr;
    QWidget* player = nullptr;
    std::function<bool(QWidget*)> isPinned;    // the pinned shelf's views
    std::function<bool(QWidget*)> isWaveform;  // waveform views
};

// Decides for every key press of the active window, before any QAction shortcut, whether a
// single-key command acts: never while text is typed or a modal window is up, never twice for an
// auto-repeating key. It records each decision in the diagnostic history and hands dispatched
// commands to the focused window. Installed as an application event filter; main thread only.
class AudioShortcutRouter : public QObject {
    Q_OBJECT
public:
    using Context = ShortcutContext;
    using Resolver = std::function<std::optional<Context>(QWidget* window)>;
    using Recorder = std::function<void(const QString& event, const QString& category, const DiagnosticDetails&)>;

    // The process's router over ShortcutManager::shared().
    static AudioShortcutRouter& shared();
    explicit AudioShortcutRouter(ShortcutManager& manager, QObject* parent = nullptr);
    ~AudioShortcutRouter() override;

    // Installs the event filter (replacing an earlier start) with a resolver that gives the context of
    // the main window and nothing for any other window.
    void start(Resolver resolve);
    // Removes the filter, forgets the resolver and the recorded focus kinds.
    void stop();
    bool isRunning() const { return running_; }

    // What performs a command when the context has no dispatch of its own. A handler returns true
    // when it handled the command.
    void setHandler(LumeretCommand command, std::function<bool()> handler);
    void removeHandler(LumeretCommand command);

    // Focus changes inside this window are recorded as they happen (the main window asks for this).
    void watchFocus(QWidget* window);

    // Replaces where records go (the shared diagnostic store by default).
    void setRecorder(Recorder recorder);

    std::optional<Context> context(QWidget* window) const;
    // The context's focus, or "other".
    QString focusKind(QWidget* window) const;
    // The event id of the shortcut being dispatched now.
    std::optional<QString> currentEventID() const { return currentEventID_; }
    void recordFocus(const QString& kind, QWidget* window);

    // The decision for one key press: "modal_blocked", "text_input", "not_handled", "repeat_ignored"
    // or "dispatched".
    static QString decision(const QString& focus, bool managed, bool repeating);
    // The focus kind of a focus widget in a window laid out like the main window.
    static QString classify(QWidget* responder, const ShortcutFocusViews& views);
    static bool isManaged(LumeretCommand command);
    // The commands whose keys the router dispatches by focus, in command order.
    static const std::vector<LumeretCommand>& managedCommands();
    static bool isSpotCommand(LumeretCommand command);
    // Whether the focused widget keeps the key for itself (a button or check box its Space).
    static bool keepsKey(const QKeyEvent& event, const QWidget* target);
    static bool isTextInput(QWidget* widget);

    // The decision for one key press aimed at `target`; true when the key is consumed.
    bool handle(const QKeyEvent& event, QWidget* target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void record(const QString& event, const QString& category, const DiagnosticDetails& details);
    void focusChanged(QWidget* now);

    ShortcutManager& manager_;
    bool running_ = false;
    Resolver resolve_;
    Recorder recorder_;
    std::map<LumeretCommand, std::function<bool()>> handlers_;
    std::map<const QWidget*, QString> lastFocus_;
    std::vector<QPointer<QWidget>> watched_;
    std::optional<QString> currentEventID_;
    QMetaObject::Connection focusConnection_;

    // A key press is decided once, when Qt asks whether a shortcut may take it; the key press that
    // follows gets the same answer, and its propagation to parent widgets is left alone. While an
    // assistive tool listens, the toolkit holds each press back and delivers a copy of it later, with no
    // timestamp, asked about again: the copy takes the answer the press was given.
    struct Decided {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat = false;
        quint64 timestamp = 0;
        bool consumed = false;
        bool redelivered = false;
        std::chrono::steady_clock::time_point at;
    };
    // Decided presses not delivered yet, oldest first.
    std::deque<Decided> awaiting_;
    const QEvent* lastEvent_ = nullptr;
    QPointer<QWidget> lastReceiver_;
};

}  // namespace lumeret
