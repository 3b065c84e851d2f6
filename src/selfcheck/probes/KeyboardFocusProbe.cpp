/*
 * Runs the keyboard shortcut checks in a small test window and writes a JSON report when all have
 * passed. It first isolates the preferences and resets the shortcut map, then starts the shared
 * router with a context that classifies the window's focus and logs each command instead of
 * playing or spotting anything. The case groups send keys through the harness, which posts them at
 * the platform layer and pumps events until they arrive. The harness also holds the state the
 * cases share: the assertion count, the command log, the menu counters and the exit actions that
 * undo the set-up in reverse order.
 */
#include "selfcheck/probes/KeyboardFocusProbe.h"

#include "app/commands/AudioShortcutRouter.h"
#include "app/commands/KeyBinding.h"
#include "app/commands/ShortcutManager.h"
#include "app/commands/ShortcutRecorderView.h"
#include "app/menus/MainMenu.h"
#include "audition/view/WaveformView.h"
#include "diagnostics/Diagnostics.h"
#include "platform/JsonWriter.h"
#include "platform/Preferences.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/probes/internal/KeyboardFocusHarness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

namespace lumeret::AudioShortcutUIProbe {

namespace {

const QString keyEventFailure = QStringLiteral("could not create QA key event");
// Limits on the waits, which end early once their condition holds.
constexpr int keyDrainMs = 1000;
constexpr int activationPumpMs = 1000;

// A view's frame as the cases give it: from the bottom-left corner of a parent of the given height.
QRect fromBottomLeft(int x, int y, int width, int height, int parentHeight) {
    // Qt measures y downwards from the top, so the distance from the bottom is turned round. The
    // search field at y 210, 26 high in a parent of 260, lands at 260 − 210 − 26 = 24.
    return {x, parentHeight - y - height, width, height};
}

// Sees the posted key arrive: its override or press (matched by key and timestamp), or the shortcut
// it triggered.
class KeyArrival : public QObject {
public:
    // Filtering on the application object shows events bound for every widget, so the key is seen
    // wherever the focus sends it. It must exist before the key is posted.
    KeyArrival(int qtKey, unsigned long timestamp) : qtKey_(qtKey), timestamp_(timestamp) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~KeyArrival() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        // A shortcut event carries neither key nor timestamp, so any shortcut that fires during
        // the wait counts as the arrival.
        if (type == QEvent::Shortcut) {
            seen = true;
        } else if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // The timestamp tells this press from an earlier one of the same key that is still in
            // the queue.
            if (key->key() == qtKey_ && key->timestamp() == timestamp_) {
                seen = true;
            }
        }
        // Returning false lets the event through, so watching does not change how the key is
        // handled.
        return false;
    }

private:
    int qtKey_;
    unsigned long timestamp_;
};

// A missing fragment is written as -1 for both bounds, so the report has the same fields in either
// case.
nlohmann::json fragmentBound(const std::optional<std::pair<double, double>>& fragment, bool upper) {
    if (!fragment) {
        return -1;
    }
    return upper ? fragment->second : fragment->first;
}

// The result is a fixed "passed" because run gets here only after every case group has returned. A
// case that throws leaves no report from this run.
void writeReport(const Harness& harness, const QString& output) {
    nlohmann::json dispatches = nlohmann::json::array();
    for (const auto& [focus, command] : harness.dispatches) {
        dispatches.push_back({{"focus", focus.toStdString()}, {"command", rawValue(command).toStdString()}});
    }
    const nlohmann::json report {
        {"assertions", harness.assertions},
        {"result", "passed"},
        {"search_text", harness.savedQuery.toStdString()},
        {"fragment_start", fragmentBound(harness.savedFragment, false)},
        {"fragment_end", fragmentBound(harness.savedFragment, true)},
        {"dispatches", dispatches},
    };
    writeBytes(output, QByteArray::fromStdString(JsonWriter::write(report, JsonWriter::Style::pretty)));
}

}  // namespace

// Turns a Mac virtual key code into the Qt key and the text a real press would carry. Only the
// codes in the table are known and others throw, so a case that uses a new key needs a row here
// first.
QAKey qaKey(const QString& characters, int keyCode, quint64 modifiers) {
    struct Row {
        int code;
        int qtKey;
        bool carriesText;
    };
    static constexpr std::array<Row, 6> keys {{
        {1, Qt::Key_S, true},
        {3, Qt::Key_F, true},
        {7, Qt::Key_X, true},
        {49, Qt::Key_Space, true},
        {125, Qt::Key_Down, false},
        {126, Qt::Key_Up, false},
    }};
    for (const Row& row : keys) {
        if (row.code != keyCode) {
            continue;
        }
        // Arrow keys type nothing, so whatever characters the caller gave are dropped.
        if (!row.carriesText) {
            return {row.qtKey, QString()};
        }
        // Command is Ctrl here, and Ctrl with a letter types its control character, never the letter.
        if ((modifiers & KeyBinding::commandFlag) && row.qtKey >= Qt::Key_A && row.qtKey <= Qt::Key_Z) {
            // The control character is the letter's place in the alphabet: for F, 0x46 − 0x41 + 1
            // = 6, so the text is U+0006.
            return {row.qtKey, QString(QChar(row.qtKey - Qt::Key_A + 1))};
        }
        return {row.qtKey, characters};
    }
    throw SelfCheckError::assertion(keyEventFailure);
}

AudioView::AudioView(QWidget* parent) : QWidget(parent) {
    // Lets the view take the focus by click as well as by Tab, which a plain QWidget does not.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette shade = palette();
    shade.setColor(QPalette::Window, shade.color(QPalette::AlternateBase));
    setPalette(shade);
}

// A plain QWidget ignores key presses, and they then travel up to its parents. Accepting them ends
// each press at the view that has the focus.
void AudioView::keyPressEvent(QKeyEvent* event) { event->accept(); }

QAWindow::QAWindow() {
    setWindowTitle(QStringLiteral("Lumeret — shortcut QA"));
    // The window is owned by a shared pointer, so closing it must only hide it; deleting it as
    // well would free it twice.
    setAttribute(Qt::WA_DeleteOnClose, false);
    content = new QWidget(this);
    // The size must be set before any view is placed, because every frame is worked out from its
    // parent's current height.
    content->setFixedSize(520, 260);
    setCentralWidget(content);
    move(150, 150);
    // Each view in its parent at its frame, in the order the views are added.
    const auto placed = [](auto* view, int x, int y, int width, int height) {
        // The parent's height is read at this moment, so a parent has to be placed before its
        // children. The player comes first at 70 high, which puts its control at 70 − 10 − 24 = 36
        // from the top.
        view->setGeometry(fromBottomLeft(x, y, width, height, view->parentWidget()->height()));
        return view;
    };
    search = placed(new QLineEdit(content), 20, 210, 460, 26);
    search->setPlaceholderText(QStringLiteral("Search"));
    otherText = placed(new QLineEdit(content), 20, 175, 460, 24);
    results = placed(new AudioView(content), 20, 130, 100, 30);
    pinned = placed(new AudioView(content), 140, 130, 100, 30);
    sidebar = placed(new AudioView(content), 20, 100, 100, 24);
    player = placed(new AudioView(content), 140, 20, 180, 70);
    playerControl = placed(new AudioView(player), 10, 10, 80, 24);
    recorder = new ShortcutRecorderView(content);
    recorder->setFixedSize(100, 30);
    placed(recorder, 260, 130, 100, 30);
    // Added last, so it is stacked above its siblings. Its frame covers the whole of the player's,
    // so a click in that area lands on the waveform.
    waveform = placed(new WaveformView(content), 20, 20, 460, 90);
    WaveformData data;
    data.duration = 10.0;
    data.channels = 1;
    data.bins = 2;
    data.minima = {{-0.5f, -0.5f}};
    data.maxima = {{0.5f, 0.5f}};
    waveform->setData(data);
}

// Processes events until the condition holds or the time is up. The condition is tested first, so
// one that already holds returns without processing anything. Nothing reports a timeout, so the
// caller has to check the outcome itself.
void pumpUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    // Waiting for more events blocks while the queue is empty. The 5 ms timer wakes it so that the
    // condition and the clock are looked at again.
    QTimer wake;
    wake.start(5);
    while (!done() && clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

std::unique_ptr<QMainWindow> makeQAWindow() { return std::make_unique<QAWindow>(); }

// Lists the view itself, then its children depth first, each parent before what is below it;
// searches that take the first match rely on this order. Child windows such as dialogs and menus
// are left out with everything in them, though the starting view is included even if it is a
// window. The view must not be null.
std::vector<QWidget*> descendants(QWidget* view) {
    std::vector<QWidget*> all {view};
    for (QObject* child : view->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) {
            const std::vector<QWidget*> below = descendants(widget);
            all.insert(all.end(), below.begin(), below.end());
        }
    }
    return all;
}

Harness::Harness() = default;

// Exit actions go first because they use raw pointers to the kept objects. Those are then released
// one at a time from the back, so an object goes before the ones kept ahead of it that it may
// depend on.
Harness::~Harness() {
    runExitActions();
    while (!kept_.empty()) {
        kept_.pop_back();
    }
}

void Harness::check(bool condition, const QString& message) {
    // Counted before the condition is tested, so the number covers checks made, not only those
    // that passed.
    ++assertions;
    expect(condition, message);
}

void Harness::makeKey(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    // The window system grants activation some time after the request, so events are pumped until
    // it does. After a second the wait gives up without an error, and the window may then still be
    // inactive.
    pumpUntil([window] { return QApplication::activeWindow() == window; }, activationPumpMs);
    window->activateWindow();
}

// Sends one key press, with no release, to keyWindow and returns once it has been handled. It
// throws if that window is gone or has no native handle, or if qaKey does not know the code.
void Harness::key(const QString& characters, int keyCode, quint64 modifiers, bool repeating) {
    QWidget* window = keyWindow.data();
    if (!window) {
        throw SelfCheckError::assertion(keyEventFailure);
    }
    window->activateWindow();
    const QAKey key = qaKey(characters, keyCode, modifiers);
    QWindow* handle = window->windowHandle();
    if (!handle) {
        throw SelfCheckError::assertion(keyEventFailure);
    }
    static QElapsedTimer uptime = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    // Each key gets a timestamp later than the one before, even within the same millisecond: after
    // 120, an uptime of 120 gives 121. KeyArrival needs this to tell repeated presses apart.
    const unsigned long timestamp = std::max(lastTimestamp_ + 1, static_cast<unsigned long>(uptime.elapsed()));
    lastTimestamp_ = timestamp;
    // Watching starts before the key is posted. The key is only queued by the call below and is
    // delivered while pumpUntil runs.
    KeyArrival arrival(key.qtKey, timestamp);
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
        handle, timestamp, QEvent::KeyPress, key.qtKey, KeyBinding::qtModifiers(modifiers), key.text, repeating);
    // A key that never arrives raises no error here; the case notices it by the selection, focus
    // or command log it checks next.
    pumpUntil([&arrival] { return arrival.seen; }, keyDrainMs);
    // The event that was seen is handled by the time its pass of the queue ends.
    QCoreApplication::processEvents();
}

// Moves the focus to the view, or clears it when the view is null.
void Harness::makeFirstResponder(QWidget* window, QWidget* view) {
    if (view) {
        view->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* focused = window->focusWidget()) {
        focused->clearFocus();
    }
    AudioShortcutRouter& router = AudioShortcutRouter::shared();
    // The router's record is updated on both paths, and also when there was no focus to clear, so
    // it matches the window as it now stands.
    router.recordFocus(router.focusKind(window), window);
}

// Builds the real menu with handlers that only count spots or move the focus; other actions do
// nothing. The focus handler is looked up when the item is triggered, so it can be replaced after
// the menu is built.
void Harness::installMenu() {
    MainMenu::install(*qa, MainMenu::shortcutKeys(), [this](const QString& action) {
        if (action == QStringLiteral("focusSearch")) {
            if (menuActions.focus) menuActions.focus();
        } else if (action == QStringLiteral("spot")) {
            ++menuActions.spots;
        } else if (action == QStringLiteral("spotFillSelection")) {
            ++menuActions.fillSelectionSpots;
        }
    });
    // A later item with the same action wins; a walk that finds none keeps the earlier target.
    const std::function<void(QMenu*)> connect = [&](QMenu* menu) {
        const QList<QAction*> items = menu->actions();
        for (int index = 0; index < items.size(); ++index) {
            QAction* item = items[index];
            if (item->objectName() == QStringLiteral("spot")) {
                // The target is kept as a menu and a position, so adding or removing items in that
                // menu later would make it point at another item.
                spotTarget = {menu, index};
            } else if (item->objectName() == QStringLiteral("spotFillSelection")) {
                fillSelectionTarget = {menu, index};
            }
            if (QMenu* submenu = item->menu()) {
                connect(submenu);
            }
        }
    };
    if (QMenuBar* bar = qa->menuBar()) {
        for (QAction* top : bar->actions()) {
            if (QMenu* menu = top->menu()) {
                connect(menu);
            }
        }
    }
}

void Harness::onExit(std::function<void()> action) { exitActions_.push_back(std::move(action)); }

void Harness::runExitActions() {
    while (!exitActions_.empty()) {
        // Each action is taken off the list before it runs, so none runs twice, even though both
        // run and the destructor call this. An action that registers another has it run in the
        // same loop.
        const std::function<void()> action = std::move(exitActions_.back());
        exitActions_.pop_back();
        try {
            action();
        } catch (...) {
            // A clean-up that fails leaves the others to run.
        }
    }
}

void run(const QString& output) {
    requireTestProfile(QStringLiteral("audio shortcut QA requires an isolated test profile"));

    // Everything the probe's windows read or remember (bindings, the active favourite list) lives in a
    // suite of its own, so the user's preferences are neither read nor written.
    IsolatedPreferences isolated(QStringLiteral("Lumeret.KeyboardFocusProbe.") + newUUIDText());
    const Preferences::StandardOverride standardPreferences(isolated.preferences());

    // Declared after the preferences override, so it is destroyed first. When a case throws, the
    // exit actions therefore still run against the isolated preferences.
    Harness harness;
    // The shortcut map of the run is empty and volatile: every command has its default binding.
    Preferences& preferences = Preferences::standard();
    const std::optional<QVariant> savedMap = preferences.volatileValue(ShortcutManager::defaultsKey);
    preferences.setVolatileValue(ShortcutManager::defaultsKey, ShortcutManager::encode({}));
    harness.onExit([&preferences, savedMap] {
        preferences.setVolatileValue(ShortcutManager::defaultsKey, savedMap.value_or(QVariant()));
    });

    auto qa = std::make_shared<QAWindow>();
    // The harness shares ownership because the local pointer is destroyed before it, while the
    // exit actions still use the window.
    harness.keep(qa);
    harness.qa = qa.get();
    harness.keyWindow = qa.get();

    AudioShortcutRouter& router = AudioShortcutRouter::shared();
    QAWindow* window = qa.get();
    router.start([&harness, window](QWidget* asked) -> std::optional<ShortcutContext> {
        // Any other window gets no context, so keys sent there are not logged as commands of this
        // one.
        if (asked != window) {
            return std::nullopt;
        }
        ShortcutFocusViews views;
        views.search = window->search;
        views.results = window->results;
        views.sidebar = window->sidebar;
        views.player = window->player;
        views.isPinned = [window](QWidget* widget) { return widget == window->pinned; };
        views.isWaveform = [](QWidget* widget) { return qobject_cast<WaveformView*>(widget) != nullptr; };
        ShortcutContext context;
        // The focus is classified each time the router asks, so it follows the window without
        // being told of changes.
        context.focus = AudioShortcutRouter::classify(window->focusWidget(), views);
        // The focus is copied into the handler, so the log shows where it was when the context was
        // made, even if the command moves it.
        context.dispatch = [&harness, focus = context.focus](LumeretCommand command) {
            harness.dispatches.emplace_back(focus, command);
            // Any command other than playPause is recorded as a spot, and any focus other than the
            // waveform as the results.
            Diagnostics::commandIntent(command == LumeretCommand::playPause ? QStringLiteral("play_pause")
                                                                            : QStringLiteral("spot"),
                                       QStringLiteral("keyboard"),
                                       focus == QStringLiteral("waveform") ? QStringLiteral("player")
                                                                           : QStringLiteral("results"),
                                       {});
            return true;
        };
        return context;
    });
    harness.onExit([window] {
        AudioShortcutRouter::shared().stop();
        window->hide();
    });

    harness.menuActions.focus = [&harness, window] { harness.makeFirstResponder(window, window->search); };
    harness.installMenu();
    harness.makeKey(window);

    searchAndTextEditors(harness);
    waveformMenusSheetsAndWindows(harness);
    // This has to come last, as it stops the router and hides the window the two groups before it
    // use.
    liveMainWindow(harness);

    writeReport(harness, output);
    std::fputs(QStringLiteral("Audio shortcut AppKit QA passed: %1 assertions\n").arg(harness.assertions).toUtf8().constData(),
               stdout);
    std::fflush(stdout);
    // Cleans up while everything is still alive. The harness's destructor then finds no actions
    // left.
    harness.runExitActions();
}

}  // namespace lumeret::AudioShortcutUIProbe
