// The program's windows from the keyboard alone, launched as the program launches them.
#include "AppTestSupport.h"
#include "InProcessProgram.h"

#include "app/AppDelegate.h"
#include "app/MainWindowShell.h"
#include "app/menus/ApplicationCommands.h"
#include "app/menus/MainMenu.h"
#include "app/settings/SegmentedControl.h"
#include "app/settings/TransferSettingsController.h"
#include "catalogue/DatabaseError.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/status/ErrorDisplay.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchField.h"
#include "platform/ui/FocusRing.h"
#include "support/view/ErrorPanelController.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

class KeyboardWindowTest : public apptest::InProcessProgramTest {
protected:
    // The program as it starts, its main window active.
    MainWindowShell* launch(AppDelegate& delegate) {
        delegate.applicationDidFinishLaunching();
        MainWindowShell* window = delegate.windowController();
        EXPECT_TRUE(window && QTest::qWaitForWindowActive(window));
        return window;
    }

    // The window that became active after `main`, once one has.
    static QWidget* activeOtherThan(QWidget* main) {
        QWidget* active = nullptr;
        apptest::pumpUntil([&] {
            active = QApplication::activeWindow();
            return active && active != main;
        }, 5000);
        return active != main ? active : nullptr;
    }

    // A key as the window system delivers it: to the window that has the keyboard focus.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWindow* focused = QGuiApplication::focusWindow();
        ASSERT_TRUE(focused) << "no window has the keyboard";
        QTest::keyClick(focused, key, modifiers);
    }

    static bool closes(const QPointer<QWidget>& window) {
        return apptest::pumpUntil([&] { return !window || !window->isVisible(); }, 3000);
    }

    // The main window under a modal one brought to the front, as a failed spot or the desktop's window
    // list does: once it was activated, the modal window takes the keyboard back, with its own control.
    static void mainWindowActivatedUnder(QWidget* main, QWidget* modal) {
        struct Activations : QObject {
            bool seen = false;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::WindowActivate) seen = true;
                return false;
            }
        } activations;
        main->installEventFilter(&activations);
        main->activateWindow();
        const bool activated = apptest::pumpUntil([&] { return activations.seen; }, 3000);
        main->removeEventFilter(&activations);
        ASSERT_TRUE(activated) << "the main window was never activated";
        EXPECT_TRUE(apptest::pumpUntil([&] { return QApplication::activeWindow() == modal; }, 3000))
            << "the keyboard stays with " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "nothing");
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus && modal->isAncestorOf(focus)) << "the focus is not in the modal window";
    }
};

TEST_F(KeyboardWindowTest, TypingAsTheMainWindowFirstShowsSearches) {
    AppDelegate delegate;
    MainWindowShell* window = launch(delegate);
    ASSERT_TRUE(window);
    SearchField* field = window->controller().searchBar()->field();
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus, field) << "the first keys go to " << (focus ? focus->metaObject()->className() : "nothing");
    for (const QChar c : QStringLiteral("rain")) {
        press(static_cast<Qt::Key>(c.toUpper().unicode()));
    }
    EXPECT_EQ(field->text().toStdString(), "rain");
}

TEST_F(KeyboardWindowTest, TheKeyboardsPlaceShowsOnceTheKeyboardMovesIt) {
    AppDelegate delegate;
    MainWindowShell* window = launch(delegate);
    ASSERT_TRUE(window);
    EXPECT_FALSE(FocusRing::current()) << "the focus the window starts with is not a keyboard move";
    press(Qt::Key_Tab);
    FocusRing* ring = FocusRing::current();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->widget(), QApplication::focusWidget());
    EXPECT_NE(ring->widget(), window->controller().searchBar()->field());
}

// Tab and Shift+Tab (which the window system delivers as Backtab) move nothing in a window with one
// control, yet they are the keyboard asking where it is.
TEST_F(KeyboardWindowTest, TabShowsTheFocusOfAWindowWithOneControl) {
    AppDelegate delegate;
    MainWindowShell* window = launch(delegate);
    ASSERT_TRUE(window);
    const QKeyCombination keys[] = {QKeyCombination(Qt::Key_Tab), QKeyCombination(Qt::ShiftModifier, Qt::Key_Backtab)};
    for (const QKeyCombination key : keys) {
        SCOPED_TRACE(key.key() == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        delegate.performMenuAction(QStringLiteral("showAbout"));
        const QPointer<QWidget> about = activeOtherThan(window);
        ASSERT_TRUE(about);
        // The window is kept between openings: as it first opened, the keyboard has not moved in it.
        about->setAttribute(Qt::WA_KeyboardFocusChange, false);
        FocusRing::refresh();
        QWidget* link = QApplication::focusWidget();
        ASSERT_TRUE(link && about->isAncestorOf(link));
        ASSERT_FALSE(FocusRing::current());
        press(key.key(), key.keyboardModifiers());
        apptest::pumpUntil([] { return FocusRing::current() != nullptr; }, 2000);
        ASSERT_TRUE(FocusRing::current());
        EXPECT_EQ(FocusRing::current()->widget(), link);
        press(Qt::Key_Escape);
        ASSERT_TRUE(closes(about));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
}

TEST_F(KeyboardWindowTest, EveryOtherWindowClosesWithEscapeOrCtrlW) {
    AppDelegate delegate;
    MainWindowShell* window = launch(delegate);
    ASSERT_TRUE(window);
    const char* const actions[] = {"showAbout", "showTransferSettings", "showShortcutSettings", "showColumnsPicker",
                                   "showSupportDiagnostic"};
    const QKeyCombination keys[] = {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)};
    for (const char* action : actions) {
        for (const QKeyCombination key : keys) {
            SCOPED_TRACE(std::string(action) + (key.key() == Qt::Key_Escape ? " Escape" : " Ctrl+W"));
            delegate.performMenuAction(QString::fromLatin1(action));
            const QPointer<QWidget> opened = activeOtherThan(window);
            ASSERT_TRUE(opened) << "the window opens active";
            press(key.key(), key.keyboardModifiers());
            EXPECT_TRUE(closes(opened));
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        }
    }
}

TEST_F(KeyboardWindowTest, TheErrorWindowClosesWithReturnOrEscapeAndCtrlQQuitsFromIt) {
    AppDelegate delegate;
    MainWindowShell* window = launch(delegate);
    ASSERT_TRUE(window);
    MainWindowController& controller = window->controller();
    const auto showError = [&]() -> QPointer<QWidget> {
        controller.showError(std::make_exception_ptr(DatabaseError::execute("disk I/O error")), "Import index");
        QPointer<QWidget> panel = controller.errorDisplay().panel();
        EXPECT_TRUE(panel && panel->windowModality() == Qt::WindowModal) << "a sheet on the main window";
        EXPECT_EQ(activeOtherThan(window), panel.data());
        // A failed spot brings the main window to the front after the sheet is up; the sheet keeps the keyboard.
        if (panel) mainWindowActivatedUnder(window, panel);
        return panel;
    };
    press(Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        const QPointer<QWidget> panel = showError();
        ASSERT_TRUE(panel);
        press(key);
        EXPECT_TRUE(closes(panel));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        EXPECT_EQ(QApplication::focusWidget(), focused) << "the keyboard is back where it was";
        EXPECT_TRUE(FocusRing::current() && FocusRing::current()->widget() == focused) << "and shows there";
    }

    // Quitting asks the open sound list first, as the menu's Quit does; refused here, so the test goes on.
    int asked = 0;
    window->confirmLeavingFavoriteListHook = [&asked] {
        ++asked;
        return false;
    };
    const QPointer<QWidget> panel = showError();
    ASSERT_TRUE(panel);
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    const QStringList labels = apptest::traceLabels(profile.root);
    EXPECT_EQ(labels.mid(labels.size() - 2).join(", ").toStdString(), "terminateRequested, terminateDecision");
}

TEST_F(KeyboardWindowTest, ReturnPressesSettingsOKUnlessAButtonHasTheFocus) {
    AppDelegate delegate;
    MainWindowShell* window = launch(delegate);
    ASSERT_TRUE(window);
    delegate.performMenuAction(QStringLiteral("showTransferSettings"));
    TransferSettingsController* settings = delegate.commands().transferSettings();
    ASSERT_TRUE(settings && activeOtherThan(window) == settings);

    settings->clearCacheButton->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_EQ(settings->clearCacheButton->text().toStdString(), "Cache Cleared") << "the focused button is pressed";
    EXPECT_TRUE(settings->isVisible());

    settings->scrollSlider->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_TRUE(closes(settings)) << "OK closes the window";
}

// As Settings opens, Return presses OK, and so does Enter on the keypad; a focused segment does not
// take the key from OK, and its choice stays as it was.
TEST_F(KeyboardWindowTest, ReturnAndKeypadEnterPressSettingsOKFromTheFirstFocusAndFromASegment) {
    AppDelegate delegate;
    MainWindowShell* window = launch(delegate);
    ASSERT_TRUE(window);
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool onSegment;  // else the focus Settings opens with
    };
    for (const Case& c : {Case{"Return as it opens", Qt::Key_Return, Qt::NoModifier, false},
                          Case{"keypad Enter as it opens", Qt::Key_Enter, Qt::KeypadModifier, false},
                          Case{"Return on a segment", Qt::Key_Return, Qt::NoModifier, true},
                          Case{"keypad Enter on a segment", Qt::Key_Enter, Qt::KeypadModifier, true}}) {
        SCOPED_TRACE(c.what);
        delegate.performMenuAction(QStringLiteral("showTransferSettings"));
        TransferSettingsController* settings = delegate.commands().transferSettings();
        ASSERT_TRUE(settings && activeOtherThan(window) == settings);
        const QPointer<QWidget> opened(settings);
        SegmentedControl* side = settings->scrollSideControl;
        const int chosen = side->selectedSegment();
        if (c.onSegment) {
            side->segment(chosen == 0 ? 1 : 0)->setFocus(Qt::TabFocusReason);
        }
        press(c.key, c.modifiers);
        EXPECT_TRUE(closes(opened)) << "OK closes the window";
        if (opened) {
            EXPECT_EQ(side->selectedSegment(), chosen);
            settings->close();
        }
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
}

// The name prompt and the confirmations are modal for the whole program, not sheets on the main window:
// brought to the front under one of them, the main window hands the keyboard back to it; once it is
// answered the keyboard is back where it was.
TEST_F(KeyboardWindowTest, ANamePromptAndAConfirmationKeepTheKeyboardOverTheMainWindow) {
    AlertPresenter::setShared(nullptr);  // the real alerts
    AppDelegate delegate;
    MainWindowShell* window = launch(delegate);
    ASSERT_TRUE(window);
    QMenu* lists = MainMenu::favoriteListsMenu();
    ASSERT_TRUE(lists);
    const struct {
        const char* what;
        QString command;
        Qt::Key answer;
    } cases[] = {
        // Return takes the proposed name: the new list makes two, so the current one may be deleted.
        {"a name prompt", QStringLiteral("New List…"), Qt::Key_Return},
        {"a confirmation", QStringLiteral("Delete Current List…"), Qt::Key_Escape},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QAction* command = nullptr;
        for (QAction* action : lists->actions()) {
            if (action->text() == c.command) command = action;
        }
        ASSERT_TRUE(command) << c.command.toStdString();
        QWidget* focused = QApplication::focusWidget();
        bool answered = false;
        // Runs inside the modal window's own loop, and ends it.
        QTimer::singleShot(0, window, [&] {
            QPointer<QWidget> modal;
            apptest::pumpUntil([&] {
                modal = QApplication::activeModalWidget();
                return modal && modal->isVisible() && QApplication::activeWindow() == modal;
            }, 5000);
            if (!modal) return;
            mainWindowActivatedUnder(window, modal);
            press(c.answer);
            answered = closes(modal);
            // Answered all the same when the key went astray, so that each case is seen on its own.
            auto* box = qobject_cast<QMessageBox*>(modal.data());
            if (box && c.answer == Qt::Key_Return && box->defaultButton()) box->defaultButton()->click();
            if (modal) modal->close();
        });
        command->trigger();
        EXPECT_TRUE(answered) << "no modal window came, or it did not close with its key";
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        EXPECT_EQ(QApplication::focusWidget(), focused) << "the keyboard is back where it was";
    }
}

}  // namespace
}  // namespace lumeret
