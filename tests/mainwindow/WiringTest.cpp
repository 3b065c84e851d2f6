// The real main window over the real shared state: search, results, audition and the play/pause key.
#include "MainWindowTestSupport.h"
#include "fixtures/Snapshots.h"
#include "WindowTestEnvironment.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "app/commands/AudioShortcutRouter.h"
#include "audition/AudioPlaybackController.h"
#include "audition/view/PitchSlider.h"
#include "audition/view/TransferButton.h"
#include "audition/view/PlayerPanelController.h"
#include "audition/view/WaveformView.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchField.h"
#include "platform/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanelPresenter.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using mainwindowtest::pumpFor;
using mainwindowtest::pumpUntil;

// Three-second tones, so playback is still running when the test looks.
void writeTone(const fs::path& file, double frequency) {
    fs::create_directories(file.parent_path());
    fixtures::WavBuilder()
        .format(fixtures::SampleFormat::int16, 2, 48000)
        .samples({fixtures::sine(3 * 48000, 48000, frequency, 0.5), fixtures::sine(3 * 48000, 48000, frequency * 1.5, 0.3)})
        .write(file);
}

class WiringTest : public mainwindowtest::RealWindowTest {
protected:
    WiringTest() : RealWindowTest("wiring") {}

    fs::path sounds = dir / "Field Recordings";

    void SetUp() override {
        writeTone(sounds / "Rain On Roof.wav", 220);
        writeTone(sounds / "Rain Heavy Gutter.wav", 330);
        writeTone(sounds / "Thunder Distant.wav", 110);
        open();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    ResultsListView& list() { return *controller().resultsList(); }
    ContinuousResultsModel& results() { return state->results(); }

    QStringList shownNames() {
        QStringList names;
        for (qint64 row = 0; row < results().count(); ++row) {
            if (auto record = results().cachedRecord(row)) names << record->filename;
        }
        names.sort();
        return names;
    }
};

TEST_F(WiringTest, TypedSearchShowsMatchesAndTheSpaceKeyPlaysTheSelectedSound) {
    controller().addLibraryURLs({QString::fromStdString(sounds.string())}, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return !state->libraries.empty() && !controller().isBusyForUpdate(); }));
    // The scan's end runs a search over everything.
    ASSERT_TRUE(pumpUntil([&] { return !results().isSearching() && results().count() == 3; }));

    SearchField* field = controller().searchBar()->field();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("rain"));
    ASSERT_TRUE(pumpUntil([&] { return results().query().text == "rain" && !results().isSearching(); }));
    EXPECT_EQ(shownNames(), (QStringList{"Rain Heavy Gutter.wav", "Rain On Roof.wav"}));
    EXPECT_EQ(controller().searchBar()->countLabel()->text(), SearchController::countLabelText(2, false));

    // A click on the first row auditions it.
    const QPoint firstRow = list().state().rowRect(0).center().toPoint();
    QTest::mouseClick(list().viewport(), Qt::LeftButton, Qt::NoModifier, firstRow);
    ASSERT_TRUE(list().selectedRecord().has_value());
    PlayerPanelController& player = *controller().playerPanel();
    // Loaded: the engine knows the file's length.
    ASSERT_TRUE(pumpUntil([&] { return player.record().has_value() && state->playback().duration() > 2.9; }));
    EXPECT_EQ(player.record()->path, list().selectedRecord()->path);
    EXPECT_EQ(QString::fromStdString(state->playback().url()->string()), player.record()->path);
    EXPECT_FALSE(state->playback().isPlaying());
    EXPECT_EQ(AudioShortcutRouter::shared().focusKind(window.get()), "results");

    // Space goes through the application's event filter, as a real key press does.
    QTest::keyClick(list().viewport(), Qt::Key_Space);
    EXPECT_TRUE(pumpUntil([&] { return state->playback().isPlaying(); }, 5000));

    const QString snapshot = fixtures::snapshotPath(QStringLiteral("main-window-wired.png"));
    pumpFor(200);
    window->writeUISnapshot(snapshot);
    EXPECT_FALSE(QImage(snapshot).isNull());

    QTest::keyClick(list().viewport(), Qt::Key_Space);
    EXPECT_TRUE(pumpUntil([&] { return !state->playback().isPlaying(); }, 5000));

    // The down arrow moves the selection to the next row and auditions it.
    const QString first = player.record()->path;
    QTest::keyClick(list().viewport(), Qt::Key_Down);
    ASSERT_TRUE(pumpUntil([&] { return player.record() && player.record()->path != first; }));
    EXPECT_EQ(player.record()->path, list().selectedRecord()->path);

    // With the waveform focused, the router moves the result selection back up.
    player.waveform()->setFocus();
    ASSERT_EQ(AudioShortcutRouter::shared().focusKind(window.get()), "waveform");
    QTest::keyClick(player.waveform(), Qt::Key_Up);
    ASSERT_TRUE(pumpUntil([&] { return player.record() && player.record()->path == first; }));
    EXPECT_EQ(list().selectedRecord()->path, first);
}

// Up and Down on the focused pitch slider step the pitch; they move the results from elsewhere in the player.
TEST_F(WiringTest, ThePitchSliderTakesUpAndDown) {
    mainwindowtest::addLibraryAndWait(controller(), *state, sounds, 3);
    QTest::mouseClick(list().viewport(), Qt::LeftButton, Qt::NoModifier, list().state().rowRect(0).center().toPoint());
    PlayerPanelController& player = *controller().playerPanel();
    ASSERT_TRUE(pumpUntil([&] { return player.transferAvailable(); }));
    const QString first = list().selectedRecord()->path;
    player.pitchSlider()->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == player.pitchSlider(); }));
    QTest::keyClick(player.pitchSlider(), Qt::Key_Up);
    QTest::keyClick(player.pitchSlider(), Qt::Key_Up);
    QTest::keyClick(player.pitchSlider(), Qt::Key_Down);
    pumpFor(50);
    EXPECT_EQ(player.pitchValueLabel()->text().toStdString(), "+0.1 st");
    EXPECT_FLOAT_EQ(state->playback().pitchSemitones(), 0.1f);
    EXPECT_EQ(list().selectedRecord()->path, first);
    EXPECT_EQ(player.record()->path, first);
}

// After a relink the row stays selected and the player takes the file as it now is: playable.
TEST_F(WiringTest, ARelinkedSoundStaysSelectedAndPlayable) {
    ScriptedFilePanelPresenter panels;
    FilePanelPresenter::setShared(&panels);
    const std::unique_ptr<ScriptedFilePanelPresenter, void (*)(ScriptedFilePanelPresenter*)> unset(
        &panels, [](ScriptedFilePanelPresenter*) { FilePanelPresenter::setShared(nullptr); });
    mainwindowtest::addLibraryAndWait(controller(), *state, sounds, 3);
    const fs::path moved = dir / "Moved" / "moved-knock.wav";
    fs::create_directories(moved.parent_path());
    fs::rename(sounds / "Thunder Distant.wav", moved);
    qint64 row = -1;
    for (qint64 i = 0; i < results().count(); ++i) {
        if (results().cachedRecord(i) && results().cachedRecord(i)->filename == "Thunder Distant.wav") row = i;
    }
    ASSERT_GE(row, 0);
    QTest::mouseClick(list().viewport(), Qt::LeftButton, Qt::NoModifier, list().state().rowRect(row).center().toPoint());
    PlayerPanelController& player = *controller().playerPanel();
    ASSERT_TRUE(pumpUntil([&] { return player.record() && player.record()->filename == "Thunder Distant.wav"; }));
    pumpFor(100);
    ASSERT_FALSE(player.transferAvailable()) << "the moved file shows offline";

    panels.enqueuePath(QString::fromStdString(moved.string()));
    controller().relinkSelectedFile(std::nullopt);
    // The row keeps its selection under its new path.
    EXPECT_TRUE(pumpUntil([&] {
        return list().selectedRecord() && list().selectedRecord()->path.toStdString() == moved.string();
    })) << "the selection was cleared";
    EXPECT_TRUE(pumpUntil([&] { return player.transferAvailable(); })) << "the player still shows the old file";
    ASSERT_TRUE(player.record().has_value());
    EXPECT_EQ(player.record()->path.toStdString(), moved.string());
    EXPECT_TRUE(player.playButton()->isEnabled());
    EXPECT_TRUE(player.spotButton()->isEnabled());
    QTest::keyClick(list().viewport(), Qt::Key_Space);
    EXPECT_TRUE(pumpUntil([&] { return state->playback().isPlaying(); }, 5000));
}

TEST_F(WiringTest, SortAndSearchErrorsReachTheirTargets) {
    // No libraries: the list shows its empty state and the search ran once with an empty query.
    ASSERT_TRUE(pumpUntil([&] { return !results().isSearching(); }));
    EXPECT_EQ(results().count(), 0);
    EXPECT_EQ(controller().visibleColumns(), list().columns());

    // A sort from the header becomes the model's query.
    list().onSort(ResultColumn::allCases().front(), false);
    ASSERT_TRUE(pumpUntil([&] { return !results().isSearching(); }));
    ASSERT_TRUE(results().query().sortColumn.has_value());
    EXPECT_EQ(*results().query().sortColumn, ResultColumn::allCases().front());
    EXPECT_FALSE(results().query().sortAscending);

    // A search error goes to the error display with the context "Search".
    QString context;
    controller().onShowError = [&](const std::exception_ptr&, const QString& c) { context = c; };
    results().onError(std::make_exception_ptr(std::runtime_error("disk gone")));
    EXPECT_EQ(context, "Search");
}

}  // namespace
}  // namespace lumeret
