/*
 * Exercises a complete single-file Apple Event spot against a fake PTSL host and scripted Apple
 * Event services, and checks the events, host commands, error texts and files that result.
 * FlowBench creates a session folder and source file, starts the fake host, installs the scripted
 * services and fills in a request whose captured context agrees with them. A test then upsets one
 * of those parts and calls run() for the result or failure() for the error text. Afterwards it
 * reads the recorded commands, the sent events and the Audio Files folder. Failures before the
 * send must leave no event behind, while a failure status returned by the send leaves the media in
 * place.
 */
#include "SessionTextFixtures.h"

#include "fixtures/TempDir.h"
#include "protools/ProToolsTestSupport.h"
#include "protools/appleevents/AppleEventSpotFlow.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "support/ScriptedAppleEvents.h"
#include "transfer/PTSLError.h"
#include "transfer/TransferErrors.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// Prepares by copying into the folder under "<stem>_session.wav", or hands back the source on reuse.
class ScriptedMedia final : public AppleEventSpotMedia {
public:
    // One channel and 48000 frames fit the mono track T1 of the default bench, so a mismatch
    // appears only when a test changes these values.
    int channels = 1;
    int32_t frames = 48000;
    bool fails = false;
    int prepared = 0;
    std::filesystem::path prepare(const std::filesystem::path& source, const std::filesystem::path& folder, double,
                                  bool reuse) override {
        // Counted before the failure check, so a call that throws is counted too, and zero proves
        // that the flow never got as far as preparing.
        ++prepared;
        if (fails) throw std::runtime_error("The audio has no readable samples.");
        if (reuse) return source;
        const auto target = folder / (source.stem().string() + "_session.wav");
        // overwrite_existing lets a second call for the same stem succeed; without it copy_file
        // reports an error when the target is already there.
        std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
        return target;
    }
    // The path is ignored, so the stub file on disk never needs real audio: 48000 frames at 48000
    // Hz stand for one second.
    int32_t frameCount(const std::filesystem::path&) override { return frames; }
    int channelCount(const std::filesystem::path&) override { return channels; }
    double sampleRate(const std::filesystem::path&) override { return 48000.0; }
};

// The pid and bundle path repeat what FlowBench puts into request.app, so the scripted host and
// the chosen application are the same one.
const char* oneHost = R"({"hosts": [{"pid": 4242, "bundle_path": "/Applications/Pro Tools.app", "version": "24.10.1"}]})";

struct FlowBench {
    // Each argument replaces one part of the scripted world: the track list as a JSON array, the
    // end of the timeline selection, the text of the session export, and the Apple Event script.
    // The selection starts at 480000, so the default end of 480000 is an insertion point and a
    // larger value is a range.
    explicit FlowBench(const std::string& tracks = R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])",
                       const std::string& outTime = "480000", const QString& sessionText = {},
                       const std::string& apple = oneHost)
        : folder("ae-flow"), apple(apple) {
        // copy_file does not create missing directories, so the folder that ScriptedMedia copies
        // into has to exist before a spot runs.
        std::filesystem::create_directories(folder.path() / "Audio Files");
        source = folder.path() / "Door.wav";
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // anything copies the file. They are only a stub, because ScriptedMedia answers the
        // questions about frames, channels and rate.
        std::ofstream(source) << "RIFF....WAVE";
        nlohmann::json script = {
            {"session", {{"path", (folder.path() / "Film.ptx").string()}, {"name", "Film"}, {"sample_rate", 48000}}},
            {"tracks", nlohmann::json::parse(tracks)},
            {"timeline", {{"in_time", "480000"}, {"out_time", outTime}}}};
        // Without session text the export command gets no scripted answer here; only tests that
        // read clip names or placements need one.
        if (!sessionText.isEmpty())
            script["commands"]["ExportSessionInfoAsText"] = {{"body", {{"session_info", sessionText.toStdString()}}}};
        // A captured range stays a range: this host answers a collapse without changing its selection.
        if (outTime != "480000") script["commands"]["SetTimelineSelection"] = {{"apply", false}};
        bench = std::make_unique<ptsltest::Bench>(script.dump());
        // The constructor parameter is also called apple and hides the member, so this-> is needed
        // to reach the ScriptedAppleEvents object rather than the string.
        installed = this->apple.install();
        request.fileURL = source;
        request.executable = bench->ptslcmd();
        request.app.processID = 4242;
        request.app.bundleURL = std::filesystem::path("/Applications/Pro Tools.app");
        // A constant name makes the fast route predictable: a marker of Door_7 shows that this
        // function supplied it, and another name shows that a different route did.
        request.makeFastMarker = [] { return QStringLiteral("Door_7"); };
        // The captured context repeats the scripted session: Film, track T1 named FX, one channel,
        // sample 480000. An unchanged bench therefore passes the checks, and a test provokes a
        // stop by altering just one side.
        auto& context = request.context;
        context.sessionID = QStringLiteral("fake-session-1");
        context.samplePosition = QStringLiteral("480000");
        context.selectedTrackID = QStringLiteral("T1");
        context.sessionName = QStringLiteral("Film");
        context.sessionAudioFilesDirectory = folder.path() / "Audio Files";
        context.sessionSampleRate = 48000;
        context.selectedTrackChannelCount = 1;
        context.selectedTracks = {{QStringLiteral("T1"), QStringLiteral("FX"), 1, 1}};
        context.hostMajorVersion = 2024;
        context.hostMinorVersion = 10;
    }

    // The waits are shortened so that a host which never activates, or a permission request which
    // is never answered, ends its test within a fraction of a second.
    AppleEventSpotResult run() {
        AppleEventSpotTimings timings;
        timings.activeWait = 50ms;
        timings.activePoll = 1ms;
        timings.permissionWait = 200ms;
        return AppleEventSpotFlow::appleEventToCurrentTrack(request, media, timings);
    }

    // Turns the two expected error types into their message text. "(sent)" means that run()
    // returned normally, and the result is dropped, so tests that need the receipt call run()
    // themselves. An exception of another type escapes and fails the test.
    std::string failure() {
        try {
            run();
        } catch (const PTSLError& error) {
            return error.text().toStdString();
        } catch (const TransferPreparationError& error) {
            return error.message.toStdString();
        }
        return "(sent)";
    }

    // Compares complete names as the host recorded them, with the CId_ prefix. The keys under
    // "commands" in the bench script leave that prefix out.
    int count(const std::string& command) const {
        int n = 0;
        for (const auto& c : bench->host().commands()) n += c == command;
        return n;
    }

    bool audioFilesEmpty() const { return std::filesystem::is_empty(folder.path() / "Audio Files"); }

    // Members are destroyed in reverse order, so the order here matters: installed goes before the
    // apple object it came from, and folder goes last, after the bench and the services have
    // stopped using its files.
    fixtures::TempDir folder;
    std::filesystem::path source;
    std::unique_ptr<ptsltest::Bench> bench;
    testsupport::ScriptedAppleEvents apple;
    std::unique_ptr<AppleEvents::ScopedServices> installed;
    ScriptedMedia media;
    AppleEventSpotRequest request;
};

// Reads the clip name out of a sent event. The Name bytes start with a length byte followed by the
// text, so Door_7 is stored as 6 and six characters, and mid(1, 6) returns them. The cast to
// uint8_t keeps lengths above 127 from turning negative where char is signed. The event must carry
// the region parameter with a non-empty Name field.
QString markerOf(const testsupport::ScriptedAppleEvents::SentEvent& sent) {
    const auto* name = sent.event.parameter(AppleEvents::code("Rgn "))->field(AppleEvents::code("Name"));
    return QString::fromLatin1(name->bytes.mid(1, uint8_t(name->bytes[0])));
}

TEST(AppleEventSpotFlow, BadContextStopsBeforeAnyCommand) {
    // The three positions are an empty one, one with a letter among the digits, and one of twenty
    // nines, which does not fit into 64 bits.
    for (const char* position : {"", "48a000", "99999999999999999999"}) {
        FlowBench flow;
        flow.request.context.samplePosition = QString::fromUtf8(position);
        EXPECT_EQ(flow.failure(),
                  "Could not identify the Pro Tools session, destination track, or sample position. Nothing was spotted.")
            << position;
        // The context is judged before anything visible happens: the host has received no command
        // and the user has not been asked for permission.
        EXPECT_TRUE(flow.bench->host().commands().empty());
        EXPECT_TRUE(flow.apple.permissionCalls().empty());
    }
}

TEST(AppleEventSpotFlow, FastPathSendsOneEventAndReturnsTheReceipt) {
    FlowBench flow;
    QString attempted;
    // Atomic, and awaited by pumping at the end, because onSent may arrive after run() has
    // returned. The attempted marker is checked straight after the run, so that callback has to
    // come before the return.
    std::atomic<bool> sent = false;
    flow.request.onAttemptedMarker = [&](const QString& marker) { attempted = marker; };
    flow.request.onSent = [&] { sent = true; };
    flow.request.deferVerificationToGroup = true;
    const auto result = flow.run();
    EXPECT_EQ(result.bridge.standardOutput, QStringLiteral("Apple Event sent; group status pending"));
    ASSERT_TRUE(result.legacyReceipt);
    const auto& receipt = *result.legacyReceipt;
    EXPECT_EQ(receipt.marker, QStringLiteral("Door_7"));
    EXPECT_EQ(receipt.trackID, QStringLiteral("T1"));
    EXPECT_EQ(receipt.trackName, QStringLiteral("FX"));
    EXPECT_EQ(receipt.start, 480000);
    // The duration comes from ScriptedMedia's 48000 frames, since the timeline selection is empty.
    EXPECT_EQ(receipt.duration, 48000);
    EXPECT_EQ(receipt.channels, 1);
    EXPECT_EQ(receipt.mediaURL, flow.folder.path() / "Audio Files" / "Door_session.wav");
    EXPECT_EQ(attempted, QStringLiteral("Door_7"));
    // The only selected track is the destination and the cursor already stands at 480000, so
    // neither the tracks nor the timeline need changing.
    EXPECT_EQ(flow.count("CId_SelectTracksByName"), 0);
    EXPECT_EQ(flow.count("CId_SetTimelineSelection"), 0);
    EXPECT_EQ(flow.count("CId_GetTrackList"), 1);  // the batch's selected-track page only
    const auto events = flow.apple.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(markerOf(events[0]), QStringLiteral("Door_7"));
    // Stop counts frames within the media, not timeline samples: it is 48000, whereas the end on
    // the timeline would be 480000 + 48000 = 528000.
    EXPECT_EQ(events[0].event.parameter(AppleEvents::code("Rgn "))->field(AppleEvents::code("Stop"))->int32Value(), 48000);
    ASSERT_EQ(flow.apple.permissionCalls().size(), 2u);  // the prompt, then the check inside the send
    EXPECT_TRUE(flow.apple.permissionCalls()[0].askUserIfNeeded);
    EXPECT_TRUE(ptsltest::pumpUntil([&] { return sent.load(); }, 2000));
}

TEST(AppleEventSpotFlow, TwoSelectedTracksSelectTheDestinationFirst) {
    FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true},
                       {"id": "T2", "name": "B", "format": "TFormat_Mono"}])");
    // The second selected track is added to the captured context; the fake host still marks T1
    // alone as selected. The extra entry in the context is what calls for a selection command.
    flow.request.context.selectedTracks.push_back({QStringLiteral("T2"), QStringLiteral("B"), 1, 2});
    EXPECT_EQ(flow.failure(), "(sent)");
    const auto requests = flow.bench->host().requests();
    const auto select = std::find_if(requests.begin(), requests.end(),
                                     [](const auto& r) { return r.command == "CId_SelectTracksByName"; });
    // Must stop the test here, because the iterator is dereferenced on the next line.
    ASSERT_NE(select, requests.end());
    const auto body = nlohmann::json::parse(select->json);
    EXPECT_EQ(body.at("track_names"), nlohmann::json::array({"FX"}));
    EXPECT_EQ(body.at("pagination_request").at("limit"), 1);
    // Replacing rather than adding leaves FX as the only selected track, so B cannot remain a
    // second destination.
    EXPECT_EQ(body.at("selection_mode"), "SM_Replace");
}

TEST(AppleEventSpotFlow, PermissionAndActivationFailuresSendNothing) {
    {
        FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])", "480000", {},
                       R"({"permission": [{"status": -1743}]})");
        // Marks the source as an already prepared copy, which the flow may delete. Permission is
        // asked before the media is prepared, hence the count of zero below.
        flow.request.reusePreparedMedia = true;
        EXPECT_EQ(flow.failure(), "macOS denied Pro Tools Automation permission (OSStatus -1743). No audio was sent. "
                                  "Enable it for Lumeret in Privacy & Security > Automation.");
        EXPECT_EQ(flow.media.prepared, 0);
        EXPECT_FALSE(std::filesystem::exists(flow.source));  // a caller's prepared copy goes with the failure
    }
    {
        FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])", "480000", {},
                       R"({"permission": [{"never": true}]})");
        // The wait in this bench is 200 ms, yet the message still says 45 seconds: the text is
        // fixed and does not follow the timing that was passed in.
        EXPECT_EQ(flow.failure(), "macOS did not answer the Pro Tools Automation permission request within 45 seconds. "
                                  "No audio was sent. Check Privacy & Security > Automation, then try again.");
        EXPECT_TRUE(flow.apple.events().empty());
    }
    {
        // Pro Tools never becomes active here, so the flow polls every 1 ms until the 50 ms wait
        // is over and asks for activation more than once on the way.
        FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])", "480000", {},
                       R"({"active": [false]})");
        EXPECT_EQ(flow.failure(), "Pro Tools is not active at the captured track and cursor. Nothing was spotted.");
        EXPECT_TRUE(flow.apple.events().empty());
        EXPECT_TRUE(flow.audioFilesEmpty());  // the prepared media was removed
        EXPECT_GE(flow.apple.activations(), 2);
    }
}

TEST(AppleEventSpotFlow, MediaThatDoesNotFitStopsTheSpot) {
    {
        FlowBench flow;
        // Stereo media meets a mono destination. The mismatch is found only after the copy was
        // made, so the empty folder shows that the copy was removed again.
        flow.media.channels = 2;
        EXPECT_EQ(flow.failure(), "The prepared audio does not match the destination track. Nothing was spotted.");
        EXPECT_TRUE(flow.audioFilesEmpty());
    }
    {
        FlowBench flow;
        flow.media.fails = true;
        // The text of the thrown exception is placed between two fixed sentences, so the cause
        // from ScriptedMedia reaches the user.
        EXPECT_EQ(flow.failure(), "The audio could not be prepared for Apple Events. The audio has no readable samples. "
                                  "No Spot event was sent.");
    }
}

TEST(AppleEventSpotFlow, FixedMarkerFollowsThePreparedCopy) {
    FlowBench flow;
    // The request says Door, but the event carries the stem of the copied file, Door_session.
    // Neither the requested text nor Door_7 from makeFastMarker is used.
    flow.request.fixedMarker = QStringLiteral("Door");
    EXPECT_EQ(flow.failure(), "(sent)");
    ASSERT_EQ(flow.apple.events().size(), 1u);
    EXPECT_EQ(markerOf(flow.apple.events()[0]), QStringLiteral("Door_session"));
}

TEST(AppleEventSpotFlow, FillSelectionShorterThanTheFileKeepsTheRange) {
    // The selection runs from 480000 to 504000, which is 24000 samples and half of the 48000-frame
    // file.
    FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])", "504000");
    flow.request.placementMode = SpotPlacementMode::fillSelection;
    flow.request.deferVerificationToGroup = true;
    const auto result = flow.run();
    ASSERT_TRUE(result.legacyReceipt);
    // The receipt takes the length of the selection, while Stop in the event below remains the
    // full 48000 frames. No timeline command is sent, so the range stays as the user made it.
    EXPECT_EQ(result.legacyReceipt->duration, 24000);
    EXPECT_EQ(flow.count("CId_SetTimelineSelection"), 0);
    EXPECT_EQ(flow.apple.events()[0].event.parameter(AppleEvents::code("Rgn "))->field(AppleEvents::code("Stop"))->int32Value(),
              48000);
}

TEST(AppleEventSpotFlow, ARangeThatWillNotCollapseStopsTheSpot) {
    // Without fill mode the range from 480000 to 960000 has to become an insertion point. The
    // bench scripts a host that accepts the command but leaves the selection alone, so the flow
    // asks once, finds the range unchanged, and gives up with the copy removed.
    FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])", "960000");
    EXPECT_EQ(flow.failure(), "Pro Tools did not confirm an insertion point at the captured sample. Nothing was spotted.");
    EXPECT_EQ(flow.count("CId_SetTimelineSelection"), 1);
    EXPECT_TRUE(flow.apple.events().empty());
    EXPECT_TRUE(flow.audioFilesEmpty());
}

TEST(AppleEventSpotFlow, ANonZeroStatusThrowsUnlessTheGroupJudgesIt) {
    // The send itself is answered with a failure status, after permission and activation have
    // succeeded.
    const char* failing = R"({"hosts": [{"pid": 4242, "bundle_path": "/A.app", "version": "24.1"}],
                              "sends": [{"status": -1712}]})";
    {
        FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])", "480000", {}, failing);
        flow.request.deferVerificationToGroup = true;
        const auto result = flow.run();
        ASSERT_TRUE(result.legacyReceipt);
        // With verification deferred the status is carried in the receipt and nothing is thrown,
        // which leaves the verdict to the later group check.
        EXPECT_EQ(result.legacyReceipt->osStatus, -1712);
    }
    FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])", "480000", {}, failing);
    EXPECT_EQ(flow.failure(), "Pro Tools returned OSStatus -1712 for the Apple Event.");
    // The event had already gone out when the status came back, so the prepared file stays, unlike
    // in the failures before the send.
    EXPECT_TRUE(std::filesystem::exists(flow.folder.path() / "Audio Files" / "Door_session.wav"));
}

TEST(AppleEventSpotFlow, ReusedPreparedMediaIsReplacedByTheNewCopy) {
    FlowBench flow;
    flow.request.reusePreparedMedia = true;
    EXPECT_EQ(flow.failure(), "(sent)");
    // The prepared file handed in by the caller is consumed: after a successful spot only the copy
    // in the session's Audio Files folder is left.
    EXPECT_FALSE(std::filesystem::exists(flow.source));
    EXPECT_TRUE(std::filesystem::exists(flow.folder.path() / "Audio Files" / "Door_session.wav"));
}

TEST(AppleEventSpotFlow, SlowPathNamesTheClipFromTheClipList) {
    const QString clips = sessiontext::text({}, {}, {}, {"Door", "Door_2"});
    FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])", "480000", clips);
    // Switching off the fast trial makes the flow export the clip list instead of calling
    // makeFastMarker. Door and Door_2 are taken, so the next free name is Door_3.
    flow.request.fastTrial = false;
    EXPECT_EQ(flow.failure(), "(sent)");
    ASSERT_EQ(flow.apple.events().size(), 1u);
    EXPECT_EQ(markerOf(flow.apple.events()[0]), QStringLiteral("Door_3"));
    EXPECT_EQ(flow.count("CId_ExportSessionInfoAsText"), 1);

    // FX and fx count as the same name because case is ignored, so the destination is not unique
    // on this route.
    FlowBench twins(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true},
                        {"id": "T2", "name": "fx", "format": "TFormat_Mono"}])");
    twins.request.fastTrial = false;
    EXPECT_EQ(twins.failure(), "Could not identify one uniquely named destination track. Nothing was spotted.");
}

// Flattens the timing calls into one list so that a test can compare their exact order. Durations
// are dropped because they change from run to run.
class RecordedTiming final : public AppleEventSpotTiming {
public:
    QStringList entries;
    void record(const QString& phase, double) override { entries.append(QStringLiteral("phase ") + phase); }
    void append(const QString& event, const std::optional<QString>& phase) override {
        entries.append(QStringLiteral("event ") + event + (phase ? QStringLiteral(" ") + *phase : QString()));
    }
    void checkpoint(const QString& name) override { entries.append(QStringLiteral("checkpoint ") + name); }
    void clickToSend() override { entries.append(QStringLiteral("click_to_send")); }
};

TEST(AppleEventSpotFlow, AClipListWithoutItsHeadingIsExportedAgainWithTrackEDLs) {
    // The heading with single spaces does not count, so the second export is read without the test.
    QString clips = sessiontext::text({}, {}, {}, {"Door"});
    // The exact spacing of the heading is what the reader looks for, so narrowing the double space
    // to one is enough to have the first export rejected.
    clips.replace(QStringLiteral("O N L I N E  C L I P S"), QStringLiteral("O N L I N E C L I P S"));
    FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])", "480000", clips);
    RecordedTiming timing;
    flow.request.fastTrial = false;
    // The request holds a plain pointer, so timing has to stay alive until failure() has returned.
    flow.request.benchmark = &timing;
    EXPECT_EQ(flow.failure(), "(sent)");
    // One rejected export and one accepted. The second still lists Door, so the marker becomes
    // Door_2.
    EXPECT_EQ(flow.count("CId_ExportSessionInfoAsText"), 2);
    EXPECT_EQ(markerOf(flow.apple.events()[0]), QStringLiteral("Door_2"));
    EXPECT_EQ(timing.entries,
              (QStringList{"phase prepare_media", "checkpoint track_selected", "event name_reservation_fallback",
                           "phase reserve_name", "checkpoint host_active", "checkpoint state_verified", "phase preflight",
                           "click_to_send", "phase place_audio"}));
}

TEST(AppleEventSpotFlow, AFailedStateBatchFallsBackToSingleChecks) {
    ptsltest::EventLog log;
    FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true, "id_compressed": "c1"}])");
    // Only the batch registers a connection; its failure sends the flow to the one-command checks.
    flow.bench.reset();
    flow.bench = std::make_unique<ptsltest::Bench>(nlohmann::json({
        {"session", {{"path", (flow.folder.path() / "Film.ptx").string()}, {"name", "Film"}, {"sample_rate", 48000}}},
        {"tracks", {{{"id", "T1"}, {"name", "FX"}, {"format", "TFormat_Mono"}, {"selected", true}, {"id_compressed", "c1"}}}},
        {"timeline", {{"in_time", "480000"}, {"out_time", "480000"}}},
        {"commands", {{"RegisterConnection", {{"status", "Failed"}, {"errors", {{{"type", 100}, {"message", "no"}}}}}}}}}).dump());
    // The constructor stored the client path of the first bench, so the request has to be pointed
    // at the replacement.
    flow.request.executable = flow.bench->ptslcmd();
    RecordedTiming timing;
    flow.request.benchmark = &timing;
    EXPECT_EQ(flow.failure(), "(sent)");
    // The fallback leaves a trace in both the benchmark and the event log, and the spot still
    // sends exactly one event.
    EXPECT_TRUE(timing.entries.contains(QStringLiteral("event preflight_fallback")));
    EXPECT_EQ(log.events(QStringLiteral("apple_event_fast_preflight_fallback")).size(), 1u);
    EXPECT_EQ(flow.apple.events().size(), 1u);
}

// End to end: the spot, then the group verification over the session text the host would show.
TEST(AppleEventSpotFlow, SentSpotsAreVerifiedAgainstTheSessionText) {
    // The receipt covers 480000 to 528000. A row with exactly those bounds is verified, no row at
    // all is absent, and a row of the right name that ends at 500000 is ambiguous.
    struct Case {
        std::vector<sessiontext::Row> rows;
        LegacySpotPlacementResult expected;
    } cases[] = {
        {{{1, 1, "Door_7", 480000, 528000}}, LegacySpotPlacementResult::verified},
        {{}, LegacySpotPlacementResult::absent},
        {{{1, 1, "Door_7", 480000, 500000}}, LegacySpotPlacementResult::ambiguous},
    };
    for (const auto& c : cases) {
        FlowBench flow(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])", "480000",
                       sessiontext::text({{"FX", c.rows}}));
        // Deferring makes run() return the receipt without judging the placement, which the
        // verification call below then does.
        flow.request.deferVerificationToGroup = true;
        const auto receipt = flow.run().legacyReceipt.value();
        QStringList states;
        try {
            PTSLAppleEvents::verifyLegacySpotGroupSync(
                {receipt}, flow.request.context, [&](const QStringList& s, bool, int) { states = s; },
                flow.request.executable, 1ms);
        } catch (const PTSLError&) {
        }
        EXPECT_EQ(states, QStringList{text(c.expected)});
    }
}

}  // namespace
}  // namespace lumeret
