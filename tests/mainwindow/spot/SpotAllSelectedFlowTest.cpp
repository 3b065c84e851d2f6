// Several sounds (or the channel groups of one) in one spot operation, in the real main window against
// the fake Pro Tools host's session and REAPER's Lua mock.
#include "../../protools/ProToolsTestSupport.h"
#include "SpotFlowTestSupport.h"

#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "app/services/LaterServices.h"
#include "catalogue/metadata/WAVMetadataReader.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/spot/SpotCommands.h"
#include "mainwindow/spot/SpotAllSelectedFlow.h"
#include "mainwindow/spot/SpotFailureTexts.h"
#include "mainwindow/spot/SpotFlow.h"
#include "platform/Preferences.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/AlertPresenter.h"
#include "spot/SpotCancellation.h"
#include "spot/reaper/ReaperLauncher.h"
#include "support/EventPump.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace spotflowtest;


// Numbers the tracks from 1 in list order: {"Boom", "Lav"} gives Boom index 1 and Lav index 2.
// Names go in without escaping, so they must not contain markup characters.
std::string ixml(const std::vector<std::string>& names) {
    std::string text = "<BWFXML><TRACK_LIST>";
    for (size_t i = 0; i < names.size(); ++i) {
        text += "<TRACK><CHANNEL_INDEX>" + std::to_string(i + 1) + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" +
                std::to_string(i + 1) + "</INTERLEAVE_INDEX><NAME>" + names[i] + "</NAME></TRACK>";
    }
    return text + "</TRACK_LIST></BWFXML>";
}

// Names that belong together as one surround layout: a sound carrying them is placed as a single
// channel group, unlike one with separate microphone names.
const std::vector<std::string> fiveOne {"L", "R", "C", "LFE", "Ls", "Rs"};
const std::vector<std::string> sevenOne {"L", "R", "C", "LFE", "Ls", "Rs", "Rls", "Rrs"};

// The id serves as the track's name too, and each track comes out selected, so the host reports
// them all as spot destinations.
std::string trackJSON(const std::string& id, const std::string& format) {
    return R"({"id": ")" + id + R"(", "name": ")" + id + R"(", "format": ")" + format + R"(", "selected": true})";
}

// Holds the window, its state and a fake host for one test. Sounds are written first, then
// openProTools or open builds the rest, and spotAll runs an operation to its end. Results are read
// from the host's session, the status line and the recorded alerts.
class SpotAllSelectedWiring : public ::testing::Test {
protected:
    fixtures::TempDir dir {"spot-all"};
    fs::path sounds = dir / "Sounds";
    fs::path session = dir / "Session";
    // The file in which the REAPER mock's calls are looked up afterwards.
    fs::path calls = dir / "calls.txt";
    ScriptedAlertPresenter alerts;
    // Stays null in a REAPER test, and open then passes on no Pro Tools service.
    std::unique_ptr<ptsltest::Bench> bench;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowShell> window;
    std::vector<QString> shownErrors;

    // The data root is created and put in the environment before the profile is reset, so that the
    // profile and what is built on it use this test's own folder.
    void SetUp() override {
        fs::create_directories(dir / "root" / "Application Support");
        ::setenv("LUMERET_TEST_DATA_ROOT", (dir / "root").c_str(), 1);
        ::setenv("LUMERET_AUDIO_OUTPUT", "null", 1);
        RuntimeProfile::resetForTesting();
        AlertPresenter::setShared(&alerts);
        // Fixes the spot method for each test here. The value is volatile and TearDown clears it
        // again.
        Preferences::standard().setVolatileValue(QStringLiteral("Lumeret.LegacySpotMethod.v1"), QStringLiteral("ptsl"));
        fs::create_directories(sounds);
    }

    // Taken down from user to used: the window refers to the state, and the state was given the
    // bench's service. The shared presenter is cleared while the alerts member still exists.
    void TearDown() override {
        window.reset();
        state.reset();
        bench.reset();
        AlertPresenter::setShared(nullptr);
        Preferences::standard().clearVolatileValues();
        SpotCancellation::reset();
        ::unsetenv("LUMERET_TEST_DATA_ROOT");
        RuntimeProfile::resetForTesting();
    }

    // A short poly WAV with iXML track names, as the catalogue would hold it.
    AudioRecord sound(qint64 id, const std::string& name, uint16_t channels, const std::vector<std::string>& names) {
        const fs::path path = sounds / name;
        std::vector<std::vector<double>> samples;
        // Every channel gets its own tone, 220 Hz, 330 Hz, 440 Hz and so on, and 4800 samples at
        // 48000 Hz match the duration of 0.1 entered below.
        for (uint16_t c = 0; c < channels; ++c) samples.push_back(fixtures::sine(4800, 48000, 220.0 + 110 * c, 0.4));
        fixtures::WavBuilder builder;
        builder.format(fixtures::SampleFormat::int16, channels, 48000).samples(samples);
        // An empty list writes no iXML chunk at all, so the sound has no track names to plan by.
        if (!names.empty()) builder.chunk("iXML", fixtures::ixmlChunk(ixml(names)));
        builder.write(path);
        AudioRecord record;
        record.id = id;
        record.path = QString::fromStdString(path.string());
        record.filename = QString::fromStdString(name);
        record.fileExtension = QStringLiteral("wav");
        record.channels = channels;
        record.sampleRate = 48000;
        record.duration = 0.1;
        // Read back from the file rather than copied from the argument, so the planner gets what
        // the reader makes of the chunk, also when there are fewer names than channels.
        record.channelNames = WAVMetadataReader::read(path).channelNames;
        return record;
    }

    // The sounds to be spotted all meet one cursor: in and out points are both 48000, one second
    // into the session. The tracks keep the order in which they are passed.
    void openProTools(const std::vector<std::string>& tracks) {
        std::string rows;
        for (const std::string& track : tracks) rows += (rows.empty() ? "" : ",") + track;
        bench = std::make_unique<ptsltest::Bench>(
            R"({"session": {"path": ")" + (session / "Film.ptx").string() +
            R"(", "name": "Film", "create_audio_files": true}, "tracks": [)" + rows +
            R"(], "timeline": {"in_time": "48000", "out_time": "48000"}})");
        // Comes last because open passes the bench's service to the state, so the bench must exist
        // by then.
        open(std::nullopt);
    }

    void open(std::optional<SpotTarget> target) {
        state = std::make_unique<AppState>(
            spotServices(dir.path(), 12.0, calls, bench ? &bench->service() : nullptr, target));
        window = std::make_unique<MainWindowShell>(*state);
        window->show();
        // Only the contexts are kept, so a test can tell that an error was shown and from which
        // operation.
        controller().onShowError = [this](const std::exception_ptr&, const QString& context) {
            shownErrors.push_back(context);
        };
    }

    MainWindowController& controller() { return window->controller(); }
    SpotFlow& flow() { return *controller().spotCommands().flow(); }

    // Ends as soon as no spot is marked as running, which can also be a gap between a first
    // attempt and a follow-up one. A test that expects a follow-up has to wait again for its
    // result.
    void spotAll(const std::vector<AudioRecord>& records, bool newTrack = false) {
        ASSERT_TRUE(controller().onSpotRecords);
        controller().onSpotRecords(records, newTrack, QStringLiteral("menu"));
        ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 90s));
    }

    // Track id -> the track channels its clips cover, every clip checked to start at the cursor.
    std::map<std::string, std::set<int>> placedChannels() {
        std::map<std::string, std::set<int>> placed;
        for (const auto& track : bench->host().session().tracks) {
            for (const auto& clip : track.clips) {
                EXPECT_EQ(clip.start, 48000) << track.id;
                // A track enters the map with its first clip, so an empty track has no entry and a
                // count of 0 means that nothing landed there. Channels are those of the track,
                // counted from 1, and several clips on one channel count once.
                placed[track.id].insert(clip.channel);
            }
        }
        return placed;
    }
};

// The status counts channel groups, not files: one 8-channel file of microphones is reported as 4
// groups, while a 5.1 and a 7.1 file make 2.
TEST_F(SpotAllSelectedWiring, PlannedSoundsLandOnTheirTracksAtOneCursor) {
    struct Case {
        const char* name;
        // File name, channel count and iXML names for each sound.
        std::vector<std::tuple<const char*, uint16_t, std::vector<std::string>>> sounds;
        std::vector<std::string> tracks;
        std::map<std::string, std::set<int>> expected;
        QString status;
    };
    // In the first case the tracks stand in the opposite order to the sounds, so only matching by
    // width puts the 6-channel sound on T6. In the second, four names cover eight channels and
    // each stereo track takes two of them.
    const std::vector<Case> cases = {
        {"5.1 and 7.1 onto tracks of their widths",
         {{"amb51.wav", 6, fiveOne}, {"amb71.wav", 8, sevenOne}},
         {trackJSON("T8", "TFormat_7_1"), trackJSON("T6", "TFormat_5_1")},
         {{"T6", {1, 2, 3, 4, 5, 6}}, {"T8", {1, 2, 3, 4, 5, 6, 7, 8}}},
         QStringLiteral("Spotted 2 channel groups at sample 48000")},
        {"a 7.1 poly of discrete microphones over stereo tracks",
         {{"poly8.wav", 8, {"Boom", "Lav1", "Lav2", "Lav3"}}},
         {trackJSON("A", "TFormat_Stereo"), trackJSON("B", "TFormat_Stereo"), trackJSON("C", "TFormat_Stereo"),
          trackJSON("D", "TFormat_Stereo")},
         {{"A", {1, 2}}, {"B", {1, 2}}, {"C", {1, 2}}, {"D", {1, 2}}},
         QStringLiteral("Spotted 4 channel groups at sample 48000")},
        {"mono files onto a row of tracks",
         {{"m1.wav", 1, {}}, {"m2.wav", 1, {}}, {"m3.wav", 1, {}}},
         {trackJSON("M1", "TFormat_Mono"), trackJSON("M2", "TFormat_Mono"), trackJSON("M3", "TFormat_Mono")},
         {{"M1", {1}}, {"M2", {1}}, {"M3", {1}}},
         QStringLiteral("Spotted 3 channel groups at sample 48000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AudioRecord> records;
        qint64 id = 10;
        for (const auto& [file, channels, names] : c.sounds) records.push_back(sound(++id, file, channels, names));
        openProTools(c.tracks);
        spotAll(records);
        EXPECT_EQ(controller().status(), c.status);
        EXPECT_TRUE(shownErrors.empty());
        EXPECT_EQ(placedChannels(), c.expected);
        // Each case needs a new window, state and host, closed in the same order as in TearDown.
        // The session and the stored data are removed only after that, when nothing uses them any
        // more, so no clip or setting carries over to the next case.
        window.reset();
        state.reset();
        bench.reset();
        fs::remove_all(session);
        fs::remove_all(dir / "root" / "Application Support");
        fs::create_directories(dir / "root" / "Application Support");
    }
}

// One group has landed when the second cannot, so the failure alert must warn that the timeline
// has already changed.
TEST_F(SpotAllSelectedWiring, ALaterSegmentFailingTellsWhatLanded) {
    const std::vector<AudioRecord> records {sound(1, "m1.wav", 1, {}), sound(2, "m2.wav", 1, {}),
                                            sound(3, "m3.wav", 1, {})};
    openProTools({trackJSON("M1", "TFormat_Mono"), trackJSON("M2", "TFormat_Mono"), trackJSON("M3", "TFormat_Mono")});
    // Once the first clip is down the session's media folder goes, so the next send cannot land.
    bench->host().setSessionObserver([folder = session / "Audio Files"](const fakehost::FakeSessionState& placed) {
        for (const auto& track : placed.tracks) {
            if (!track.clips.empty()) {
                // The observer may be called again after the folder has gone. This overload
                // reports a problem in the error code and does not throw into the host.
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        }
    });
    QString body;
    // The text is collected through the callback, which is handed the alert's accessory view; its
    // labels are joined because the notice may stand in any of them.
    alerts.enqueue(0, [&body](QWidget* accessory) {
        for (QLabel* label : accessory->findChildren<QLabel*>()) body += label->text();
    });
    spotAll(records);
    const auto placed = placedChannels();
    // M2 and M3 have no entry, so the sequence stopped at the first failure and did not go on to
    // the third sound.
    EXPECT_EQ(placed, (std::map<std::string, std::set<int>> {{"M1", {1}}}));
    ASSERT_FALSE(alerts.presented().empty());
    const QString notice = QStringLiteral(
        "One or more channel groups may already be present at sample 48000. Check every destination track before "
        "trying again; no automatic retry was sent.");
    // Ties the text to the helper that builds it, here for one group placed before the failure.
    EXPECT_EQ(*SpotAllSelectedFlow::plannedPartialNotice(1, QStringLiteral("48000")), notice);
    EXPECT_TRUE(body.contains(notice)) << body.toStdString();
}

TEST_F(SpotAllSelectedWiring, ACancelMidSequenceStopsBeforeTheNextTrack) {
    const std::vector<AudioRecord> records {sound(1, "m1.wav", 1, {}), sound(2, "m2.wav", 1, {}),
                                            sound(3, "m3.wav", 1, {})};
    openProTools({trackJSON("M1", "TFormat_Mono"), trackJSON("M2", "TFormat_Mono"), trackJSON("M3", "TFormat_Mono")});
    // Atomic because the observer may be called on another thread than the one that reads the flag
    // below.
    std::atomic<bool> cancelled {false};
    bench->host().setSessionObserver([&cancelled](const fakehost::FakeSessionState& placed) {
        for (const auto& track : placed.tracks) {
            // exchange returns the previous value, so the cancel is sent once, at the first clip
            // seen, however often the observer is called afterwards.
            if (!track.clips.empty() && !cancelled.exchange(true)) SpotCancellation::cancel();
        }
    });
    spotAll(records);
    EXPECT_TRUE(cancelled);
    const auto placed = placedChannels();
    // Only the later tracks are checked. The cancel came when a clip was already down, and the
    // test makes no claim about that one.
    EXPECT_EQ(placed.count("M2"), 0u);
    EXPECT_EQ(placed.count("M3"), 0u);
    EXPECT_TRUE(controller().status().startsWith(QStringLiteral("Spot cancelled"))) << controller().status().toStdString();
}

TEST_F(SpotAllSelectedWiring, NewTracksTakeEverySoundFromOneCursorRead) {
    const std::vector<AudioRecord> records {sound(1, "m1.wav", 1, {}), sound(2, "st.wav", 2, {"Boom", "Lav"}),
                                            sound(3, "amb51.wav", 6, fiveOne)};
    // The existing stereo track is as wide as st.wav and selected, yet it must stay empty, because
    // new tracks were asked for.
    openProTools({trackJSON("Dialog", "TFormat_Stereo")});
    spotAll(records, true);
    EXPECT_TRUE(shownErrors.empty());
    const auto tracks = bench->host().session().tracks;
    // The one existing track plus one for each of the three sounds.
    ASSERT_EQ(tracks.size(), 4u);
    std::vector<int> widths;
    for (const auto& track : tracks) {
        if (track.id == "Dialog") {
            EXPECT_TRUE(track.clips.empty());
            continue;
        }
        widths.push_back(track.width());
        ASSERT_FALSE(track.clips.empty());
        EXPECT_EQ(track.clips.front().start, 48000);
    }
    // The new tracks stand in the order of the sounds, each exactly as wide as its file: mono,
    // stereo and 5.1.
    EXPECT_EQ(widths, (std::vector<int> {1, 2, 6}));
}

TEST_F(SpotAllSelectedWiring, ReaperTakesTheSoundsOneAfterAnother) {
    const std::vector<AudioRecord> records {sound(1, "m1.wav", 1, {}), sound(2, "m2.wav", 1, {})};
    open(SpotTarget::reaper);
    alerts.enqueue(1);  // "Spot Anyway"
    spotAll(records);
    // A single alert for two sounds: the overlap question is asked once for the whole operation.
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.presented().front().request.messageText, "This will overlap in Reaper");
    // The cursor is the 12.0 seconds that open passes to the services.
    EXPECT_EQ(controller().status(), "Spotted at 0:12.000");
    const std::string log = readAll(calls);
    std::size_t inserts = 0;
    // Counts the calls by their text in the log; searching on from one past each hit keeps the
    // same call from being found twice.
    for (std::size_t at = log.find("InsertMedia("); at != std::string::npos; at = log.find("InsertMedia(", at + 1)) ++inserts;
    EXPECT_EQ(inserts, 2u);
}

// Even a single sound sent through spotRecord is split when its channels are separate microphones
// and the selected tracks are mono: the first channel goes to Boom and the second to Lav. Both
// tracks show channel 1, since that is each mono track's only channel.
TEST_F(SpotAllSelectedWiring, ASingleStereoSpotSplitsOverTwoSelectedMonoTracks) {
    const AudioRecord record = sound(5, "boomlav.wav", 2, {"Boom", "Lav"});
    openProTools({trackJSON("Boom", "TFormat_Mono"), trackJSON("Lav", "TFormat_Mono")});
    flow().spotRecord(record, PTSLSpotDestination::currentTrack, QStringLiteral("menu"), SpotPlacementMode::fullClip);
    ASSERT_TRUE(testing::pumpUntil([&] { return !flow().isSpotRunning(); }, 90s));
    EXPECT_TRUE(shownErrors.empty());
    EXPECT_TRUE(alerts.presented().empty());
    EXPECT_EQ(controller().status(), "Spotted 2 channel groups at sample 48000");
    EXPECT_EQ(placedChannels(), (std::map<std::string, std::set<int>> {{"Boom", {1}}, {"Lav", {1}}}));
}

TEST_F(SpotAllSelectedWiring, SoundsThatDoNotFitTheTracksCanGoToNewTracks) {
    const std::vector<AudioRecord> records {sound(1, "m1.wav", 1, {}), sound(2, "st.wav", 2, {"Boom", "Lav"})};
    openProTools({trackJSON("M1", "TFormat_Mono"), trackJSON("M2", "TFormat_Mono")});
    alerts.enqueue(1);  // "Spot to New Track"
    spotAll(records);
    // Waits again after spotAll because the new tracks may come from a follow-up spot. Both
    // conditions are needed: four tracks, the two old ones plus one per sound, and no spot still
    // running.
    ASSERT_TRUE(testing::pumpUntil([&] { return bench->host().session().tracks.size() == 4u && !flow().isSpotRunning(); }, 90s));
    ASSERT_EQ(alerts.presented().size(), 1u);
    EXPECT_EQ(alerts.presented().front().request.messageText, SpotFailureTexts::trackMismatchTitle);
    const auto placed = placedChannels();
    EXPECT_EQ(placed.count("M1"), 0u);
    EXPECT_EQ(placed.count("M2"), 0u);
    // The two entries are the new tracks, so both sounds landed and nothing went to the tracks
    // that did not fit.
    EXPECT_EQ(placed.size(), 2u);
}

TEST(SpotAllSelectedTexts, SegmentRequestsExtractOnlyWhatTheTrackNeeds) {
    AudioRecord record;
    record.path = QStringLiteral("/sounds/amb.wav");
    record.channels = 2;
    record.channelNames = {QStringLiteral("L"), QStringLiteral("R")};
    TransferRequest base = SpotAllSelectedFlow::wholeFileRequest(record);
    // Higher than a segment request lets through: the checks below expect 20 to come back as 12.
    base.pitchSemitones = 20;
    struct Case {
        std::vector<int> segment;
        std::vector<int> requested;
    };
    // An empty channel list means the whole file. {0, 1} is the two-channel file in its own order,
    // so nothing is listed; {1, 0} has the same channels swapped and {1} only one of them, so both
    // must be spelled out.
    for (const Case& c : {Case {{0, 1}, {}}, Case {{1, 0}, {1, 0}}, Case {{1}, {1}}}) {
        const TransferRequest request = SpotAllSelectedFlow::segmentRequest(base, {record, {}, c.segment});
        EXPECT_EQ(request.channels, c.requested);
        EXPECT_EQ(request.pitchSemitones, 12.0f);
        // The count and names still describe the whole source file, even when the segment takes
        // only one of its channels.
        EXPECT_EQ(request.sourceChannelCount, record.channels);
        EXPECT_EQ(request.channelNames, record.channelNames);
        EXPECT_EQ(request.bitDepth, 24);
    }
}

TEST(SpotAllSelectedTexts, PackageNoticesCountTheEarlierSounds) {
    // With no earlier sound placed there is nothing to warn about, so the result is empty and must
    // be tested before it is dereferenced.
    EXPECT_FALSE(SpotAllSelectedFlow::packagePartialNotice(0, QStringLiteral("480")));
    EXPECT_EQ(*SpotAllSelectedFlow::packagePartialNotice(1, QStringLiteral("480")),
              "1 earlier sound was already placed on new tracks at sample 480. No automatic retry was sent.");
    EXPECT_EQ(*SpotAllSelectedFlow::packagePartialNotice(2, QStringLiteral("480")),
              "2 earlier sounds were already placed on new tracks at sample 480. No automatic retry was sent.");
    // The last argument decides the wording for a count of one: false gives the singular, true
    // keeps the plural form.
    EXPECT_EQ(SpotAllSelectedFlow::plannedResultText(1, QStringLiteral("480"), false), "Spotted 1 channel group at sample 480");
    EXPECT_EQ(SpotAllSelectedFlow::plannedResultText(1, QStringLiteral("480"), true), "Spotted 1 channel groups at sample 480");
}

}  // namespace
}  // namespace lumeret
