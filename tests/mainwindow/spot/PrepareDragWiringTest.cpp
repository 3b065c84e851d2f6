// Prepare Drag & Drop in the real main window over the real shared state.
#include "app/AppState.h"
#include "../WindowTestEnvironment.h"
#include "app/MainWindowShell.h"
#include "audition/view/PlayerPanelController.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/spot/DragPanelController.h"
#include "mainwindow/status/StatusLine.h"
#include "platform/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "support/EventPump.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PrepareDragWiring : public ::testing::Test {
protected:
    fixtures::TempDir dir {"prepare-drag"};
    fs::path sounds = dir / "Foley";
    std::unique_ptr<mainwindowtest::WindowTestEnvironment> environment;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowShell> window;

    void SetUp() override {
        environment = std::make_unique<mainwindowtest::WindowTestEnvironment>(dir / "root");
        Preferences::standard().set(PlayerPanelController::autoplayKey, false);
        fs::create_directories(sounds);
        fixtures::WavBuilder()
            .format(fixtures::SampleFormat::int16, 2, 48000)
            .samples({fixtures::sine(48000, 48000, 220, 0.5), fixtures::sine(48000, 48000, 330, 0.5)})
            .write(sounds / "Door Creak.wav");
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
};

TEST_F(PrepareDragWiring, TheCommandRendersTheCurrentRowAndOpensTheDragPanel) {
    // No current row: nothing happens.
    controller().prepareDrag();
    testing::pumpFor(100ms);
    EXPECT_EQ(controller().dragPreparation().dragPanel(), nullptr);

    controller().addLibraryURLs({QString::fromStdString(sounds.string())}, std::nullopt);
    ASSERT_TRUE(testing::pumpUntil([&] { return !state->libraries.empty() && !controller().isBusyForUpdate(); }));
    ASSERT_TRUE(testing::pumpUntil([&] { return !state->results().isSearching() && state->results().count() == 1; }));
    ResultsListView& list = *controller().resultsList();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, list.state().rowRect(0).center().toPoint());
    ASSERT_TRUE(list.selectedRecord().has_value());
    PlayerPanelController& player = *controller().playerPanel();
    ASSERT_TRUE(testing::pumpUntil([&] { return player.transferAvailable(); }));

    controller().prepareDrag();
    ASSERT_TRUE(testing::pumpUntil([&] { return controller().dragPreparation().dragPanel() != nullptr; }));
    DragPanelController& panel = *controller().dragPreparation().dragPanel();
    EXPECT_TRUE(fs::exists(panel.fileView()->fileURL()));
    EXPECT_EQ(controller().status(),
              "Ready to drag " + QString::fromStdString(panel.fileView()->fileURL().filename().string()));
    EXPECT_TRUE(panel.window()->isVisible());
}

}  // namespace
}  // namespace lumeret
