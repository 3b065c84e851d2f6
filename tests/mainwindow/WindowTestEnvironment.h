#pragma once
// What a test of the real main window needs around it: its own data root, no audio device, a private
// diagnostic store and scripted alerts; all undone when it ends.
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "audition/view/PlayerPanelController.h"
#include "fixtures/TempDir.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/results/ResultsListView.h"
#include "platform/Preferences.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/AlertPresenter.h"
#include "support/EventLog.h"
#include "support/EventPump.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace lumeret::mainwindowtest {

class WindowTestEnvironment {
public:
    explicit WindowTestEnvironment(const std::filesystem::path& dataRoot) {
        std::filesystem::create_directories(dataRoot / "Application Support");
        ::setenv("LUMERET_TEST_DATA_ROOT", dataRoot.c_str(), 1);
        ::setenv("LUMERET_AUDIO_OUTPUT", "null", 1);
        RuntimeProfile::resetForTesting();
        AlertPresenter::setShared(&alerts);
    }
    ~WindowTestEnvironment() {
        AlertPresenter::setShared(nullptr);
        ::unsetenv("LUMERET_TEST_DATA_ROOT");
        RuntimeProfile::resetForTesting();
    }
    WindowTestEnvironment(const WindowTestEnvironment&) = delete;
    WindowTestEnvironment& operator=(const WindowTestEnvironment&) = delete;

    testing::EventLog events {"window-events"};
    ScriptedAlertPresenter alerts;
};

// A test of the real main window over the real shared state, in a temporary folder of its own whose
// "root" is the test profile. A selection alone never starts playback; keys and clicks do.
class RealWindowTest : public ::testing::Test {
protected:
    explicit RealWindowTest(const char* folder) : dir(folder) {}

    // Builds the shared state and shows the window; what the state must find is written before.
    void open() {
        environment = std::make_unique<WindowTestEnvironment>(dir / "root");
        Preferences::standard().set(PlayerPanelController::autoplayKey, false);
        state = std::make_unique<AppState>();
        window = std::make_unique<MainWindowShell>(*state);
        window->show();
    }

    void TearDown() override {
        window.reset();
        state.reset();
        environment.reset();
    }

    MainWindowController& controller() { return window->controller(); }

    fixtures::TempDir dir;
    std::unique_ptr<WindowTestEnvironment> environment;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowShell> window;
};

// Adds the folder as a library and waits until the results show its `sounds` sounds.
inline void addLibraryAndWait(MainWindowController& controller, AppState& state, const std::filesystem::path& folder,
                              int sounds) {
    controller.addLibraryURLs({QString::fromStdString(folder.string())}, std::nullopt);
    ASSERT_TRUE(testing::pumpUntil([&] { return !state.libraries.empty() && !controller.isBusyForUpdate(); }));
    ASSERT_TRUE(testing::pumpUntil([&] { return !state.results().isSearching() && state.results().count() == sounds; }));
}

// Adds the folder as a library, waits for its one sound, selects it and waits until the player can
// transfer it.
inline void selectTheOnlySound(MainWindowController& controller, AppState& state, const std::filesystem::path& folder) {
    addLibraryAndWait(controller, state, folder, 1);
    if (::testing::Test::HasFatalFailure()) return;
    ResultsListView& list = *controller.resultsList();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, list.state().rowRect(0).center().toPoint());
    ASSERT_TRUE(list.selectedRecord().has_value());
    ASSERT_TRUE(testing::pumpUntil([&] { return controller.playerPanel()->transferAvailable(); }));
}

}  // namespace lumeret::mainwindowtest
