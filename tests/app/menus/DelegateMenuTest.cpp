// The launched application's menu bar and the application-level menu actions.
#include "../AppTestProfile.h"
#include "app/MainWindowShell.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/results/ColumnsPickerController.h"
#include "../AppTestSupport.h"

#include "app/AppDelegate.h"
#include "app/MainWindowShell.h"
#include "app/menus/AboutWindow.h"
#include "app/menus/ApplicationCommands.h"
#include "app/settings/TransferSettingsController.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/ui/AlertPresenter.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// Launches an application delegate inside the test process and works its menu bar as a user would.
// The helper finds an item by object name in the top-level menus, and triggering it must bring up
// the matching window, reached through the delegate's commands or its window controller. The
// profile, the diagnostic store and the alert presenter are set up before the delegate and outlive
// it.
QAction* item(QMenuBar* bar, const QString& name) {
    for (QAction* menu : bar->actions()) {
        for (QAction* action : menu->menu()->actions()) {
            if (action->objectName() == name) {
                return action;
            }
        }
    }
    return nullptr;
}

TEST(DelegateMenu, LaunchInstallsTheMenuBarAndItsActionsWork) {
    apptest::InProcessProfile profile;
    DiagnosticStore store {profile.support / "Diagnostics-v2"};
    Diagnostics::StoreOverride useStore {store};
    ScriptedAlertPresenter alerts;
    AlertPresenter::setShared(&alerts);
    {
        AppDelegate::Hooks hooks;
        // An empty function takes the place of the update check, so the launch does not start a
        // real one.
        hooks.automaticUpdateCheck = [](QWidget*) {};
        AppDelegate delegate(hooks);
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(delegate.windowController());
        QMenuBar* bar = delegate.windowController()->menuBar();
        ASSERT_EQ(bar->actions().size(), 7);

        item(bar, "showAbout")->trigger();
        AboutWindow* about = delegate.commands().aboutWindow();
        ASSERT_NE(about, nullptr);
        EXPECT_TRUE(about->isVisible());

        item(bar, "showTransferSettings")->trigger();
        TransferSettingsController* first = delegate.commands().transferSettings();
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->isVisible());
        // The second trigger may show the same window or a new one: the pointer is fetched again,
        // and the test asks only that a visible window is there.
        item(bar, "showTransferSettings")->trigger();
        EXPECT_NE(delegate.commands().transferSettings(), nullptr);
        EXPECT_TRUE(delegate.commands().transferSettings()->isVisible());

        // Items that act on the window's content reach its controller.
        item(bar, "showColumnsPicker")->trigger();
        ColumnsPickerController* picker = delegate.windowController()->controller().columnsPicker();
        ASSERT_NE(picker, nullptr);
        EXPECT_TRUE(picker->isVisible());

        // Reinstalling replaces the bar.
        delegate.installMainMenu();
        // The bar is fetched again because installing replaces it, and the earlier pointer may no
        // longer be valid.
        EXPECT_EQ(delegate.windowController()->menuBar()->actions().size(), 7);
        delegate.applicationWillTerminate();
    }
    // Reset after the inner block, when the delegate is gone, and before the local presenter is
    // destroyed.
    AlertPresenter::setShared(nullptr);
}

}  // namespace
}  // namespace lumeret
