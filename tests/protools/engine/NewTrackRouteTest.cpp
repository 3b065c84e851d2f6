// Spot to New Track against the fake host's session through the real command path: which route each
// width and host take, where the clip lands, and what a failed spot does with the track it made.
#include "../ProToolsTestSupport.h"

#include "diagnostics/DiagnosticFailure.h"
#include "fixtures/RiffBuilder.h"
#include "platform/Preferences.h"
#include "protools/engine/ExplicitTrackRoute.h"
#include "protools/engine/NewTrackReconciliation.h"
#include "protools/engine/PTSLSpotRoutes.h"
#include "spot/SpotSpeedPreferences.h"
#include "support/ScriptedAppleEvents.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <set>

namespace lumeret {
namespace {

using fakehost::FakePlacedClip;
using fakehost::FakeSessionState;
using fakehost::FakeTrack;
using nlohmann::json;
using ptsltest::Bench;

// A saved session at <folder>/Session/Session.ptx with "Audio Files" beside it, at 48 kHz.
class NewTrackSession {
public:
    // The bench is built from script(), which already reads the folder and the saved flag, so
    // those members have to be initialised before it. An unsaved session is scripted without a
    // path and gives contexts without an Audio Files folder.
    NewTrackSession(const std::string& version, json tracks, json commands = json::object(),
                    const std::string& cursor = "0", bool saved = true)
        : folder_("new-track"),
          version_(version),
          saved_(saved),
          bench_(script(version, std::move(tracks), std::move(commands), cursor)) {
        // The starting tracks are marked as known before the observer is installed, so they never
        // count as made by a spot.
        for (const auto& track : state().tracks) known_.insert(track.id);
        // The observer may run while a test reads the list, hence the lock. The insert reports
        // true only the first time an id is seen, so a track present in many successive states is
        // recorded once.
        host().setSessionObserver([this](const FakeSessionState& now) {
            std::lock_guard lock(madeLock_);
            for (const auto& track : now.tracks) {
                if (known_.insert(track.id).second) made_.push_back(track.id);
            }
        });
    }

    Bench& bench() { return bench_; }
    fakehost::FakeProToolsHost& host() { return bench_.host(); }
    FakeSessionState state() { return bench_.host().session(); }
    std::filesystem::path audioFiles() const { return folder_.path() / "Session" / "Audio Files"; }

    // Writes a silent 24-bit file, three bytes a sample. The default 4800 frames at 48 kHz last
    // 0.1 seconds, which is the duration spot() passes on and the clip length expectPlacedAt()
    // looks for; a stereo file holds 4800 x 2 x 3 = 28800 bytes of audio.
    std::filesystem::path wav(const std::string& name, int channels, std::optional<uint32_t> mask = std::nullopt,
                              int frames = 4800, uint32_t rate = 48000, bool bext = false) {
        const auto path = folder_.path() / name;
        fixtures::WavBuilder builder;
        builder.format(fixtures::SampleFormat::int24, uint16_t(channels), rate);
        if (mask) builder.extensible(*mask);
        if (bext) builder.chunk("bext", std::vector<uint8_t>(602, 0));
        builder.rawData(std::vector<uint8_t>(std::size_t(frames) * std::size_t(channels) * 3)).write(path);
        return path;
    }

    // The context repeats what the host was scripted with, so the two agree on session, rate and
    // folder. The default position of 96000 is two seconds in, which tells a clip placed at the
    // position from one left at the session start.
    PTSLSpotContext context(const std::string& samples = "96000") const {
        PTSLSpotContext context;
        context.destination = PTSLSpotDestination::newTrack;
        context.sessionID = QStringLiteral("fake-session-1");
        context.samplePosition = QString::fromStdString(samples);
        // Major and minor are read as two whole numbers, so "2024.10" gives 2024 and 10, not a
        // decimal fraction. The version has to contain a dot.
        const auto dot = version_.find('.');
        context.hostMajorVersion = std::stoi(version_.substr(0, dot));
        context.hostMinorVersion = std::stoi(version_.substr(dot + 1));
        context.sessionName = QStringLiteral("Session");
        if (saved_) context.sessionAudioFilesDirectory = audioFiles();
        context.sessionSampleRate = 48000;
        return context;
    }

    // Runs the new-track route directly on the calling thread and lets its exceptions through, so
    // a test that expects an error goes through failure() or catches it itself. The rate and
    // duration are those of the default wav(); the one test with a 44.1 kHz file still passes
    // 48000 here.
    PTSLService::BridgeResult spot(const std::filesystem::path& file, const PTSLSpotContext& context,
                                   std::optional<int> knownChannels = std::nullopt,
                                   const PTSLSpotRoutes::OnSent& onSent = {}) {
        return PTSLSpotRoutes::importToNewTrack(file, context, 48000, 0.1, bench_.ptslcmd(), knownChannels, false,
                                                std::nullopt, nullptr, nullptr, onSent);
    }

    // The user text of a spot that must fail.
    QString failure(const std::filesystem::path& file, const PTSLSpotContext& context,
                    std::optional<int> knownChannels = std::nullopt) {
        try {
            spot(file, context, knownChannels);
        } catch (...) {
            return describeError(std::current_exception());
        }
        // Reached only when nothing was thrown. The test is marked as failed but goes on with an
        // empty text.
        ADD_FAILURE() << "the spot succeeded";
        return {};
    }

    // Ids of the tracks made since the start, in the order the session first held them: the session is
    // read after every command that changed it, so a track removed later is still known.
    std::vector<std::string> madeTrackIDs() const {
        std::lock_guard lock(madeLock_);
        return made_;
    }

    std::vector<std::string> commands() { return host().commands(); }
    int count(const std::string& command) {
        // The list is returned by value, so it is held in a variable: begin and end taken from two
        // separate calls would belong to two different vectors.
        const auto all = commands();
        return int(std::count(all.begin(), all.end(), command));
    }
    // Later requests overwrite earlier ones, so the result is the last request of that command, or
    // a null json when the host received none. Names here carry the "CId_" prefix.
    json lastRequest(const std::string& command) {
        json found;
        for (const auto& request : host().requests()) {
            if (request.command == command) found = json::parse(request.json);
        }
        return found;
    }

    // Runs a command on a connection of its own, as another client of the host would.
    void sendAside(const QString& command, const json& body) {
        // The header names the same session as context() does, so this request and the spot act on
        // one track list.
        PTSLService::validatedOutput(
            PTSLService::runProcess(bench_.ptslcmd(),
                                    {command, QStringLiteral("-header:session_id"), QStringLiteral("fake-session-1"),
                                     QStringLiteral("-json_request"), QString::fromStdString(body.dump())},
                                    20, nullptr),
            command);
    }

private:
    // Equal in and out times make the edit selection a plain cursor. The keys under "commands"
    // name commands without the "CId_" prefix, as in "Import", while the host's request log has
    // "CId_Import".
    std::string script(const std::string& version, json tracks, json commands, const std::string& cursor) {
        return json{{"version", version},
                    {"timeline", {{"in_time", cursor}, {"out_time", cursor}}},
                    {"session",
                     {{"path", saved_ ? (folder_.path() / "Session" / "Session.ptx").string() : ""},
                      {"name", "Session"},
                      {"create_audio_files", saved_}}},
                    {"tracks", std::move(tracks)},
                    {"commands", std::move(commands)}}
            .dump();
    }

    // Declared first, so the folder exists before the script that names it is built and is deleted
    // only after the bench that uses it is gone.
    fixtures::TempDir folder_;
    std::string version_;
    bool saved_;
    // Before the bench: the host's session observer uses them until the bench is gone.
    mutable std::mutex madeLock_;
    // Holds each id seen so far, the user's starting tracks included, and is never trimmed when a
    // track goes away. made_ below holds only the ids that were new to it.
    std::set<std::string> known_;
    std::vector<std::string> made_;
    Bench bench_;
};

// With these two in place a single added track makes three, and lands at index 2 when it goes to
// the end or at index 1 when it goes after Dialog. The cleanup checks rely on the ids {D} and {M}
// in this order.
json existingTracks() {
    return json::array({{{"id", "{D}"}, {"name", "Dialog"}, {"format", "TFormat_Mono"}},
                        {{"id", "{M}"}, {"name", "Music"}, {"format", "TFormat_Stereo"}}});
}

// The modern new-track-by-id preference for the life of the guard.
class NewTrackByID {
public:
    // The destructor sets the preference to on instead of restoring what it was, so guards must
    // not be nested: the inner one would end the outer one's setting early. Tests without a guard
    // count on the preference being on, which sends mono and stereo files to the explicit route on
    // a 2026.0 host.
    explicit NewTrackByID(bool on) { set(on); }
    ~NewTrackByID() { set(true); }

private:
    static void set(bool on) { Preferences::standard().setVolatileValue(SpotSpeedPreferences::modernNewTrackByIDKey, on); }
};

// The match is exact and case-sensitive, and gives the first such track or null. The pointer leads
// into the given state, which is why callers keep that state in a variable of their own for as
// long as they use the track.
const FakeTrack* trackNamed(const FakeSessionState& state, const std::string& name) {
    for (const auto& track : state.tracks) {
        if (track.name == name) return &track;
    }
    return nullptr;
}
// The track lives in the state: a temporary state would leave it dangling.
const FakeTrack* trackNamed(FakeSessionState&& state, const std::string& name) = delete;

// After a failed spot on a host that removes tracks: the track the spot made is gone and every track
// the user had is still there, in order.
void expectOwnTrackRemoved(const NewTrackSession& session, const FakeSessionState& now) {
    const auto made = session.madeTrackIDs();
    // Guards the index below. An ASSERT in a helper returns only from the helper, so the calling
    // test carries on after it.
    ASSERT_EQ(made.size(), 1u) << "the spot made one track";
    EXPECT_FALSE(now.track(made[0])) << "the track the spot made is removed";
    std::vector<std::string> ids;
    for (const auto& track : now.tracks) ids.push_back(track.id);
    // Comparing the whole list catches a removed user track, a changed order and a leftover track
    // alike.
    EXPECT_EQ(ids, (std::vector<std::string>{"{D}", "{M}"})) << "every track the user had stays";
}

// Expects one clip for each channel, listed in channel order with channels counted from 1, so a
// stereo track holds clips for channels 1 and 2 at the same start. The length is fixed at the 4800
// frames wav() writes by default, so files of another length do not fit this check.
void expectPlacedAt(const FakeTrack& track, int channels, int64_t start) {
    ASSERT_EQ(track.width(), channels) << track.format;
    ASSERT_EQ(track.clips.size(), std::size_t(channels));
    for (int channel = 1; channel <= channels; ++channel) {
        EXPECT_EQ(track.clips[channel - 1].channel, channel);
        EXPECT_EQ(track.clips[channel - 1].start, start);
        EXPECT_EQ(track.clips[channel - 1].length, 4800);
    }
}

// The last argument is the highest suffix tried. Taken names are compared without regard to case,
// so "fx_1" blocks "FX_1" and the answer is "FX_2". The plain name is never offered: with a limit
// of 0 there is no answer even though nothing is taken.
TEST(NewTrackRules, UniqueTrackName) {
    EXPECT_EQ(PTSLNewTrack::uniqueTrackName("FX", {"fx_1"}, 3), QStringLiteral("FX_2"));
    EXPECT_EQ(PTSLNewTrack::uniqueTrackName("FX", {"FX_1", "FX_2", "FX_3"}, 3), std::nullopt);
    EXPECT_EQ(PTSLNewTrack::uniqueTrackName("FX", {"FX"}, 1), QStringLiteral("FX_1"));
    EXPECT_EQ(PTSLNewTrack::uniqueTrackName("FX", {}, 0), std::nullopt);
}

TEST(NewTrackRules, CreatedTrackMatchesRequest) {
    // Strict matching takes the bare name, or the name followed by "." or "_" and digits only.
    // Loose matching takes whatever follows the "." or "_", even nothing, so "Boom_a" and "Boom."
    // pass only there. A change of case, a space or a longer word fails even the loose form.
    const struct {
        const char* name;
        bool exact;
        bool matches;
    } cases[] = {
        {"Boom", true, true},     {"Boom.1", true, true},  {"Boom_12", true, true}, {"Boom_a", true, false},
        {"Boom_a", false, true},  {"Boom.", false, true},  {"Boom.", true, false},  {"Boomer", false, false},
        {"boom", false, false},   {"FX", false, false},    {"Boom 1", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PTSLNewTrack::createdTrackMatchesRequest(c.name, "Boom", c.exact), c.matches)
            << c.name << " exact " << c.exact;
    }
}

TEST(NewTrackRules, NewTracksAreFoundByIdNeverByName) {
    // An earlier track is recognised by its id or by its compressed id. The "Empty" track is here
    // for its blank compressed id: if blanks counted as equal, the new track {NEW-4}, which also
    // has one, would be taken for this track and missed.
    const std::vector<PTSLTrackIdentity> before = {{"{AAA-1}", "Dialog", QStringLiteral("c1"), 1},
                                                   {"{BBB-2}", "Music", std::nullopt, 2},
                                                   {"{EEE-5}", "Empty", QStringLiteral(""), 1}};
    const std::vector<PTSLTrackIdentity> after = {
        {" aaa-1\n", "Other name", std::nullopt, 1},     // braces, case and spaces only
        {"{NEW-3}", "Dialog", QStringLiteral("C1"), 1},  // compressed id of an earlier track
        {"{bbb-2}", "Music", std::nullopt, 2},
        {"{NEW-4}", "Dialog", QStringLiteral(""), 1},  // a name already taken, an empty compressed id
        {"{NEW-5}", "FX", std::nullopt, 2},
    };
    const auto found = PTSLNewTrack::newTracks(before, after);
    // The result keeps the order of the later list. {NEW-3} is left out because its compressed id
    // "C1" equals Dialog's "c1" apart from case, while {NEW-4} stays in although its name was
    // already taken.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, QStringLiteral("{NEW-4}"));
    EXPECT_EQ(found[1].id, QStringLiteral("{NEW-5}"));
}

TEST(NewTrackRules, CreationRequests) {
    // Without an anchor the track goes last and the anchor name is sent as an empty string, not
    // left out.
    const json surround = PTSLNewTrack::surroundTrackRequest("Boom");
    EXPECT_EQ(surround, (json{{"number_of_tracks", 1},
                              {"track_name", "Boom"},
                              {"track_format", "TFormat_5_1"},
                              {"track_type", "TT_Audio"},
                              {"track_timebase", "TTB_Samples"},
                              {"pagination_request", {{"limit", 0}, {"offset", 0}}},
                              {"insertion_point_position", "TIPoint_Last"},
                              {"insertion_point_track_name", ""}}));
    json anchored = PTSLNewTrack::explicitTrackRequest("Boom", "TF_Stereo", PTSLSelectedTrack{"{D}", "Dialog", 1, 1});
    EXPECT_EQ(anchored["track_format"], "TF_Stereo");
    EXPECT_EQ(anchored["insertion_point_position"], "TIPoint_After");
    EXPECT_EQ(anchored["insertion_point_track_name"], "Dialog");
    // An anchor whose name is unknown still gives a valid request, with an empty name in place of
    // a missing field.
    anchored = PTSLNewTrack::explicitTrackRequest("Boom", "TF_Stereo", PTSLSelectedTrack{"{D}", std::nullopt, 1, 1});
    EXPECT_EQ(anchored["insertion_point_track_name"], "");
    // The label drops either prefix, "TFormat_" or "TF_", and turns the remaining underscores into
    // points.
    EXPECT_EQ(PTSLNewTrack::formatLabel("TFormat_5_1"), QStringLiteral("5.1"));
    EXPECT_EQ(PTSLNewTrack::formatLabel("TF_Stereo"), QStringLiteral("Stereo"));
    EXPECT_EQ(PTSLNewTrack::formatLabel("TFormat_7_1_4"), QStringLiteral("7.1.4"));
}

TEST(NewTrackRoute, ClassicImportMakesOneTrackWithTheClipAtTheCursor) {
    // With the preference on, a 2026.0 host would get CreateNewTracks for these files and the
    // classic import would not be exercised.
    NewTrackByID off(false);
    // The same position of 96000 samples is written in two shapes: a flat one with a plain "Start"
    // and a "Samples" option for 2025.0, and a nested one with prefixed enum names for 2026.0.
    const struct {
        const char* version;
        int channels;
        json location;
    } cases[] = {
        {"2025.0", 1, {{"location_type", "Start"}, {"location_value", "96000"}, {"location_options", "Samples"}}},
        {"2026.0", 1,
         {{"location_type", "SLType_Start"}, {"location", {{"time_type", "TLType_Samples"}, {"location", "96000"}}}}},
        {"2026.0", 2,
         {{"location_type", "SLType_Start"}, {"location", {{"time_type", "TLType_Samples"}, {"location", "96000"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.channels));
        ptsltest::EventLog events;
        NewTrackSession session(c.version, existingTracks());
        const auto file = session.wav("rain.wav", c.channels);
        // Kept in a variable because the spot records its new track in the context's anchor chain,
        // which is read back below.
        const auto context = session.context();
        session.spot(file, context);

        EXPECT_EQ(session.count("CId_Import"), 1);
        EXPECT_EQ(session.count("CId_CreateNewTracks"), 0);
        const json sent = session.lastRequest("CId_Import");
        EXPECT_EQ(sent["audio_data"]["audio_operations"], "CopyAudio");  // never added in place
        EXPECT_EQ(sent["audio_data"]["audio_destination"], "MD_NewTrack");
        EXPECT_EQ(sent["audio_data"]["location_data"], c.location);
        const auto state = session.state();
        // Index 2 is read next, so the size has to be confirmed first.
        ASSERT_EQ(state.tracks.size(), 3u);
        expectPlacedAt(state.tracks[2], c.channels, 96000);
        EXPECT_EQ(state.tracks[2].name, "rain");
        // The next new track of the same command goes after this one.
        const auto anchor = context.insertionAnchorChain->current();
        ASSERT_TRUE(anchor);
        EXPECT_EQ(anchor->id.toStdString(), state.tracks[2].id);
        EXPECT_EQ(anchor->channelCount, c.channels);
        const auto created = events.events(QStringLiteral("ptsl_new_track_created"));
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].value(QStringLiteral("reported_channels")), QString::number(c.channels));
        EXPECT_EQ(created[0].value(QStringLiteral("location_samples")), QStringLiteral("96000"));
    }
}

TEST(NewTrackRoute, SentIsToldOnTheMainQueueOnBothRoutes) {
    // Off takes the classic import and on takes the explicit route, as the count of
    // CreateNewTracks shows, so the callback is held to the same rule on both.
    for (const bool byID : {false, true}) {
        SCOPED_TRACE(byID);
        NewTrackByID preference(byID);
        NewTrackSession session("2026.0", existingTracks());
        std::atomic<int> sent{0};
        session.spot(session.wav("rain.wav", 1), session.context(), std::nullopt, [&] { ++sent; });
        EXPECT_EQ(session.count("CId_CreateNewTracks"), byID ? 1 : 0);
        // The notice is delivered through the main queue, so it arrives only while that queue is
        // pumped and may still be pending when spot() returns.
        EXPECT_TRUE(ptsltest::pumpUntil([&] { return sent.load() == 1; }, 2000));
        // The condition never holds, so this pumps for the full 50 ms and gives a second, unwanted
        // notice time to show up before the count is checked again.
        ptsltest::pumpUntil([] { return false; }, 50);
        EXPECT_EQ(sent.load(), 1);
    }
}

TEST(NewTrackRoute, TheServiceSpotToANewTrackAnswersOnce) {
    NewTrackSession session("2025.6", existingTracks());
    // Unlike the session's own spot(), which calls the route and waits, the service answers
    // through a callback, so the queue has to be pumped until it comes.
    PTSLService::SpotRequest request;
    request.fileURL = session.wav("surround.wav", 6);
    request.context = session.context();
    request.sourceSampleRate = 48000;
    request.audioDurationSeconds = 0.1;
    request.executableOverride = session.bench().ptslcmd();
    int answers = 0;
    std::optional<PTSLService::SpotResult> answer;
    session.bench().service().spot(request, [&](PTSLService::SpotResult result) {
        ++answers;
        answer = std::move(result);
    });
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return answers > 0; }));
    // The message is evaluated only when the check fails. By then an answer has arrived and is not
    // a result, so the variant holds the exception that describeError() needs; on a success the
    // std::get would throw.
    ASSERT_TRUE(answer && std::holds_alternative<PTSLService::BridgeResult>(*answer))
        << describeError(std::get<std::exception_ptr>(*answer)).toStdString();
    const auto landed = session.state();
    const auto* track = trackNamed(landed, "surround");
    ASSERT_TRUE(track);
    expectPlacedAt(*track, 6, 96000);
    // Pumps for another 50 ms so that a second answer would be counted.
    ptsltest::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(answers, 1);
}

TEST(NewTrackRoute, ClassicImportSplitIntoSeveralTracksSucceeds) {
    NewTrackByID off(false);
    ptsltest::EventLog events;
    // The scripted placement makes the host spread the two channels over two tracks, so the
    // session grows from two tracks to four. The route accepts this and logs it instead of
    // reporting a failed spot.
    NewTrackSession session("2026.0", existingTracks(), {{"Import", {{"placement", "split"}}}});
    const auto context = session.context();
    session.spot(session.wav("pair.wav", 2), context);
    const auto state = session.state();
    ASSERT_EQ(state.tracks.size(), 4u);
    const auto split = events.events(QStringLiteral("ptsl_new_track_split"));
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].value(QStringLiteral("channels")), QStringLiteral("2"));
    EXPECT_EQ(split[0].value(QStringLiteral("created_tracks")), QStringLiteral("2"));
    // The anchor moves to the last of the split tracks; stopping at the first would put the next
    // new track between the two halves.
    EXPECT_EQ(context.insertionAnchorChain->current()->id.toStdString(), state.tracks[3].id);
}

TEST(NewTrackRoute, ExplicitTrackOfTheFileWidthHoldsTheClip) {
    // Hosts from 2025.6 on in this table get "TFormat_" names and the earlier ones "TF_" names for
    // the same width, so six channels are "TFormat_5_1" on 2025.6 but "TF_5_1" on 2025.0.
    const struct {
        const char* version;
        int channels;
        const char* format;
    } cases[] = {
        {"2026.0", 1, "TFormat_Mono"}, {"2026.0", 2, "TFormat_Stereo"}, {"2025.6", 6, "TFormat_5_1"},
        {"2025.6", 8, "TFormat_7_1"},  {"2025.0", 2, "TF_Stereo"},      {"2025.0", 6, "TF_5_1"},
        {"2024.10", 8, "TF_7_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.format);
        ptsltest::EventLog events;
        NewTrackSession session(c.version, existingTracks());
        auto context = session.context("48000");
        // Anchoring to the first track sets the expected place apart from the default: the new
        // track belongs at index 1, between Dialog and Music, not at the end.
        context.capturedInsertionAnchor = PTSLSelectedTrack{"{D}", "Dialog", 1, 1};
        session.spot(session.wav("boom.wav", c.channels), context);

        EXPECT_EQ(session.count("CId_CreateNewTracks"), 1);
        EXPECT_EQ(session.count("CId_DeleteTracks"), 0);
        const json created = session.lastRequest("CId_CreateNewTracks");
        EXPECT_EQ(created["track_format"], c.format);
        EXPECT_EQ(created["track_name"], "boom");
        EXPECT_EQ(created["insertion_point_position"], "TIPoint_After");
        const auto state = session.state();
        ASSERT_EQ(state.tracks.size(), 3u);
        // Inserted after the captured anchor, with every channel at the cursor.
        EXPECT_EQ(state.tracks[1].name, "boom");
        expectPlacedAt(state.tracks[1], c.channels, 48000);
        EXPECT_EQ(context.insertionAnchorChain->current()->id.toStdString(), state.tracks[1].id);
        // The event is logged for each width in the table, mono and stereo included, despite its
        // name.
        EXPECT_EQ(events.events(QStringLiteral("ptsl_surround_track_created")).size(), 1u);
    }
}

TEST(NewTrackRoute, SecondNewTrackOfOneCommandGoesAfterTheFirst) {
    NewTrackSession session("2026.0", existingTracks());
    // Both spots share this one context, and with it one anchor chain. The captured anchor remains
    // Dialog, so without the chain the second track would also go right after Dialog and end up
    // before the first.
    auto context = session.context();
    context.capturedInsertionAnchor = PTSLSelectedTrack{"{D}", "Dialog", 1, 1};
    session.spot(session.wav("one.wav", 2), context);
    session.spot(session.wav("two.wav", 6), context);
    const auto state = session.state();
    ASSERT_EQ(state.tracks.size(), 4u);
    // The order becomes Dialog, one, two, Music.
    EXPECT_EQ(state.tracks[1].name, "one");
    EXPECT_EQ(state.tracks[2].name, "two");
    EXPECT_EQ(session.lastRequest("CId_CreateNewTracks")["insertion_point_track_name"], "one");
}

TEST(NewTrackRoute, RefusedBeforeAnyCommand) {
    // The rows cover a mask with the right number of speakers in an order no format has, a mask
    // with more speakers than channels (0x7 sets three bits for two channels), a width beyond the
    // known formats, and a caller's channel count of 0, which is refused although the file itself
    // has one channel.
    const struct {
        const char* version;
        int channels;
        std::optional<uint32_t> mask;
        std::optional<int> known;
        const char* text;
    } cases[] = {
        // FL FR BL: three speakers, but not the L R C order.
        {"2026.0", 3, 0x13, std::nullopt, "unsupported explicit layout [L, R, Ls]. No track or audio was created."},
        {"2024.10", 2, 0x7, std::nullopt,
         "Cannot use WAVE speaker mask 0x7 for this 2-channel file: the mask sets 3 speaker bits, but the file "
         "contains 2 channels."},
        {"2026.0", 17, std::nullopt, std::nullopt,
         "17-channel file on Pro Tools 2026.0: no supported native format has this channel width"},
        {"2026.0", 1, std::nullopt, 0, "Could not read the source channel count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        NewTrackSession session(c.version, existingTracks());
        const QString message = session.failure(session.wav("odd.wav", c.channels, c.mask), session.context(), c.known);
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.text))) << message.toStdString();
        // Not even a track list was requested: these checks need only the file and the context, so
        // they come before any contact with the host.
        EXPECT_TRUE(session.commands().empty());
        EXPECT_EQ(session.state().tracks.size(), 2u);
    }
}

TEST(NewTrackRoute, StereoWithAMismatchedMaskStaysClassicOnModernHosts) {
    // The same two-channel file with mask 0x7 is refused on 2024.10. Here the classic import takes
    // it, since that route does not need a track format worked out from the mask. No guard is set,
    // so the missing CreateNewTracks comes from the mask and not from the preference.
    NewTrackSession session("2026.0", existingTracks());
    session.spot(session.wav("pair.wav", 2, 0x7), session.context());
    EXPECT_EQ(session.count("CId_CreateNewTracks"), 0);
    EXPECT_EQ(session.count("CId_Import"), 1);
    EXPECT_EQ(session.state().tracks.size(), 3u);
}

TEST(NewTrackRoute, AppleEventsNewTrackNeedsALegacyHost) {
    NewTrackSession session("2024.10", existingTracks());
    auto context = session.context();
    // No scripted Apple Events host is installed in this test, so there is no running Pro Tools
    // whose version could be identified. The spot has to stop before it creates a track that no
    // event could fill.
    context.legacySpotMethod = LegacySpotMethod::appleEvents;
    const QString message = session.failure(session.wav("pair.wav", 2), context);
    EXPECT_TRUE(message.contains(QStringLiteral(
        "Spot to New Track on Pro Tools 2024.10 needs the configured Apple Events path, but the running Pro Tools "
        "version could not be identified. No track or audio was created.")))
        << message.toStdString();
    EXPECT_EQ(session.count("CId_CreateNewTracks"), 0);
    EXPECT_EQ(session.state().tracks.size(), 2u);
}

TEST(NewTrackRoute, AppleEventsPlaceOnTheCreatedTrackOfAnOlderHost) {
    testsupport::ScriptedAppleEvents apple(
        R"({"hosts": [{"pid": 4242, "bundle_path": "/Applications/Pro Tools.app", "version": "24.10.1"}]})");
    // Has to stay in scope for the whole spot, so that the scripted host answers in place of a
    // real one. Its version 24.10.1 corresponds to the session's 2024.10.
    const auto installed = apple.install();
    // The host's cursor is set to 96000, the same position the context carries.
    NewTrackSession session("2024.10", existingTracks(), json::object(), "96000");
    auto context = session.context();
    context.legacySpotMethod = LegacySpotMethod::appleEvents;
    const auto result = session.spot(session.wav("door.wav", 2), context);

    EXPECT_EQ(session.count("CId_CreateNewTracks"), 1);
    EXPECT_EQ(session.lastRequest("CId_CreateNewTracks")["track_format"], "TF_Stereo");
    // The track itself is still created through PTSL, and only the audio takes the other way. An
    // import here as well would place the sound twice.
    EXPECT_EQ(session.count("CId_Import"), 0);  // the audio goes by Apple Event
    EXPECT_EQ(apple.events().size(), 1u);
    EXPECT_EQ(result.standardOutput, QStringLiteral("Apple Event sent"));
    // The session WAV the event names was written into the session's Audio Files folder.
    EXPECT_FALSE(std::filesystem::is_empty(session.audioFiles()));
    const auto landed = session.state();
    const auto* track = trackNamed(landed, "door");
    ASSERT_TRUE(track);
    EXPECT_EQ(context.insertionAnchorChain->current()->id.toStdString(), track->id);
}

TEST(NewTrackRoute, OlderHostsLookUpTheFolderAfreshForMultichannelFiles) {
    // A saved session: the folder is asked for even though the context remembers one.
    {
        NewTrackSession session("2025.0", existingTracks());
        const auto result = session.spot(session.wav("pair.wav", 2), session.context());
        // The lookup happens even though the context already has a folder, because the route asks
        // the host again for the current one.
        EXPECT_EQ(session.count("CId_GetSessionPath"), 1);
        EXPECT_EQ(session.count("CId_CreateNewTracks"), 1);
        EXPECT_FALSE(result.notice);
    }
    // Unsaved, PTSL method: the spot goes on without the folder.
    {
        NewTrackSession session("2024.10", existingTracks(), json::object(), "0", false);
        // Whether this spot ends in success or failure is left open. The check is only that the
        // unresolved folder did not stop it before the track was created.
        try {
            session.spot(session.wav("pair.wav", 2), session.context());
        } catch (...) {
        }
        EXPECT_EQ(session.count("CId_CreateNewTracks"), 1);
    }
    // PTSL method, a lookup that fails while the host can still take the audio: the spot succeeds without
    // the folder, converting the audio, and its result tells the user why.
    struct Unresolved {
        const char* name;
        json commands;
        QString notice;
    };
    // Each row makes the lookup fail in its own way: an answer with an empty path, which reads as
    // a session never saved, and an outright refusal. The notice has to tell the two apart,
    // because only the first can be solved by saving the session.
    const Unresolved unresolved[] = {
        {"the answer names no session path", {{"GetSessionPath", {{"body", {{"session_path", {{"path", ""}}}}}}}},
         QStringLiteral("The Pro Tools session has not been saved, so its Audio Files folder is unknown. Save the "
                        "session, then try Spot to New Track again. The audio will be converted.")},
        {"the host refuses the session path", {{"GetSessionPath", {{"status", "Failed"}}}},
         QStringLiteral("Could not read the Pro Tools Audio Files folder. The audio will be converted, which may not "
                        "keep field recorder metadata.")},
    };
    for (const Unresolved& c : unresolved) {
        SCOPED_TRACE(c.name);
        NewTrackSession session("2024.10", existingTracks(), c.commands);
        const auto result = session.spot(session.wav("pair.wav", 2), session.context());
        // A lookup that fails is made a second time before the route goes on without the folder;
        // the successful one above is made once.
        EXPECT_EQ(session.count("CId_GetSessionPath"), 2);
        // Compared as std::string so that a mismatch prints readable text. A missing notice
        // becomes an empty string and fails against both rows.
        EXPECT_EQ(result.notice.value_or(QString()).toStdString(), c.notice.toStdString());
        const auto landed = session.state();
        const auto* track = trackNamed(landed, "pair");
        ASSERT_TRUE(track);
        expectPlacedAt(*track, 2, 96000);
    }
    // Unsaved, Apple Events method: the lookup's failure ends the spot before any change.
    {
        // The Apple Events method writes its session WAV into the Audio Files folder, so unlike
        // the PTSL method it cannot go on without one. The failure has to come before
        // CreateNewTracks, or an empty track would be left behind.
        NewTrackSession session("2024.10", existingTracks(), json::object(), "0", false);
        auto context = session.context();
        context.legacySpotMethod = LegacySpotMethod::appleEvents;
        const QString message = session.failure(session.wav("pair.wav", 2), context);
        EXPECT_TRUE(message.contains(QStringLiteral("session path"))) << message.toStdString();
        EXPECT_EQ(session.count("CId_CreateNewTracks"), 0);
        EXPECT_EQ(session.state().tracks.size(), 2u);
    }
}

TEST(NewTrackRoute, RecorderWAVOnTheExplicitRouteLooksForTheFolderOnce) {
    // Only the file with a bext chunk makes the route ask for the folder. For a plain WAV the
    // lookup would be a needless request, and the spot works without it.
    for (const bool bext : {false, true}) {
        SCOPED_TRACE(bext);
        NewTrackSession session("2026.0", existingTracks());
        auto context = session.context();
        // Clears the remembered folder; with it still set, this modern host would have no reason
        // to ask.
        context.sessionAudioFilesDirectory.reset();
        session.spot(session.wav("pair.wav", 2, std::nullopt, 4800, 48000, bext), context);
        EXPECT_EQ(session.count("CId_GetSessionPath"), bext ? 1 : 0);
        EXPECT_EQ(session.count("CId_CreateNewTracks"), 1);
    }
}

TEST(NewTrackRoute, ConvertedCopyIsKeptOnlyWhileTheImportMayStillReadIt) {
    NewTrackByID off(false);
    // A "Failed" reply settles that the import is over, so the converted copy can go. With no
    // reply the host may still be reading the file, and deleting it could break an import that is
    // under way.
    const struct {
        const char* reply;
        bool kept;
    } cases[] = {{R"({"status": "Failed"})", false}, {R"({"silent": true})", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        NewTrackSession session("2025.0", existingTracks(), {{"Import", json::parse(c.reply)}});
        // 4410 frames at 44.1 kHz last the same 0.1 seconds as the default file, but the rate
        // differs from the session's 48 kHz, which forces a converted copy.
        const auto source = session.wav("field.wav", 1, std::nullopt, 4410, 44100, true);
        session.failure(source, session.context());
        const std::filesystem::path sent = session.lastRequest("CId_Import")["audio_data"]["file_list"][0].get<std::string>();
        // Has to be an ASSERT: if the source itself had been sent, the removal further down would
        // delete the test's own folder.
        ASSERT_NE(sent, source);  // the copy conformed to the session rate
        EXPECT_EQ(std::filesystem::exists(sent.parent_path()), c.kept);
        std::error_code ignored;
        // Clears away the copy that was kept on purpose. The error code overload keeps a folder
        // that is already gone from throwing.
        std::filesystem::remove_all(sent.parent_path(), ignored);
    }
}

TEST(NewTrackRoute, TrackOfTheWrongWidthGetsNoAudioAndIsRemovedWhereTheHostAllows) {
    // Both hosts are scripted to make a mono track for a six-channel file. 2025.6 cannot delete
    // tracks through PTSL, so the user is told that the track remains; 2025.9 can, so the track
    // goes and no note is expected.
    const struct {
        const char* version;
        QString note;
        int removed;
    } cases[] = {
        {"2025.6", QStringLiteral("Pro Tools 2025.6 cannot remove tracks through PTSL; the new track was left in place."), 0},
        {"2025.9", QString(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ptsltest::EventLog events;
        NewTrackSession session(c.version, existingTracks(), {{"CreateNewTracks", {{"track_width", 1}}}});
        const QString message = session.failure(session.wav("wide.wav", 6), session.context());
        EXPECT_TRUE(message.contains(QStringLiteral(
            "Pro Tools created a 1-channel track for a 6-channel file. The track was left empty; no audio was imported.")))
            << message.toStdString();
        // An empty note matches any ending, so this line constrains only the 2025.6 row.
        EXPECT_TRUE(message.endsWith(c.note)) << message.toStdString();
        // The width is checked before any audio is sent, which is what makes the track certain to
        // be empty and therefore removable.
        EXPECT_EQ(session.count("CId_ImportAudioToClipList"), 0);
        EXPECT_EQ(session.count("CId_DeleteTracks"), c.removed);
        const auto state = session.state();
        if (c.removed) {
            expectOwnTrackRemoved(session, state);
        } else {
            ASSERT_EQ(state.tracks.size(), 3u);
            EXPECT_TRUE(state.tracks[2].clips.empty());
        }
        EXPECT_EQ(events.events(QStringLiteral("spot_track_mismatch")).size(), 1u);
    }
}

TEST(NewTrackRoute, OwnEmptyTrackIsRemovedFromPro_Tools2025_9) {
    // Explicit: the clip-list import is refused after the track was made.
    {
        ptsltest::EventLog events;
        // The track exists by the time the clip-list import is refused, and nothing has been
        // placed on it, so the route may take it back.
        NewTrackSession session("2025.9", existingTracks(), {{"ImportAudioToClipList", {{"status", "Failed"}}}});
        session.failure(session.wav("boom.wav", 6), session.context());
        expectOwnTrackRemoved(session, session.state());
        EXPECT_EQ(events.events(QStringLiteral("ptsl_new_track_removed")).size(), 1u);
    }
    // Classic: the import reports failure but made its track anyway.
    {
        NewTrackByID off(false);
        // With "apply" the host does the work and still reports failure. A failed status is
        // therefore no proof that no track was made, and the cleanup has to look for one in the
        // track list.
        NewTrackSession session("2025.9", existingTracks(), {{"Import", {{"status", "Failed"}, {"apply", true}}}});
        session.failure(session.wav("rain.wav", 1), session.context());
        expectOwnTrackRemoved(session, session.state());
        EXPECT_EQ(session.count("CId_DeleteTracks"), 1);
    }
    // Placement may have reached the track: it stays.
    {
        // Here the failure comes at the placement step, after the audio was imported. The host may
        // have put clips on the track before it failed, so deleting the track could take the
        // user's audio with it.
        NewTrackSession session("2025.9", existingTracks(), {{"SpotClipsByID", {{"status", "Failed"}}}});
        session.failure(session.wav("boom.wav", 2), session.context());
        EXPECT_EQ(session.count("CId_DeleteTracks"), 0);
        EXPECT_EQ(session.state().tracks.size(), 3u);
    }
}

TEST(NewTrackRoute, TrackTheUserMadeMeanwhileIsNeverRemoved) {
    // Classic: the import fails while the user adds a track of the same width.
    {
        NewTrackByID off(false);
        NewTrackSession session("2025.9", existingTracks(), {{"Import", {{"status", "Failed"}}}});
        std::atomic<bool> once{false};
        session.host().setObserver([&](const fakehost::LoggedRequest& request) {
            // The observer sees each request, so the flag limits the user's action to the first
            // import; a repeated command would otherwise add another track.
            if (request.command == "CId_Import" && !once.exchange(true)) {
                session.sendAside(QStringLiteral("CId_CreateNewTracks"),
                                  PTSLNewTrack::explicitTrackRequest("User FX", "TFormat_Mono", std::nullopt));
            }
        });
        session.failure(session.wav("rain.wav", 1), session.context());
        // The observer refers to the flag above, which is destroyed before the session, so it is
        // taken off while the flag still exists.
        session.host().setObserver({});
        EXPECT_EQ(session.count("CId_CreateNewTracks"), 1);  // the user's
        // The user's track is the only new one and has the width of the file, yet its name is not
        // the requested "rain". Being new and of the right width is not enough to delete it.
        EXPECT_EQ(session.count("CId_DeleteTracks"), 0);
        const auto landed = session.state();
        EXPECT_TRUE(trackNamed(landed, "User FX"));
    }
    // Explicit: the creation fails while the user imports onto a new track; that track is not adopted.
    {
        // The user's import makes one new stereo track named after its file while the spot's own
        // creation fails. It fits the request in number and width, and only the name shows that it
        // belongs to someone else.
        NewTrackSession session("2025.9", existingTracks(), {{"CreateNewTracks", {{"status", "Failed"}}}});
        const auto userFile = session.wav("User FX.wav", 2);
        std::atomic<bool> once{false};
        session.host().setObserver([&](const fakehost::LoggedRequest& request) {
            if (request.command == "CId_CreateNewTracks" && !once.exchange(true)) {
                session.sendAside(QStringLiteral("CId_Import"),
                                  {{"import_type", "Audio"},
                                   {"audio_data",
                                    {{"file_list", {userFile.string()}},
                                     {"audio_operations", "CopyAudio"},
                                     {"audio_destination", "MD_NewTrack"},
                                     {"audio_location", "ML_SessionStart"}}}});
            }
        });
        const QString message = session.failure(session.wav("boom.wav", 2), session.context());
        session.host().setObserver({});
        EXPECT_TRUE(message.contains(QStringLiteral("CreateNewTracks did not return a confirmed success and reconciliation "
                                                    "found 1 new track that does not carry the requested name")))
            << message.toStdString();
        EXPECT_EQ(session.count("CId_ImportAudioToClipList"), 0);
        EXPECT_EQ(session.count("CId_DeleteTracks"), 0);
        const auto landed = session.state();
        const auto* user = trackNamed(landed, "User FX");
        ASSERT_TRUE(user);
        EXPECT_EQ(user->clips.size(), 2u);  // only the user's own audio
    }
}

// The classic import succeeded, so its track holds the audio: a track list after it that fails leaves
// that track in place, even on a host that could remove it and though a later list finds it by name.
TEST(NewTrackRoute, ClassicTrackKeepsItsAudioWhenTheListAfterTheImportFails) {
    NewTrackByID off(false);
    NewTrackSession session("2025.9", existingTracks(),
                            {{"GetTrackList", {{"status", "Failed"}, {"after", "Import"}, {"times", 1}}}});
    const QString message = session.failure(session.wav("rain.wav", 1), session.context());
    const auto landed = session.state();
    const auto* track = trackNamed(landed, "rain");
    ASSERT_TRUE(track) << "the classic import's track was removed after the track list that followed it failed, "
                          "though the import had placed its audio there: "
                       << message.toStdString();
    expectPlacedAt(*track, 1, 96000);
    EXPECT_TRUE(landed.deletedTrackIDs.empty());
}

// After a command that did not confirm, the one new track is the spot's only when it carries the
// requested name: the name itself, or it with Pro Tools' ".N" or our "_N". A track the user made
// meanwhile under a name that merely begins with it is neither used by the explicit route nor removed
// by the classic route's cleanup.
TEST(NewTrackRoute, UnconfirmedCommandOwnsOnlyATrackCarryingTheRequestedName) {
    // The same names decide both routes: a track that carries the requested name is adopted by the
    // explicit route and removed by the classic cleanup, and any other is left alone by both.
    // "Door.alt" fails because digits have to follow the separator.
    const struct {
        const char* name;
        bool carries;
    } cases[] = {{"Door.1", true}, {"Door_2", true}, {"Doorbell", false}, {"Door 2", false}, {"Door.alt", false}};
    // The user's creation arrives while the spot's own command is still unanswered.
    const auto userCreatesDuring = [](NewTrackSession& session, const std::string& command, const char* name,
                                      const char* format) {
        // Shared ownership, because the observer holding the flag goes on living after this lambda
        // has returned.
        auto once = std::make_shared<std::atomic<bool>>(false);
        session.host().setObserver([&session, command, name, format, once](const fakehost::LoggedRequest& request) {
            // The flag is set before the request goes out. On the explicit route the user's
            // command has the same name as the spot's, so it triggers this observer again and
            // would otherwise keep creating tracks.
            if (request.command == command && !once->exchange(true)) {
                session.sendAside(QStringLiteral("CId_CreateNewTracks"),
                                  PTSLNewTrack::explicitTrackRequest(name, format, std::nullopt));
            }
        });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Explicit: the spot's Create fails and changes nothing; the user's goes through.
            NewTrackSession session("2026.0", existingTracks(),
                                    {{"CreateNewTracks", {{"status", "Failed"}, {"times", 1}}}});
            userCreatesDuring(session, "CId_CreateNewTracks", c.name, "TFormat_Stereo");
            bool succeeded = true;
            try {
                session.spot(session.wav("Door.wav", 2), session.context());
            } catch (...) {
                succeeded = false;
            }
            session.host().setObserver({});
            const auto landed = session.state();
            const auto* track = trackNamed(landed, c.name);
            ASSERT_TRUE(track);
            // Adoption takes both a spot that succeeded and its two channels on the track; a track
            // that merely exists was made by the user's request.
            const bool adopted = succeeded && track->clips.size() == 2u;
            EXPECT_EQ(adopted, c.carries)
                << (c.carries ? "a new track carrying the requested name was not adopted after an unconfirmed Create"
                              : "a new track that does not carry the requested name was adopted after an unconfirmed "
                                "Create");
            if (adopted) expectPlacedAt(*track, 2, 96000);
            // An unrelated track must not receive audio even when the spot ends in an error.
            if (!c.carries) EXPECT_TRUE(track->clips.empty());
            EXPECT_TRUE(landed.deletedTrackIDs.empty());
        }
        {
            // Classic on a host that removes tracks: the import fails and changes nothing.
            NewTrackByID off(false);
            // Without a limit on the number of times, each import in this session fails, so the
            // user's creation is the only source of a new track.
            NewTrackSession session("2025.9", existingTracks(), {{"Import", {{"status", "Failed"}}}});
            userCreatesDuring(session, "CId_Import", c.name, "TFormat_Mono");
            session.failure(session.wav("Door.wav", 1), session.context());
            session.host().setObserver({});
            const auto landed = session.state();
            const bool removed = trackNamed(landed, c.name) == nullptr;
            // For "Door.1" the track goes even though another client made it: after an unconfirmed
            // import the route has only the name to judge ownership by. That is why the match has
            // to be strict, as "Doorbell" would otherwise be deleted too.
            EXPECT_EQ(removed, c.carries)
                << (c.carries ? "the spot's own empty track, carrying the requested name, was not removed"
                              : "a track that does not carry the requested name was removed by the cleanup");
            EXPECT_EQ(landed.tracks.size(), c.carries ? 2u : 3u);
        }
    }
}

TEST(NewTrackRoute, LostCreationReplyIsReconciledWithoutASecondCreation) {
    ptsltest::EventLog events;
    // The host creates the track and then closes the connection instead of replying. The route has
    // to find the track in the list by its name; sending the command again would leave the user
    // with two tracks.
    NewTrackSession session("2026.0", existingTracks(), {{"CreateNewTracks", {{"close", true}}}});
    session.spot(session.wav("boom.wav", 6), session.context());
    EXPECT_EQ(session.count("CId_CreateNewTracks"), 1);
    const auto landed = session.state();
    const auto* track = trackNamed(landed, "boom");
    ASSERT_TRUE(track);
    expectPlacedAt(*track, 6, 96000);
    const auto reconciled = events.events(QStringLiteral("ptsl_new_track_create_reconciled"));
    EXPECT_EQ(reconciled.size(), 1u);
}

TEST(NewTrackRoute, TimeOutAfterCreatingATrackLeavesItInPlace) {
    // The clip-list import is never answered, so it may still be running when the wait ends. This
    // host could delete the track, but the outcome is unknown, so it stays, in contrast to the
    // refused import on the same version.
    NewTrackSession session("2025.9", existingTracks(), {{"ImportAudioToClipList", {{"silent", true}}}});
    const QString message = session.failure(session.wav("boom.wav", 2), session.context());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Pro Tools did not confirm the command result."))) << message.toStdString();
    EXPECT_EQ(session.count("CId_CreateNewTracks"), 1);
    EXPECT_EQ(session.count("CId_DeleteTracks"), 0);
    const auto landed = session.state();
    EXPECT_TRUE(trackNamed(landed, "boom"));
}

TEST(NewTrackRoute, ImportThatPlacesNothingIsNotSentTwice) {
    NewTrackByID off(false);
    // The host accepts the import but places nothing. Since the route cannot tell this from a
    // track that has yet to appear, it asks the user to check the timeline and does not send the
    // import again.
    NewTrackSession session("2025.9", existingTracks(), {{"Import", {{"placement", "none"}}}});
    const QString message = session.failure(session.wav("rain.wav", 1), session.context());
    EXPECT_TRUE(message.contains(QStringLiteral(
        "Pro Tools created no new track. Check the timeline before trying again; no second Spot was sent. The new "
        "track was left in place because Pro Tools did not identify it unambiguously.")))
        << message.toStdString();
    EXPECT_EQ(session.count("CId_Import"), 1);
    EXPECT_EQ(session.state().tracks.size(), 2u);
}

TEST(NewTrackRoute, UnreadableTrackListBeforeCreationChangesNothing) {
    // The reply is valid JSON, but its track list is a number instead of an array. Without a
    // readable list from before the creation, the route could not tell later which track is new,
    // so it stops here.
    NewTrackSession session("2026.0", existingTracks(), {{"GetTrackList", {{"body", "{\"track_list\": 7}"}}}});
    try {
        session.spot(session.wav("boom.wav", 6), session.context());
        ADD_FAILURE() << "the spot succeeded";
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.reason(), DiagnosticReason::invalidTrackResponse);
        EXPECT_EQ(failure.stage(), DiagnosticStage::readDestination);
        EXPECT_EQ(failure.fields.value(QStringLiteral("command")), QStringLiteral("GetTrackList"));
    }
    EXPECT_EQ(session.count("CId_CreateNewTracks"), 0);
}

}  // namespace
}  // namespace lumeret
