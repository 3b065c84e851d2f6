// The program's windows from the keyboard alone, launched as the program launches them.
#include "AppTestSupport.h"
#include "InProcessProgram.h"

#include "app/AppDelegate.h"
#include "app/MainWindowShell.h"
#include "app/menus/ApplicationCommands.h"
#include "app/settings/SegmentedControl.h"
#include "app/settings/TransferSettingsController.h"
#include "catalogue/DatabaseError.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/status/ErrorDisplay.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchField.h"
#include "platform/ui/FocusRing.h"
#include "support/view/ErrorPanelController.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>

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

TEST_F(KeyboardWindowTest, TabShowsTheFocusOfAWindowWithOneControl) {
    AppDelegate delegate;
    MainWindowShell* window = launch(delegate);
    ASSERT_TRUE(window);
    delegate.performMenuAction(QStringLiteral("showAbout"));
    QWidget* about = activeOtherThan(window);
    ASSERT_TRUE(about);
    QWidget* link = QApplication::focusWidget();
    ASSERT_TRUE(link && about->isAncestorOf(link));
    press(Qt::Key_Tab);
    apptest::pumpUntil([] { return FocusRing::current() != nullptr; }, 2000);
    ASSERT_TRUE(FocusRing::current());
    EXPECT_EQ(FocusRing::current()->widget(), link);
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
        // A failed spot brings the main window to the front after the sheet is up; the sheet keeps the keyboard.
        window->activateWindow();
        EXPECT_EQ(activeOtherThan(window), panel.data());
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

}  // namespace
}  // namespace lumeret
