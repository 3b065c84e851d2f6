// The fake host's session model, driven through the real command path (ptslcmd and the helper):
// imports, placements, track creation and deletion and selections change what the session holds.
#include "../ProToolsTestSupport.h"

#include "fixtures/RiffBuilder.h"
#include "protools/PTSLService.h"
#include "diagnostics/DiagnosticFailure.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumeret {
namespace {

using fakehost::FakePlacedClip;
using fakehost::FakeSessionState;
using nlohmann::json;
using ptsltest::Bench;

// A scripted session saved at <folder>/Session/Session.ptx, with "Audio Files" beside it.
class Session {
public:
    // folder_ is built first, because script() puts its path into the text that bench_ starts
    // from. The version decides which commands the host accepts, and commands scripts deviations,
    // keyed without the "CId_" prefix.
    Session(const std::string& version, json tracks, json commands = json::object())
        : folder_("fake-session"), bench_(script(version, std::move(tracks), std::move(commands))) {}

    Bench& bench() { return bench_; }
    // Returned by value, so a state kept from before a command does not show that command's
    // effect; ask again afterwards.
    FakeSessionState state() { return bench_.host().session(); }
    std::filesystem::path audioFiles() const { return folder_.path() / "Session" / "Audio Files"; }

    // A silent 24-bit WAV in the test folder.
    std::filesystem::path wav(const std::string& name, int channels, int frames, int rate = 48000) {
        const auto path = folder_.path() / name;
        fixtures::WavBuilder()
            .format(fixtures::SampleFormat::int24, uint16_t(channels), uint32_t(rate))
            .rawData(std::vector<uint8_t>(std::size_t(frames) * std::size_t(channels) * 3))
            .write(path);
        return path;
    }

    // Sends one command through the real command path and returns what came back. It does not
    // judge the host's answer: ok() and refused() do that with validatedOutput(). The timeout
    // matters for a host that stays silent.
    PTSLService::BridgeResult send(const QString& command, const json& body, double timeout = 20) {
        return PTSLService::run(bench_.ptslcmd(),
                                {command, QStringLiteral("-header:session_id"), QStringLiteral("fake-session-1"),
                                 QStringLiteral("-json_request"), QString::fromStdString(body.dump())},
                                timeout);
    }

    // Runs a command that must succeed and returns its response body.
    json ok(const QString& command, const json& body) {
        // If the host refuses, validatedOutput() below throws, which ends the test at the command
        // that failed.
        const auto result = send(command, body);
        PTSLService::validatedOutput(result, command);
        // A success without a readable body gives a null json, enough for callers that just need
        // the command to succeed.
        return PTSLService::responseBody(command, result.joined()).value_or(json());
    }

    // Runs a command that the host must refuse; returns the host's error code.
    QString refused(const QString& command, const json& body) {
        // The refusal has to surface as a DiagnosticFailure, whose "code" field is returned.
        // Another exception type passes through and fails the test, and a success is recorded by
        // ADD_FAILURE and answered with an empty code.
        try {
            PTSLService::validatedOutput(send(command, body), command);
        } catch (const DiagnosticFailure& failure) {
            return failure.fields.value(QStringLiteral("code"));
        }
        ADD_FAILURE() << command.toStdString() << " was not refused";
        return {};
    }

    // Imports a single file, so its IDs sit in the first entry of both nested lists. They come in
    // channel order, one per channel: a stereo file gives two.
    std::vector<std::string> importToClipList(const std::filesystem::path& file, const std::string& operation) {
        const json body = ok(QStringLiteral("CId_ImportAudioToClipList"),
                             {{"file_list", {file.string()}}, {"audio_operations", operation}});
        return body["file_list"][0]["destination_file_list"][0]["clip_id_list"].get<std::vector<std::string>>();
    }

private:
    // create_audio_files makes the Audio Files folder exist from the start. The is_empty() checks
    // need that, because std::filesystem::is_empty throws on a missing path.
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

    // Keep this ahead of bench_: declaration order sets initialisation order, and the bench's
    // script contains this folder's path.
    fixtures::TempDir folder_;
    Bench bench_;
};

// The location as CId_SpotClipsByID takes it: nested, with prefixed type names. The sample
// position travels as text.
json modernLocation(const std::string& samples) {
    return {{"location_type", "SLType_Start"}, {"location", {{"time_type", "TLType_Samples"}, {"location", samples}}}};
}

// The same position for CId_Spot and CId_Import: flat, with plain names.
json legacyLocation(const std::string& samples) {
    return {{"location_type", "Start"}, {"location_value", samples}, {"location_options", "Samples"}};
}

// An import of `file` to a new track at `samples`, as the classic new-track route sends it to an older host.
json newTrackImport(const std::filesystem::path& file, const std::string& samples) {
    // No track name is sent. The host names the new track after the audio file, which the tests
    // below rely on.
    return {{"import_type", "Audio"},
            {"audio_data",
             {{"file_list", {file.string()}}, {"audio_operations", "CopyAudio"}, {"audio_destination", "MD_NewTrack"},
              {"audio_location", "ML_Spot"}, {"location_data", legacyLocation(samples)}}}};
}

// Without an anchor the track goes last; with one it goes right after the track of that name.
// number_of_tracks is fixed at 1, so a host that makes two is doing something other than it was
// asked.
json trackRequest(const std::string& name, const std::string& format, const std::string& anchor = "") {
    return {{"number_of_tracks", 1},
            {"track_name", name},
            {"track_format", format},
            {"track_type", "TT_Audio"},
            {"track_timebase", "TTB_Samples"},
            {"pagination_request", {{"limit", 0}, {"offset", 0}}},
            {"insertion_point_position", anchor.empty() ? "TIPoint_Last" : "TIPoint_After"},
            {"insertion_point_track_name", anchor}};
}

// Keeps the session's track order, so comparisons with the result also check where a new track was
// inserted.
std::vector<std::string> names(const FakeSessionState& state) {
    std::vector<std::string> result;
    for (const auto& track : state.tracks) result.push_back(track.name);
    return result;
}

TEST(FakeHostSession, ClipIDImportAndPlacementForEachWidth) {
    const struct {
        int channels;
        const char* format;
    } widths[] = {{1, "TFormat_Mono"}, {2, "TFormat_Stereo"}, {6, "TFormat_5_1"}, {8, "TFormat_7_1"}};
    json tracks = json::array();
    for (const auto& w : widths) {
        tracks.push_back({{"id", std::string("{T-") + std::to_string(w.channels) + "}"},
                          {"name", std::string("Track ") + std::to_string(w.channels)},
                          {"format", w.format}});
    }
    Session session("2025.6", tracks);
    for (const auto& w : widths) {
        SCOPED_TRACE(w.format);
        const std::string stem = "rain" + std::to_string(w.channels);
        const auto file = session.wav(stem + ".wav", w.channels, 4800, 96000);
        const auto ids = session.importToClipList(file, "ConvertAudio");
        // Fatal, because the IDs are indexed by channel below.
        ASSERT_EQ(ids.size(), std::size_t(w.channels));
        const std::string trackID = std::string("{T-") + std::to_string(w.channels) + "}";
        session.ok(QStringLiteral("CId_SpotClipsByID"),
                   {{"src_clips", ids}, {"dst_track_id", trackID}, {"dst_location_data", modernLocation("96000")}});

        // Converted to the 48 kHz session: half as many samples, one clip per channel at the spot.
        const auto clips = session.state().clipsOn(trackID);
        ASSERT_EQ(clips.size(), std::size_t(w.channels));
        for (int channel = 1; channel <= w.channels; ++channel) {
            EXPECT_EQ(clips[channel - 1].channel, channel);
            EXPECT_EQ(clips[channel - 1].start, 96000);
            EXPECT_EQ(clips[channel - 1].length, 2400);
            // The IDs went out as one list, and their order decides the channel: the first lands
            // on channel 1, the second on channel 2.
            EXPECT_EQ(clips[channel - 1].clipId, ids[channel - 1]);
        }
        EXPECT_TRUE(std::filesystem::is_regular_file(session.audioFiles() / (stem + ".wav")));
    }
    // The session text shows the placements as the placement checks read them.
    const json text = session.ok(QStringLiteral("CId_ExportSessionInfoAsText"),
                                 {{"include_track_edls", true}, {"track_list_type", "AllTracks"},
                                  {"track_offset_options", "Samples"}, {"output_type", "ESI_String"}});
    // value() falls back to an empty string, so a missing session_info shows up as failed searches
    // below and not as an exception.
    const std::string info = text.value("session_info", "");
    EXPECT_NE(info.find("TRACK NAME:\tTrack 2\n"), std::string::npos);
    // In "\train2.R" the escape is a tab and the name is rain2.R. The spaces pad the columns and
    // are part of the match. The row reads channel 2, event 1.
    EXPECT_NE(info.find("2       \t1       \train2.R"), std::string::npos) << info;
    // The end column is start plus length: 96000 + 2400 = 98400.
    EXPECT_NE(info.find("rain2.R                       \t96000\t98400\t2400\t"), std::string::npos) << info;
}

TEST(FakeHostSession, ClipIDRouteRefusalsChangeNothing) {
    // 2025.5 refuses the clip-list import that 2025.6 accepts in the other tests, so what is
    // checked here is the version and not the request.
    Session older("2025.5", json::array({{{"id", "{A}"}, {"name", "A"}}}));
    const auto mono = older.wav("tone.wav", 1, 480);
    EXPECT_EQ(older.refused(QStringLiteral("CId_ImportAudioToClipList"),
                            {{"file_list", {mono.string()}}, {"audio_operations", "AddAudio"}}),
              QStringLiteral("133"));
    EXPECT_TRUE(older.state().clipList.empty());

    Session modern("2026.0", json::array({{{"id", "{A}"}, {"name", "A"}}}));
    const auto file = modern.wav("tone.wav", 1, 480);
    // The clip-ID import has no plain copy; an added file stays where it is.
    modern.refused(QStringLiteral("CId_ImportAudioToClipList"),
                   {{"file_list", {file.string()}}, {"audio_operations", "CopyAudio"}});
    // The refused copy left neither a clip nor a file, so the host turned it down before changing
    // anything.
    EXPECT_TRUE(modern.state().clipList.empty());
    EXPECT_TRUE(std::filesystem::is_empty(modern.audioFiles()));
    const auto ids = modern.importToClipList(file, "AddAudio");
    // AddAudio refers to the user's file where it lies, unlike ConvertAudio in the test above,
    // which writes into Audio Files.
    EXPECT_EQ(modern.state().clipList.at(0).file, file);
    EXPECT_TRUE(std::filesystem::is_empty(modern.audioFiles()));
    // A stereo pair does not fit a mono track; an unknown track or clip is refused too.
    const auto pair = modern.importToClipList(modern.wav("pair.wav", 2, 480), "AddAudio");
    modern.refused(QStringLiteral("CId_SpotClipsByID"),
                   {{"src_clips", pair}, {"dst_track_id", "{A}"}, {"dst_location_data", modernLocation("0")}});
    modern.refused(QStringLiteral("CId_SpotClipsByID"),
                   {{"src_clips", ids}, {"dst_track_id", "{B}"}, {"dst_location_data", modernLocation("0")}});
    modern.refused(QStringLiteral("CId_SpotClipsByID"),
                   {{"src_clips", {"clip-999"}}, {"dst_track_id", "{A}"}, {"dst_location_data", modernLocation("0")}});
    // A member of the wrong type is refused and the host keeps serving.
    modern.refused(QStringLiteral("CId_SpotClipsByID"),
                   {{"src_clips", ids}, {"dst_track_id", 7}, {"dst_location_data", modernLocation("0")}});
    // One check covers the four refused placements. The success that follows uses the first file's
    // IDs and the same track, which shows that those were valid and that the altered part caused
    // each refusal.
    EXPECT_TRUE(modern.state().clipsOn("{A}").empty());
    modern.ok(QStringLiteral("CId_SpotClipsByID"),
              {{"src_clips", ids}, {"dst_track_id", "{A}"}, {"dst_location_data", modernLocation("0")}});
    EXPECT_EQ(modern.state().clipsOn("{A}").size(), 1u);
}

TEST(FakeHostSession, LegacyClipListSpotLandsOnTheSelectedTrack) {
    // Dialog and Music start out selected, so SM_Replace has something to drop and the spot below
    // must reach FX alone.
    Session session("2024.10", json::array({{{"id", "{A}"}, {"name", "Dialog"}, {"selected", true}},
                                            {{"id", "{B}"}, {"name", "FX"}},
                                            {{"id", "{C}"}, {"name", "Music"}, {"selected", true}}}));
    session.ok(QStringLiteral("CId_SelectTracksByName"),
               {{"track_names", {"FX"}}, {"selection_mode", "SM_Replace"}, {"pagination_request", {{"limit", 1}}}});
    const auto selected = PTSLService::trackIdentities(QStringLiteral("Selected"), 8, QStringLiteral("fake-session-1"),
                                                       session.bench().ptslcmd());
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].id, QStringLiteral("{B}"));

    const auto file = session.wav("door.wav", 1, 24000);
    session.ok(QStringLiteral("CId_Import"),
               {{"import_type", "Audio"},
                {"audio_data",
                 {{"file_list", {file.string()}}, {"audio_operations", "CopyAudio"}, {"audio_destination", "MD_ClipList"},
                  {"audio_location", "ML_None"}}}});
    // An import with MD_ClipList and ML_None fills the Clip List and places nothing; the placement
    // is a step of its own.
    EXPECT_TRUE(session.state().clipsOn("FX").empty());
    // This command names neither a clip nor a track: it places the clip just imported on the
    // selected track, so the order of select, import and spot matters.
    session.ok(QStringLiteral("CId_Spot"), {{"location_data", legacyLocation("480000")}});

    const auto state = session.state();
    // The fields are clip ID, name, channel, start and length. clipsOn() is given a track name
    // here and a track ID in other tests.
    EXPECT_EQ(state.clipsOn("FX"),
              (std::vector<FakePlacedClip>{{state.clipList.at(0).id, "door", 1, 480000, 24000}}));
    EXPECT_TRUE(state.clipsOn("Dialog").empty());
    EXPECT_TRUE(state.clipsOn("Music").empty());
    EXPECT_EQ(state.clipList.at(0).file, session.audioFiles() / "door.wav");

    // A second copy of the same file gets a name of its own.
    session.ok(QStringLiteral("CId_Import"),
               {{"import_type", "Audio"},
                {"audio_data",
                 {{"file_list", {file.string()}}, {"audio_operations", "CopyAudio"}, {"audio_destination", "MD_ClipList"},
                  {"audio_location", "ML_None"}}}});
    EXPECT_EQ(session.state().clipList.at(1).file, session.audioFiles() / "door_01.wav");
    // A name that is not in the session selects nothing and leaves the selection alone.
    session.refused(QStringLiteral("CId_SelectTracksByName"), {{"track_names", {"Nope"}}, {"selection_mode", "SM_Replace"}});
    // The state is a temporary that lives until the end of this statement, so use the track()
    // result here and do not store it.
    EXPECT_TRUE(session.state().track("FX")->selected);
}

TEST(FakeHostSession, ImportToNewTrackCreatesAPlacedTrack) {
    Session session("2024.10", json::array({{{"id", "{A}"}, {"name", "Dialog"}}}));
    const auto stereo = session.wav("wind.wav", 2, 9600);
    const json body = newTrackImport(stereo, "1000");
    session.ok(QStringLiteral("CId_Import"), body);
    auto state = session.state();
    ASSERT_EQ(state.tracks.size(), 2u);
    EXPECT_EQ(state.tracks[1].name, "wind");
    // The track made by the import reads "TF_Stereo", while scripted tracks and track requests use
    // the "TFormat_" spelling, so comparing formats as text has to allow for both.
    EXPECT_EQ(state.tracks[1].format, "TF_Stereo");
    EXPECT_EQ(state.tracks[1].clips.size(), 2u);
    // The second clip is the right channel: a name ending in ".R", channel 2, the start from the
    // request and the file's 9600 samples.
    EXPECT_EQ(state.tracks[1].clips.at(1), (FakePlacedClip{state.clipList.at(1).id, "wind.R", 2, 1000, 9600}));

    // The new-track comparison sees it through the real track list.
    const auto all = PTSLService::allTrackIdentities(QStringLiteral("fake-session-1"), session.bench().ptslcmd());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].id, QString::fromStdString(state.tracks[1].id));
    EXPECT_EQ(all[1].channelCount, 2);

    // Again: the copy gets a free file name and its track is named after it.
    session.ok(QStringLiteral("CId_Import"), body);
    EXPECT_EQ(names(session.state()), (std::vector<std::string>{"Dialog", "wind", "wind_01"}));
    EXPECT_TRUE(std::filesystem::is_regular_file(session.audioFiles() / "wind_01.wav"));
}

TEST(FakeHostSession, CreateAndDeleteTracks) {
    Session session("2025.9", json::array({{{"id", "{A}"}, {"name", "Boom"}}, {{"id", "{B}"}, {"name", "Music"}}}));
    session.ok(QStringLiteral("CId_CreateNewTracks"), trackRequest("Boom", "TFormat_5_1", "Boom"));
    auto state = session.state();
    // Taken names get different endings: ".1" for a track here, "_01" for a copied file above. The
    // new track sits right behind its anchor, ahead of Music.
    EXPECT_EQ(names(state), (std::vector<std::string>{"Boom", "Boom.1", "Music"}));
    EXPECT_EQ(state.tracks[1].width(), 6);
    // The host selects the track it creates.
    EXPECT_TRUE(state.tracks[1].selected);
    // Copied out because state is overwritten further down, while the ID is still needed for the
    // comparison at the end.
    const std::string created = state.tracks[1].id;

    session.refused(QStringLiteral("CId_CreateNewTracks"), trackRequest("X", "TFormat_Mono", "Gone"));
    session.refused(QStringLiteral("CId_CreateNewTracks"), trackRequest("X", "TFormat_Unknown"));
    EXPECT_EQ(session.state().tracks.size(), 3u);

    // One unknown ID refuses the whole request. The valid track beside it must survive, so a
    // deletion is not carried out in part.
    session.refused(QStringLiteral("CId_DeleteTracks"), {{"track_ids", {created, "{nope}"}}});
    EXPECT_EQ(session.state().tracks.size(), 3u);
    session.ok(QStringLiteral("CId_DeleteTracks"), {{"track_ids", {created}}});
    state = session.state();
    EXPECT_EQ(names(state), (std::vector<std::string>{"Boom", "Music"}));
    // The record holds the track really deleted and nothing from the refused request.
    EXPECT_EQ(state.deletedTrackIDs, std::vector<std::string>{created});

    // Hosts before 2025.9 cannot delete tracks through the scripting interface.
    Session older("2025.6", json::array({{{"id", "{A}"}, {"name", "Boom"}}}));
    older.refused(QStringLiteral("CId_DeleteTracks"), {{"track_ids", {"{A}"}}});
    EXPECT_EQ(older.state().tracks.size(), 1u);
}

// An entry that waits for another command and answers a number of times; every other request is
// answered as though it were not scripted.
TEST(FakeHostSession, ScriptedEntryWaitsForItsCommandAndAnswersItsTimes) {
    // "after" arms the entry once an Import has been seen, and "times" limits it to one answer. So
    // the first listing works, the one right after the import fails, and the next shows the
    // imported track.
    Session session("2025.9", json::array({{{"id", "{A}"}, {"name", "Dialog"}}}),
                    {{"GetTrackList", {{"status", "Failed"}, {"after", "Import"}, {"times", 1}}}});
    const auto list = [&] { return PTSLService::allTrackIdentities(QStringLiteral("fake-session-1"), session.bench().ptslcmd()); };
    EXPECT_EQ(list().size(), 1u);
    session.ok(QStringLiteral("CId_Import"), newTrackImport(session.wav("rain.wav", 1, 10), "0"));
    EXPECT_ANY_THROW(list());
    EXPECT_EQ(list().size(), 2u);
}

TEST(FakeHostSession, TimelineSelectionIsKept) {
    Session session("2024.10", json::array());
    // Equal in and out times mark a point and not a range. The command is sent without the "CId_"
    // prefix that the other requests carry, and the host accepts it.
    session.ok(QStringLiteral("SetTimelineSelection"), {{"in_time", "48000"}, {"out_time", "48000"}});
    const json body = session.ok(QStringLiteral("CId_GetTimelineSelection"), {{"time_scale", "Samples"}});
    EXPECT_EQ(body.value("in_time", ""), "48000");
    EXPECT_EQ(body.value("out_time", ""), "48000");
}

// Hosts that answer success but do something else, and a creation whose answer never comes.
TEST(FakeHostSession, ScriptedMisbehaviour) {
    // Each block below starts a session of its own, since a scripted deviation is fixed when the
    // session is built.
    const json stereoTrack = json::array({{{"id", "{S}"}, {"name", "Stereo"}, {"format", "TFormat_Stereo"}}});
    {
        Session session("2025.6", stereoTrack, {{"SpotClipsByID", {{"placement", "none"}}}});
        const auto ids = session.importToClipList(session.wav("a.wav", 2, 100), "AddAudio");
        // ok() passes because the host reports success; the session state is what reveals that
        // nothing was placed.
        session.ok(QStringLiteral("CId_SpotClipsByID"),
                   {{"src_clips", ids}, {"dst_track_id", "{S}"}, {"dst_location_data", modernLocation("10")}});
        EXPECT_TRUE(session.state().clipsOn("{S}").empty());
    }
    {
        Session session("2025.6", stereoTrack, {{"SpotClipsByID", {{"placement", "twice"}}}});
        const auto ids = session.importToClipList(session.wav("a.wav", 2, 100), "AddAudio");
        session.ok(QStringLiteral("CId_SpotClipsByID"),
                   {{"src_clips", ids}, {"dst_track_id", "{S}"}, {"dst_location_data", modernLocation("10")}});
        const auto clips = session.state().clipsOn("{S}");
        ASSERT_EQ(clips.size(), 4u);
        // The second placement follows the first in the list, so index 0 pairs with 2 and index 1
        // with 3.
        EXPECT_EQ(clips[0].start, clips[2].start);
        EXPECT_EQ(clips[1].clipId, clips[3].clipId);
    }
    {
        // More clip IDs than were imported: the extra one is in no Clip List, so placing it fails whole.
        Session session("2025.6", stereoTrack, {{"ImportAudioToClipList", {{"extra_clip_ids", 1}}}});
        // A mono file gives one real ID plus the extra one. Two IDs would fit the stereo track by
        // number, so the refusal comes from the unknown ID and not from the width.
        const auto ids = session.importToClipList(session.wav("a.wav", 1, 100), "AddAudio");
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_EQ(session.state().clipList.size(), 1u);
        session.refused(QStringLiteral("CId_SpotClipsByID"),
                        {{"src_clips", ids}, {"dst_track_id", "{S}"}, {"dst_location_data", modernLocation("10")}});
        EXPECT_TRUE(session.state().clipsOn("{S}").empty());
    }
    {
        // The host answers success but makes a mono track for a 5.1 request. The service has to
        // report the width that was made, 1, and not the 6 asked for.
        Session session("2025.9", json::array(), {{"CreateNewTracks", {{"track_width", 1}}}});
        session.ok(QStringLiteral("CId_CreateNewTracks"), trackRequest("Surround", "TFormat_5_1"));
        ASSERT_EQ(session.state().tracks.size(), 1u);
        EXPECT_EQ(session.state().tracks[0].format, "TFormat_Mono");
        EXPECT_EQ(PTSLService::allTrackIdentities(QStringLiteral("fake-session-1"), session.bench().ptslcmd())
                      .at(0)
                      .channelCount,
                  1);
    }
    {
        // The host makes two tracks although the request asks for one. The second gets the usual
        // ending for a name already taken.
        Session session("2025.9", json::array(), {{"CreateNewTracks", {{"created_tracks", 2}}}});
        session.ok(QStringLiteral("CId_CreateNewTracks"), trackRequest("Twin", "TFormat_Stereo"));
        EXPECT_EQ(names(session.state()), (std::vector<std::string>{"Twin", "Twin.1"}));
    }
    {
        // A failure reply that still made the track, and one that did not.
        Session session("2025.9", json::array(),
                        {{"CreateNewTracks", {{"status", "Failed"}, {"apply", true}}}, {"Import", {{"status", "Failed"}}}});
        // The reply is a failure and yet the track exists, so a failure reply does not prove that
        // nothing changed. Without "apply" the failed import below leaves neither a track nor a
        // clip.
        session.refused(QStringLiteral("CId_CreateNewTracks"), trackRequest("Made", "TFormat_Mono"));
        EXPECT_EQ(names(session.state()), std::vector<std::string>{"Made"});
        session.refused(QStringLiteral("CId_Import"), newTrackImport(session.wav("b.wav", 1, 10), "0"));
        EXPECT_EQ(session.state().tracks.size(), 1u);
        EXPECT_TRUE(session.state().clipList.empty());
    }
    {
        Session session("2025.6", json::array(), {{"CreateNewTracks", {{"silent", true}}}});
        // send() itself throws here, as no answer comes in time. The short timeout replaces the
        // default of 20 to keep the wait down. The track was made all the same.
        EXPECT_ANY_THROW(session.send(QStringLiteral("CId_CreateNewTracks"), trackRequest("Late", "TFormat_Stereo"), 1.5));
        EXPECT_EQ(names(session.state()), std::vector<std::string>{"Late"});
    }
    {
        Session session("2024.10", json::array({{{"id", "{A}"}, {"name", "A"}, {"selected", true}}, {{"id", "{B}"}, {"name", "B"}}}),
                        {{"SelectTracksByName", {{"keep_selection", true}}}, {"Import", {{"placement", "split"}}}});
        session.ok(QStringLiteral("CId_SelectTracksByName"), {{"track_names", {"B"}}, {"selection_mode", "SM_Replace"}});
        // keep_selection adds B without dropping A, though the request says SM_Replace.
        EXPECT_TRUE(session.state().track("A")->selected);
        EXPECT_TRUE(session.state().track("B")->selected);
        session.ok(QStringLiteral("CId_Import"), newTrackImport(session.wav("wide.wav", 2, 10), "5"));
        // "split" turns one stereo import into two tracks, one per channel, each named after the
        // file with the channel's ending.
        EXPECT_EQ(names(session.state()), (std::vector<std::string>{"A", "B", "wide.L", "wide.R"}));
        EXPECT_EQ(session.state().clipsOn("wide.R").at(0).start, 5);
    }
}

}  // namespace
}  // namespace lumeret
