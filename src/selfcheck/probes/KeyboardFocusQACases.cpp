/*
 * Sends key presses, a mouse drag and menu triggers to the QA window and checks where each ends
 * up: as text in a field, as a command in h.dispatches, or as a menu action in h.menuActions.
 * searchAndTextEditors covers text fields, where nothing may be dispatched;
 * waveformMenusSheetsAndWindows covers views that do dispatch, then menus, a sheet, a second
 * window and the shortcut recorder. Both share one harness whose records grow from step to step.
 * The second compares absolute counts, so it needs those records empty when it starts.
 */
#include "app/commands/AudioShortcutRouter.h"
#include "app/commands/KeyBinding.h"
#include "app/commands/ShortcutManager.h"
#include "app/commands/ShortcutRecorderView.h"
#include "audition/view/WaveformView.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/probes/internal/KeyboardFocusHarness.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>

namespace lumeret::AudioShortcutUIProbe {

namespace {

using C = LumeretCommand;

constexpr quint64 shift = KeyBinding::shiftFlag;
constexpr quint64 option = KeyBinding::optionFlag;
constexpr quint64 command = KeyBinding::commandFlag;
const QString up = QString(QChar(KeyBinding::upArrow));
const QString down = QString(QChar(KeyBinding::downArrow));

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The text written as a quoted string, as the failure shows what was typed.
QString quoted(const QString& text) { return SelfCheckError::quotedLiteral(text); }

QString focusKind(QWidget* window) { return AudioShortcutRouter::shared().focusKind(window); }

bool sameFragment(const std::optional<WaveformView::Selection>& a, const std::optional<std::pair<double, double>>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->first == b->first && a->second == b->second;
}

// The focused text field starts its edit with everything selected, as a field editor does.
void editWithAllSelected(Harness& h, QLineEdit* field) {
    h.makeFirstResponder(h.qa, field);
    // Comes after the focus change, so the first key typed replaces the old content: a field
    // holding "abc" reads "s" after one S. The checks can then compare the whole text.
    field->selectAll();
}

// A plain window of the probe at the given place and size (the content's).
QWidget* plainWindow(Harness& h, QWidget* parent, const QRect& frame) {
    // A parent makes it a dialog of that window, no parent a window of its own. The shared pointer
    // owns the widget, so closing must not delete it as well; the raw pointer returned is good
    // while the harness keeps its share.
    auto window = std::make_shared<QWidget>(parent, parent ? Qt::Dialog : Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setGeometry(frame);
    h.keep(window);
    return window.get();
}

}  // namespace

// The steps build on each other: each group of keys works on the text and caret the previous group
// left in the field.
void searchAndTextEditors(Harness& h) {
    QAWindow& qa = *h.qa;
    // Checked before any key is sent: with another window active, the focus checks below would say
    // nothing about the router.
    QWidget* active = QApplication::activeWindow();
    h.check(active == &qa, QStringLiteral("QA window must own keyboard input: active=") +
                               flag(QApplication::applicationState() == Qt::ApplicationActive) + QStringLiteral(", key=") +
                               flag(qa.isActiveWindow()) + QStringLiteral(", visible=") + flag(qa.isVisible()) +
                               QStringLiteral(", eligible=") + flag(qa.isEnabled() && qa.isVisible()));

    ShortcutFocusViews views;
    views.search = qa.search;
    views.results = qa.results;
    views.isPinned = [](QWidget*) { return false; };
    h.check(AudioShortcutRouter::classify(nullptr, views) == QStringLiteral("other"),
            QStringLiteral("an absent responder is not a search editor"));

    editWithAllSelected(h, qa.search);
    h.key(QStringLiteral("s"), 1);
    h.key(QStringLiteral(" "), 49);
    h.key(QStringLiteral("S"), 1, shift);
    h.check(qa.search->text() == QStringLiteral("s S"),
            QStringLiteral("S and Space must remain ordinary search input: got ") + quoted(qa.search->text()));
    h.check(h.dispatches.empty(), QStringLiteral("typing in search must not execute audio commands"));

    h.key(up, 126);
    h.key(down, 125);
    h.check(focusKind(&qa) == QStringLiteral("search") && h.dispatches.empty(),
            QStringLiteral("Up and Down in search must stay with the field editor"));

    // The text handed to h.key is what the editor inserts, so these two presses turn "s S" into "s
    // SsS". That result also needs the caret to be at the end again after Up and Down.
    h.key(QStringLiteral("s"), 1, option);
    h.key(QStringLiteral("S"), 1, option | shift);
    h.check(qa.search->text() == QStringLiteral("s SsS") && h.dispatches.empty() && h.menuActions.spots == 0,
            QStringLiteral("Option-S and Shift-Option-S must stay in the editor without menu dispatch"));

    h.key(QStringLiteral("s"), 1, command | option);
    h.check(h.dispatches.empty() && h.menuActions.fillSelectionSpots == 0,
            QStringLiteral("Command-Option-S in search must not dispatch Fill Selection"));

    editWithAllSelected(h, qa.otherText);
    h.key(QStringLiteral("s"), 1);
    h.key(QStringLiteral(" "), 49);
    h.check(qa.otherText->text() == QStringLiteral("s ") && h.dispatches.empty(),
            QStringLiteral("other text editors must retain their shortcuts as text"));

    h.key(up, 126);
    h.key(down, 125);
    h.check(qa.focusWidget() == qa.otherText && h.dispatches.empty(),
            QStringLiteral("Up and Down in another text editor must keep native text behavior"));
}

// The order matters: the drag makes the fragment that later steps compare against, and the first
// dispatch counts build on one another.
void waveformMenusSheetsAndWindows(Harness& h) {
    QAWindow& qa = *h.qa;
    WaveformView& waveform = *qa.waveform;
    h.makeFirstResponder(&qa, qa.search);
    h.savedQuery = qa.search->text();

    // A press, a drag and the release where the drag ended (a release at the press would be a click).
    {
        const QPointF from(40, waveform.height() - 40);
        const QPointF to(180, waveform.height() - 40);
        // Made with new because postEvent takes ownership and deletes the event after delivery.
        // `button` is the one that changed, none for a move; `buttons` are those held afterwards,
        // so left for the press and the move and none for the release.
        const auto mouse = [&](QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            return new QMouseEvent(type, at, waveform.mapToGlobal(at), button, buttons, Qt::NoModifier);
        };
        QCoreApplication::postEvent(&waveform, mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton));
        QCoreApplication::postEvent(&waveform, mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton));
        QCoreApplication::postEvent(&waveform, mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton));
        // Delivers the three posted events now and in order; without it the selection below would
        // be read before the drag took place.
        QCoreApplication::sendPostedEvents(&waveform, 0);
    }
    if (waveform.selection()) {
        h.savedFragment = *waveform.selection();
    }
    h.check(h.savedFragment.has_value() && qa.focusWidget() == &waveform,
            QStringLiteral("dragging a fragment must transfer focus and keep a range"));

    h.key(up, 126);
    h.key(down, 125);
    h.check(qa.focusWidget() == &waveform && sameFragment(waveform.selection(), h.savedFragment),
            QStringLiteral("Up and Down must not move waveform focus or change its range"));

    // From an empty h.dispatches the count runs: 1 for Space, still 1 for its repeat, 2 for S, 3
    // for Command-Option-S, still 3 for the held S.
    h.key(QStringLiteral(" "), 49);
    h.check(h.dispatches.size() == 1 && h.dispatches.back().second == C::playPause,
            QStringLiteral("Space on waveform dispatches playback exactly once"));
    // The last argument marks the press as the repeat of a held key. Were it dispatched, playPause
    // would run a second time and undo the first press.
    h.key(QStringLiteral(" "), 49, 0, true);
    h.check(h.dispatches.size() == 1, QStringLiteral("holding Space must not reverse the pause"));
    h.key(QStringLiteral("s"), 1);
    h.check(h.dispatches.size() == 2 && h.dispatches.back().second == C::spot,
            QStringLiteral("S on waveform dispatches Spot exactly once"));
    h.key(QStringLiteral("s"), 1, command | option);
    h.check(h.dispatches.size() == 3 && h.dispatches.back().second == C::spotFillSelection,
            QStringLiteral("Command-Option-S on waveform dispatches Spot to Fill Selection exactly once"));
    h.key(QStringLiteral("s"), 1, 0, true);
    h.check(h.dispatches.size() == 3 && sameFragment(waveform.selection(), h.savedFragment) &&
                qa.search->text() == h.savedQuery,
            QStringLiteral("held Spot must preserve query and fragment without a second send"));

    h.key(QStringLiteral("f"), 3, command);
    h.check(focusKind(&qa) == QStringLiteral("search") && sameFragment(waveform.selection(), h.savedFragment),
            QStringLiteral("Cmd-F must still use the native menu and retain the fragment"));

    // Spot rebound to X for the next steps only; the earlier override comes back however they end.
    h.makeFirstResponder(&qa, &waveform);
    ShortcutManager& shortcuts = ShortcutManager::shared();
    // An empty setAside stands for "no override", so restore can erase the entry instead of
    // leaving one behind. The binding is copied because the assignment below overwrites the map's
    // entry.
    const auto found = shortcuts.overrides.find(C::spot);
    const std::optional<KeyBinding> setAside =
        found == shortcuts.overrides.end() ? std::nullopt : std::optional<KeyBinding>(found->second);
    shortcuts.overrides[C::spot] = KeyBinding {QStringLiteral("x"), 0};
    const auto restore = [&shortcuts, setAside] {
        if (setAside) {
            shortcuts.overrides[C::spot] = *setAside;
        } else {
            shortcuts.overrides.erase(C::spot);
        }
    };
    // A failing check leaves by exception, so the catch puts the override back before passing the
    // error on; the shared ShortcutManager would otherwise keep X for Spot.
    try {
        h.installMenu();
        const std::size_t noted = h.dispatches.size();
        h.key(QStringLiteral("s"), 1);
        h.check(h.dispatches.size() == noted, QStringLiteral("an old binding must stop dispatching immediately"));
        h.key(QStringLiteral("x"), 7);
        h.check(h.dispatches.size() == noted + 1 && h.dispatches.back().second == C::spot,
                QStringLiteral("a custom binding must dispatch once without a menu duplicate"));
        h.makeFirstResponder(&qa, qa.search);
        h.key(QStringLiteral("x"), 7);
        h.check(h.dispatches.size() == noted + 1, QStringLiteral("a custom binding in search must stay text"));
    } catch (...) {
        restore();
        throw;
    }
    restore();

    h.installMenu();
    const std::size_t beforeMenus = h.dispatches.size();
    h.check(h.spotTarget.menu && h.spotTarget.index >= 0, QStringLiteral("the Spot menu target must exist"));
    // Triggering the action stands for a click, with no key event. It has to reach menuActions and
    // leave h.dispatches as it was, which shows that menu and keyboard are separate routes.
    h.spotTarget.menu->actions().at(h.spotTarget.index)->trigger();
    h.check(h.menuActions.spots == 1 && h.dispatches.size() == beforeMenus,
            QStringLiteral("the Spot menu remains clickable"));
    h.check(h.fillSelectionTarget.menu && h.fillSelectionTarget.index >= 0,
            QStringLiteral("the Spot to Fill Selection menu target must exist"));
    h.fillSelectionTarget.menu->actions().at(h.fillSelectionTarget.index)->trigger();
    h.check(h.menuActions.fillSelectionSpots == 1 && h.dispatches.size() == beforeMenus,
            QStringLiteral("the Spot to Fill Selection menu remains clickable"));

    // A sheet: a window-modal dialog of the QA window with one text field.
    {
        QWidget* sheet = plainWindow(h, &qa, QRect(0, 0, 200, 90));
        auto* field = new QLineEdit(sheet);
        // Puts the field 25 pixels above the bottom edge: its top is at 90 - 25 - 24 = 41 and its
        // lower edge at 65.
        field->setGeometry(10, 90 - 25 - 24, 160, 24);
        // Set before makeKey, as Qt gives a change of modality no effect on a window that is
        // already visible.
        sheet->setWindowModality(Qt::WindowModal);
        h.keyWindow = sheet;
        h.makeKey(sheet);
        field->setFocus(Qt::OtherFocusReason);
        const std::size_t noted = h.dispatches.size();
        h.key(QStringLiteral("s"), 1);
        h.key(QStringLiteral(" "), 49);
        h.check(h.dispatches.size() == noted && field->text() == QStringLiteral("s "),
                QStringLiteral("a sheet keeps text input and blocks audio dispatch to the parent"));
        // Hidden first, since a visible window-modal dialog keeps its parent from taking input.
        // Then both the active window and h.keyWindow go back to the QA window, which the later
        // steps rely on.
        sheet->hide();
        h.makeKey(&qa);
        h.keyWindow = &qa;
    }

    // Another window with an audio view of its own.
    {
        QWidget* other = plainWindow(h, nullptr, QRect(200, 200, 180, 90));
        // The focus sits on an audio view here, so it has to be the window, and not the kind of
        // view, that stops the dispatch.
        auto* view = new AudioView(other);
        view->setGeometry(0, 0, 180, 90);
        h.makeKey(other);
        view->setFocus(Qt::OtherFocusReason);
        h.keyWindow = other;
        const std::size_t noted = h.dispatches.size();
        h.key(QStringLiteral("s"), 1);
        h.key(QStringLiteral(" "), 49);
        h.check(h.dispatches.size() == noted, QStringLiteral("another window must never dispatch to the main audio context"));
        other->hide();
        h.makeKey(&qa);
        h.keyWindow = &qa;
    }

    h.makeFirstResponder(&qa, qa.pinned);
    // The last entry up to this point is the Spot dispatched by X, so a press that dispatches
    // nothing fails the check below too.
    h.key(QStringLiteral("S"), 1, shift);
    h.check(!h.dispatches.empty() && h.dispatches.back().first == QStringLiteral("pinned") &&
                h.dispatches.back().second == C::spotAllSelected,
            QStringLiteral("pinned shortcuts must use the pinned context"));

    const auto spotFrom = [&](QWidget* view, const QString& focus, const QString& message) {
        h.makeFirstResponder(&qa, view);
        const std::size_t noted = h.dispatches.size();
        h.key(QStringLiteral("s"), 1);
        h.check(h.dispatches.size() == noted + 1 && h.dispatches.back().first == focus &&
                    h.dispatches.back().second == C::spot,
                message);
    };
    spotFrom(qa.playerControl, QStringLiteral("player"),
             QStringLiteral("S from a player control must dispatch Spot through the mock context"));
    spotFrom(qa.sidebar, QStringLiteral("sidebar"), QStringLiteral("S from the sidebar must dispatch Spot through the mock context"));

    int captures = 0;
    // The callback refers to the local counter, so it is taken off below, once the check has
    // passed, before the counter goes out of scope.
    qa.recorder->onCapture = [&captures](const KeyBinding&) { ++captures; };
    h.makeFirstResponder(&qa, qa.recorder);
    {
        const std::size_t noted = h.dispatches.size();
        h.key(QStringLiteral("s"), 1);
        h.check(captures == 1 && h.dispatches.size() == noted,
                QStringLiteral("shortcut recorder must capture without running audio"));
    }
    qa.recorder->onCapture = nullptr;

    // Every Spot variant is in the menus, and none of them offers a second keyboard route.
    static const QStringList spotActions {QStringLiteral("spot"), QStringLiteral("spotNewTrack"),
                                          QStringLiteral("spotAllSelected"), QStringLiteral("spotAllSelectedNewTrack"),
                                          QStringLiteral("spotFillSelection")};
    int variants = 0;
    // The type is written out because the lambda calls itself for submenus. Entries are recognised
    // by object name, so their visible titles do not matter.
    const std::function<void(const QList<QAction*>&)> inspect = [&](const QList<QAction*>& items) {
        for (QAction* item : items) {
            if (spotActions.contains(item->objectName())) {
                ++variants;
                ++h.assertions;
                expect(item->shortcut().isEmpty(), QStringLiteral("audio menu must not provide a second keyboard route"));
            }
            if (QMenu* submenu = item->menu()) {
                inspect(submenu->actions());
            }
        }
    };
    QMenuBar* bar = qa.menuBar();
    if (bar) {
        inspect(bar->actions());
    }
    // One match is expected for each of the five names: a missing entry gives 4 and an extra copy
    // gives 6, and both fail.
    h.check(bar && variants == 5, QStringLiteral("all Spot menu variants must remain present"));
}

}  // namespace lumeret::AudioShortcutUIProbe
