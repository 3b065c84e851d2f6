/*
 * Tests how a clip sent to a timeline is confirmed from exported session text. The first half
 * hands generated texts straight to legacyAppleEventPlacement, which answers verified, absent or
 * ambiguous without a host. The second half runs verifyLegacySpotGroupSync against a scripted fake
 * host and checks the thrown text, the observer calls and the number of exports. Unless a test
 * sets other values, a spot starts at sample 1000 and lasts 500, so a fitting row runs from 1000
 * to 1500.
 */
#include "SessionTextFixtures.h"

#include "fixtures/TempDir.h"
#include "protools/ProToolsTestSupport.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumeret {
namespace {

using sessiontext::Row;
using sessiontext::Track;
using Result = LegacySpotPlacementResult;

// Fixes everything the table does not vary: no earlier text, no demand for one, start 1000 and
// duration 500. A case therefore differs only in its rows, track headers and channel count.
Result verdict(const std::vector<Track>& tracks, const QString& track, const QString& marker, int channels,
               const QStringList& excluded = {}) {
    return PTSLAppleEvents::legacyAppleEventPlacement(std::nullopt, sessiontext::text(tracks), track, marker, 1000, 500,
                                                      channels, false, excluded);
}

// Absent is kept for a text with no row of the marker at all. Once such a row exists but does not
// fit, the answer is ambiguous, even when it lies on another track. The start must match exactly,
// while the end may be one sample late: 1000 to 1501 passes, 1000 to 1502 and 1001 to 1501 do not.
// A mono clip may carry the suffix .1 or .1.A1, but not .2.
TEST(PlacementVerdict, TableOfOneSpot) {
    const QString fx = QStringLiteral("FX");
    const QString m = QStringLiteral("Door_3");
    // With several channels, each needs its own row, and the suffixes must follow the channel
    // order. Two channels take .L on 1 and .R on 2; nesting such as Door_3.1.L is accepted only if
    // both rows have it. Six channels pass as L, C, R, Ls, Rs, LFE, and the same six names in film
    // order are ambiguous. Four channels with .a to .d pass, although those suffixes name no
    // speaker layout.
    struct Case {
        // Streamed after the expectation, so a failure names the case and not just two enum
        // values.
        const char* label;
        std::vector<Track> tracks;
        // Number of channels the spot should fill, which is passed separately from any format
        // suffix in the track header.
        int channels;
        Result expected;
    } cases[] = {
        {"mono as marker.1", {{"FX", {{1, 1, "Door_3.1", 1000, 1500}}}}, 1, Result::verified},
        {"mono as marker", {{"FX", {{1, 1, "Door_3", 1000, 1500}}}}, 1, Result::verified},
        {"mono as marker.1.A1", {{"FX", {{1, 1, "Door_3.1.A1", 1000, 1500}}}}, 1, Result::verified},
        {"mono as marker.2", {{"FX", {{1, 1, "Door_3.2", 1000, 1500}}}}, 1, Result::ambiguous},
        {"absent", {{"FX", {{1, 1, "Other", 1000, 1500}}}}, 1, Result::absent},
        {"one sample long", {{"FX", {{1, 1, "Door_3", 1000, 1501}}}}, 1, Result::verified},
        {"two samples long", {{"FX", {{1, 1, "Door_3", 1000, 1502}}}}, 1, Result::ambiguous},
        {"moved", {{"FX", {{1, 1, "Door_3", 1001, 1501}}}}, 1, Result::ambiguous},
        {"other track", {{"FX", {}}, {"Dialog", {{1, 1, "Door_3", 1000, 1500}}}}, 1, Result::ambiguous},
        {"two matching headers", {{"FX", {{1, 1, "Door_3", 1000, 1500}}}, {"FX (Stereo)", {}}}, 1, Result::ambiguous},
        {"stereo L R", {{"FX", {{1, 1, "Door_3.L", 1000, 1500}, {2, 1, "Door_3.R", 1000, 1500}}}}, 2, Result::verified},
        {"stereo swapped", {{"FX", {{1, 1, "Door_3.R", 1000, 1500}, {2, 1, "Door_3.L", 1000, 1500}}}}, 2,
         Result::ambiguous},
        {"stereo nested", {{"FX (Stereo)", {{1, 1, "Door_3.1.L", 1000, 1500}, {2, 1, "Door_3.1.R", 1000, 1500}}}}, 2,
         Result::verified},
        {"stereo mixed nesting", {{"FX", {{1, 1, "Door_3.1.L", 1000, 1500}, {2, 1, "Door_3.R", 1000, 1500}}}}, 2,
         Result::ambiguous},
        {"stereo one channel twice", {{"FX", {{1, 1, "Door_3.L", 1000, 1500}, {1, 2, "Door_3.R", 1000, 1500}}}}, 2,
         Result::ambiguous},
        {"stereo missing channel", {{"FX", {{1, 1, "Door_3.L", 1000, 1500}}}}, 2, Result::ambiguous},
        {"four channels, no layout",
         {{"FX (Quad)",
           {{1, 1, "Door_3.a", 1000, 1500},
            {2, 1, "Door_3.b", 1000, 1500},
            {3, 1, "Door_3.c", 1000, 1500},
            {4, 1, "Door_3.d", 1000, 1500}}}},
         4, Result::verified},
        {"5.1 in order",
         {{"FX (5.1)",
           {{1, 1, "Door_3.L", 1000, 1500},
            {2, 1, "Door_3.C", 1000, 1500},
            {3, 1, "Door_3.R", 1000, 1500},
            {4, 1, "Door_3.Ls", 1000, 1500},
            {5, 1, "Door_3.Rs", 1000, 1500},
            {6, 1, "Door_3.LFE", 1000, 1500}}}},
         6, Result::verified},
        {"5.1 film order",
         {{"FX (5.1)",
           {{1, 1, "Door_3.L", 1000, 1500},
            {2, 1, "Door_3.R", 1000, 1500},
            {3, 1, "Door_3.C", 1000, 1500},
            {4, 1, "Door_3.LFE", 1000, 1500},
            {5, 1, "Door_3.Ls", 1000, 1500},
            {6, 1, "Door_3.Rs", 1000, 1500}}}},
         6, Result::ambiguous},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verdict(c.tracks, fx, m, c.channels), c.expected) << c.label;
    }
}

TEST(PlacementVerdict, BadArgumentsBaselineAndExcludedMarkers) {
    // Both rows sit on channel 1 of FX. Door_3.1 is at once a marker of its own and a valid clip
    // name for Door_3, which is the clash the excluded list has to settle.
    const QString after = sessiontext::text({{"FX", {{1, 1, "Door_3", 1000, 1500}, {1, 2, "Door_3.1", 2000, 2500}}}});
    // The later text and the track stay fixed here, while the earlier text, position, channel
    // count, baseline flag and marker change from call to call.
    const auto place = [&](std::optional<QString> before, int64_t start, int64_t duration, int channels, bool baseline,
                           const QString& marker, const QStringList& excluded = {}) {
        return PTSLAppleEvents::legacyAppleEventPlacement(before, after, QStringLiteral("FX"), marker, start, duration,
                                                          channels, baseline, excluded);
    };
    const QString m = QStringLiteral("Door_3");
    // Unusable arguments give ambiguous and never absent, because absent would claim that the
    // timeline had been read and found empty.
    EXPECT_EQ(place(std::nullopt, 1000, 500, 0, false, m), Result::ambiguous);
    EXPECT_EQ(place(std::nullopt, 1000, 0, 1, false, m), Result::ambiguous);
    EXPECT_EQ(place(std::nullopt, -1, 500, 1, false, m), Result::ambiguous);
    // Start plus duration would pass the largest 64-bit value: INT64_MAX - 10 + 500. The sum has
    // to be guarded, since signed overflow is undefined in C++.
    EXPECT_EQ(place(std::nullopt, INT64_MAX - 10, 500, 1, false, m), Result::ambiguous);
    EXPECT_EQ(place(std::nullopt, 1000, 500, 1, false, QString()), Result::ambiguous);
    // Door_3.1 is another spot's marker: its rows leave the verdict of Door_3.
    EXPECT_EQ(place(std::nullopt, 1000, 500, 1, false, m), Result::ambiguous);
    // With Door_3.1 excluded, the row at 2000 drops out and the single row from 1000 to 1500
    // remains, so the verdict turns from ambiguous to verified.
    EXPECT_EQ(place(std::nullopt, 1000, 500, 1, false, m, {QStringLiteral("Door_3.1")}), Result::verified);
    // The reverse must hold too. Excluding Door_3 may not remove the row of the longer marker
    // Door_3.1, even though that name also begins with Door_3 and a dot.
    EXPECT_EQ(place(std::nullopt, 2000, 500, 1, false, QStringLiteral("Door_3.1"), {m}), Result::verified);

    // Two earlier texts for the baseline cases: one where FX holds no clips, and one where it
    // already holds a Door_3 row from 10 to 20.
    const QString clean = sessiontext::text({{"FX", {}}});
    const QString dirty = sessiontext::text({{"FX", {{1, 1, "Door_3", 10, 20}}}});
    // When a baseline is required, it must exist, hold no row of the marker and have exactly one
    // header for the track. The next three calls break these rules one at a time, and each gives
    // ambiguous although the later text alone would verify.
    EXPECT_EQ(place(clean, 1000, 500, 1, true, m, {QStringLiteral("Door_3.1")}), Result::verified);
    EXPECT_EQ(place(std::nullopt, 1000, 500, 1, true, m, {QStringLiteral("Door_3.1")}), Result::ambiguous);
    EXPECT_EQ(place(dirty, 1000, 500, 1, true, m, {QStringLiteral("Door_3.1")}), Result::ambiguous);
    EXPECT_EQ(place(sessiontext::text({{"FX", {}}, {"FX (Stereo)", {}}}), 1000, 500, 1, true, m,
                    {QStringLiteral("Door_3.1")}),
              Result::ambiguous);
    // A marker row before any track header makes the text untrustworthy.
    EXPECT_EQ(PTSLAppleEvents::legacyAppleEventPlacement(std::nullopt, QStringLiteral("1\t1\tDoor_3\t1000\t1500\n") + clean,
                                                         QStringLiteral("FX"), m, 1000, 500, 1, false, {}),
              Result::ambiguous);
}

// A session on the fake host with its Audio Files folder, two tracks and a scripted session text.
struct GroupBench {
    // Entries in extraCommands are host replies as JSON, keyed by command name. A test uses them
    // to add a reply or to replace the scripted export.
    explicit GroupBench(const QString& sessionText, const std::string& extraCommands = "")
        : folder("ae-group"), bench(script(sessionText, extraCommands)) {}

    // Builds the JSON that drives the fake host. The Audio Files folder is created on disk first,
    // and the session path lies beside it in the same temporary folder.
    std::string script(const QString& sessionText, const std::string& extraCommands) {
        std::filesystem::create_directories(folder.path() / "Audio Files");
        nlohmann::json root = {
            {"session", {{"path", (folder.path() / "Film.ptx").string()}, {"name", "Film"}, {"sample_rate", 48000}}},
            {"tracks",
             {{{"id", "T1"}, {"name", "FX"}, {"format", "TFormat_Mono"}},
              {{"id", "T2"}, {"name", "Dialog"}, {"format", "TFormat_Stereo"}}}},
            {"commands", {{"ExportSessionInfoAsText", {{"body", {{"session_info", sessionText.toStdString()}}}}}}}};
        // The update is shallow: a command named in extraCommands replaces the whole default entry
        // of that name, so a failing export keeps none of the default body.
        if (!extraCommands.empty()) root["commands"].update(nlohmann::json::parse(extraCommands));
        return root.dump();
    }

    // Agrees with the scripted session in name, rate and folder. A test that wants a mismatch
    // changes its own copy.
    PTSLSpotContext context() const {
        PTSLSpotContext context;
        context.sessionID = QStringLiteral("fake-session-1");
        context.sessionName = QStringLiteral("Film");
        context.sessionSampleRate = 48000;
        context.sessionAudioFilesDirectory = folder.path() / "Audio Files";
        return context;
    }

    // The defaults name track T1 as the script does, at 1000 for 500 samples on one channel, with
    // status 0. The media path lies in the session's Audio Files folder, though no such file is
    // written.
    LegacySpotReceipt receipt(const QString& marker, const QString& track = QStringLiteral("FX"),
                              const QString& id = QStringLiteral("T1")) const {
        return {marker, id, track, 1000, 500, 1, folder.path() / "Audio Files" / (marker.toStdString() + ".wav"), 0};
    }

    // Counts the exports the host received, so the tests can tell a retry from a reused text and
    // see that an early stop asked for none.
    int exports() const {
        int count = 0;
        for (const auto& command : bench.host().commands()) count += command == "CId_ExportSessionInfoAsText";
        return count;
    }

    // Must stay declared before bench: members are initialised in declaration order, and the
    // script that bench is built from reads the folder path.
    fixtures::TempDir folder;
    // Mutable so that the const exports() can still reach the host through it.
    mutable ptsltest::Bench bench;
};

// Returns the message of a PTSLError, or a marker text when nothing was thrown, so a missing error
// fails the comparison. Other exception types pass through and fail the test.
std::string failureText(const std::function<void()>& body) {
    try {
        body();
    } catch (const PTSLError& error) {
        return error.text().toStdString();
    }
    return "(no error)";
}

TEST(GroupVerification, VerifiesEveryReceiptInOneExportPerAttempt) {
    GroupBench group(sessiontext::text(
        {{"FX", {{1, 1, "Door_3", 1000, 1500}, {1, 2, "Door_3.1", 1000, 1500}}}, {"Dialog (Stereo)", {}}}));
    std::vector<std::tuple<QStringList, bool, int>> observed;
    const auto observer = [&](const QStringList& states, bool media, int attempt) {
        observed.emplace_back(states, media, attempt);
    };
    // Both clips lie at the same place on the same channel, and Door_3.1 would also count as a row
    // of Door_3. Both can only be verified if each receipt is judged with the other's marker
    // excluded.
    PTSLAppleEvents::verifyLegacySpotGroupSync({group.receipt("Door_3"), group.receipt("Door_3.1")}, group.context(),
                                               observer, group.bench.ptslcmd(), std::chrono::milliseconds(1));
    // Success on the first attempt ends the loop, so there is one observer call and one export for
    // two receipts.
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(std::get<0>(observed[0]), (QStringList{QStringLiteral("verified"), QStringLiteral("verified")}));
    EXPECT_TRUE(std::get<1>(observed[0]));
    EXPECT_EQ(group.exports(), 1);
}

TEST(GroupVerification, ReportsEachVerdictAfterThreeAttempts) {
    GroupBench group(sessiontext::text({{"FX", {{1, 1, "Door_3", 1000, 1500}}}, {"Dialog (Stereo)", {}}}));
    auto second = group.receipt("Door_4");
    // A status other than 0 does not stop the check. It is carried into the final message next to
    // the verdict, which still comes from the text.
    second.osStatus = -1712;
    int attempts = 0;
    const auto text = failureText([&] {
        PTSLAppleEvents::verifyLegacySpotGroupSync(
            {group.receipt("Door_3"), second}, group.context(),
            [&](const QStringList&, bool, int attempt) { attempts = attempt; }, group.bench.ptslcmd(),
            std::chrono::milliseconds(1));
    });
    EXPECT_EQ(text,
              "The selected audio groups could not all be confirmed (group 1: verified, OSStatus 0; group 2: absent, "
              "OSStatus -1712); check the timeline before retrying.");
    // The observer keeps the last attempt number it was given. Three attempts cost three exports,
    // because each one reads the timeline afresh.
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(group.exports(), 3);
}

TEST(GroupVerification, CustomFolderMediaMustBeOnline) {
    GroupBench group(sessiontext::text({{"FX", {{1, 1, "Door_3", 1000, 1500}}}, {"Dialog (Stereo)", {}}},
                                       {{"Other.wav", "Media:Elsewhere:"}}));
    auto receipt = group.receipt("Door_3");
    // This file lies outside the Audio Files folder of the context, so a matching row is not
    // enough and the online file list must name it. The only entry there is another file, hence a
    // failure although the group itself is verified.
    receipt.mediaURL = group.folder.path() / "Custom" / "Door_3.wav";
    const auto text = failureText([&] {
        PTSLAppleEvents::verifyLegacySpotGroupSync({receipt}, group.context(), {}, group.bench.ptslcmd(),
                                                   std::chrono::milliseconds(1),
                                                   [](const std::filesystem::path&) { return QStringLiteral("Media"); });
    });
    EXPECT_EQ(text,
              "The selected audio groups could not all be confirmed (group 1: verified, OSStatus 0); check the timeline "
              "before retrying. A Custom Folder media reference is also unconfirmed.");
    // The file lists were asked for.
    const auto requests = group.bench.host().requests();
    // Searches from the back to find the latest export, as other commands may follow it.
    const auto last = std::find_if(requests.rbegin(), requests.rend(), [](const auto& request) {
        return request.command == "CId_ExportSessionInfoAsText";
    });
    ASSERT_NE(last, requests.rend());
    EXPECT_TRUE(nlohmann::json::parse(last->json).at("include_file_list").get<bool>());
}

TEST(GroupVerification, SessionAndTrackProblemsStopAtOnce) {
    // Each call fails on the session or track data alone: no receipts, an unknown track id, a
    // known id under another name, and a changed session name. The closing count of 0 shows that
    // these checks come before any export.
    GroupBench group(sessiontext::text({{"FX", {}}}));
    auto context = group.context();
    EXPECT_EQ(failureText([&] {
                  PTSLAppleEvents::verifyLegacySpotGroupSync({}, context, {}, group.bench.ptslcmd());
              }),
              "The Pro Tools session could not be identified for final verification.");
    EXPECT_EQ(failureText([&] {
                  PTSLAppleEvents::verifyLegacySpotGroupSync({group.receipt("A", QStringLiteral("FX"), QStringLiteral("T9"))},
                                                             context, {}, group.bench.ptslcmd());
              }),
              "A destination track changed before the group could be verified.");
    EXPECT_EQ(failureText([&] {
                  PTSLAppleEvents::verifyLegacySpotGroupSync({group.receipt("A", QStringLiteral("Renamed"))}, context, {},
                                                             group.bench.ptslcmd());
              }),
              "A destination track changed before the group could be verified.");
    context.sessionName = QStringLiteral("Other Film");
    EXPECT_EQ(failureText([&] {
                  PTSLAppleEvents::verifyLegacySpotGroupSync({group.receipt("A")}, context, {}, group.bench.ptslcmd());
              }),
              "The Pro Tools session name changed.");
    EXPECT_EQ(group.exports(), 0);
}

TEST(GroupVerification, DuplicateTrackNamesAndFailedExports) {
    // Two tracks whose names differ only in case.
    GroupBench twins(sessiontext::text({{"FX", {}}}),
                     R"({"GetTrackList": {"body": {"track_list": [{"id": "T1", "name": "FX", "format": "TFormat_Mono"},
                         {"id": "T3", "name": "fx", "format": "TFormat_Mono"}],
                         "pagination_response": {"total": 2, "offset": 0}}}})");
    EXPECT_EQ(failureText([&] {
                  PTSLAppleEvents::verifyLegacySpotGroupSync({twins.receipt("A")}, twins.context(), {},
                                                             twins.bench.ptslcmd());
              }),
              "A destination track name is not unique, so its placement cannot be confirmed.");

    // The scripted failure replaces the default export reply. An export that fails is thrown at
    // once, unlike an unconfirmed verdict, so the count stays at 1 and not 3.
    GroupBench failing(sessiontext::text({{"FX", {}}}), R"({"ExportSessionInfoAsText": {"status": "Failed",
        "errors": [{"type": 100, "message": "export failed"}]}})");
    EXPECT_THROW(PTSLAppleEvents::verifyLegacySpotGroupSync({failing.receipt("A")}, failing.context(), {},
                                                            failing.bench.ptslcmd(), std::chrono::milliseconds(1)),
                 std::exception);
    EXPECT_EQ(failing.exports(), 1);
}

}  // namespace
}  // namespace lumeret
