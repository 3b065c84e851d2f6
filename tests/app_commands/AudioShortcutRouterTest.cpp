#include "app/commands/AudioShortcutRouter.h"

#include "Printers.h"
#include "app/commands/ShortcutManager.h"
#include "app/commands/ShortcutRecorderView.h"
#include "platform/Preferences.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace lumeret {
namespace {

// --- the pure rules -------------------------------------------------------------------------------

TEST(ShortcutDecision, Table) {
    struct Row {
        const char* focus;
        bool managed;
        bool repeating;
        const char* expected;
    };
    // The rows fix the order of precedence. Modal comes first, even for an unmanaged repeat, then
    // text entry. After that an unmanaged command or a focus outside results, pinned, waveform and
    // player gives not_handled, and last a repeat is told from a first press. So "other" with a
    // managed repeat is not_handled rather than repeat_ignored. The "Results" row shows that focus
    // names are case-sensitive.
    const Row rows[] = {
        {"modal", true, false, "modal_blocked"},   {"modal", false, true, "modal_blocked"},
        {"search", true, false, "text_input"},     {"text", true, true, "text_input"},
        {"text", false, false, "text_input"},      {"results", false, true, "not_handled"},
        {"player", false, false, "not_handled"},   {"results", true, false, "dispatched"},
        {"pinned", true, false, "dispatched"},     {"waveform", true, false, "dispatched"},
        {"player", true, false, "dispatched"},     {"results", true, true, "repeat_ignored"},
        {"pinned", true, true, "repeat_ignored"},  {"waveform", true, true, "repeat_ignored"},
        {"player", true, true, "repeat_ignored"},  {"sidebar", true, false, "not_handled"},
        {"other", true, false, "not_handled"},     {"other", true, true, "not_handled"},
        {"", true, false, "not_handled"},          {"Results", true, false, "not_handled"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AudioShortcutRouter::decision(QString::fromUtf8(row.focus), row.managed, row.repeating),
                  QString::fromUtf8(row.expected))
            << row.focus << " managed=" << row.managed << " repeating=" << row.repeating;
    }
}

TEST(ShortcutDecision, ManagedAndSpotCommands) {
    int managed = 0;
    int spots = 0;
    for (LumeretCommand command : allCommands()) {
        // The bool results add as 0 or 1, so both sums are counts over all commands.
        managed += AudioShortcutRouter::isManaged(command);
        spots += AudioShortcutRouter::isSpotCommand(command);
        if (AudioShortcutRouter::isSpotCommand(command)) {
            EXPECT_TRUE(AudioShortcutRouter::isManaged(command));
        }
    }
    // Spot commands are a subset of the managed ones, so the five are included in the ten. Making
    // another command managed means changing these totals.
    EXPECT_EQ(managed, 10);
    EXPECT_EQ(spots, 5);
    for (LumeretCommand menuOnly : {LumeretCommand::addLibrary, LumeretCommand::rescanLibrary, LumeretCommand::focusSearch,
                                    LumeretCommand::clearSearch, LumeretCommand::shortcuts}) {
        EXPECT_FALSE(AudioShortcutRouter::isManaged(menuOnly)) << rawValue(menuOnly).toStdString();
    }
}

// A focusable widget that notes the keys that reach it.
class KeySink : public QWidget {
public:
    explicit KeySink(QWidget* parent = nullptr) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        // QTest sends a separate press for each modifier it is given. Without this filter,
        // Ctrl+Down would be noted as two keys and the exact list comparisons would fail.
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta) {
            keys << key;
        }
        // Accepting the event stops Qt from offering the key to the parent widget.
        event->accept();
    }
};

// A window laid out like the main window: search field, sidebar, results, and a player holding the
// waveform, the pinned shelf and a control.
struct MainWindowStandIn {
    // The window must stay the first member, and player must come before its children, because the
    // later initialisers use them as parents. Qt parentage owns the widgets, so the raw pointers
    // are valid as long as this object lives.
    QWidget window;
    QLineEdit* search = new QLineEdit(&window);
    KeySink* sidebar = new KeySink(&window);
    KeySink* results = new KeySink(&window);
    QWidget* player = new QWidget(&window);
    KeySink* waveform = new KeySink(player);
    KeySink* pinned = new KeySink(player);
    KeySink* playerControl = new KeySink(player);
    KeySink* otherPlayerControl = new KeySink(player);
    QLineEdit* note = new QLineEdit(player);
    KeySink* elsewhere = new KeySink(&window);

    MainWindowStandIn() {
        auto* layout = new QVBoxLayout(&window);
        // The casts give the braced list a single element type, which the compiler needs to deduce
        // it; player is already a plain QWidget pointer.
        for (QWidget* w : {static_cast<QWidget*>(search), static_cast<QWidget*>(sidebar), static_cast<QWidget*>(results),
                           player, static_cast<QWidget*>(elsewhere)}) {
            layout->addWidget(w);
        }
        auto* playerLayout = new QVBoxLayout(player);
        for (QWidget* w : {static_cast<QWidget*>(waveform), static_cast<QWidget*>(pinned),
                           static_cast<QWidget*>(playerControl), static_cast<QWidget*>(otherPlayerControl),
                           static_cast<QWidget*>(note)}) {
            playerLayout->addWidget(w);
        }
        window.resize(400, 400);
    }

    ShortcutFocusViews views() const {
        ShortcutFocusViews v;
        v.search = search;
        v.results = results;
        v.sidebar = sidebar;
        v.player = player;
        // The lambdas copy the widget pointers instead of capturing this, so the returned views
        // can be copied freely, but they must not be used after the widgets are gone. Both compare
        // identity, so a child of the shelf or waveform would not match.
        v.isPinned = [p = pinned](QWidget* w) { return w == p; };
        v.isWaveform = [wave = waveform](QWidget* w) { return w == wave; };
        return v;
    }
};

TEST(ShortcutClassify, Table) {
    MainWindowStandIn main;
    QWidget outside;
    // Declared after main, so it is destroyed first and detaches from the window. In the reverse
    // order the window would try to delete an object on the stack.
    QPlainTextEdit textView(&main.window);
    const ShortcutFocusViews views = main.views();
    struct Row {
        QWidget* responder;
        const char* expected;
    };
    // Several widgets fit more than one kind, and the expected value shows which wins. The note
    // field lies in the player but counts as text, the search field is a line edit but counts as
    // search, and the shelf and waveform are children of the player but keep their own kinds. A
    // null responder is accepted and gives "other".
    const Row rows[] = {
        {main.search, "search"},     {main.note, "text"},         {&textView, "text"},
        {main.results, "results"},   {main.pinned, "pinned"},     {main.waveform, "waveform"},
        {main.sidebar, "sidebar"},   {main.player, "player"},     {main.playerControl, "player"},
        {main.elsewhere, "other"},   {&outside, "other"},         {nullptr, "other"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AudioShortcutRouter::classify(row.responder, views), QString::fromUtf8(row.expected)) << row.expected;
    }
    // Without a player view, anything unrecognised is "other".
    ShortcutFocusViews noPlayer = views;
    noPlayer.player = nullptr;
    EXPECT_EQ(AudioShortcutRouter::classify(main.playerControl, noPlayer), QStringLiteral("other"));
    // The waveform predicate does not depend on the player view, so the waveform is still
    // recognised when that view is null.
    EXPECT_EQ(AudioShortcutRouter::classify(main.waveform, noPlayer), QStringLiteral("waveform"));
}

// --- key presses through the real event filter ----------------------------------------------------

struct Record {
    QString event;
    QString category;
    DiagnosticDetails details;
};

class RouterTest : public testing::Test {
protected:
    // Manager takes the preferences and router takes the manager, so the declaration order of
    // these three has to stay.
    Preferences preferences{QString()};
    ShortcutManager manager{preferences};
    AudioShortcutRouter router{manager};
    MainWindowStandIn main;
    // Both actions belong to the window and count their firings, which shows whether a key got
    // through to a window shortcut.
    QAction* sAction = new QAction(&main.window);
    QAction* findAction = new QAction(&main.window);
    int sActionFired = 0;
    int findFired = 0;
    std::vector<Record> records;
    std::vector<LumeretCommand> dispatched;
    std::vector<std::pair<int, bool>> moves;
    // Holds what currentEventID returned inside each handler, one entry per dispatch. It is
    // optional because there is no id outside a dispatch.
    std::vector<std::optional<QString>> eventIDsDuringDispatch;
    bool handlersAnswer = true;

    void SetUp() override {
        // Menu key equivalents of the window: one on a plain key the router must win over.
        sAction->setShortcut(QKeySequence(Qt::Key_S));
        // Taken from the manager instead of being written out, so the action and the router's
        // lookup agree on the key.
        findAction->setShortcut(manager.keySequence(LumeretCommand::focusSearch));
        main.window.addAction(sAction);
        main.window.addAction(findAction);
        QObject::connect(sAction, &QAction::triggered, [this] { ++sActionFired; });
        QObject::connect(findAction, &QAction::triggered, [this] { ++findFired; });

        router.setRecorder([this](const QString& event, const QString& category, const DiagnosticDetails& details) {
            records.push_back({event, category, details});
        });
        // Menu-only commands get a handler too, so a wrong dispatch of one would show up in
        // dispatched instead of passing unnoticed.
        for (LumeretCommand command : allCommands()) {
            router.setHandler(command, [this, command] {
                dispatched.push_back(command);
                eventIDsDuringDispatch.push_back(router.currentEventID());
                // Read through this when the command runs, so a test can change the answer after
                // SetUp.
                return handlersAnswer;
            });
        }
        QWidget* mainWindow = &main.window;
        const ShortcutFocusViews views = main.views();
        // Called with the window concerned, this supplies the focus kind and the results
        // navigation for the main window, and nothing for any other. The views are captured by
        // value because the local copy ends with SetUp.
        router.start([this, mainWindow, views](QWidget* window) -> std::optional<ShortcutContext> {
            if (window != mainWindow) {
                return std::nullopt;
            }
            ShortcutContext context;
            // This is the window's own focus child, which may be null; classify turns that into
            // "other".
            context.focus = AudioShortcutRouter::classify(window->focusWidget(), views);
            context.navigateResults = [this](int delta, bool extend) {
                moves.emplace_back(delta, extend);
                return true;
            };
            return context;
        });
        show(&main.window);
    }

    // Stops the router while the widgets, vectors and callbacks it reaches through this still
    // exist.
    void TearDown() override { router.stop(); }

    static void show(QWidget* window) {
        window->show();
        window->activateWindow();
        // A failed ASSERT returns from this helper alone. When it fails during SetUp, GoogleTest
        // skips the test body; when a test calls it, the rest of that test still runs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    void focus(QWidget* widget) {
        widget->setFocus(Qt::OtherFocusReason);
        // Lets pending events run before the check, so that a press sent next finds the intended
        // focus widget.
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), widget);
    }

    // Returns copies in the order they were recorded, so index 0 is the earliest match. A result
    // kept in a variable does not grow with later presses.
    std::vector<Record> named(const QString& event) const {
        std::vector<Record> found;
        for (const Record& record : records) {
            if (record.event == event) {
                found.push_back(record);
            }
        }
        return found;
    }

    static void autoRepeat(QWidget* widget, Qt::Key key, const QString& text) {
        // The last argument marks the press as an auto-repeat, which QTest::keyClick has no option
        // for. No release follows, as with a key held down.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, true);
        QApplication::sendEvent(widget, &press);
    }
};

TEST_F(RouterTest, SpaceInResultsPlaysOnceAndRepeatsAreSwallowed) {
    focus(main.results);
    QTest::keyClick(main.results, Qt::Key_Space);
    // One press gives one dispatch. The two repeats that follow add a candidate record each but no
    // dispatch, which makes three candidates against one dispatch record, and the list widget sees
    // none of the three keys.
    EXPECT_EQ(dispatched, std::vector<LumeretCommand>{LumeretCommand::playPause});
    autoRepeat(main.results, Qt::Key_Space, QStringLiteral(" "));
    autoRepeat(main.results, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(dispatched.size(), 1u);
    EXPECT_TRUE(main.results->keys.isEmpty());

    const auto candidates = named(QStringLiteral("shortcut_candidate"));
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].category, QStringLiteral("keyboard"));
    EXPECT_EQ(candidates[0].details.value("key_kind"), QStringLiteral("space"));
    EXPECT_EQ(candidates[0].details.value("shortcut_action"), QStringLiteral("playPause"));
    EXPECT_EQ(candidates[0].details.value("is_repeat"), QStringLiteral("false"));
    for (int i : {1, 2}) {
        EXPECT_EQ(candidates[i].details.value("shortcut_decision"), QStringLiteral("repeat_ignored"));
        EXPECT_EQ(candidates[i].details.value("is_repeat"), QStringLiteral("true"));
    }
    const auto dispatches = named(QStringLiteral("shortcut_dispatch"));
    ASSERT_EQ(dispatches.size(), 1u);
    EXPECT_EQ(dispatches[0].details.value("handled"), QStringLiteral("true"));
    EXPECT_EQ(dispatches[0].details.value("shortcut_decision"), QStringLiteral("dispatched"));
    // The command ran under the key's event id, and only while it ran.
    ASSERT_EQ(eventIDsDuringDispatch.size(), 1u);
    EXPECT_EQ(eventIDsDuringDispatch[0], dispatches[0].details.value("event_id"));
    EXPECT_EQ(eventIDsDuringDispatch[0]->size(), 36);
    // Comparing the id with its upper-case copy rejects lower-case letters and lets digits and
    // punctuation pass.
    EXPECT_EQ(*eventIDsDuringDispatch[0], eventIDsDuringDispatch[0]->toUpper());
    EXPECT_FALSE(router.currentEventID());
}

TEST_F(RouterTest, TypingInTheSearchFieldReachesTheField) {
    main.search->setText(QStringLiteral("dog"));
    focus(main.search);
    // Puts the cursor at the end with nothing selected, so the typed keys extend "dog" to "dogs "
    // and do not replace it.
    main.search->end(false);
    QTest::keyClick(main.search, Qt::Key_S);
    QTest::keyClick(main.search, Qt::Key_Space);
    EXPECT_EQ(main.search->text(), QStringLiteral("dogs "));
    EXPECT_TRUE(dispatched.empty());
    EXPECT_EQ(sActionFired, 0);
    const auto candidates = named(QStringLiteral("shortcut_candidate"));
    // Both keys are recorded although neither is dispatched. The record for S still names the
    // command it is bound to, and the decision tells why that command did not run.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].details.value("focus_kind"), QStringLiteral("search"));
    EXPECT_EQ(candidates[0].details.value("key_kind"), QStringLiteral("binding"));
    EXPECT_EQ(candidates[0].details.value("shortcut_action"), QStringLiteral("spot"));
    EXPECT_EQ(candidates[0].details.value("shortcut_decision"), QStringLiteral("text_input"));
}

TEST_F(RouterTest, WaveformSpotsBeforeAnyWindowShortcutAndNavigatesResults) {
    focus(main.waveform);
    QTest::keyClick(main.waveform, Qt::Key_S);
    QTest::keyClick(main.waveform, Qt::Key_S, Qt::AltModifier | Qt::ShiftModifier);
    QTest::keyClick(main.waveform, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(dispatched, (std::vector<LumeretCommand>{LumeretCommand::spot, LumeretCommand::spotAllSelectedNewTrack,
                                                       LumeretCommand::spotFillSelection}));
    // Qt offers a key to window shortcuts before it delivers the key press. A zero here means the
    // router claimed S ahead of that step.
    EXPECT_EQ(sActionFired, 0);

    QTest::keyClick(main.waveform, Qt::Key_Down);
    QTest::keyClick(main.waveform, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(main.waveform, Qt::Key_Up);
    QTest::keyClick(main.waveform, Qt::Key_Down, Qt::ControlModifier);  // passes on
    // Each pair is the row step and whether the selection extends: Down gives 1, Shift+Down
    // extends by 1, and Up gives -1. Ctrl+Down adds no move and reaches the waveform instead.
    EXPECT_EQ(moves, (std::vector<std::pair<int, bool>>{{1, false}, {1, true}, {-1, false}}));
    EXPECT_EQ(main.waveform->keys, QList<int>{Qt::Key_Down});
    EXPECT_TRUE(named(QStringLiteral("shortcut_candidate")).size() == 3u) << "arrows leave no candidate record";
}

TEST_F(RouterTest, ArrowsInTheResultsListAreTheListsOwn) {
    focus(main.results);
    QTest::keyClick(main.results, Qt::Key_Down);
    EXPECT_TRUE(moves.empty());
    EXPECT_EQ(main.results->keys, QList<int>{Qt::Key_Down});
}

TEST_F(RouterTest, SpotFromTheSidebarActsOnThePlayerButFavoriteDoesNot) {
    focus(main.sidebar);
    // The decision table gives not_handled for a managed command in the sidebar, yet S is
    // dispatched here and recorded with the sidebar focus. Spot therefore has a wider reach than
    // the table alone, while F follows the table and goes on to the widget.
    QTest::keyClick(main.sidebar, Qt::Key_S);
    QTest::keyClick(main.sidebar, Qt::Key_F);
    EXPECT_EQ(dispatched, std::vector<LumeretCommand>{LumeretCommand::spot});
    EXPECT_EQ(main.sidebar->keys, QList<int>{Qt::Key_F});
    const auto candidates = named(QStringLiteral("shortcut_candidate"));
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].details.value("focus_kind"), QStringLiteral("sidebar"));
    EXPECT_EQ(candidates[0].details.value("shortcut_decision"), QStringLiteral("dispatched"));
    EXPECT_EQ(candidates[1].details.value("shortcut_action"), QStringLiteral("toggleFavorite"));
    EXPECT_EQ(candidates[1].details.value("shortcut_decision"), QStringLiteral("not_handled"));
}

TEST_F(RouterTest, MenuCommandsPassToTheirShortcuts) {
    focus(main.results);
    QTest::keyClick(main.results, Qt::Key_F, Qt::ControlModifier);
    // focusSearch is not a managed command, so the router records the press and leaves it to the
    // window action.
    EXPECT_EQ(findFired, 1);
    EXPECT_TRUE(dispatched.empty());
    const auto candidates = named(QStringLiteral("shortcut_candidate"));
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].details.value("shortcut_action"), QStringLiteral("focusSearch"));
    EXPECT_EQ(candidates[0].details.value("shortcut_decision"), QStringLiteral("not_handled"));
    // Qt::ControlModifier is recorded as the command modifier, not as control. This follows Qt on
    // macOS, where that flag stands for the Command key.
    EXPECT_EQ(candidates[0].details.value("modifier_command"), QStringLiteral("true"));
    EXPECT_EQ(candidates[0].details.value("modifier_control"), QStringLiteral("false"));
}

TEST_F(RouterTest, ReboundSpaceIsRecordedButPassesOn) {
    // Changed after the router has started, and the next press already follows it, so bindings are
    // looked up at the time of the press. The 0 means no modifiers.
    manager.overrides[LumeretCommand::playPause] = {"p", 0};
    focus(main.results);
    QTest::keyClick(main.results, Qt::Key_Space);
    EXPECT_TRUE(dispatched.empty());
    EXPECT_EQ(main.results->keys, QList<int>{Qt::Key_Space});
    QTest::keyClick(main.results, Qt::Key_P);
    EXPECT_EQ(dispatched, std::vector<LumeretCommand>{LumeretCommand::playPause});
    const auto candidates = named(QStringLiteral("shortcut_candidate"));
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].details.value("key_kind"), QStringLiteral("space"));
    // Space no longer belongs to a command, so the record leaves the action out instead of storing
    // an empty one.
    EXPECT_FALSE(candidates[0].details.contains("shortcut_action"));
    EXPECT_EQ(candidates[0].details.value("shortcut_decision"), QStringLiteral("not_handled"));
}

TEST_F(RouterTest, UnhandledDispatchStillTakesTheKey) {
    handlersAnswer = false;
    focus(main.pinned);
    QTest::keyClick(main.pinned, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(dispatched, std::vector<LumeretCommand>{LumeretCommand::pinSound});
    EXPECT_TRUE(main.pinned->keys.isEmpty());
    const auto dispatches = named(QStringLiteral("shortcut_dispatch"));
    ASSERT_EQ(dispatches.size(), 1u);
    EXPECT_EQ(dispatches[0].details.value("handled"), QStringLiteral("false"));
    // The handler's refusal changes the dispatch record to not_handled, but the key stays
    // consumed: pinned has received nothing.
    EXPECT_EQ(dispatches[0].details.value("shortcut_decision"), QStringLiteral("not_handled"));
    EXPECT_EQ(dispatches[0].details.value("focus_kind"), QStringLiteral("pinned"));
}

// A focused check box or button in the player presses on Space, and no window shortcut on Space takes
// it; every other key and every other control of the player still go to the player.
TEST_F(RouterTest, AFocusedCheckBoxOrButtonKeepsSpace) {
    auto* loop = new QCheckBox(QStringLiteral("Loop"), main.player);
    auto* pin = new QPushButton(QStringLiteral("Pin"), main.player);
    int pressed = 0;
    QObject::connect(pin, &QPushButton::clicked, [&pressed] { ++pressed; });
    auto* spaceAction = new QAction(&main.window);
    spaceAction->setShortcut(QKeySequence(Qt::Key_Space));
    main.window.addAction(spaceAction);
    int spaceActionFired = 0;
    QObject::connect(spaceAction, &QAction::triggered, [&spaceActionFired] { ++spaceActionFired; });
    // Children added to a window that is already visible stay hidden until shown, and a hidden
    // widget cannot take the focus.
    loop->show();
    pin->show();

    focus(loop);
    QTest::keyClick(loop, Qt::Key_Space);
    EXPECT_TRUE(loop->isChecked());
    QTest::keyClick(loop, Qt::Key_Space);
    // The second press has to switch the box off again, which shows that each press arrives
    // exactly once.
    EXPECT_FALSE(loop->isChecked());
    focus(pin);
    QTest::keyClick(pin, Qt::Key_Space);
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(dispatched.empty());
    EXPECT_EQ(spaceActionFired, 0);

    // Only Space is the control's: F on the check box still marks the favourite.
    focus(loop);
    QTest::keyClick(loop, Qt::Key_F);
    EXPECT_EQ(dispatched, std::vector<LumeretCommand>{LumeretCommand::toggleFavorite});
    focus(main.playerControl);
    QTest::keyClick(main.playerControl, Qt::Key_Space);
    EXPECT_EQ(dispatched, (std::vector<LumeretCommand>{LumeretCommand::toggleFavorite, LumeretCommand::playPause}));
    // Space on a neighbouring control went to play/pause and left the check box as it was.
    EXPECT_FALSE(loop->isChecked());
}

// A horizontal slider in the player steps on Up and Down as on Left and Right; the rest of the player
// still moves through the results with them.
TEST_F(RouterTest, AFocusedSliderKeepsUpAndDown) {
    auto* pitch = new QSlider(Qt::Horizontal, main.player);
    // The range includes the initial value 0, so the steps start from there.
    pitch->setRange(-1200, 1200);
    pitch->setSingleStep(10);
    pitch->show();
    focus(pitch);
    QTest::keyClick(pitch, Qt::Key_Up);
    QTest::keyClick(pitch, Qt::Key_Up);
    QTest::keyClick(pitch, Qt::Key_Down);
    QTest::keyClick(pitch, Qt::Key_Up, Qt::KeypadModifier);
    // The value runs 10, 20, 10, 20. The last step carries the keypad flag, which Qt also sets for
    // ordinary arrow keys on macOS, so it must count as a plain Up.
    EXPECT_EQ(pitch->value(), 20);
    EXPECT_TRUE(moves.empty());
    focus(main.playerControl);
    QTest::keyClick(main.playerControl, Qt::Key_Down);
    EXPECT_EQ(moves, (std::vector<std::pair<int, bool>>{{1, false}}));
    EXPECT_EQ(pitch->value(), 20);
}

TEST_F(RouterTest, ModalDialogBlocksEveryShortcut) {
    QDialog dialog(&main.window);
    dialog.setWindowModality(Qt::ApplicationModal);
    auto* inside = new KeySink(&dialog);
    show(&dialog);
    focus(inside);
    QTest::keyClick(inside, Qt::Key_S);
    QTest::keyClick(inside, Qt::Key_Space);
    EXPECT_TRUE(dispatched.empty());
    // Blocked keys are not swallowed: the dialog's own widget receives both.
    EXPECT_EQ(inside->keys, (QList<int>{Qt::Key_S, Qt::Key_Space}));
    for (const Record& candidate : named(QStringLiteral("shortcut_candidate"))) {
        EXPECT_EQ(candidate.details.value("focus_kind"), QStringLiteral("modal"));
        EXPECT_EQ(candidate.details.value("shortcut_decision"), QStringLiteral("modal_blocked"));
    }
    // The loop above would also pass with no records at all, so the count is checked separately.
    EXPECT_EQ(named(QStringLiteral("shortcut_candidate")).size(), 2u);
}

TEST_F(RouterTest, RecordingAShortcutIsModal) {
    // A child widget of the main window, not a dialog, yet its focus gives the same modal_blocked
    // decision. S is captured once as a new binding and neither spots nor fires the window action.
    auto* recorder = new ShortcutRecorderView(&main.window);
    int captured = 0;
    recorder->onCapture = [&](const KeyBinding&) { ++captured; };
    recorder->show();
    focus(recorder);
    QTest::keyClick(recorder, Qt::Key_S);
    EXPECT_TRUE(dispatched.empty());
    EXPECT_EQ(sActionFired, 0);
    EXPECT_EQ(captured, 1);
    ASSERT_EQ(named(QStringLiteral("shortcut_candidate")).size(), 1u);
    EXPECT_EQ(named(QStringLiteral("shortcut_candidate"))[0].details.value("shortcut_decision"),
              QStringLiteral("modal_blocked"));
}

TEST_F(RouterTest, AnotherWindowWithoutContextDispatchesNothing) {
    QWidget other;
    auto* sink = new KeySink(&other);
    show(&other);
    focus(sink);
    QTest::keyClick(sink, Qt::Key_S);
    EXPECT_TRUE(dispatched.empty());
    EXPECT_EQ(sink->keys, QList<int>{Qt::Key_S});
    const auto candidates = named(QStringLiteral("shortcut_candidate"));
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].details.value("focus_kind"), QStringLiteral("other"));
    // The candidate holds the decision for the key, not proof that a command ran. With no context
    // for this window there is no dispatch record, no handler runs and the key passes to the sink.
    EXPECT_EQ(candidates[0].details.value("shortcut_decision"), QStringLiteral("dispatched"));
    EXPECT_TRUE(named(QStringLiteral("shortcut_dispatch")).empty());

    // A text field in such a window is still text.
    auto* field = new QLineEdit(&other);
    field->show();
    focus(field);
    QTest::keyClick(field, Qt::Key_S);
    EXPECT_EQ(field->text(), QStringLiteral("s"));
    // The kind comes from the field itself, since this window supplies no views.
    EXPECT_EQ(named(QStringLiteral("shortcut_candidate")).back().details.value("focus_kind"), QStringLiteral("text"));
}

TEST_F(RouterTest, KeysForAWindowThatIsNotActiveAreLeftAlone) {
    QWidget other;
    show(&other);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
    // Sent straight to the widget, which skips Qt's window shortcut step, so sAction plays no
    // part. The router leaves not even a candidate record for the press.
    QApplication::sendEvent(main.results, &press);
    EXPECT_TRUE(dispatched.empty());
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(main.results->keys, QList<int>{Qt::Key_S});
}

TEST_F(RouterTest, FocusChangesAreRecordedOncePerKind) {
    // Watching starts with no remembered kind, so the first record has no previous one. Five focus
    // moves then give four records, because the two player controls share a kind.
    router.watchFocus(&main.window);
    focus(main.results);
    focus(main.waveform);
    focus(main.playerControl);
    focus(main.otherPlayerControl);  // same kind: no record
    focus(main.search);
    const auto changes = named(QStringLiteral("focus_changed"));
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].category, QStringLiteral("ui"));
    EXPECT_EQ(changes[0].details.value("focus_kind"), QStringLiteral("results"));
    EXPECT_FALSE(changes[0].details.contains("previous_focus_kind"));
    EXPECT_EQ(changes[1].details.value("focus_kind"), QStringLiteral("waveform"));
    EXPECT_EQ(changes[1].details.value("previous_focus_kind"), QStringLiteral("results"));
    EXPECT_EQ(changes[2].details.value("focus_kind"), QStringLiteral("player"));
    EXPECT_EQ(changes[3].details.value("focus_kind"), QStringLiteral("search"));
    EXPECT_EQ(changes[3].details.value("previous_focus_kind"), QStringLiteral("player"));
}

TEST_F(RouterTest, StoppedRouterSeesNothing) {
    // TearDown calls stop again after this, so a second call must do no harm.
    router.stop();
    focus(main.results);
    QTest::keyClick(main.results, Qt::Key_Space);
    QTest::keyClick(main.results, Qt::Key_S);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(dispatched.empty());
    // With the router stopped, S reaches the window action. This also shows that the action works,
    // which gives the zero counts in the other tests their meaning.
    EXPECT_EQ(sActionFired, 1);
}

}  // namespace
}  // namespace lumeret
