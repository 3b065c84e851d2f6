// Spot to Current Track end to end: the route's commands go through the real transport to the fake
// host, whose session shows where the clips landed.
#include "../ProToolsTestSupport.h"

#include "fixtures/RiffBuilder.h"
#include "protools/engine/CurrentTrackPlacement.h"
#include "protools/engine/PTSLSpotRoutes.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ptsltest::Bench;
using CurrentTrackPlacement::ClipCounts;

struct Width {
    int channels;
    const char* format;
};
// Drives both the scripted tracks and the width loop. The command counts of 4 asserted in that
// test equal this table's length, so adding a width means changing them too.
const Width widths[] = {{1, "TFormat_Mono"}, {2, "TFormat_Stereo"}, {6, "TFormat_5_1"}, {8, "TFormat_7_1"}};

std::string trackID(int channels) { return "{T-" + std::to_string(channels) + "}"; }

// Makes one track per width and marks none as selected. The names, such as "Track 2", have to
// match the one context() reports, since the older route selects by name.
json allTracks() {
    json tracks = json::array();
    for (const auto& w : widths) {
        tracks.push_back({{"id", trackID(w.channels)}, {"name", "Track " + std::to_string(w.channels)},
                          {"format", w.format}});
    }
    return tracks;
}

// A scripted session, its files and the fake host behind them. Tests write a WAV, describe the
// target with context(), run spot(), then read state() and commands() to see what the host did.
class Session {
public:
    // The version is read as a four-digit year, one separator and a minor number: "2024.10" gives
    // 2024 and 10. The same text goes into the fake host's script, so the context and the host
    // agree on the generation. Scripted deviations in commands are keyed without the "CId_"
    // prefix.
    Session(const std::string& version, json tracks = allTracks(), json commands = json::object())
        : folder_("current-track"), bench_(script(version, std::move(tracks), std::move(commands))),
          major_(std::stoi(version.substr(0, 4))), minor_(std::stoi(version.substr(5))) {
        // Source files live in a folder beside the session, so a clip whose file lies in Audio
        // Files must have been copied there.
        fs::create_directories(folder_ / "user");
    }

    fakehost::FakeSessionState state() { return bench_.host().session(); }
    Bench& bench() { return bench_; }
    std::vector<std::string> commands() { return bench_.host().commands(); }
    fs::path audioFiles() const { return folder_.path() / "Session" / "Audio Files"; }

    // Writes silence: three zero bytes per 24-bit sample, so 4800 stereo frames need 4800 * 2 * 3
    // = 28800 bytes. The default length is 0.1 s at 48000 Hz, the duration spot() passes by
    // default; a longer file needs a matching duration.
    fs::path wav(const std::string& name, int channels, int frames = 4800) {
        const auto path = folder_ / "user" / name;
        fixtures::WavBuilder()
            .format(fixtures::SampleFormat::int24, uint16_t(channels), 48000)
            .rawData(std::vector<uint8_t>(std::size_t(frames) * std::size_t(channels) * 3))
            .write(path);
        return path;
    }

    // Describes a complete target: the track with this many channels in a 48000 Hz session, with
    // the spot at sample 96000, which is 2 s. Tests change or reset fields on the returned copy to
    // reach a particular case.
    PTSLSpotContext context(int channels) const {
        PTSLSpotContext c;
        c.sessionID = QStringLiteral("fake-session-1");
        c.samplePosition = QStringLiteral("96000");
        c.selectedTrackID = QString::fromStdString(trackID(channels));
        c.hostMajorVersion = major_;
        c.hostMinorVersion = minor_;
        c.sessionName = QStringLiteral("Session");
        c.sessionAudioFilesDirectory = audioFiles();
        c.sessionSampleRate = 48000;
        c.selectedTrackChannelCount = channels;
        c.selectedTracks = {PTSLSelectedTrack{c.selectedTrackID.value(),
                                              QStringLiteral("Track %1").arg(channels), channels, std::nullopt}};
        return c;
    }

    // What a spot left behind. Either result or error is set. published and state are filled
    // through references while the route runs, so they also show what happened before a throw.
    struct Run {
        std::optional<PTSLService::BridgeResult> result;
        std::exception_ptr error;
        std::vector<fs::path> published;
        SpotSendState state;
    };

    // Runs the route directly and turns a throw into a value, so a test can look at the error and
    // the side effects together. The source rate is fixed at 48000 to match wav().
    Run spot(const fs::path& file, const PTSLSpotContext& context, bool benchmarkBuild = false,
             SpotBenchmarkLog::OperationLog* log = nullptr,
             SpotPlacementMode mode = SpotPlacementMode::fullClip, double seconds = 0.1) {
        Run run;
        try {
            run.result = PTSLSpotRoutes::importToCurrentTrackBody(
                file, context, 48000.0, seconds, bench_.ptslcmd(), log, mode, std::nullopt, std::nullopt, std::nullopt,
                false, nullptr, benchmarkBuild, run.published, {}, run.state);
        } catch (...) {
            run.error = std::current_exception();
        }
        return run;
    }

private:
    // Called while the constructor is still setting up members, so it may use folder_ but not
    // bench_, major_ or minor_. create_audio_files gives the session an Audio Files folder before
    // the first import.
    std::string script(const std::string& version, json tracks, json commands) {
        return json{{"version", version},
                    {"session",
                     {{"path", (folder_.path() / "Session" / "Session.ptx").string()},
                      {"name", "Session"},
                      {"create_audio_files", true}}},
                    {"tracks", std::move(tracks)},
                    {"commands", std::move(commands)}}
            .dump();
    }

    // Must stay declared before bench_: members are initialised in declaration order, and the
    // script that starts the bench contains this path. Destruction runs the other way, so the
    // bench goes first.
    fixtures::TempDir folder_;
    Bench bench_;
    int major_;
    int minor_;
};

// Reduces an outcome to text for comparison. No exception gives "no error", so a spot that
// unexpectedly succeeds shows up as a text mismatch. An exception that is neither of the two types
// escapes to the test.
QString errorText(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("no error");
    try {
        std::rethrow_exception(error);
    } catch (const PTSLError& e) {
        return e.userMessage();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Matches whole names, so "CId_Import" does not also count "CId_ImportAudioToClipList", nor
// "CId_Spot" count "CId_SpotClipsByID".
int count(const std::vector<std::string>& commands, const std::string& name) {
    return int(std::count(commands.begin(), commands.end(), name));
}

TEST(CurrentTrackPlacement, SharedHelpers) {
    // The flag picks the request shape: nested with prefixed values, or flat with plain ones. The
    // position goes through as text, the minus sign included.
    EXPECT_EQ(CurrentTrackPlacement::spotLocation(QStringLiteral("96000"), true),
              json::parse(R"({"location_type":"SLType_Start","location":{"time_type":"TLType_Samples","location":"96000"}})"));
    EXPECT_EQ(CurrentTrackPlacement::spotLocation(QStringLiteral("-5"), false),
              json::parse(R"({"location_type":"Start","location_value":"-5","location_options":"Samples"})"));

    // Replies may wrap the body in responseBodyJson or hold several JSON documents split by a
    // dashed line. IDs are gathered in order across destination files, as with "c" and "d". A
    // number in place of an ID yields nothing from its document, and the next document supplies
    // "e". A file_list that is not an array yields an empty list.
    const struct {
        const char* output;
        QStringList ids;
    } replies[] = {
        {R"({"responseBodyJson":{"file_list":[{"destination_file_list":[{"clip_id_list":["a","b"]}]}]}})", {"a", "b"}},
        {R"({"x":1})" "\n--------------------------------------------------\n" R"({"file_list":[{"destination_file_list":[{"clip_id_list":["c"]},{"clip_id_list":["d"]}]}]})", {"c", "d"}},
        {R"({"file_list":[{"destination_file_list":[{"clip_id_list":[7]}]}]})" "\n--------------------------------------------------\n" R"({"file_list":[{"destination_file_list":[{"clip_id_list":["e"]}]}]})", {"e"}},
        {R"({"file_list":"none"})", {}},
    };
    for (const auto& r : replies) {
        EXPECT_EQ(CurrentTrackPlacement::allImportedClipIDs(QString::fromUtf8(r.output)), r.ids) << r.output;
    }

    // Each map goes from channel to clip count, and an absent channel counts as zero. Placement
    // has advanced when the count rose on each channel of the width: channel 1 going from 1 to 2
    // while channel 2 stays at 1 is not enough. A width of 0 gives false even though a clip
    // appeared.
    const struct {
        ClipCounts after, before;
        int channels;
        bool advanced;
    } counts[] = {
        {{{1, 1}}, {}, 1, true},          {{}, {}, 1, false},
        {{{1, 2}, {2, 1}}, {{1, 1}, {2, 1}}, 2, false},
        {{{1, 2}, {2, 2}}, {{1, 1}, {2, 1}}, 2, true},
        {{{1, 1}}, {}, 0, false},
    };
    for (const auto& c : counts) EXPECT_EQ(CurrentTrackPlacement::placementAdvanced(c.after, c.before, c.channels), c.advanced);

    // Parsing is strict: a sign is accepted, but a fraction, a leading space or a number beyond
    // int64 gives no value instead of a partial or clamped one.
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } samples[] = {{"96000", 96000}, {"+5", 5}, {"-5", -5}, {"1.5", std::nullopt}, {"", std::nullopt},
                   {"99999999999999999999", std::nullopt}, {" 5", std::nullopt}};
    for (const auto& s : samples) EXPECT_EQ(CurrentTrackPlacement::sampleInteger(QString::fromLatin1(s.text)), s.value) << s.text;
}

TEST(CurrentTrackRoute, EveryWidthLandsOnItsTrackOnBothHostGenerations) {
    for (const std::string version : {"2025.6", "2024.10"}) {
        SCOPED_TRACE(version);
        Session session(version);
        const bool modern = version == "2025.6";
        for (const auto& w : widths) {
            SCOPED_TRACE(w.format);
            const auto file = session.wav("boom" + std::to_string(w.channels) + ".wav", w.channels);
            auto run = session.spot(file, session.context(w.channels));
            ASSERT_FALSE(run.error) << errorText(run.error).toStdString();
            EXPECT_TRUE(run.state.mediaMayBeReferenced);
            EXPECT_TRUE(run.state.mediaMayHaveBeenSent);

            const auto clips = session.state().clipsOn(trackID(w.channels));
            // Fatal on purpose of the loop below, which indexes by channel and would read past the
            // end of a shorter list.
            ASSERT_EQ(clips.size(), std::size_t(w.channels));
            for (int channel = 1; channel <= w.channels; ++channel) {
                EXPECT_EQ(clips[channel - 1].channel, channel);
                EXPECT_EQ(clips[channel - 1].start, 96000);
                EXPECT_EQ(clips[channel - 1].length, 4800);
            }
            // Newer hosts add a published copy; older ones copy the file themselves.
            const fs::path imported = session.state().clipList.back().file;
            EXPECT_EQ(imported.parent_path(), session.audioFiles());
            if (modern) {
                // A file is published once however many channels it has: the 7.1 case makes eight
                // clips but lists one path.
                EXPECT_EQ(run.published, std::vector<fs::path>{imported});
            } else {
                EXPECT_TRUE(run.published.empty());
            }
        }
        // The user's files were never added in place.
        for (const auto& clip : session.state().clipList) EXPECT_EQ(clip.file.parent_path(), session.audioFiles());
        const auto commands = session.commands();
        // One import and one placement per width, and none of the other generation's commands, so
        // neither route falls back to the other.
        EXPECT_EQ(count(commands, "CId_ImportAudioToClipList"), modern ? 4 : 0);
        EXPECT_EQ(count(commands, "CId_SpotClipsByID"), modern ? 4 : 0);
        EXPECT_EQ(count(commands, "CId_Import"), modern ? 0 : 4);
        EXPECT_EQ(count(commands, "CId_Spot"), modern ? 0 : 4);
        EXPECT_EQ(count(commands, "CId_ExportSessionInfoAsText"), 0);
    }
}

TEST(CurrentTrackRoute, RefusalsBeforeAnythingIsSent) {
    for (const std::string version : {"2025.6", "2024.10"}) {
        SCOPED_TRACE(version);
        Session session(version);
        const auto stereo = session.wav("pair.wav", 2);
        auto noTrack = session.context(2);
        noTrack.selectedTrackID.reset();
        auto noWidth = session.context(2);
        noWidth.selectedTrackChannelCount.reset();
        const bool modern = version == "2025.6";
        const struct {
            PTSLSpotContext context;
            QString text;
        } cases[] = {
            {noTrack, "Could not run PTSL bridge: Select a destination track in Pro Tools, then try Spot to Current "
                      "Track again."},
            {noWidth, modern ? PTSLError::placementUnverified().userMessage()
                             : PTSLError::legacyPlacementUnverified().userMessage()},
            {session.context(1), "Could not run PTSL bridge: The prepared audio has 2 channels, but the selected Pro "
                                 "Tools track has 1. Nothing was spotted."},
        };
        for (const auto& c : cases) {
            const auto run = session.spot(stereo, c.context);
            EXPECT_EQ(errorText(run.error), c.text);
            EXPECT_FALSE(run.state.mediaMayBeReferenced);
        }
        EXPECT_TRUE(session.commands().empty());
        // The folder exists from the start, so finding it empty shows that no copy was published
        // ahead of a refusal.
        EXPECT_TRUE(fs::is_empty(session.audioFiles()));
    }
}

TEST(CurrentTrackRoute, HostThatPlacesNothingOrTwiceStillAnswersAsThePlacementCheckSays) {
    // This static setting outlives the test unless the last line resets it. The body uses EXPECT
    // and no fatal assertion, because a fatal one would return early and skip the reset.
    SpotBenchmarkLog::overrideForTesting(true, std::nullopt);
    for (const char* fault : {"none", "twice"}) {
        SCOPED_TRACE(fault);
        Session session("2025.6", allTracks(), {{"SpotClipsByID", {{"placement", fault}}}});
        // Declared before the log whose callback writes here by reference, so it is still alive
        // while the log exists.
        std::vector<std::pair<QString, std::optional<SpotBenchmarkLog::Phase>>> events;
        SpotBenchmarkLog::OperationLog log(SpotBenchmarkLog::Operation::currentTrack, std::nullopt,
                                           [&](const QString& event, std::optional<SpotBenchmarkLog::Phase> phase) {
                                               events.emplace_back(event, phase);
                                           });
        const auto run = session.spot(session.wav("hit.wav", 2), session.context(2), true, &log);
        // The check reads the session text before and after; it never changes the answer.
        EXPECT_FALSE(run.error) << errorText(run.error).toStdString();
        EXPECT_EQ(count(session.commands(), "CId_ExportSessionInfoAsText"), 2);
        const bool failed = std::any_of(events.begin(), events.end(), [](const auto& e) {
            return e.first == QLatin1String("phase_failure") && e.second == SpotBenchmarkLog::Phase::verifyPlacement;
        });
        // The missing placement is recorded as a failure. With "twice" each channel goes from 0 to
        // 2 clips, which still counts as advanced.
        EXPECT_EQ(failed, std::string(fault) == "none");
        EXPECT_EQ(session.state().clipsOn(trackID(2)).size(), std::string(fault) == "none" ? 0u : 4u);
    }
    SpotBenchmarkLog::overrideForTesting(std::nullopt, std::nullopt);
}

// The mono import answers with two clip IDs, one of which belongs to no clip, so the placement
// that names both is refused as a whole.
TEST(CurrentTrackRoute, MoreClipIDsThanImportedIsRecordedAndTheRefusedPlacementKeepsMedia) {
    ptsltest::EventLog events;
    Session session("2025.6", allTracks(), {{"ImportAudioToClipList", {{"extra_clip_ids", 1}}}});
    const auto run = session.spot(session.wav("hit.wav", 1), session.context(1));
    ASSERT_TRUE(run.error);
    // Both flags are true despite the error: the import had already succeeded, so the session's
    // Clip List refers to the published copy.
    EXPECT_TRUE(run.state.mediaMayBeReferenced);
    EXPECT_TRUE(run.state.mediaMayHaveBeenSent);
    const auto mismatch = events.events(QStringLiteral("spot_clip_count_mismatch"));
    ASSERT_EQ(mismatch.size(), 1u);
    EXPECT_EQ(mismatch[0].value(QStringLiteral("expected_clips")), QStringLiteral("1"));
    EXPECT_EQ(mismatch[0].value(QStringLiteral("actual_clips")), QStringLiteral("2"));
    // Only this spot's published copy is listed for removal, and nothing was placed.
    ASSERT_EQ(run.published.size(), 1u);
    EXPECT_EQ(run.published[0].parent_path(), session.audioFiles());
    EXPECT_TRUE(session.state().clipsOn(trackID(1)).empty());
}

TEST(CurrentTrackRoute, LegacyTargetMustBeSelectedAlone) {
    ptsltest::EventLog events;
    json tracks = allTracks();
    // With keep_selection the host answers success but leaves this track selected beside the
    // target, so the target is not selected alone and the route stops before importing.
    tracks.push_back({{"id", "{X}"}, {"name", "Other"}, {"selected", true}});
    Session session("2024.10", tracks, {{"SelectTracksByName", {{"keep_selection", true}}}});
    const auto run = session.spot(session.wav("hit.wav", 1), session.context(1));
    EXPECT_EQ(errorText(run.error), PTSLError::legacyPlacementUnverified().userMessage());
    EXPECT_EQ(count(session.commands(), "CId_Import"), 0);
    const auto before = events.events(QStringLiteral("ptsl_legacy_spot_verification_unavailable"));
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].value(QStringLiteral("phase")), QStringLiteral("before"));

    // A name shared with another track, by letter case only, is refused before any selection.
    json twins = allTracks();
    // The new track has its own ID and clashes with "Track 1" by name alone. Selection goes by
    // name, so the target would be ambiguous.
    twins.push_back({{"id", "{Y}"}, {"name", "TRACK 1"}});
    Session ambiguous("2024.10", twins);
    const auto second = ambiguous.spot(ambiguous.wav("hit.wav", 1), ambiguous.context(1));
    EXPECT_EQ(errorText(second.error), PTSLError::legacyPlacementUnverified().userMessage());
    EXPECT_EQ(count(ambiguous.commands(), "CId_SelectTracksByName"), 0);
}

TEST(CurrentTrackRoute, LegacyAfterCheckReadsThreeTimesAndNeverFailsTheSpot) {
    std::vector<std::chrono::milliseconds> pauses;
    // The hook records each pause instead of waiting. It holds pauses by reference, so it has to
    // be cleared before the test returns.
    CurrentTrackPlacement::setAfterCheckPause([&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    Session session("2024.10", allTracks(), {{"Spot", {{"placement", "none"}}}});
    const auto run = session.spot(session.wav("hit.wav", 6), session.context(6), true);
    CurrentTrackPlacement::setAfterCheckPause({});
    EXPECT_FALSE(run.error) << errorText(run.error).toStdString();
    // One baseline read, then three read-backs 0.15 s apart.
    EXPECT_EQ(count(session.commands(), "CId_ExportSessionInfoAsText"), 4);
    // Three reads leave two gaps between them, hence two pauses and not three.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(150),
                                                                std::chrono::milliseconds(150)}));
    // Nothing was placed, yet run.error is empty: the after-check reports and does not fail the
    // spot.
    EXPECT_TRUE(session.state().clipsOn(trackID(6)).empty());
}

TEST(CurrentTrackRoute, LegacyFillSelectionShortensTheExpectedClip) {
    // A 2 s file spotted at 48000: a selection ending at 144000 expects the whole 96000 samples, which
    // the host places; one ending at 100000 expects 52000, so the after-check cannot confirm the clip.
    CurrentTrackPlacement::setAfterCheckPause([](std::chrono::milliseconds) {});
    for (const auto& [end, verified] : {std::pair{"144000", true}, std::pair{"100000", false}}) {
        SCOPED_TRACE(end);
        ptsltest::EventLog events;
        Session session("2024.10");
        auto context = session.context(1);
        context.samplePosition = QStringLiteral("48000");
        context.selectionEnd = QString::fromLatin1(end);
        // The 96000 frames at 48000 Hz match the 2.0 s passed as the duration. Change them
        // together, or the expected clip length no longer fits the file.
        const auto run = session.spot(session.wav("long.wav", 1, 96000), context, true, nullptr,
                                      SpotPlacementMode::fillSelection, 2.0);
        EXPECT_FALSE(run.error) << errorText(run.error).toStdString();
        EXPECT_EQ(events.events(QStringLiteral("ptsl_legacy_spot_verified")).size(), verified ? 1u : 0u);
        const auto clips = session.state().clipsOn(trackID(1));
        // The placement itself succeeds in both rounds; what differs is whether it could be
        // confirmed.
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_EQ(clips[0].start, 48000);
    }
    CurrentTrackPlacement::setAfterCheckPause({});
}

TEST(CurrentTrackRoute, TheServiceSpotReachesTheRouteAndAnswersOnce) {
    Session session("2026.0");
    PTSLService::SpotRequest request;
    request.fileURL = session.wav("door.wav", 2);
    request.context = session.context(2);
    request.sourceSampleRate = 48000;
    request.audioDurationSeconds = 0.1;
    // Points the request at the bench's command, so that it reaches this session's fake host.
    request.executableOverride = session.bench().ptslcmd();
    int answers = 0;
    std::optional<PTSLService::SpotResult> answer;
    session.bench().service().spot(request, [&](PTSLService::SpotResult result) {
        ++answers;
        answer = std::move(result);
    });
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return answers > 0; }));
    ASSERT_TRUE(answer && std::holds_alternative<PTSLService::BridgeResult>(*answer))
        << errorText(std::get<std::exception_ptr>(*answer)).toStdString();
    const auto clips = session.state().clipsOn(trackID(2));
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].start, 96000);
    EXPECT_EQ(session.state().clipList.back().file, session.audioFiles() / "door.wav");
    // pumpUntil stops at the first answer; a count of 1 means that no second one came with it.
    EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace lumeret
