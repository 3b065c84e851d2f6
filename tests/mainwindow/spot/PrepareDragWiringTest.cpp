// Prepare Drag & Drop in the real main window over the real shared state.
#include "app/AppState.h"
#include "../WindowTestEnvironment.h"
#include "SpotSound.h"
#include "app/MainWindowShell.h"
#include "audition/view/PlayerPanelController.h"
#include "audition/view/TransferButton.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "fixtures/TempDir.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/spot/SpotCommands.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/spot/DragPanelController.h"
#include "app/commands/ShortcutManager.h"
#include "../CatalogueWindow.h"
#include "mainwindow/status/StatusLine.h"
#include "platform/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "support/EventPump.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs each test in a real window. The sound is on disk before the window opens, but it is only
// scanned when a test calls selectTheSound, so a test can still replace the file in between.
class PrepareDragWiring : public mainwindowtest::RealWindowTest {
protected:
    PrepareDragWiring() : RealWindowTest("prepare-drag") {}

    // Built from the base class's folder, which exists by the time this member is initialised.
    fs::path sounds = dir / "Foley";

    void SetUp() override {
        fs::create_directories(sounds);
        spottest::writeDoorCreak(sounds / "Door Creak.wav");
        open();
    }

    // The folder scanned, its one sound selected and loaded in the player.
    void selectTheSound() { mainwindowtest::selectTheOnlySound(controller(), *state, sounds); }

    // Goes by the status text as well as the panel, because a panel from an earlier drag may still
    // be there. A test that drags twice must therefore change the status in between.
    bool dragPanelOpened() {
        return testing::pumpUntil([&] { return controller().status().startsWith("Ready to drag "); }, 20s) &&
               controller().spotCommands().dragPreparation().dragPanel() != nullptr;
    }
};

TEST_F(PrepareDragWiring, TheCommandRendersTheCurrentRowAndOpensTheDragPanel) {
    // No current row: nothing happens.
    controller().spotCommands().prepareDrag();
    // With no row selected there is nothing to wait for, so events are pumped for a fixed time
    // before checking that no panel came.
    testing::pumpFor(100ms);
    EXPECT_EQ(controller().spotCommands().dragPreparation().dragPanel(), nullptr);

    selectTheSound();
    controller().spotCommands().prepareDrag();
    ASSERT_TRUE(testing::pumpUntil([&] { return controller().spotCommands().dragPreparation().dragPanel() != nullptr; }));
    DragPanelController& panel = *controller().spotCommands().dragPreparation().dragPanel();
    EXPECT_TRUE(fs::exists(panel.fileView()->fileURL()));
    // The expected name is taken from the file in the panel, so status and panel must agree on the
    // rendered copy and not on the library's name for the sound.
    EXPECT_EQ(controller().status(),
              "Ready to drag " + QString::fromStdString(panel.fileView()->fileURL().filename().string()));
    EXPECT_TRUE(panel.window()->isVisible());
}

TEST_F(PrepareDragWiring, ThePlayersButtonAndItsKeyOpenTheDragPanel) {
    selectTheSound();
    PlayerPanelController& player = *controller().playerPanel();
    // A real click on the button, so the connection from the player through the window to the spot
    // commands is tested as well.
    QTest::mouseClick(player.dragButton(), Qt::LeftButton);
    ASSERT_TRUE(dragPanelOpened()) << controller().status().toStdString();

    // Back in the main window, Option-D (Alt here) with the results in focus renders again and opens
    // the newest panel.
    controller().setStatus(QStringLiteral("Ready"));
    window->activateWindow();
    // The drag panel is a window of its own, and the shortcut belongs to the main one, so the key
    // must wait until the main window is active again.
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == window.get(); }, 2s));
    ResultsListView& list = *controller().resultsList();
    list.setFocus();
    const QKeySequence keys = ShortcutManager::shared().keySequence(LumeretCommand::prepareDrag);
    // Checked on its own so that a changed key assignment fails here and not as a panel that never
    // opens.
    ASSERT_EQ(keys, QKeySequence(Qt::AltModifier | Qt::Key_D));
    QTest::keySequence(list.viewport(), keys);
    // This cannot pass on the first drag's leftovers: the status was set to "Ready", which does
    // not start with "Ready to drag ".
    ASSERT_TRUE(dragPanelOpened()) << controller().status().toStdString();
    EXPECT_TRUE(controller().spotCommands().dragPreparation().dragPanel()->window()->isVisible());
}

// A WAV whose iXML cannot be read is assessed before the drag panel opens: the panel opens all the
// same, and the status line gives the malformed-iXML notice instead of "Ready to drag".
TEST_F(PrepareDragWiring, ADragOfMalformedIXMLEndsWithItsNotice) {
    // Overwrites the readable file written during set-up, before the folder is scanned.
    spottest::writeDoorCreak(sounds / "Door Creak.wav", spottest::malformedIXML);
    selectTheSound();
    controller().spotCommands().prepareDrag();
    // Waits for the panel alone. The dragPanelOpened helper would time out, since it looks for a
    // "Ready to drag " status that this sound does not get.
    ASSERT_TRUE(testing::pumpUntil([&] { return controller().spotCommands().dragPreparation().dragPanel() != nullptr; }));
    EXPECT_EQ(controller().status().toStdString(), spottest::malformedIXMLNotice)
        << "a Prepare Drag & Drop of a WAV with malformed iXML must end with the malformed-iXML notice";
    const auto partial = environment->events.events(QStringLiteral("metadata_partial"));
    ASSERT_EQ(partial.size(), 1u) << "a drag of a WAV with malformed iXML must record one metadata_partial event";
    EXPECT_EQ(partial[0].value("operation"), "drag_render");
    EXPECT_EQ(partial[0].value("reason"), "invalid_ixml");
    EXPECT_TRUE(fs::exists(controller().spotCommands().dragPreparation().dragPanel()->fileView()->fileURL()));
}

// Calls the list's callback directly, so no real drag session is needed to test what the window
// does when one ends.
TEST_F(PrepareDragWiring, ADragOutOfTheResultsSaysWhatWasCopiedAndCountsTheUse) {
    selectTheSound();
    ResultsListView& list = *controller().resultsList();
    // A copy, so the record stays valid whatever the window does to the list afterwards.
    const AudioRecord record = *list.selectedRecord();
    ASSERT_TRUE(list.onDragCompleted) << "the window does not hear of finished drags";
    list.onDragCompleted({record});
    EXPECT_EQ(controller().status(), "Copied Door Creak.wav");
    // The count is read straight from the database, so the window's file work has to be finished
    // first.
    controller().waitForFileWork();
    EXPECT_EQ(mainwindowtest::CatalogueWindow::useCount(state->database(), record.path), 1);
    // One record passed three times counts as three uses, which takes the total from 1 to 4. With
    // more than one record the status gives a number instead of a name.
    list.onDragCompleted({record, record, record});
    EXPECT_EQ(controller().status(), "Copied 3 sounds");
    controller().waitForFileWork();
    EXPECT_EQ(mainwindowtest::CatalogueWindow::useCount(state->database(), record.path), 4);
}

// The optional tells "not answered" from "answered false". No events are pumped, so the answer
// must come before the call returns.
TEST_F(PrepareDragWiring, ThePlayersSpotWithNothingLoadedAnswersFalse) {
    std::optional<bool> answer;
    controller().playerPanel()->onSpotWithCompletion(TransferRequest(fs::path("/x.wav")), [&](bool ok) { answer = ok; });
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(controller().isSpotRunning());
}

}  // namespace
}  // namespace lumeret
