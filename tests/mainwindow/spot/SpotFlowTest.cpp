// The single spot in the real main window over the real shared state: REAPER through the real service
// and the Lua mock, Pro Tools through the real capture against the fake host.
#include "../../protools/ProToolsTestSupport.h"
#include "fixtures/Snapshots.h"
#include "../WindowTestEnvironment.h"
#include "SpotFlowTestSupport.h"
#include "SpotEventLog.h"
#include "SpotSound.h"

#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "app/services/LaterServices.h"
#include "audition/view/PlayerPanelController.h"
#include "audition/view/TransferButton.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "fixtures/TempDir.h"
#include "fixtures/X11Desktop.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/spot/SpotCommands.h"
#include "mainwindow/results/ResultsListView.h"
#include "mainwindow/spot/DragPanelController.h"
#include "mainwindow/spot/SpotFlow.h"
#include "mainwindow/spot/SpotMetadataAssessment.h"
#include "mainwindow/spot/SpotProgressPanelController.h"
#include "platform/Preferences.h"
#include "protools/engine/SpotStaging.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/AlertPresenter.h"
#include "spot/SpotCancellation.h"
#include "spot/reaper/ReaperLauncher.h"
#include "support/EventPump.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace spotflowtest;


// The stereo track is the only one selected, and in_time equals out_time, so the timeline holds an
// insertion point and no range. The tests that use this session end their spot before anything is
// sent: one fails in the render, the other loses its window during the capture.
const std::string proToolsSession = R"({"session": {"path": "SESSION/Film.ptx", "name": "Film"},
    "tracks": [{"id": "{A}", "name": "Dialog", "format": "TFormat_Stereo", "selected": true},
               {"id": "{C}", "name": "Music", "format": "TFormat_Mono"}],
    "timeline": {"in_time": "48000", "out_time": "48000"}})";

// A fixture that builds its parts bottom up. A Pro Tools test first fills `bench`, then open()
// builds the state over it, the window over the state, and selects the sound; a REAPER test leaves
// `bench` null. Spots run through the event loop, so a test starts one, pumps until it ends, and
// then reads four records: the status line, the alerts, the event log, and either the fake session
// or the REAPER call log.
class SpotFlowWiring : public ::testing::Test {
protected:
    // Declared first because `sounds` and `calls` are built from it; members are initialised in
    // declaration order.
    fixtures::TempDir dir {"spot-flow"};
    fs::path sounds = dir / "Foley";
    // Written by the Lua mock as it is called. The file does not exist until REAPER has been asked
    // something, which lets a test prove that a refused spot never reached it.
    fs::path calls = dir / "calls.txt";
    std::unique_ptr<spottest::SpotEventLog> events;
    // Answers come from the queue filled by enqueue(), as button indexes, or from the default
    // index. presented() keeps growing over a whole test, so tests with several cases compare it
    // with a count taken before the case.
    ScriptedAlertPresenter alerts;
    // Null means no Pro Tools service is handed to the state. It is declared before `state` and
    // `window`, which depend on it, so it also outlives them when the members are destroyed.
    std::unique_ptr<ptsltest::Bench> bench;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowShell> window;
    // The context strings of errors the controller reports through onShowError. These are separate
    // from `alerts`: a spot can present an alert and still leave this list empty.
    std::vector<QString> shownErrors;

    void SetUp() override {
        fs::create_directories(dir / "root" / "Application Support");
        ::setenv("LUMERET_TEST_DATA_ROOT", (dir / "root").c_str(), 1);
        ::setenv("LUMERET_AUDIO_OUTPUT", "null", 1);
        // Comes after the variables are set, so a profile resolved before this test cannot keep
        // pointing at another data root. TearDown repeats it after unsetting the root for the same
        // reason.
        RuntimeProfile::resetForTesting();
        events = std::make_unique<spottest::SpotEventLog>();
        AlertPresenter::setShared(&alerts);
        // open() selects a sound in every test, which must not start the player by itself.
        Preferences::standard().set(PlayerPanelController::autoplayKey, false);
        // A volatile value, removed again by clearVolatileValues() in TearDown. A test about the
        // stored method has to bring its own Preferences, since this value would otherwise stand
        // in for the stored one.
        Preferences::standard().setVolatileValue(QStringLiteral("Lumeret.LegacySpotMethod.v1"), QStringLiteral("ptsl"));
        fs::create_directories(sounds);
        // Must exist before open(), which expects to find exactly one sound in the folder.
        spottest::writeDoorCreak(sounds / "Door Creak.wav");
    }

    void TearDown() override {
        // The order runs from user to used: the window holds a reference to the state, and the
        // state was given a pointer to the bench's service. Resetting them the other way round
        // would leave the window or the state with a dangling dependency.
        window.reset();
        state.reset();
        bench.reset();
        // `alerts` is a member of the fixture, so the shared pointer must be withdrawn before the
        // fixture is destroyed.
        AlertPresenter::setShared(nullptr);
        Preferences::standard().clearVolatileValues();
        SpotCancellation::reset();
        events.reset();
        ::unsetenv("LUMERET_TEST_DATA_ROOT");
        RuntimeProfile::resetForTesting();
    }

    // The window over a shared state whose target is fixed and whose REAPER runs the Lua mock.
    void open(std::optional<SpotTarget> target) {
        // 75.5 is the mock's cursor position in seconds. The REAPER tests see it again as
        // SetEditCurPos(75.5,…) and as the status "Spotted at 1:15.500". The bench is read here
        // once, so a Pro Tools test must create it before calling open(). With no target given,
        // the tests' spots go to Pro Tools.
        state = std::make_unique<AppState>(
            spotServices(dir.path(), 75.5, calls, bench ? &bench->service() : nullptr, target));
        window = std::make_unique<MainWindowShell>(*state);
        window->show();
        // Errors are only recorded, so a test can assert on their number and context. The handler
        // captures the fixture, which outlives the window because TearDown resets the window
        // first.
        controller().onShowError = [this](const std::exception_ptr&, const QString& context) {
            shownErrors.push_back(context);
        };
        // Gives record() and the menu commands something to work on; both rely on a current
        // selection.
        mainwindowtest::selectTheOnlySound(controller(), *state, sounds);
    }

    // Pro Tools of the version with a session in `session` and the stereo track "Dialog" selected; the
    // notice for older hosts is answered "Continue".
    void openProTools(const std::string& version, const fs::path& session) {
        // The raw string is closed and reopened around the version and the session path.
        // create_audio_files gives the session an Audio Files folder to send into; without it a
        // send fails, as the drag and drop test shows.
        bench = std::make_unique<ptsltest::Bench>(
            R"({"version": ")" + version + R"(", "session": {"path": ")" + (session / "Film.ptx").string() +
            R"(", "name": "Film", "create_audio_files": true},
                "tracks": [{"id": "{A}", "name": "Dialog", "format": "TFormat_Stereo", "selected": true}],
                "timeline": {"in_time": "48000", "out_time": "48000"}})");
        open(std::nullopt);
        // Acceptance of the notice outlasts a window, so it is cleared here and every call starts
        // with the notice still to be asked. Default index 0 then answers any alert that has no
        // queued answer with its first button.
        SpotFlow::resetLegacyPTSLNoticeForTesting();
        alerts.setDefaultButtonIndex(0);
    }

    // Pro Tools whose track list takes half a minute, so a spot stays at its capture.
    void openWithASlowHost() {
        const fs::path session = dir / "Session";
        // The 30000 ms delay is three times the 10 s that the cancelling tests allow for the spot
        // to end. A spot that ends within that time was therefore ended by the cancel and not by
        // the host's answer.
        bench = std::make_unique<ptsltest::Bench>(
            R"({"session": {"path": ")" + (session / "Film.ptx").string() + R"(", "name": "Film", "create_audio_files": true},
                "tracks": [{"id": "{A}", "name": "Dialog", "format": "TFormat_Stereo", "selected": true}],
                "timeline": {"in_time": "48000", "out_time": "48000"},
                "commands": {"GetTrackList": {"delay_ms": 30000}}})");
        open(std::nullopt);
    }

    MainWindowController& controller() { return window->controller(); }
    // Neither pointer is checked: usable only between open() and window.reset(). A reference kept
    // across window.reset() dangles.
    SpotFlow& flow() { return *controller().spotCommands().flow(); }
    // Returns a copy, so a test can keep the record after the selection, the file or the window
    // has gone. It dereferences the selection unchecked, so a sound must be selected.
    AudioRecord record() { return *controller().resultsList()->selectedRecord(); }
};

TEST_F(SpotFlowWiring, SpotToReaperLandsAtTheCursorThroughTheLauncher) {
    open(SpotTarget::reaper);
    controller().spotCommands().spot(QStringLiteral("menu"));
    // Read before any pumping: the command sets its status and marks the spot as running before it
    // returns, while the work itself finishes later through the event loop.
    EXPECT_EQ(controller().status(), "Reading the current Reaper cursor…");
    EXPECT_TRUE(flow().isSpotRunning());
    ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 20s));
    EXPECT_EQ(controller().status(), "Spotted at 1:15.500");
    const std::string log = readAll(calls);
    EXPECT_NE(log.find("GetCursorPosition()"), std::string::npos);
    EXPECT_NE(log.find("InsertMedia(x"), std::string::npos);
    EXPECT_NE(log.find("SetEditCurPos(75.5,false,false)"), std::string::npos);
    // No progress card for REAPER; the request names its target.
    EXPECT_EQ(flow().progressPanel().panel(), nullptr);
    const auto requested = events->events(QStringLiteral("spot_requested"));
    // An assertion and not an expectation, because the next line indexes the vector.
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].value("target"), "reaper");
    EXPECT_TRUE(alerts.presented().empty());
    EXPECT_TRUE(shownErrors.empty());
}

// The player's spot answers its completion in every case: false with nothing loaded, the outcome once
// the spot has settled.
TEST_F(SpotFlowWiring, ThePlayersSpotAlwaysAnswers) {
    open(SpotTarget::reaper);
    PlayerPanelController& player = *controller().playerPanel();
    // An optional keeps "not answered yet" apart from "answered false"; a plain bool could not
    // show that the completion was still pending.
    std::optional<bool> answer;
    player.onSpotWithCompletion(*player.transferRequest(true, true), [&](bool ok) { answer = ok; });
    // The completion must not arrive inside the call that starts the spot; it comes only after the
    // event loop has run.
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(testing::pumpUntil([&] { return answer.has_value(); }, 20s));
    EXPECT_EQ(answer, true);
    EXPECT_EQ(controller().status(), "Spotted at 1:15.500");
    const auto intents = events->events(QStringLiteral("command_intent"));
    // Earlier intents may be in the log as well, so only the last one is checked for its origin.
    ASSERT_FALSE(intents.empty());
    EXPECT_EQ(intents.back().value("origin"), "player");
}

// The refusal is decided before anything is started. The completion therefore comes inside the
// call, with no pumping, and the call log is never created.
TEST_F(SpotFlowWiring, FillSelectionIsRefusedForReaper) {
    open(SpotTarget::reaper);
    int settled = 0;
    flow().spotRecord(record(), PTSLSpotDestination::currentTrack, QStringLiteral("menu"),
                      SpotPlacementMode::fillSelection, [&](bool ok) {
                          EXPECT_FALSE(ok);
                          ++settled;
                      });
    EXPECT_EQ(settled, 1);
    EXPECT_FALSE(flow().isSpotRunning());
    // The reason itself, not a Pro Tools failure; nothing asked of REAPER.
    EXPECT_EQ(controller().status(), SpotFlow::fillSelectionNeedsProTools);
    ASSERT_FALSE(alerts.presented().empty());
    EXPECT_EQ(alerts.presented().back().request.messageText,
              "Fill Selection currently requires Pro Tools. Nothing was spotted.");
    EXPECT_TRUE(shownErrors.empty());
    EXPECT_FALSE(fs::exists(calls));

    // The menu command says the same.
    controller().spotCommands().spotFillSelection(QStringLiteral("menu"));
    // The menu path reaches the same refusal and presents its own alert, so the count goes from
    // one to two.
    EXPECT_EQ(controller().status(), SpotFlow::fillSelectionNeedsProTools);
    EXPECT_EQ(alerts.presented().size(), 2u);
    EXPECT_FALSE(flow().isSpotRunning());
}

TEST_F(SpotFlowWiring, ASecondSpotWhileOneRunsIsRefused) {
    open(SpotTarget::reaper);
    controller().spotCommands().spot(QStringLiteral("menu"));
    // Kept from the running first spot, so the silent refusal can be shown to leave the status
    // line as it was.
    const QString status = controller().status();
    int refused = 0;
    // A stand-alone spot: refused silently.
    flow().spotRecord(record(), PTSLSpotDestination::newTrack, QStringLiteral("menu"), SpotPlacementMode::fullClip,
                      [&](bool ok) {
                          EXPECT_FALSE(ok);
                          ++refused;
                      });
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(controller().status(), status);
    // A spot that carries another operation's batch: refused aloud.
    SpotFlow::SpotArguments other;
    other.request = TransferRequest(record().path.toStdString());
    other.record = record();
    // The batch is what makes this refusal audible: with it, the status line changes to the
    // "already in progress" text, where the stand-alone spot above left it alone.
    other.batch = DiagnosticBatch::create(1, PTSLSpotDestination::currentTrack, std::nullopt, 600);
    other.onSettled = [&](bool ok) {
        EXPECT_FALSE(ok);
        ++refused;
    };
    // Enters the flow at the render step, past spotRecord(), so the check for a running spot has
    // to hold at this entry as well. The arguments are moved, and `other` must not be used
    // afterwards.
    flow().renderForSpot(std::move(other));
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(controller().status(), SpotFlow::alreadyInProgress);
    // Neither refusal may disturb the first spot: it still lands, and since refused spots log no
    // request, the log holds exactly one spot_requested.
    ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 20s));
    EXPECT_EQ(controller().status(), "Spotted at 1:15.500");
    EXPECT_EQ(events->events(QStringLiteral("spot_requested")).size(), 1u);
}

TEST_F(SpotFlowWiring, AFileThatVanishedFailsTheRenderAndSettlesOnce) {
    // REAPER comes first because `bench` is still null then. The second round creates the bench
    // and opens without a fixed target, which takes the Pro Tools path.
    for (const auto target : {std::optional<SpotTarget>(SpotTarget::reaper), std::optional<SpotTarget>()}) {
        SCOPED_TRACE(target ? "reaper" : "pro tools");
        if (!target) bench = std::make_unique<ptsltest::Bench>(proToolsSession);
        shownErrors.clear();
        open(target);
        // Copied before the file is deleted, so the spot starts from an intact record and meets
        // the loss only when it needs the audio.
        const AudioRecord sound = record();
        fs::remove(sounds / "Door Creak.wav");
        int settled = 0;
        flow().spotRecord(sound, PTSLSpotDestination::newTrack, QStringLiteral("menu"), SpotPlacementMode::fullClip,
                          [&](bool ok) {
                              EXPECT_FALSE(ok);
                              ++settled;
                          });
        ASSERT_TRUE(testing::pumpUntil([&] { return settled > 0; }, 30s));
        // Settling once cannot be seen at the moment of the first callback. The extra 200 ms gives
        // a second one time to arrive and raise the count to 2.
        testing::pumpFor(200ms);
        EXPECT_EQ(settled, 1);
        EXPECT_FALSE(flow().isSpotRunning());
        EXPECT_EQ(shownErrors, std::vector<QString> {QStringLiteral("Spot")});
        // The window and the state go before their data directory is wiped. The sound is written
        // again and the directory recreated so that the next round's open() starts as SetUp left
        // things.
        window.reset();
        state.reset();
        spottest::writeDoorCreak(sounds / "Door Creak.wav");
        fs::remove_all(dir / "root" / "Application Support");
        fs::create_directories(dir / "root" / "Application Support");
    }
}

// Runs two host versions against both destinations. All four cases must end at sample 48000, the
// in_time of the session; they differ in the track that gets the clip and in whether the legacy
// notice is asked.
TEST_F(SpotFlowWiring, SpotToProToolsLandsInTheSession) {
    struct Case {
        std::string version;
        bool newTrack;
    };
    for (const Case& c : {Case {"2025.6", false}, Case {"2025.6", true}, Case {"2024.10", false}, Case {"2024.10", true}}) {
        SCOPED_TRACE(c.version + (c.newTrack ? " new track" : " current track"));
        // Each case has its own session folder, such as "Session 2025.6n" for a new track, so
        // files sent by one case cannot be found by the next.
        openProTools(c.version, dir / ("Session " + c.version + (c.newTrack ? "n" : "c")));
        // The alert list is not cleared between cases, so the count is taken before the spot and
        // only the difference is judged.
        const std::size_t before = alerts.presented().size();
        if (c.newTrack) {
            controller().spotCommands().spotNewTrack(QStringLiteral("menu"));
        } else {
            controller().spotCommands().spot(QStringLiteral("menu"));
        }
        EXPECT_EQ(controller().status(), "Spotting Door Creak.wav…");
        ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 60s));
        EXPECT_EQ(controller().status(), "Spotted at sample 48000");
        // Only the legacy notice (older hosts, current track) was asked; no failure was reported.
        const bool notice = c.version == "2024.10" && !c.newTrack;
        ASSERT_EQ(alerts.presented().size() - before, notice ? 1u : 0u);
        if (notice) EXPECT_EQ(alerts.presented().back().request.messageText, "Keep Audio visible in the Pro Tools Clip List");
        EXPECT_TRUE(shownErrors.empty());

        const auto placed = bench->host().session();
        std::vector<fakehost::FakePlacedClip> clips;
        for (const auto& track : placed.tracks) {
            // Skips the tracks the clip should not be on. For a new track, {A} is passed over and
            // the others are read; for the current track, everything except {A} is passed over. A
            // clip on the wrong track thus leaves `clips` empty and fails below.
            if (c.newTrack == (track.id == "{A}")) continue;
            clips.insert(clips.end(), track.clips.begin(), track.clips.end());
        }
        ASSERT_FALSE(clips.empty());
        EXPECT_EQ(clips.front().start, 48000);
        // One track existed at the start. A new-track spot adds exactly one, and a current-track
        // spot adds none.
        EXPECT_EQ(placed.tracks.size(), c.newTrack ? 2u : 1u);
        // The event log also spans all four cases, so the last entry is the one that belongs to
        // this spot.
        const auto requested = events->events(QStringLiteral("spot_requested"));
        ASSERT_FALSE(requested.empty());
        EXPECT_EQ(requested.back().value("target"), "proTools");
        EXPECT_EQ(requested.back().value("destination"), c.newTrack ? "new_track" : "current_track");
        window.reset();
        state.reset();
        bench.reset();
        fs::remove_all(dir / "root" / "Application Support");
        fs::create_directories(dir / "root" / "Application Support");
    }
}

// Pro Tools 2024 answers no Audio Files folder for a stereo Spot to New Track: the spot goes on with
// converted audio, and the status line says so with the result.
TEST_F(SpotFlowWiring, ANewTrackSpottedWithoutTheSessionFolderSaysWhy) {
    const fs::path session = dir / "Session";
    // The "commands" entry makes the fake host fail GetSessionPath only; the session, the tracks
    // and the timeline still read normally. That separates an unknown Audio Files folder from a
    // host that does not answer at all.
    bench = std::make_unique<ptsltest::Bench>(
        R"({"version": "2024.10", "session": {"path": ")" + (session / "Film.ptx").string() +
        R"(", "name": "Film", "create_audio_files": true},
            "tracks": [{"id": "{A}", "name": "Dialog", "format": "TFormat_Stereo", "selected": true}],
            "timeline": {"in_time": "48000", "out_time": "48000"},
            "commands": {"GetSessionPath": {"status": "Failed"}}})");
    open(std::nullopt);
    controller().spotCommands().spotNewTrack(QStringLiteral("menu"));
    ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 60s));
    EXPECT_EQ(controller().status().toStdString(),
              "Spotted at sample 48000. Could not read the Pro Tools Audio Files folder. The audio will be converted, "
              "which may not keep field recorder metadata.");
    EXPECT_TRUE(shownErrors.empty());
    const auto placed = bench->host().session();
    // Dialog plus the track made by the spot. The clip is looked for on the last track, the one
    // added by the host.
    ASSERT_EQ(placed.tracks.size(), 2u);
    ASSERT_FALSE(placed.tracks.back().clips.empty());
    EXPECT_EQ(placed.tracks.back().clips.front().start, 48000);
    // Checks only that the picture could be written; nothing compares its contents.
    EXPECT_TRUE(window->grab().save(fixtures::snapshotPath(QStringLiteral("spot-new-track-notice.png"))));
}

// A WAV whose iXML cannot be read is assessed before it is sent: it still lands as it is, and the
// status line ends with the malformed-iXML notice instead of the placement, whether the current track
// takes it in one send or two selected tracks share its channels.
TEST_F(SpotFlowWiring, ASpotOfMalformedIXMLEndsWithItsNotice) {
    // Replaces the intact file from SetUp before open(), so the selected record already refers to
    // the malformed one.
    spottest::writeDoorCreak(sounds / "Door Creak.wav", spottest::malformedIXML);
    // `tracks` is the JSON array put into the host's session, and `placedOn` names the tracks that
    // must each hold a clip afterwards. One stereo track can take both channels in one send, while
    // two mono tracks need the channels split.
    struct Case {
        const char* route;
        std::string tracks;
        std::vector<std::string> placedOn;
    };
    const std::vector<Case> cases = {
        {"one send", R"([{"id": "{A}", "name": "Dialog", "format": "TFormat_Stereo", "selected": true}])", {"{A}"}},
        {"planned sends", R"([{"id": "{L}", "name": "Boom", "format": "TFormat_Mono", "selected": true},
                              {"id": "{R}", "name": "Lav", "format": "TFormat_Mono", "selected": true}])",
         {"{L}", "{R}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        bench = std::make_unique<ptsltest::Bench>(
            R"({"version": "2025.6", "session": {"path": ")" + (dir / "Session" / "Film.ptx").string() +
            R"(", "name": "Film", "create_audio_files": true}, "tracks": )" + c.tracks +
            R"(, "timeline": {"in_time": "48000", "out_time": "48000"}})");
        open(std::nullopt);
        // Events from the first case are still in the log in the second, so the one expected
        // metadata_partial event is counted as a difference.
        const std::size_t before = events->events(QStringLiteral("metadata_partial")).size();
        controller().spotCommands().spot(QStringLiteral("menu"));
        ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 90s));
        EXPECT_EQ(controller().status().toStdString(), spottest::malformedIXMLNotice)
            << "a spot to the current track of a WAV with malformed iXML must end with the malformed-iXML notice";
        const auto partial = events->events(QStringLiteral("metadata_partial"));
        EXPECT_EQ(partial.size() - before, 1u)
            << "a spot of a WAV with malformed iXML must record one metadata_partial event";
        // The count above is only an expectation, so the test goes on when it fails; this guard
        // keeps back() from being called on an empty list or reading the previous case's event.
        if (partial.size() > before) {
            EXPECT_EQ(partial.back().value("operation"), "spot_current");
            EXPECT_EQ(partial.back().value("reason"), "invalid_ixml");
        }
        // The notice never stops the spot.
        for (const std::string& track : c.placedOn) {
            const auto clips = bench->host().session().clipsOn(track);
            ASSERT_FALSE(clips.empty()) << "a WAV with malformed iXML must still be spotted onto " << track;
            for (const auto& clip : clips) EXPECT_EQ(clip.start, 48000);
        }
        // Version 2025.6 asks no legacy notice, so an alert here could only come from the
        // metadata, whose notice belongs in the status line.
        EXPECT_TRUE(alerts.presented().empty());
        EXPECT_TRUE(shownErrors.empty());
        window.reset();
        state.reset();
        bench.reset();
        fs::remove_all(dir / "root" / "Application Support");
        fs::create_directories(dir / "root" / "Application Support");
    }
}

// The selection runs from 48000 to 72000, which is 24000 samples. The clip must start at 48000,
// and its length may be off by one sample either way, to allow for rounding when the audio is
// fitted.
TEST_F(SpotFlowWiring, FillSelectionFitsTheClipToTheTimelineSelection) {
    const fs::path session = dir / "Session";
    bench = std::make_unique<ptsltest::Bench>(
        R"({"session": {"path": ")" + (session / "Film.ptx").string() + R"(", "name": "Film", "create_audio_files": true},
            "tracks": [{"id": "{A}", "name": "Dialog", "format": "TFormat_Stereo", "selected": true}],
            "timeline": {"in_time": "48000", "out_time": "72000"}})");
    open(std::nullopt);
    controller().spotCommands().spotFillSelection(QStringLiteral("menu"));
    ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 60s));
    EXPECT_EQ(controller().status(), "Spotted at sample 48000");
    const auto clips = bench->host().session().clipsOn("{A}");
    ASSERT_FALSE(clips.empty());
    EXPECT_EQ(clips.front().start, 48000);
    EXPECT_LE(clips.front().length, 24001);
    EXPECT_GE(clips.front().length, 23999);
}

// Escape on the player while the host is slow to answer ends the spot at once: the scripting client is
// ended, the status says so, and nothing reaches the session or the staging folder.
TEST_F(SpotFlowWiring, EscapeOnThePlayerCancelsTheRunningSpot) {
    // Process transport gives the spot a child process, ptslcmd, which the test can count to see
    // when the capture has begun and when it has been ended.
    ptsltest::ModeGuard mode(PTSLTransportMode::process);
    openWithASlowHost();
    PlayerPanelController& player = *controller().playerPanel();
    // A cancel with no spot running changes nothing.
    player.onCancelSpot();
    EXPECT_NE(controller().status(), SpotCommands::cancellingSpot);

    QTest::mouseClick(player.spotButton(), Qt::LeftButton);
    ASSERT_TRUE(flow().isSpotRunning());
    // Escape must not be pressed before the capture is under way, or the test would cancel a spot
    // that has no client to end.
    ASSERT_TRUE(testing::pumpUntil([&] { return ptsltest::runningChildren(QStringLiteral("ptslcmd")) == 1; }, 20s))
        << "the capture never reached the host";
    // Key handling depends on the window being active, and activation takes effect only through
    // the event loop, hence the wait before the key is sent.
    window->activateWindow();
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == window.get(); }, 2s));
    QTest::keyClick(player.spotButton(), Qt::Key_Escape);
    // Both texts are checked without pumping: the player and the status line acknowledge the
    // cancel in the key event itself, before the spot has ended.
    EXPECT_EQ(player.spotButton()->title(), "Cancelling\u2026");
    EXPECT_EQ(controller().status(), "Cancelling Spot\u2026");

    // Long before the host would have answered.
    ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 10s));
    EXPECT_EQ(controller().status(), "Spot cancelled");
    // The child may exit slightly after the flow has settled, so its end is waited for separately.
    // The zombie count then shows that it was also reaped and not merely killed.
    EXPECT_TRUE(testing::pumpUntil([&] { return ptsltest::runningChildren(QStringLiteral("ptslcmd")) == 0; }, 5s));
    EXPECT_EQ(ptsltest::zombieChildren(), 0);
    EXPECT_TRUE(alerts.presented().empty());
    EXPECT_TRUE(shownErrors.empty());
    EXPECT_TRUE(bench->host().session().clipsOn("{A}").empty());
    EXPECT_EQ(bench->host().session().tracks.size(), 1u);
    const fs::path staging = PTSLSpotStaging::defaultStagingRoot();
    // A spot cancelled during its capture may never have created the staging folder, so an absent
    // folder and an empty one both count as nothing staged.
    EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging));
    // The spot's operation ends as cancelled, and no failure was presented.
    const auto finished = events->events(QStringLiteral("operation_finished"));
    // Other operations may have finished during the test too, so one cancelled outcome anywhere in
    // the list is enough.
    EXPECT_TRUE(std::any_of(finished.begin(), finished.end(), [](const auto& e) {
        return e.value("outcome") == "cancelled";
    }));
    EXPECT_TRUE(events->events(QStringLiteral("ui_error_presented")).empty());
    // The player is ready for the next spot.
    EXPECT_TRUE(testing::pumpUntil([&] { return player.spotButton()->title() == "Spot"; }, 5s));
}

// Under a desktop that publishes its active window (a private X server; the test plays the window
// manager), the progress card of a slow spot shows only while Pro Tools is in front.
TEST_F(SpotFlowWiring, TheProgressCardShowsOnlyWhileProToolsIsInFront) {
    fixtures::X11Desktop desktop;
    if (!desktop.available()) GTEST_SKIP() << "no Xvfb";
    fixtures::StandInProcess proTools(dir.path(), "ProTools");
    fixtures::StandInProcess files(dir.path(), "nautilus");
    const auto proToolsWindow = desktop.windowOf(proTools.pid());
    const auto filesWindow = desktop.windowOf(files.pid());
    desktop.activate(filesWindow);
    // Set before the window and the flow are built. As it is declared after `desktop`, it is
    // destroyed first, so DISPLAY stops naming the private server before that server goes away.
    struct DisplayGuard {
        explicit DisplayGuard(const std::string& display) { ::setenv("DISPLAY", display.c_str(), 1); }
        ~DisplayGuard() { ::unsetenv("DISPLAY"); }
    } display(desktop.display());

    ptsltest::ModeGuard mode(PTSLTransportMode::process);
    openWithASlowHost();
    controller().spotCommands().spot(QStringLiteral("menu"));
    ASSERT_TRUE(flow().isSpotRunning());
    SpotProgressPanelController& card = flow().progressPanel();
    // Waits past the card's own show delay. Without this the card would be hidden merely because
    // it was too early, and the check would prove nothing about the front window.
    testing::pumpFor(SpotProgressPanelController::showDelay + 300ms);
    EXPECT_FALSE(card.isVisible()) << "another application is in front";
    desktop.activate(proToolsWindow);
    EXPECT_TRUE(testing::pumpUntil([&] { return card.isVisible(); }, 5s));
    // Visibility must follow the front window in both directions, so the card has to hide again
    // while the same spot is still running.
    desktop.activate(filesWindow);
    EXPECT_TRUE(testing::pumpUntil([&] { return !card.isVisible(); }, 5s));

    // Ends the spot without sitting through the host's 30 s delay.
    controller().spotCommands().cancelSpot();
    ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 10s));
    EXPECT_EQ(controller().status(), "Spot cancelled");
}

TEST_F(SpotFlowWiring, AFailedSendKeepsThePreparedCopyForDragAndDrop) {
    // The session's Audio Files folder does not exist, so the send fails after the render: the prepared
    // copy is kept and offered.
    bench = std::make_unique<ptsltest::Bench>(R"({"session": {"path": "SESSION/Film.ptx", "name": "Film"},
        "tracks": [{"id": "{A}", "name": "Dialog", "format": "TFormat_Stereo", "selected": true}],
        "timeline": {"in_time": "48000", "out_time": "48000"}})");
    open(std::nullopt);
    // Queued before the spot because the alert is answered while the test is pumping. The index
    // refers to the buttons checked below: 0 is "OK", 1 is "Drag & Drop".
    alerts.enqueue(1);  // "Drag & Drop"
    controller().spotCommands().spot(QStringLiteral("menu"));
    ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 60s));
    EXPECT_EQ(events->events(QStringLiteral("spot_prepared_audio_retained")).size(), 1u);
    EXPECT_EQ(controller().status(), "Spot failed; prepared audio kept");
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.presented()[0].request.messageText, "Spot failed");
    EXPECT_EQ(alerts.presented()[0].request.buttons, (QStringList {"OK", "Drag & Drop"}));
    // An assertion, since the next line reads the file through this panel. The prepared file must
    // still be on disk at that point, as the drag hands over that very file.
    ASSERT_NE(controller().spotCommands().dragPreparation().dragPanel(), nullptr);
    EXPECT_TRUE(fs::exists(controller().spotCommands().dragPreparation().dragPanel()->fileView()->fileURL()));
    EXPECT_TRUE(bench->host().session().clipsOn("{A}").empty());
}

TEST_F(SpotFlowWiring, AStereoSoundOnAMonoTrackAsksFirst) {
    // The only track is mono and selected, while the sound has two channels, so the mismatch is
    // found as soon as the capture has been read.
    bench = std::make_unique<ptsltest::Bench>(R"({"session": {"path": "SESSION/Film.ptx", "name": "Film"},
        "tracks": [{"id": "{C}", "name": "Music", "format": "TFormat_Mono", "selected": true}],
        "timeline": {"in_time": "0", "out_time": "0"}})");
    open(std::nullopt);
    alerts.enqueue(0);  // "OK"
    int settled = 0;
    flow().spotRecord(record(), PTSLSpotDestination::currentTrack, QStringLiteral("menu"), SpotPlacementMode::fullClip,
                      [&](bool ok) {
                          EXPECT_FALSE(ok);
                          ++settled;
                      });
    ASSERT_TRUE(testing::pumpUntil([&] { return settled > 0; }, 60s));
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.presented()[0].request.messageText, "Channel count doesn't match");
    EXPECT_EQ(alerts.presented()[0].request.informativeText,
              "Door Creak.wav has 2 channels, but the selected Pro Tools track has 1 channel. Spotting here would not "
              "match the track's format.");
    EXPECT_FALSE(flow().isSpotRunning());
    // The check comes before the render: an unanswered question of channel count costs no
    // rendering, and the spot settles with false.
    EXPECT_TRUE(events->events(QStringLiteral("spot_render_routed")).empty());
}

TEST_F(SpotFlowWiring, TheSpotSettlesOnceWhenTheWindowGoesAwayDuringTheCapture) {
    bench = std::make_unique<ptsltest::Bench>(proToolsSession);
    open(std::nullopt);
    int settled = 0;
    flow().spotRecord(record(), PTSLSpotDestination::currentTrack, QStringLiteral("player"), SpotPlacementMode::fullClip,
                      [&](bool ok) {
                          EXPECT_FALSE(ok);
                          ++settled;
                      });
    // Still pending here, which shows that the window is closed in the middle of the spot and not
    // after it.
    EXPECT_EQ(settled, 0);
    // The flow goes with the window, so from here on the test touches only `settled`, the alerts
    // and the pump. The completion captures `settled` by reference, which is why the test has to
    // wait for it before returning.
    window.reset();
    ASSERT_TRUE(testing::pumpUntil([&] { return settled > 0; }, 60s));
    testing::pumpFor(300ms);
    EXPECT_EQ(settled, 1);
    // With the window gone there is nobody to tell, so the abandoned spot must end without an
    // alert.
    EXPECT_TRUE(alerts.presented().empty());
}

TEST_F(SpotFlowWiring, WithoutASelectedTrackTheSpotCanGoToANewTrack) {
    bench = std::make_unique<ptsltest::Bench>(R"({"session": {"path": "SESSION/Film.ptx", "name": "Film"},
        "tracks": [{"id": "{C}", "name": "Music", "format": "TFormat_Mono"}],
        "timeline": {"in_time": "0", "out_time": "0"}})");
    open(std::nullopt);
    // `answer` is the index of the button pressed on the "no track" alert. `status` is compared
    // only for the cancelled case; the accepted one is judged by its render event.
    struct Case {
        int answer;
        QString status;
    };
    // "Cancel": the spot ends quietly; "Spot to New Track": it is read again for a new track and sent.
    for (const Case& c : {Case {0, SpotFlow::spotCancelled}, Case {1, QString()}}) {
        const std::size_t before = alerts.presented().size();
        alerts.enqueue(c.answer);
        int settled = 0;
        // The result is ignored: this session has no Audio Files folder, so the accepted spot is
        // followed only as far as its render, whatever the send then does.
        flow().spotRecord(record(), PTSLSpotDestination::currentTrack, QStringLiteral("menu"),
                          SpotPlacementMode::fullClip, [&](bool) { ++settled; });
        ASSERT_TRUE(testing::pumpUntil([&] { return settled > 0; }, 60s));
        testing::pumpFor(100ms);
        EXPECT_EQ(settled, 1);
        // Strictly greater, not one more, because the accepted spot may present further alerts
        // later. The alert at index `before` is the first of this case, and it must be the
        // question about the track.
        ASSERT_GT(alerts.presented().size(), before);
        EXPECT_EQ(alerts.presented()[before].request.messageText, "No track is selected in Pro Tools");
        if (c.answer == 0) {
            EXPECT_EQ(controller().status(), c.status);
            EXPECT_TRUE(events->events(QStringLiteral("spot_render_routed")).empty());
        } else {
            // Exactly one over both cases, as the cancelled case was shown to route none.
            EXPECT_EQ(events->events(QStringLiteral("spot_render_routed")).size(), 1u);
        }
    }
}

TEST_F(SpotFlowWiring, TheLegacyNoticeIsAskedUntilItIsAccepted) {
    bench = std::make_unique<ptsltest::Bench>(R"({"version": "2024.10", "session": {"path": "SESSION/Film.ptx", "name": "Film"},
        "tracks": [{"id": "{A}", "name": "Dialog", "format": "TFormat_Stereo", "selected": true}],
        "timeline": {"in_time": "96000", "out_time": "96000"}})");
    open(std::nullopt);
    SpotFlow::resetLegacyPTSLNoticeForTesting();
    // Settles the spot completely before returning, so notices and events counted afterwards
    // belong to finished spots. The result is ignored, as these sends have no Audio Files folder
    // to go to.
    auto spotOnce = [&] {
        int settled = 0;
        flow().spotRecord(record(), PTSLSpotDestination::currentTrack, QStringLiteral("menu"),
                          SpotPlacementMode::fullClip, [&](bool) { ++settled; });
        EXPECT_TRUE(testing::pumpUntil([&] { return settled > 0; }, 60s));
        testing::pumpFor(100ms);
        EXPECT_EQ(settled, 1);
    };
    // Counts only alerts with this text, so that an alert from a failed send does not disturb the
    // number.
    auto notices = [&] {
        return std::count_if(alerts.presented().begin(), alerts.presented().end(), [](const auto& shown) {
            return shown.request.messageText == "Keep Audio visible in the Pro Tools Clip List";
        });
    };
    alerts.enqueue(1);  // "Cancel"
    spotOnce();
    EXPECT_EQ(controller().status(), SpotFlow::spotCancelled);
    EXPECT_EQ(notices(), 1);
    EXPECT_TRUE(events->events(QStringLiteral("spot_render_routed")).empty());
    alerts.enqueue(0);  // "Continue"
    spotOnce();
    // Cancelling was not remembered, so the second spot asked again: two notices so far, but only
    // one render, from the accepted spot.
    EXPECT_EQ(notices(), 2);
    EXPECT_EQ(events->events(QStringLiteral("spot_render_routed")).size(), 1u);
    // Accepted once, it stays away for the rest of the run.
    spotOnce();
    // No answer was queued for the third spot. The notice count stays at 2 while the render count
    // rises to 2, so the spot went through without asking.
    EXPECT_EQ(notices(), 2);
    EXPECT_EQ(events->events(QStringLiteral("spot_render_routed")).size(), 2u);
    // The acceptance belongs to the process and not to this fixture, so it is cleared to keep it
    // from reaching tests that run later.
    SpotFlow::resetLegacyPTSLNoticeForTesting();
}

// Linux has no Apple Events: a stored choice of them spots a host before 2025.6 through PTSL, and the
// choice stays in the preferences file as the user left it.
TEST_F(SpotFlowWiring, AStoredAppleEventsChoiceSpotsAnOlderHostThroughPTSL) {
    const QString file = QString::fromStdString((dir / "preferences.json").string());
    const QString key = QStringLiteral("Lumeret.LegacySpotMethod.v1");
    {
        // Scoped so that the writing object is gone before `own` is opened on the same file.
        // Autoplay is turned off here again because SetUp did that in the preferences this test
        // replaces.
        Preferences stored(file);
        stored.set(PlayerPanelController::autoplayKey, false);
        stored.set(key, QStringLiteral("appleEvents"));
    }
    Preferences own(file);
    // Declared after `own`, so the override is lifted before the object it points to is destroyed.
    // It also takes the place of the preferences in which SetUp set the method to "ptsl", so the
    // stored choice is really the one read.
    Preferences::StandardOverride useOwn(own);
    openProTools("2024.10", dir / "Session");
    controller().spotCommands().spot(QStringLiteral("menu"));
    ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 60s));
    EXPECT_EQ(controller().status(), "Spotted at sample 48000");
    EXPECT_TRUE(shownErrors.empty());
    const auto clips = bench->host().session().clipsOn("{A}");
    ASSERT_FALSE(clips.empty());
    EXPECT_EQ(clips.front().start, 48000);
    // Closed while the override still holds, so that anything the window or the state writes on
    // the way out goes to this file and is seen by the check below.
    window.reset();
    state.reset();
    SpotFlow::resetLegacyPTSLNoticeForTesting();
    // Read through a new object, so the comparison is with what is in the file and not with a
    // value cached in `own`.
    EXPECT_EQ(Preferences(file).object(key), QVariant(QStringLiteral("appleEvents")));
}

// Paths are compared in normalised form: "/sounds/./b.wav" and "/sounds/b.wav" name the same file,
// so the player's request is kept with its range of 1 to 2. For another file, or no request, the
// result is a plain request for the record's whole file.
TEST(SpotFlowRules, TheRequestComesFromThePlayerOnlyForTheSameFile) {
    AudioRecord record;
    record.path = QStringLiteral("/sounds/b.wav");
    TransferRequest fromPlayer(fs::path("/sounds/./b.wav"), TransferRequest::Range {1, 2});
    EXPECT_EQ(SpotFlow::spotRequest(fromPlayer, record), fromPlayer);
    TransferRequest other(fs::path("/sounds/a.wav"), TransferRequest::Range {1, 2});
    EXPECT_EQ(SpotFlow::spotRequest(other, record), TransferRequest(fs::path("/sounds/b.wav")));
    EXPECT_EQ(SpotFlow::spotRequest(std::nullopt, record), TransferRequest(fs::path("/sounds/b.wav")));
}

TEST(SpotFlowRules, AcceptingTheNewTrackOfferSendsTheSameRequestOnceToANewTrack) {
    SpotFlow::SpotArguments failed;
    // Range, channels, pitch and label are all given distinct values, so a retry that rebuilt the
    // request and lost one of them would not compare equal.
    failed.request = TransferRequest(fs::path("/sounds/b.wav"), TransferRequest::Range {1.25, 8.5}, {0, 2}, 24, 2.5f,
                                     false, TransferRequest::ChannelLabel {QStringLiteral("L")});
    failed.destination = PTSLSpotDestination::currentTrack;
    failed.placementMode = SpotPlacementMode::fillSelection;
    // Both optionals hold an empty value, not nothing. The has_value() checks below can therefore
    // only pass if the recovery clears them.
    failed.capturedContext = PTSLSpotContext {};
    failed.preassessedMetadataIssues = std::vector<WAVMetadataIssue> {};
    std::vector<SpotFlow::SpotArguments> sent;
    SpotFlow::acceptSpotToNewTrackRecovery(failed, [&](SpotFlow::SpotArguments retry) { sent.push_back(std::move(retry)); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, failed.request);
    EXPECT_EQ(sent[0].destination, PTSLSpotDestination::newTrack);
    // The failed spot asked to fill the selection, but the retry places the full clip.
    EXPECT_EQ(sent[0].placementMode, SpotPlacementMode::fullClip);
    // The new track is read afresh, never from the capture that found no selection.
    EXPECT_FALSE(sent[0].capturedContext.has_value());
    EXPECT_FALSE(sent[0].preassessedMetadataIssues.has_value());
    EXPECT_EQ(sent[0].childID, failed.childID);
}

// The expected length is the range, or the whole record, divided by 2^(pitch/12). Range 1 to 5 is
// 4 s: twelve semitones up halve it to 2, and twelve down turn the 10 s record into 20. A pitch of
// 0.005 counts as none, since the formula would give slightly less than 4.0, and a request that
// keeps its duration stays at 4.
TEST(SpotFlowRules, AudioDurationFollowsRangeAndPitch) {
    AudioRecord record;
    record.duration = 10;
    struct Case {
        std::optional<TransferRequest::Range> range;
        float pitch;
        bool keepsDuration;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {TransferRequest::Range {1, 5}, 12, false, 2.0},
        {TransferRequest::Range {1, 5}, 0.005f, false, 4.0},
        {TransferRequest::Range {1, 5}, 12, true, 4.0},
        {std::nullopt, -12, false, 20.0},
    };
    for (const Case& c : cases) {
        TransferRequest request(fs::path("/a.wav"), c.range, {}, 24, c.pitch, c.keepsDuration);
        EXPECT_EQ(SpotFlow::audioDurationSeconds(request, record), c.expected);
    }
    // With neither a range nor a known duration there is nothing to compute from, and the result
    // is empty, not zero.
    record.duration.reset();
    EXPECT_EQ(SpotFlow::audioDurationSeconds(TransferRequest(fs::path("/a.wav")), record), std::nullopt);
}

// The sound's channel count comes before the track's. One channel takes the singular and six the
// plural, each chosen for its own number.
TEST(SpotFlowRules, ChannelMismatchTextCountsChannels) {
    EXPECT_EQ(SpotFlow::channelMismatchText("a.wav", 1, 6),
              "a.wav has 1 channel, but the selected Pro Tools track has 6 channels. Spotting here would not match "
              "the track's format.");
}

// Only the file extension decides, regardless of case, and the destination makes no difference. A
// name without an extension is not assessed.
TEST(SpotMetadataAssessmentTest, WhichSourcesAreAssessed) {
    for (const auto destination : {PTSLSpotDestination::currentTrack, PTSLSpotDestination::newTrack}) {
        for (const char* name : {"Sound.WAV", "take.Bwf", "x.wave"})
            EXPECT_TRUE(SpotMetadataAssessment::shouldAssessSpotMetadata(name, destination)) << name;
        for (const char* name : {"sound.aif", "noextension", "a.mp3"})
            EXPECT_FALSE(SpotMetadataAssessment::shouldAssessSpotMetadata(name, destination)) << name;
    }
}

// Feedback depends on what was lost: an issue whose lists are empty yields none, even though it
// carries a known reason. Known reasons have their own notice, and any other reason gets the
// generic one that names the lost fields.
TEST(SpotMetadataAssessmentTest, FeedbackTable) {
    const WAVMetadataIssue none {QStringLiteral("invalid_ixml"), {}, {}, {}};
    const WAVMetadataIssue ixml {QStringLiteral("invalid_ixml"), {}, {QStringLiteral("bext")}, {QStringLiteral("iXML")}};
    const WAVMetadataIssue tracks {QStringLiteral("incomplete_track_list"), {}, {}, {QStringLiteral("iXML.TRACK_LIST")}};
    const WAVMetadataIssue other {QStringLiteral("other"), {}, {QStringLiteral("bext.Originator"), QStringLiteral("iXML.TAKE")},
                                  {QStringLiteral("bext.Description"), QStringLiteral("iXML.SCENE")}};
    EXPECT_FALSE(SpotMetadataAssessment::metadataPartialFeedback({}, "spot_new", "/a.wav", true));
    EXPECT_FALSE(SpotMetadataAssessment::metadataPartialFeedback({none}, "spot_new", "/a.wav", true));
    struct Case {
        std::vector<WAVMetadataIssue> issues;
        bool transformed;
        QString noticeStart;
    };
    const std::vector<Case> cases = {
        {{none, ixml}, false, "The audio is ready, but its malformed iXML could not be interpreted."},
        {{tracks}, true, "The audio is ready, but its incomplete iXML TRACK_LIST was removed"},
        {{tracks}, false, "The source iXML TRACK_LIST is incomplete"},
    };
    for (const Case& c : cases) {
        const auto feedback = SpotMetadataAssessment::metadataPartialFeedback(c.issues, "spot_current", "/a.wav", c.transformed);
        ASSERT_TRUE(feedback);
        EXPECT_TRUE(feedback->notice.startsWith(c.noticeStart)) << feedback->notice.toStdString();
    }
    // A reason without its own text. The notice lists the lost fields, while the kept ones appear
    // only in the details under preserved_fields.
    const auto generic = SpotMetadataAssessment::metadataPartialFeedback({other}, "drag_render", "/a.wav", true);
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->notice, "The audio is ready, but some recording metadata could not be preserved (bext.Description, "
                               "iXML.SCENE). Check the source recording before using this file.");
    EXPECT_EQ(generic->details.value("lost_fields"), "bext.Description,iXML.SCENE");
    // Equal to the lost fields because the audio was transformed. For the same issue
    // untransformed, checked last, the list is empty: nothing was changed in a file that is passed
    // on as it was.
    EXPECT_EQ(generic->details.value("changed_fields"), "bext.Description,iXML.SCENE");
    EXPECT_EQ(generic->details.value("preserved_fields"), "bext.Originator,iXML.TAKE");
    EXPECT_EQ(generic->details.value("operation"), "drag_render");
    EXPECT_TRUE(generic->details.value("resource").startsWith("resource#"));
    const auto untransformed = SpotMetadataAssessment::metadataPartialFeedback({other}, "spot_new", "/a.wav", false);
    EXPECT_EQ(untransformed->details.value("changed_fields"), "");
}

}  // namespace
}  // namespace lumeret
