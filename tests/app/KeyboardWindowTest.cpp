// The program's windows from the keyboard alone, launched as the program launches them.
#include "AppTestProfile.h"
#include "AppTestSupport.h"

#include "app/AppDelegate.h"
#include "app/MainWindowShell.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchField.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FocusRing.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

class KeyboardWindowTest : public ::testing::Test {
protected:
    KeyboardWindowTest() { AlertPresenter::setShared(&alerts); }
    ~KeyboardWindowTest() override { AlertPresenter::setShared(nullptr); }

    // Keys as the window system delivers them: to whatever the active window focuses.
    static void type(QWidget* window, const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(window->windowHandle(), c.toLatin1());
        }
    }

    apptest::InProcessProfile profile;
    DiagnosticStore store {profile.support / "Diagnostics-v2"};
    Diagnostics::StoreOverride useStore {store};
    ScriptedAlertPresenter alerts;
};

TEST_F(KeyboardWindowTest, TypingAsTheMainWindowFirstShowsSearches) {
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    MainWindowShell* window = delegate.windowController();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    SearchField* field = window->controller().searchBar()->field();
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus, field) << "the first keys go to " << (focus ? focus->metaObject()->className() : "nothing");
    type(window, QStringLiteral("rain"));
    EXPECT_EQ(field->text(), QStringLiteral("rain"));
}

TEST_F(KeyboardWindowTest, TheKeyboardsPlaceShowsOnceTheKeyboardMovesIt) {
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    MainWindowShell* window = delegate.windowController();
    ASSERT_TRUE(window && QTest::qWaitForWindowActive(window));
    EXPECT_FALSE(FocusRing::current()) << "the focus the window starts with is not a keyboard move";
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    FocusRing* ring = FocusRing::current();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->widget(), QApplication::focusWidget());
    EXPECT_NE(ring->widget(), window->controller().searchBar()->field());
}

}  // namespace
}  // namespace lumeret
