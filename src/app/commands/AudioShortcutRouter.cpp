/*
 * Turns key events into sound commands according to which view has the focus. eventFilter()
 * receives the events, asks handle() for an answer and keeps it in awaiting_ until the matching
 * press arrives. handle() finds the bound command, gets the window's context() and lets decision()
 * choose, then calls the context's dispatch or a registered handler. Focus kinds are recorded from
 * both focusChanged() and handle(), with lastFocus_ suppressing repeats. Nothing is filtered until
 * start() has run, while handlers, watched windows and the recorder survive stop().
 */
#include "app/commands/AudioShortcutRouter.h"

#include "app/commands/ShortcutManager.h"
#include "app/commands/ShortcutRecorderView.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUuid>
#include <QWidget>

#include <algorithm>

namespace lumeret {

namespace {

const QString modalFocus = QStringLiteral("modal");

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

// The instance is never deleted, so its destructor, and the stop() in it, does not run at exit,
// when the application object may already be gone.
AudioShortcutRouter& AudioShortcutRouter::shared() {
    static AudioShortcutRouter* instance = new AudioShortcutRouter(ShortcutManager::shared());
    return *instance;
}

AudioShortcutRouter::AudioShortcutRouter(ShortcutManager& manager, QObject* parent)
    : QObject(parent), manager_(manager) {}

AudioShortcutRouter::~AudioShortcutRouter() {
    stop();
}

// stop() comes first because it clears resolve_ and drops the old focus connection, of which a
// second start would otherwise leave two. With no QApplication the router counts as running but
// receives no events.
void AudioShortcutRouter::start(Resolver resolve) {
    stop();
    resolve_ = std::move(resolve);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->installEventFilter(this);
        focusConnection_ = connect(app, &QApplication::focusChanged, this,
                                   [this](QWidget*, QWidget* now) { focusChanged(now); });
    }
    running_ = true;
}

void AudioShortcutRouter::stop() {
    if (running_) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeEventFilter(this);
        }
        disconnect(focusConnection_);
    }
    running_ = false;
    resolve_ = nullptr;
    lastFocus_.clear();
    // Waiting answers go too, so a press after a restart is not answered from before the stop.
    // Clearing lastEvent_ is enough to void its pairing with lastReceiver_, since a live event is
    // never null.
    awaiting_.clear();
    lastEvent_ = nullptr;
}

void AudioShortcutRouter::setHandler(LumeretCommand command, std::function<bool()> handler) {
    handlers_[command] = std::move(handler);
}

void AudioShortcutRouter::removeHandler(LumeretCommand command) {
    handlers_.erase(command);
}

void AudioShortcutRouter::watchFocus(QWidget* window) {
    if (window) {
        // The top-level window is stored, so a widget anywhere inside it will do. A destroyed
        // window leaves a null QPointer, which never equals the window focusChanged() looks for.
        watched_.emplace_back(window->window());
    }
}

void AudioShortcutRouter::setRecorder(Recorder recorder) {
    recorder_ = std::move(recorder);
}

void AudioShortcutRouter::record(const QString& event, const QString& category, const DiagnosticDetails& details) {
    if (recorder_) {
        recorder_(event, category, details);
        return;
    }
    Diagnostics::store().record(event, category, details);
}

void AudioShortcutRouter::focusChanged(QWidget* now) {
    if (!now) {
        return;
    }
    QWidget* window = now->window();
    const bool watched = std::any_of(watched_.begin(), watched_.end(), [window](const QPointer<QWidget>& w) {
        return w == window;
    });
    if (watched) {
        recordFocus(focusKind(window), window);
    }
}

std::optional<ShortcutContext> AudioShortcutRouter::context(QWidget* window) const {
    if (!window) {
        return std::nullopt;
    }
    const Context modal{modalFocus, [](LumeretCommand) { return false; }, {}};
    // A modal dialog anywhere, or this window being one (a sheet is a window-modal dialog here).
    if (QApplication::activeModalWidget() || (window->isModal() && window->isVisible())) {
        return modal;
    }
    QWidget* focus = window->focusWidget();
    if (qobject_cast<ShortcutRecorderView*>(focus)) {
        return modal;
    }
    // The resolver is asked before the general text test, so it can name a field more exactly,
    // such as "search". A window it gives nothing for falls through to that test.
    if (resolve_) {
        if (std::optional<Context> resolved = resolve_(window)) {
            return resolved;
        }
    }
    if (isTextInput(focus)) {
        return Context{QStringLiteral("text"), [](LumeretCommand) { return false; }, {}};
    }
    return std::nullopt;
}

QString AudioShortcutRouter::focusKind(QWidget* window) const {
    const std::optional<Context> found = context(window);
    return found ? found->focus : QStringLiteral("other");
}

// The kinds results, results, player in one window make two records: the first without a previous
// kind, the second naming results as the previous one.
void AudioShortcutRouter::recordFocus(const QString& kind, QWidget* window) {
    if (!window) {
        return;
    }
    const auto previous = lastFocus_.find(window);
    if (previous != lastFocus_.end() && previous->second == kind) {
        return;
    }
    DiagnosticDetails details{{QStringLiteral("focus_kind"), kind}};
    if (previous != lastFocus_.end()) {
        details.insert(QStringLiteral("previous_focus_kind"), previous->second);
    }
    // This must follow the insert above, as previous points at the same map entry and would
    // otherwise already hold the new kind.
    lastFocus_[window] = kind;
    record(QStringLiteral("focus_changed"), QStringLiteral("ui"), details);
}

// Focus is tested before the command, so an unbound Space in a text field gives text_input, not
// not_handled. For a managed command, results gives dispatched on the first press and
// repeat_ignored while the key is held, and sidebar gives not_handled.
QString AudioShortcutRouter::decision(const QString& focus, bool managed, bool repeating) {
    if (focus == modalFocus) {
        return QStringLiteral("modal_blocked");
    }
    if (focus == QStringLiteral("search") || focus == QStringLiteral("text")) {
        return QStringLiteral("text_input");
    }
    if (!managed) {
        return QStringLiteral("not_handled");
    }
    static const QStringList dispatching{QStringLiteral("results"), QStringLiteral("pinned"), QStringLiteral("waveform"),
                                         QStringLiteral("player")};
    if (dispatching.contains(focus)) {
        return repeating ? QStringLiteral("repeat_ignored") : QStringLiteral("dispatched");
    }
    return QStringLiteral("not_handled");
}

bool AudioShortcutRouter::keepsKey(const QKeyEvent& event, const QWidget* target) {
    // A focused button or check box presses on Space, and a focused slider steps on Up and Down as on
    // Left and Right, as everywhere on this desktop.
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    if (event.key() == Qt::Key_Space) {
        return qobject_cast<const QAbstractButton*>(target) != nullptr;
    }
    if (event.key() == Qt::Key_Up || event.key() == Qt::Key_Down) {
        return qobject_cast<const QAbstractSlider*>(target) != nullptr;
    }
    return false;
}

bool AudioShortcutRouter::isTextInput(QWidget* widget) {
    if (!widget) {
        return false;
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        return combo->isEditable();
    }
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
           qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget);
}

QString AudioShortcutRouter::classify(QWidget* responder, const ShortcutFocusViews& views) {
    if (!responder) {
        return QStringLiteral("other");
    }
    // Search is asked before the text test, since a line edit inside it would otherwise come out
    // as text. The results view has to be the responder itself: a line edit opened inside it is
    // text.
    if (views.search && (responder == views.search || views.search->isAncestorOf(responder))) {
        return QStringLiteral("search");
    }
    if (isTextInput(responder)) {
        return QStringLiteral("text");
    }
    if (responder == views.results) {
        return QStringLiteral("results");
    }
    // The shelf may sit inside the player area, so it is asked before the waveform and the player.
    if (views.isPinned && views.isPinned(responder)) {
        return QStringLiteral("pinned");
    }
    if (views.isWaveform && views.isWaveform(responder)) {
        return QStringLiteral("waveform");
    }
    if (views.sidebar && responder == views.sidebar) {
        return QStringLiteral("sidebar");
    }
    if (views.player) {
        return responder == views.player || views.player->isAncestorOf(responder) ? QStringLiteral("player")
                                                                                   : QStringLiteral("other");
    }
    return QStringLiteral("other");
}

bool AudioShortcutRouter::isManaged(LumeretCommand command) {
    switch (command) {
    case LumeretCommand::playPause:
    case LumeretCommand::toggleFavorite:
    case LumeretCommand::revealFile:
    case LumeretCommand::prepareDrag:
    case LumeretCommand::pinSound:
        return true;
    default:
        return isSpotCommand(command);
    }
}

const std::vector<LumeretCommand>& AudioShortcutRouter::managedCommands() {
    static const std::vector<LumeretCommand> managed = [] {
        std::vector<LumeretCommand> commands;
        for (LumeretCommand command : allCommands()) {
            if (isManaged(command)) {
                commands.push_back(command);
            }
        }
        return commands;
    }();
    return managed;
}

bool AudioShortcutRouter::isSpotCommand(LumeretCommand command) {
    switch (command) {
    case LumeretCommand::spot:
    case LumeretCommand::spotNewTrack:
    case LumeretCommand::spotAllSelected:
    case LumeretCommand::spotAllSelectedNewTrack:
    case LumeretCommand::spotFillSelection:
        return true;
    default:
        return false;
    }
}

// A true result tells the caller to swallow the key. A dispatched command has already run by the
// time this returns, so a second call for the same press would run it twice.
bool AudioShortcutRouter::handle(const QKeyEvent& event, QWidget* target) {
    if (!target) {
        return false;
    }
    QWidget* window = target->window();
    QWidget* keyWindow = QApplication::activeWindow();
    if (!keyWindow || window != keyWindow) {
        return false;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();

    // This block returns on every path, so Up and Down never reach the bindings or the records
    // below. Auto-repeat is not tested, so a held arrow keeps moving the selection. Shift+Down
    // becomes navigateResults(1, true) and plain Up navigateResults(-1, false).
    if (event.key() == Qt::Key_Up || event.key() == Qt::Key_Down) {
        if (keepsKey(event, target)) {
            return false;
        }
        const std::optional<Context> found = context(window);
        if (!found || (found->focus != QStringLiteral("waveform") && found->focus != QStringLiteral("player"))) {
            return false;
        }
        if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            return false;
        }
        if (!found->navigateResults) {
            return false;
        }
        return found->navigateResults(event.key() == Qt::Key_Down ? 1 : -1, modifiers.testFlag(Qt::ShiftModifier));
    }

    const std::optional<KeyBinding> pressed = KeyBinding::fromKeyEvent(event);
    std::optional<LumeretCommand> command;
    if (pressed) {
        // When two commands share a binding, the first in allCommands() order wins.
        for (LumeretCommand candidate : allCommands()) {
            if (manager_.binding(candidate) == *pressed) {
                command = candidate;
                break;
            }
        }
    }
    const bool space = event.key() == Qt::Key_Space;
    // Space goes on even with no command bound to it, so that it is still recorded; it then counts
    // as unmanaged and cannot be dispatched.
    if (!space && !command) {
        return false;
    }
    // Asked before anything is recorded: Space on a focused button is left to the button and makes
    // no shortcut record.
    if (keepsKey(event, target)) {
        return false;
    }

    const std::optional<Context> found = context(window);
    const QString focus = found ? found->focus : QStringLiteral("other");
    recordFocus(focus, window);
    const QString eventID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const bool managed = command && isManaged(*command);
    const bool spotCommand = command && isSpotCommand(*command);
    // Spotting acts on the player's sound, so it also works from the sidebar or nowhere in particular.
    const QString decisionFocus =
        (focus == QStringLiteral("other") || focus == QStringLiteral("sidebar")) && spotCommand ? QStringLiteral("player")
                                                                                                 : focus;
    // The command spot pressed in the sidebar is judged as if in the player and comes out
    // dispatched, while the record keeps sidebar as the focus. playPause from there stays
    // not_handled.
    const QString decided = decision(decisionFocus, managed, event.isAutoRepeat());

    // Qt's Control and Meta flags are recorded under the names command and control, the pairing Qt
    // itself uses for those keys on macOS.
    DiagnosticDetails details{
        {QStringLiteral("event_id"), eventID},
        {QStringLiteral("key_kind"), space ? QStringLiteral("space") : QStringLiteral("binding")},
        {QStringLiteral("focus_kind"), focus},
        {QStringLiteral("is_repeat"), flag(event.isAutoRepeat())},
        {QStringLiteral("shortcut_decision"), decided},
        {QStringLiteral("modifier_command"), flag(modifiers.testFlag(Qt::ControlModifier))},
        {QStringLiteral("modifier_option"), flag(modifiers.testFlag(Qt::AltModifier))},
        {QStringLiteral("modifier_shift"), flag(modifiers.testFlag(Qt::ShiftModifier))},
        {QStringLiteral("modifier_control"), flag(modifiers.testFlag(Qt::MetaModifier))},
    };
    if (command) {
        details.insert(QStringLiteral("shortcut_action"), rawValue(*command));
    }
    record(QStringLiteral("shortcut_candidate"), QStringLiteral("keyboard"), details);

    // The repeat is consumed though nothing runs, so holding the play key toggles once and the
    // repeats do not reach the focused widget.
    if (decided == QStringLiteral("repeat_ignored")) {
        return true;
    }
    // The context is dereferenced below, so a window without one stops here even when the spot
    // substitution made the decision dispatched.
    if (decided != QStringLiteral("dispatched") || !command || !found) {
        return false;
    }
    // The earlier id is put back after the call, so a key handled while another command is still
    // running does not lose the outer one.
    const std::optional<QString> previousID = currentEventID_;
    currentEventID_ = eventID;
    bool handled = false;
    // A context with its own dispatch never falls back to the registered handlers, even when that
    // dispatch returns false.
    if (found->dispatch) {
        handled = found->dispatch(*command);
    } else if (const auto handler = handlers_.find(*command); handler != handlers_.end() && handler->second) {
        handled = handler->second();
    }
    currentEventID_ = previousID;
    details.insert(QStringLiteral("handled"), flag(handled));
    details.insert(QStringLiteral("shortcut_decision"), handled ? QStringLiteral("dispatched") : QStringLiteral("not_handled"));
    record(QStringLiteral("shortcut_dispatch"), QStringLiteral("keyboard"), details);
    // A dispatched shortcut takes the key even when the window did nothing with it.
    return true;
}

// Qt sends ShortcutOverride before the KeyPress. The command is decided and run at the override,
// and the KeyPress only looks up the answer. For example, a Space stamped 500 is consumed at the
// override and stored; the KeyPress stamped 500 finds that entry, returns true and never gets to
// the widget.
bool AudioShortcutRouter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) {
        return false;  // the window object sees the key before its focus widget does
    }
    // A key passed on climbs to the parents of its receiver as the same event.
    if (event == lastEvent_ && lastReceiver_ && widget->isAncestorOf(lastReceiver_)) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const auto remember = [&](bool consumed) {
        lastEvent_ = event;
        lastReceiver_ = widget;
        return consumed;
    };
    const auto now = std::chrono::steady_clock::now();
    // A press held back longer than this was kept by the assistive tool and never comes.
    std::erase_if(awaiting_, [now](const Decided& d) { return now - d.at > std::chrono::seconds(2); });
    const auto sameKey = [key](const Decided& d) {
        return d.key == key->key() && d.modifiers == key->modifiers() && d.autoRepeat == key->isAutoRepeat();
    };
    const bool copy = key->timestamp() == 0;
    if (type == QEvent::ShortcutOverride) {
        bool consumed = false;
        // Two quick presses of one key leave two entries, and marking the first as redelivered
        // makes the second copy take the second. The entry stays queued because the copy's own
        // KeyPress still has to find it.
        const auto held = copy ? std::find_if(awaiting_.begin(), awaiting_.end(),
                                              [&](const Decided& d) { return sameKey(d) && !d.redelivered && d.timestamp != 0; })
                               : awaiting_.end();
        if (held != awaiting_.end()) {
            held->redelivered = true;
            consumed = held->consumed;
        } else {
            // A new press, or a copy with no held original, is decided now. The copy's entry is
            // stored as already redelivered, so a later copy does not take it for an original.
            consumed = handle(*key, widget);
            awaiting_.push_back(Decided{key->key(), key->modifiers(), key->isAutoRepeat(), key->timestamp(), consumed, copy, now});
        }
        // A kept key is accepted although it is not consumed: Space then arrives as a KeyPress for
        // the button instead of setting off a QAction.
        if (consumed || keepsKey(*key, widget)) {
            // Accepting the override keeps every QAction shortcut from taking the key.
            key->accept();
        }
        return remember(consumed);
    }
    // A copy takes the oldest answer given to its key, asked about again or not.
    const auto decided = std::find_if(awaiting_.begin(), awaiting_.end(), [&](const Decided& d) {
        return sameKey(d) && (copy || d.timestamp == key->timestamp());
    });
    if (decided != awaiting_.end()) {
        const bool consumed = decided->consumed;
        // Presses decided before this one were never delivered.
        awaiting_.erase(awaiting_.begin(), decided + 1);
        return remember(consumed);
    }
    // A KeyPress with no stored answer, such as one sent without an override, is decided on the
    // spot.
    return remember(handle(*key, widget));
}

}  // namespace lumeret
