/*
 * Exercises the PTSLAppleEvents functions that size a fill, read and set the timeline selection,
 * and prove session, track and cursor state before a send. Functions that only interpret values or
 * text are fed tables, while those that talk to the host get the ptslcmd of a ptsltest::Bench
 * whose JSON describes the session and any forced replies. After such a call several tests read
 * the requests the bench host recorded, so the order and number of commands are checked as well as
 * the result. stateOutput and SessionBench supply a matching state for session Film, track T1 and
 * sample 480000, and cases then vary it.
 */
#include "fixtures/TempDir.h"
#include "protools/ProToolsTestSupport.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QDir>

namespace lumeret {
namespace {

using ptsltest::document;

// Turns the outcome of body into one comparable string, so a message and a clean return can both
// be checked with EXPECT_EQ. The "other: " prefix keeps an exception that is not a PTSLError from
// passing as an expected message.
std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const PTSLError& error) {
        return error.text().toStdString();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "(no error)";
}

// With a start of 0, an end of 48000 yields 48000 of the 96000 samples offered. The flag turns
// true only when the range is longer than the audio, which then limits the result.
TEST(TimelineSelection, FillPlacementTable) {
    using FP = PTSLAppleEvents::FillPlacement;
    EXPECT_EQ(PTSLAppleEvents::legacyFillPlacement(96000, 0, QStringLiteral("48000")), (FP{48000, false}));
    // A range of 192000 is cut to the 96000 samples available and flagged; the next case, exactly
    // 96000, fits and is not flagged.
    EXPECT_EQ(PTSLAppleEvents::legacyFillPlacement(96000, 0, QStringLiteral("192000")), (FP{96000, true}));
    EXPECT_EQ(PTSLAppleEvents::legacyFillPlacement(96000, 0, QStringLiteral("96000")), (FP{96000, false}));
    // An explicit plus sign still counts as a readable number.
    EXPECT_EQ(PTSLAppleEvents::legacyFillPlacement(96000, 0, QStringLiteral("+48000")), (FP{48000, false}));
    const std::string message = "Fill Selection needs a Pro Tools edit range. Nothing was spotted.";
    // An end equal to the start (480 and 480) leaves nothing to fill, so it is an error and not a
    // placement of length 0.
    EXPECT_EQ(errorText([] { PTSLAppleEvents::legacyFillPlacement(96000, 480, QStringLiteral("480")); }), message);
    EXPECT_EQ(errorText([] { PTSLAppleEvents::legacyFillPlacement(96000, 0, QString()); }), message);
    // No audio length is refused even though the range 0 to 48000 is itself valid.
    EXPECT_EQ(errorText([] { PTSLAppleEvents::legacyFillPlacement(0, 0, QStringLiteral("48000")); }), message);
    // Twenty nines exceed the largest 64-bit integer, so the text must be rejected and must not
    // wrap to some usable number.
    EXPECT_EQ(errorText([] { PTSLAppleEvents::legacyFillPlacement(10, 0, QStringLiteral("99999999999999999999")); }),
              message);
    // Bars and beats text is not a sample count and gets the same message.
    EXPECT_EQ(errorText([] { PTSLAppleEvents::legacyFillPlacement(10, 0, QStringLiteral("1|2|3")); }), message);
}

TEST(TimelineSelection, InsertionPointRequestRepeatsThePosition) {
    // Equal in and out times describe a cursor with no length. The size check matters because the
    // loop alone would not notice an additional field.
    const auto request = PTSLAppleEvents::legacyInsertionPointRequest(QStringLiteral("00:00:10:00"));
    EXPECT_EQ(request.size(), 5u);
    for (const char* key : {"play_start_marker_time", "in_time", "out_time", "pre_roll_start_time", "post_roll_stop_time"})
        EXPECT_EQ(request.at(key), "00:00:10:00") << key;
}

// Only in_time varies while out_time stays readable, so each result depends on how in_time is
// parsed. Surrounding white space is dropped, but a sign, empty text or bars and beats make the
// whole range unreadable.
TEST(TimelineSelection, SelectionRangeReadsDigitsOnly) {
    struct Case {
        std::string in;
        bool readable;
    } cases[] = {{" 480000 \n", true}, {"-5", false}, {"", false}, {"1|1|000", false}};
    for (const auto& c : cases) {
        // Building the configuration through nlohmann::json escapes the newline in the first case;
        // a raw newline inside a JSON string would not parse.
        ptsltest::Bench bench(nlohmann::json({{"timeline", {{"in_time", c.in}, {"out_time", "480000"}}}}).dump());
        const auto range = PTSLAppleEvents::selectionRange(QStringLiteral("fake-session-1"), bench.ptslcmd());
        EXPECT_EQ(range.has_value(), c.readable) << c.in;
        if (range) EXPECT_EQ(range->first, QStringLiteral("480000"));
    }
    // Both times here are plain digits, so the missing range can only come from the Failed status.
    ptsltest::Bench failing(R"({"commands": {"GetTimelineSelection": {"status": "Failed",
        "body": {"in_time": "1", "out_time": "2"}}}})");
    EXPECT_FALSE(PTSLAppleEvents::selectionRange(QStringLiteral("fake-session-1"), failing.ptslcmd()));
}

// The selection is first read, then collapsed onto its in point, and onto the target sample if
// that is not confirmed. The callback reports the attempt number and two flags, both true on a
// confirmed collapse.
TEST(TimelineSelection, CollapseTriesTheReadInPointThenTheTarget) {
    const auto setCount = [](ptsltest::Bench& bench) {
        int count = 0;
        // The comparison adds 1 or 0, so the count covers every attempt that reached the host,
        // including refused ones.
        for (const auto& request : bench.host().requests()) count += request.command == "CId_SetTimelineSelection";
        return count;
    };
    {
        // The in point already equals the target 480000, so the first candidate is confirmed and
        // no second request may follow.
        ptsltest::Bench bench(R"({"timeline": {"in_time": "480000", "out_time": "480000"}})");
        std::vector<std::tuple<int, bool, bool>> seen;
        PTSLAppleEvents::collapseLegacySelection(QStringLiteral("480000"), QStringLiteral("fake-session-1"), bench.ptslcmd(),
                                                 [&](int n, bool s, bool e) { seen.emplace_back(n, s, e); });
        EXPECT_EQ(seen, (std::vector<std::tuple<int, bool, bool>>{{1, true, true}}));
        EXPECT_EQ(setCount(bench), 1);
        // Keeping the list in a local gives begin and end the same container and leaves the found
        // element alive for the comparison below.
        const auto requests = bench.host().requests();
        const auto set = std::find_if(requests.begin(), requests.end(),
                                      [](const auto& r) { return r.command == "CId_SetTimelineSelection"; });
        // Comparing parsed JSON ignores key order and spacing, which are not part of the request's
        // meaning.
        EXPECT_EQ(nlohmann::json::parse(set->json),
                  PTSLAppleEvents::legacyInsertionPointRequest(QStringLiteral("480000")));
    }
    {
        // The host keeps a range: two candidates, neither confirmed.
        ptsltest::Bench bench(
            R"({"timeline": {"in_time": "480000", "out_time": "960000"}, "commands": {"SetTimelineSelection": {"apply": false}}})");
        // The target 480001 differs from the in point 480000, so there are two distinct
        // candidates. Because apply is false the host still reads 480000 to 960000 after each one;
        // neither end is 480001, hence false for both flags twice.
        std::vector<std::tuple<int, bool, bool>> seen;
        EXPECT_EQ(errorText([&] {
                      PTSLAppleEvents::collapseLegacySelection(QStringLiteral("480001"), QStringLiteral("fake-session-1"),
                                                               bench.ptslcmd(),
                                                               [&](int n, bool s, bool e) { seen.emplace_back(n, s, e); });
                  }),
                  "Pro Tools did not confirm an insertion point at the captured sample. Nothing was spotted.");
        EXPECT_EQ(seen, (std::vector<std::tuple<int, bool, bool>>{{1, false, false}, {2, false, false}}));
    }
    {
        // An empty in_time stops the collapse at the read, before anything is changed in the host,
        // which the count of 0 confirms.
        ptsltest::Bench bench(R"({"timeline": {"in_time": "", "out_time": "0"}})");
        EXPECT_EQ(errorText([&] {
                      PTSLAppleEvents::collapseLegacySelection(QStringLiteral("5"), QStringLiteral("fake-session-1"),
                                                               bench.ptslcmd());
                  }),
                  "Could not read the Pro Tools edit selection. Nothing was spotted.");
        EXPECT_EQ(setCount(bench), 0);
    }
    {
        // Unlike the empty text above, bars and beats get past the initial read: both candidates
        // are sent even though 1|1|000 is no sample number.
        ptsltest::Bench bench(R"({"timeline": {"in_time": "1|1|000", "out_time": "1|1|000"},
            "commands": {"SetTimelineSelection": {"status": "Failed", "errors": [{"type": 100, "message": "no"}]}}})");
        // The first failure is passed over; the last one is reported.
        EXPECT_NE(errorText([&] {
                      PTSLAppleEvents::collapseLegacySelection(QStringLiteral("5"), QStringLiteral("fake-session-1"),
                                                               bench.ptslcmd());
                  }),
                  "(no error)");
        // Two requests show that the refusal of the first candidate did not end the attempts.
        EXPECT_EQ(setCount(bench), 2);
    }
}

// Sample 96000 is converted by the host and its text, 3|1|000, is returned unchanged.
TEST(TimelineSelection, ConvertedLocationTakesTheFirstMatch) {
    ptsltest::Bench bench(R"({"timeline": {"in_time": "0", "converted_in_time": "3|1|000"}})");
    EXPECT_EQ(PTSLAppleEvents::convertedTimelineLocation(96000, QStringLiteral("TLType_BarsBeats"),
                                                         QStringLiteral("fake-session-1"), bench.ptslcmd()),
              QStringLiteral("3|1|000"));
    // The reply does hold a location, but nested under a key named other, and it must not be taken
    // for the converted position.
    ptsltest::Bench none(R"({"commands": {"GetTimeAsType": {"body": {"other": {"location": "1"}}}}})");
    try {
        PTSLAppleEvents::convertedTimelineLocation(1, QStringLiteral("TLType_BarsBeats"), QStringLiteral("fake-session-1"),
                                                   none.ptslcmd());
        // FAIL returns from the test without throwing, so it cannot land in the handler below.
        FAIL() << "expected an unverified placement";
    } catch (const PTSLError& error) {
        EXPECT_EQ(error.value(), PTSLError::Case::placementUnverified);
    }
}

// The batch output of the five state commands.
QString stateOutput(const std::string& session, const std::string& rate, const std::string& tracks,
                    const std::string& in, const std::string& out) {
    // The documents follow one another in a single text, as a batch prints them. The Queued track
    // list is empty and comes before the Completed one, so a reader that took the first would find
    // no track. Session, rate and tracks are pasted in as they are and must already be valid JSON
    // content; the times go through nlohmann::json because one case contains a newline.
    return document("CId_RegisterConnection", "Completed", R"({"session_id":"s"})") +
           document("CId_GetSessionName", "Completed", R"({"session_name":")" + session + R"("})") +
           document("CId_GetSessionSampleRate", "Completed", R"({"sample_rate":")" + rate + R"("})") +
           document("CId_GetTrackList", "Queued", R"({"track_list":[]})") +
           document("CId_GetTrackList", "Completed", R"({"track_list":)" + tracks + "}") +
           document("CId_GetTimelineSelection", "Completed",
                    nlohmann::json({{"in_time", in}, {"out_time", out}}).dump());
}

// A full match returns the out time, which the caller did not know beforehand; one mismatch or
// unreadable part gives no value.
TEST(SendState, BatchOutputTable) {
    const PTSLTrackIdentity fx{QStringLiteral("T1"), QStringLiteral("FX"), std::nullopt, std::nullopt};
    const std::string mono = R"([{"id":"T1","name":"FX","format":"TFormat_Mono"}])";
    const std::string stereo = R"([{"id":"T1","name":"FX","format":"TFormat_Stereo"}])";
    const std::string unknown = R"([{"id":"T1","name":"FX","format":"TFormat_Odd"}])";
    const std::string two = R"([{"id":"T1","name":"FX","format":"TFormat_Mono"},{"id":"T2","name":"B","format":"TFormat_Mono"}])";
    // The name still matches here, so this case shows that the track id decides.
    const std::string otherID = R"([{"id":"T9","name":"FX","format":"TFormat_Mono"}])";
    struct Case {
        const char* label;
        QString output;
        double rate;
        // The width must agree with the format in both directions: an empty width passes only with
        // a format whose width is unknown, and is refused for TFormat_Mono.
        std::optional<int> width;
        std::optional<QString> expected;
    } cases[] = {
        {"all match", stateOutput("Film", "SR_48000", mono, " 480000\n", "960000"), 48000, 1, QStringLiteral("960000")},
        {"rate within 1 Hz", stateOutput("Film", "SR_48000", mono, "480000", "480000"), 48000.9, 1,
         QStringLiteral("480000")},
        {"other rate", stateOutput("Film", "SR_48000", mono, "480000", "480000"), 44100, 1, std::nullopt},
        {"other session", stateOutput("Other", "SR_48000", mono, "480000", "480000"), 48000, 1, std::nullopt},
        {"stereo for mono width", stateOutput("Film", "SR_48000", stereo, "480000", "480000"), 48000, 1, std::nullopt},
        {"two selected", stateOutput("Film", "SR_48000", two, "480000", "480000"), 48000, 1, std::nullopt},
        {"other id", stateOutput("Film", "SR_48000", otherID, "480000", "480000"), 48000, 1, std::nullopt},
        {"unknown format, no width", stateOutput("Film", "SR_48000", unknown, "480000", "480000"), 48000, std::nullopt,
         QStringLiteral("480000")},
        {"unknown format, width", stateOutput("Film", "SR_48000", unknown, "480000", "480000"), 48000, 1, std::nullopt},
        {"known format, no width", stateOutput("Film", "SR_48000", mono, "480000", "480000"), 48000, std::nullopt,
         std::nullopt},
        {"cursor moved", stateOutput("Film", "SR_48000", mono, "480001", "480001"), 48000, 1, std::nullopt},
        {"bars and beats end", stateOutput("Film", "SR_48000", mono, "480000", "1|1|000"), 48000, 1, std::nullopt},
        {"not json", QStringLiteral("garbage"), 48000, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        // The session rate is 48000, so 48000.9 is accepted with a difference of 0.9 Hz and 44100
        // is not. The in time must equal 480000 exactly: 480001 fails.
        EXPECT_EQ(PTSLAppleEvents::legacySendStateOut(c.output, QStringLiteral("Film"), c.rate, fx, c.width,
                                                      QStringLiteral("480000")),
                  c.expected)
            << c.label;
    }
}

// Matching needs a complete first list with the track in it under an unambiguous name, followed by
// a second list.
TEST(SendState, TrackListBatchesReadTheFirstOfTwoLists) {
    const PTSLTrackIdentity fx{QStringLiteral("T1"), QStringLiteral("FX"), std::nullopt, std::nullopt};
    // The last list is empty, so a true result can only come from reading the first Completed one.
    const auto lists = [](const std::string& first) {
        return document("CId_GetTrackList", "Queued", R"({"track_list":[]})") +
               document("CId_GetTrackList", "Completed", first) +
               document("CId_GetTrackList", "Completed", R"({"track_list":[]})");
    };
    EXPECT_TRUE(PTSLAppleEvents::legacySendStateTrackListMatches(
        lists(R"({"track_list":[{"id":"T1","name":"FX"},{"id":"T2","name":"B"}],"pagination_response":{"total":2}})"), fx));
    // One track is listed while the total says 2, so the list is incomplete and a duplicate could
    // be on the rest.
    EXPECT_FALSE(PTSLAppleEvents::legacySendStateTrackListMatches(
        lists(R"({"track_list":[{"id":"T1","name":"FX"}],"pagination_response":{"total":2}})"), fx));
    // FX and fx count as the same name, which leaves the destination ambiguous although the ids
    // differ.
    EXPECT_FALSE(PTSLAppleEvents::legacySendStateTrackListMatches(
        lists(R"({"track_list":[{"id":"T1","name":"FX"},{"id":"T2","name":"fx"}]})"), fx));
    // The right track is present, but the batch holds one list where two are required.
    EXPECT_FALSE(PTSLAppleEvents::legacySendStateTrackListMatches(
        document("CId_GetTrackList", "Completed", R"({"track_list":[{"id":"T1","name":"FX"}]})"), fx));
    EXPECT_FALSE(PTSLAppleEvents::legacySendStateTrackListMatches(QStringLiteral("not json"), fx));
    EXPECT_FALSE(PTSLAppleEvents::legacySendStateTrackListMatches(lists(R"({"track_list":[]})"), fx));
}

// Sets up a fake host and a spot context that agree: cursor 480000, one mono track selected,
// session Film. Tests pass other tracks or compare against other values to break that agreement.
struct SessionBench {
    explicit SessionBench(const std::string& tracks = R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])",
                          const std::string& inTime = "480000")
        : folder("ae-state") {
        std::filesystem::create_directories(folder.path() / "Audio Files");
        bench = std::make_unique<ptsltest::Bench>(
            nlohmann::json({{"session", {{"path", (folder.path() / "Film.ptx").string()}, {"name", "Film"}}},
                            {"tracks", nlohmann::json::parse(tracks)},
                            {"timeline", {{"in_time", inTime}, {"out_time", "960000"}}}})
                .dump());
        context.sessionID = QStringLiteral("fake-session-1");
        context.samplePosition = QStringLiteral("480000");
        context.selectedTrackChannelCount = 1;
    }
    // Members are destroyed in reverse order, so the bench goes away before the folder its session
    // path points into. The folder must also exist first, since the constructor builds the
    // configuration from it.
    fixtures::TempDir folder;
    std::unique_ptr<ptsltest::Bench> bench;
    PTSLSpotContext context;
};

TEST(SendState, OneBatchProvesTheStateAndLeavesNoFile) {
    const PTSLTrackIdentity fx{QStringLiteral("T1"), QStringLiteral("FX"), std::nullopt, std::nullopt};
    const ptsltest::PrivateTemporaryFolder temporary;
    // Counts by name pattern, and the test compares before with after, so entries that were
    // already there do not disturb the result.
    const auto leftovers = [] {
        return QDir(QDir::tempPath()).entryList({QStringLiteral("lumeret-final-state-*")}).size();
    };
    const auto before = leftovers();
    SessionBench session;
    EXPECT_EQ(PTSLAppleEvents::verifyLegacySendStateInBatch(session.context, fx, QStringLiteral("Film"), 48000,
                                                            session.bench->ptslcmd()),
              QStringLiteral("960000"));
    auto commands = session.bench->host().commands();
    // Readiness checks are removed because the comparison below is about the state commands alone,
    // each exactly once and in this order.
    std::erase(commands, "CId_HostReadyCheck");
    EXPECT_EQ(commands, (std::vector<std::string>{"CId_RegisterConnection", "CId_GetSessionName",
                                                  "CId_GetSessionSampleRate", "CId_GetTrackList",
                                                  "CId_GetTimelineSelection"}));
    // The host still reports Film, so expecting Other fails. The final count therefore covers
    // clean-up after a failure as well as after a success.
    EXPECT_EQ(errorText([&] {
                  PTSLAppleEvents::verifyLegacySendStateInBatch(session.context, fx, QStringLiteral("Other"), 48000,
                                                                session.bench->ptslcmd());
              }),
              "Pro Tools changed the session, destination track, or cursor. Nothing was spotted.");
    EXPECT_EQ(leftovers(), before);
}

TEST(SendState, SessionIdentityAndSoleSelection) {
    SessionBench session;
    const auto folder = session.folder.path() / "Audio Files";
    const auto& ptslcmd = session.bench->ptslcmd();
    EXPECT_EQ(errorText([&] {
                  PTSLAppleEvents::verifyLegacySession(session.context, folder, QStringLiteral("Film"), 48000, ptslcmd);
              }),
              "(no error)");
    // The link has a different path but leads to the same directory, so the folder comparison must
    // resolve links and not compare text.
    const auto link = session.folder.path() / "linked";
    std::filesystem::create_directory_symlink(folder, link);
    EXPECT_EQ(errorText([&] {
                  PTSLAppleEvents::verifyLegacySession(session.context, link, QStringLiteral("Film"), 48000, ptslcmd);
              }),
              "(no error)");
    // The parent exists and belongs to the session, yet it is not the Audio Files folder itself
    // and is refused.
    EXPECT_EQ(errorText([&] {
                  PTSLAppleEvents::verifyLegacySession(session.context, session.folder.path(), QStringLiteral("Film"),
                                                       48000, ptslcmd);
              }),
              "The Pro Tools project changed.");
    EXPECT_EQ(errorText([&] {
                  PTSLAppleEvents::verifyLegacySession(session.context, folder, QStringLiteral("Other"), 48000, ptslcmd);
              }),
              "The Pro Tools session name changed.");
    EXPECT_EQ(errorText([&] {
                  PTSLAppleEvents::verifyLegacySession(session.context, folder, QStringLiteral("Film"), 44100, ptslcmd);
              }),
              "The Pro Tools session sample rate changed.");

    const PTSLTrackIdentity fx{QStringLiteral("T1"), QStringLiteral("FX"), std::nullopt, std::nullopt};
    const PTSLTrackIdentity other{QStringLiteral("T2"), QStringLiteral("B"), std::nullopt, std::nullopt};
    EXPECT_TRUE(PTSLAppleEvents::isSoleSelectedTrack(fx, QStringLiteral("fake-session-1"), ptslcmd));
    EXPECT_FALSE(PTSLAppleEvents::isSoleSelectedTrack(other, QStringLiteral("fake-session-1"), ptslcmd));
    // T1 is selected in this session too, but not alone, so being selected is not enough.
    SessionBench two(R"([{"id": "T1", "name": "FX", "selected": true}, {"id": "T2", "name": "B", "selected": true}])");
    EXPECT_FALSE(PTSLAppleEvents::isSoleSelectedTrack(fx, QStringLiteral("fake-session-1"), two.bench->ptslcmd()));
    // A command that cannot be started gives false and no exception: selection that cannot be
    // proved counts as not proved.
    EXPECT_FALSE(PTSLAppleEvents::isSoleSelectedTrack(fx, QStringLiteral("fake-session-1"), "/nonexistent/ptslcmd"));
}

}  // namespace
}  // namespace lumeret
