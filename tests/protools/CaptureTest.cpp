// The context capture, track-list reads and the session folder lookup against the fake host.
#include "ProToolsTestSupport.h"

#include "diagnostics/DiagnosticFailure.h"
#include "platform/MainQueue.h"
#include "platform/Preferences.h"
#include "spot/SpotCancellation.h"
#include "support/ScriptedAppleEvents.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fstream>
#include <future>
#include <thread>

namespace lumeret {
namespace {

using namespace ptsltest;

// Turns the callback-based capture into a blocking call for the tests by pumping until the
// completion has stored a result. The completion must run on the main thread, which is noted
// inside the callback because it can't be told afterwards.
PTSLService::CaptureResult capture(PTSLService& service, PTSLSpotDestination destination, bool includeSessionPath = false) {
    std::optional<PTSLService::CaptureResult> result;
    bool onMain = false;
    service.captureSpotContext(destination, includeSessionPath, std::nullopt, [&](PTSLService::CaptureResult value) {
        onMain = MainQueue::isMainThread();
        result = std::move(value);
    });
    // EXPECT is used rather than ASSERT because GoogleTest's fatal assertions need a function that
    // returns void.
    EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, 60000));
    EXPECT_TRUE(onMain);
    // A capture that never completes is reported as an ordinary failure, so callers can inspect
    // the variant without first checking for an empty optional.
    return result.value_or(PTSLService::CaptureResult(std::make_exception_ptr(std::runtime_error("no completion"))));
}

// The message of the PTSLError found under a handed-on failure.
QString underlyingMessage(const PTSLService::CaptureResult& result) {
    // A success gets its own text, so a table that expects an error message fails with a readable
    // difference instead of a bad variant access.
    if (!std::holds_alternative<std::exception_ptr>(result)) return QStringLiteral("(succeeded)");
    std::exception_ptr error = std::get<std::exception_ptr>(result);
    // Each DiagnosticFailure may carry another error inside it. The loop rethrows one level at a
    // time until it meets a PTSLError, a failure with nothing beneath it or some other exception.
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const PTSLError& ptsl) {
            // An error that holds no text of its own falls back to its user message.
            return ptsl.text().isEmpty() ? ptsl.userMessage() : ptsl.text();
        } catch (const DiagnosticFailure& failure) {
            // The end of the chain without a PTSLError is shown by its reason. The prefix keeps it
            // apart from message text, as in "reason:no_selected_tracks".
            if (!failure.underlying) return QStringLiteral("reason:") + rawValue(failure.reason());
            error = failure.underlying;
        } catch (const std::exception& other) {
            return QString::fromUtf8(other.what());
        }
    }
    // Reached only when the result held a null exception pointer, since the loop moves on only to
    // a non-null underlying error.
    return {};
}

// Builds the fake host's script around a raw JSON timeline value. The extra text is spliced in
// just before the closing brace, so it must start with a comma and add top-level keys, as in `,
// "version": "2024.10"`. The track order matters: {A} is the first selected track, {B} the last,
// and {C} is not selected.
std::string sessionScript(const std::string& timeline, const std::string& extra = "") {
    return R"({"session": {"path": "SESSION/Film.ptx", "name": "Film"},
               "tracks": [{"id": "{A}", "name": "Dialog", "format": "TFormat_Stereo", "selected": true},
                          {"id": "{B}", "name": "FX", "format": "TFormat_5_1", "selected": true},
                          {"id": "{C}", "name": "Music", "format": "TFormat_Mono"}],
               "timeline": )" + timeline + extra + "}";
}

// Gives each test a known spot method, its own temporary folder and a cancellation state left
// clear by the test before. Preferences and SpotCancellation are shared by the whole process, so
// whatever a test changes there has to be undone in TearDown.
class PTSLCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // A volatile value is enough here, and TearDown drops it with the others.
        Preferences::standard().setVolatileValue(QStringLiteral("Lumeret.LegacySpotMethod.v1"), QStringLiteral("ptsl"));
        temporary_ = std::make_unique<ptsltest::PrivateTemporaryFolder>();
    }
    void TearDown() override {
        // Benches are locals of the test bodies, so they are already destroyed when the folder
        // goes.
        temporary_.reset();
        Preferences::standard().clearVolatileValues();
        // One test cancels on purpose; without this reset, the cancel would still be set when the
        // next test starts.
        SpotCancellation::reset();
    }

private:
    std::unique_ptr<ptsltest::PrivateTemporaryFolder> temporary_;
};

// The plain path: the position is already in samples, so the capture reads everything without a
// conversion. The current-track destination fills the selected-track fields and leaves the
// insertion anchor empty.
TEST_F(PTSLCapture, CurrentTrackInSamples) {
    EventLog log;
    // The spaces around 48000 must be trimmed. The Bars|Beats out time gives no selection end here
    // and must not set off a conversion either.
    Bench bench(sessionScript(R"({"in_time": " 48000 ", "out_time": "1|1|000"})"));
    const auto result = capture(bench.service(), PTSLSpotDestination::currentTrack);
    ASSERT_TRUE(std::holds_alternative<PTSLSpotContext>(result)) << underlyingMessage(result).toStdString();
    const auto& context = std::get<PTSLSpotContext>(result);
    EXPECT_EQ(context.sessionID, "fake-session-1");
    EXPECT_EQ(context.samplePosition, "48000");
    EXPECT_FALSE(context.selectionEnd);
    // With {A} and {B} both selected, the first becomes the target. Its stereo format gives the
    // two channels checked next, while selectedTracks still holds both.
    EXPECT_EQ(context.selectedTrackID, "{A}");
    EXPECT_EQ(context.selectedTrackChannelCount, 2);
    EXPECT_EQ(context.selectedTracks.size(), 2u);
    // The script names no version, so this is the one the fake host reports by default.
    EXPECT_EQ(context.hostVersionDescription(), "2025.6");
    EXPECT_EQ(context.sessionName, "Film");
    EXPECT_EQ(context.sessionSampleRate, 48000.0);
    EXPECT_EQ(context.legacySpotMethod, LegacySpotMethod::ptsl);
    EXPECT_FALSE(context.capturedInsertionAnchor);
    EXPECT_TRUE(context.diagnosticOperationID);
    // The folder was looked up although the caller did not ask for the session path. It is the
    // "Audio Files" folder beside the session file: SESSION/Film.ptx gives SESSION/Audio Files.
    EXPECT_EQ(context.sessionDirectorySource, "query");
    EXPECT_EQ(context.sessionAudioFilesDirectory, std::filesystem::path("SESSION/Audio Files"));
    // One batch only: no conversion was needed.
    const auto commands = bench.host().commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "CId_GetTimeAsType"), 0);
    const auto captured = log.events(QStringLiteral("ptsl_spot_context_captured"));
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].value("clip_id_api"), "true");
    EXPECT_EQ(captured[0].value("session_rate"), "48000");
    EXPECT_EQ(captured[0].value("selected_track_count"), "2");
    // No batch file is left behind.
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({QStringLiteral("lumeret-ptsl-*")}).isEmpty());
}

// A host before 2025.6 is spotted through PTSL unless Apple Events were chosen and can reach it; on
// Linux they never can, so a stored choice of them spots through PTSL and stays stored.
TEST_F(PTSLCapture, AHostBefore2025Is6SpotsThroughPTSLUnlessAppleEventsWereChosenAndReachIt) {
    Preferences& preferences = Preferences::standard();
    const QString key = QStringLiteral("Lumeret.LegacySpotMethod.v1");
    // Both the volatile and the stored value must go, or the cases with nothing stored would read
    // the fixture's "ptsl" or a value left by an earlier run.
    preferences.clearVolatileValues();
    preferences.remove(key);
    struct Case {
        std::optional<QString> stored;
        bool appleEventsReachAHost;
        LegacySpotMethod method;
    };
    // The three stored choices are each tried with and without a reachable host. Only a stored
    // "appleEvents" together with a reachable host yields appleEvents; the other five combinations
    // fall back to ptsl.
    for (const Case& c : {Case {std::nullopt, false, LegacySpotMethod::ptsl},
                          Case {QStringLiteral("appleEvents"), false, LegacySpotMethod::ptsl},
                          Case {QStringLiteral("ptsl"), false, LegacySpotMethod::ptsl},
                          Case {std::nullopt, true, LegacySpotMethod::ptsl},
                          Case {QStringLiteral("appleEvents"), true, LegacySpotMethod::appleEvents},
                          Case {QStringLiteral("ptsl"), true, LegacySpotMethod::ptsl}}) {
        SCOPED_TRACE(c.appleEventsReachAHost ? "Apple Events reach a host" : "Linux");
        testsupport::ScriptedAppleEvents apple;
        // The result of install is held in a local until the iteration ends, so it outlives the
        // capture below.
        const auto installed = c.appleEventsReachAHost ? apple.install() : nullptr;
        if (c.stored) preferences.setVolatileValue(key, *c.stored);
        Bench bench(sessionScript(R"({"in_time": "48000", "out_time": "48000"})", R"(, "version": "2024.10")"));
        const auto result = capture(bench.service(), PTSLSpotDestination::currentTrack);
        ASSERT_TRUE(std::holds_alternative<PTSLSpotContext>(result)) << underlyingMessage(result).toStdString();
        const auto& context = std::get<PTSLSpotContext>(result);
        EXPECT_EQ(context.hostVersionDescription(), "2024.10");
        EXPECT_EQ(context.legacySpotMethod, c.method) << c.stored.value_or("nothing").toStdString();
        // The capture must not rewrite the preference, even when it had to use another method than
        // the one chosen.
        EXPECT_EQ(preferences.string(key), c.stored);
        // Clears the choice for the next round: the third case sets "ptsl" and the fourth expects
        // nothing to be stored.
        preferences.clearVolatileValues();
    }
}

// A Bars|Beats start can't be used as it stands, so the capture sends one GetTimeAsType and takes
// the host's converted value, again trimmed: "1|1|000" becomes " 0 " and then "0". The out time is
// already in samples and becomes the selection end unchanged.
TEST_F(PTSLCapture, BarsBeatsAreConvertedWithOneMoreCommand) {
    EventLog log;
    Bench bench(sessionScript(R"({"in_time": "1|1|000", "out_time": "96000", "converted_in_time": " 0 "})"));
    const auto result = capture(bench.service(), PTSLSpotDestination::newTrack);
    ASSERT_TRUE(std::holds_alternative<PTSLSpotContext>(result)) << underlyingMessage(result).toStdString();
    const auto& context = std::get<PTSLSpotContext>(result);
    EXPECT_EQ(context.samplePosition, "0");
    EXPECT_EQ(context.selectionEnd, "96000");
    // A new-track capture has no target track; the selection serves only to place the new track.
    EXPECT_FALSE(context.selectedTrackID);
    EXPECT_TRUE(context.selectedTracks.empty());
    ASSERT_TRUE(context.capturedInsertionAnchor);
    // The last selected track is the anchor, so {B} is expected and not {A}. The count still
    // covers both selected tracks.
    EXPECT_EQ(context.capturedInsertionAnchor->id, "{B}");
    EXPECT_EQ(context.insertionAnchorSelectionCount, 2);
    // The chain starts at the captured anchor.
    EXPECT_EQ(context.insertionAnchorChain->current(), context.capturedInsertionAnchor);
    // A new-track capture that did not ask for the session path does no folder lookup.
    EXPECT_EQ(context.sessionDirectorySource, "not_required");
    EXPECT_EQ(log.events(QStringLiteral("ptsl_timeline_converted")).size(), 1u);
    const auto commands = bench.host().commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "CId_GetTimeAsType"), 1);
}

// Runs each script through a full capture and compares the innermost message. The first three rows
// hold positions that are neither a sample count nor Bars|Beats: a timecode, a blank and a
// negative number. The later rows cover a host that is not ready, a valid position with no
// selected track, and a conversion the host refuses.
TEST_F(PTSLCapture, FailuresTable) {
    struct Case {
        std::string script;
        PTSLSpotDestination destination;
        QString message;
    };
    const std::vector<Case> cases = {
        {sessionScript(R"({"in_time": "00:00:01:00"})"), PTSLSpotDestination::currentTrack,
         "Pro Tools returned a non-sample timeline position (00:00:01:00). Nothing was spotted; set the timeline selection and try again."},
        {sessionScript(R"({"in_time": "  "})"), PTSLSpotDestination::currentTrack,
         "Pro Tools returned a non-sample timeline position (). Nothing was spotted; set the timeline selection and try again."},
        {sessionScript(R"({"in_time": "-5"})"), PTSLSpotDestination::newTrack,
         "Pro Tools returned a non-sample timeline position (-5). Nothing was spotted; set the timeline selection and try again."},
        {R"({"ready": false})", PTSLSpotDestination::currentTrack,
         "Pro Tools is not available. Open a session, bring it to the foreground, then try Spot again."},
        {R"({"timeline": {"in_time": "10"}})", PTSLSpotDestination::currentTrack, "reason:no_selected_tracks"},
        {sessionScript(R"({"in_time": "1|1|000"})", R"(, "commands": {"GetTimeAsType": {"status": "Failed"}})"),
         PTSLSpotDestination::currentTrack, "Could not convert the Pro Tools Bars|Beats selection to samples: "},
    };
    for (const auto& c : cases) {
        Bench bench(c.script);
        const auto result = capture(bench.service(), c.destination);
        // Only the start is compared, because the conversion row ends in ": " and is followed by
        // details from the host.
        EXPECT_TRUE(underlyingMessage(result).startsWith(c.message)) << underlyingMessage(result).toStdString();
        if (std::holds_alternative<std::exception_ptr>(result)) {
            try {
                // Failures must reach the caller as a DiagnosticFailure that names the operation
                // and the area. An error of another type is not caught here and would escape the
                // test body, which GoogleTest reports as a failure.
                std::rethrow_exception(std::get<std::exception_ptr>(result));
            } catch (const DiagnosticFailure& failure) {
                EXPECT_TRUE(failure.fields.contains("operation_id"));
                EXPECT_EQ(failure.area(), DiagnosticArea::proTools);
            }
        }
    }
    // With no candidate path for the bridge, the capture fails before any host is involved, so no
    // bench is needed.
    PTSLService missing([] { return std::vector<std::filesystem::path>{}; });
    EXPECT_EQ(underlyingMessage(capture(missing, PTSLSpotDestination::currentTrack)),
              "PTSL bridge is not built. Drag & drop is available.");
}

// The same lookup is tried in three settings: optional and failing, required and failing, and
// optional but cancelled. Only the first may still produce a context.
TEST_F(PTSLCapture, OptionalFolderLookupFailuresAreSkippedButCancelsAreNot) {
    const std::string script = sessionScript(R"({"in_time": "10"})", R"(, "commands": {"GetSessionPath": {"status": "Failed"}})");
    {
        EventLog log;
        Bench bench(script);
        const auto result = capture(bench.service(), PTSLSpotDestination::currentTrack);
        ASSERT_TRUE(std::holds_alternative<PTSLSpotContext>(result)) << underlyingMessage(result).toStdString();
        // After a skipped lookup the source reads "not_required", the same as when no lookup was
        // made; the logged event is what tells the two apart.
        EXPECT_EQ(std::get<PTSLSpotContext>(result).sessionDirectorySource, "not_required");
        EXPECT_EQ(log.events(QStringLiteral("ptsl_session_path_skipped")).size(), 1u);
    }
    {
        Bench bench(script);
        // The last argument asks for the session path, which turns the same host failure into a
        // failure of the capture.
        EXPECT_TRUE(underlyingMessage(capture(bench.service(), PTSLSpotDestination::currentTrack, true))
                        .startsWith("Could not read the current Pro Tools session path."));
    }
    {
        // A cancel that arrives while the optional lookup waits on the host cancels the capture.
        Bench bench(sessionScript(R"({"in_time": "10"})", R"(, "commands": {"GetSessionPath": {"silent": true}})"));
        // Cancelling from the observer ties the cancel to the arrival of the request, so the test
        // needs no sleep. The substring match accepts the command with or without its CId_ prefix.
        bench.host().setObserver([](const fakehost::LoggedRequest& request) {
            if (request.command.find("GetSessionPath") != std::string::npos) SpotCancellation::cancel();
        });
        const auto result = capture(bench.service(), PTSLSpotDestination::currentTrack);
        // The cancel must not be mistaken for one more optional lookup failure and skipped.
        EXPECT_EQ(underlyingMessage(result), "reason:cancelled");
    }
}

// Reads a list longer than one page and checks that the pages are joined in order: the IDs run
// from {0} to {1499}, so the last name must be T1499. The Selected filter returns nothing because
// no scripted track is marked as selected.
TEST_F(PTSLCapture, AllTrackIdentitiesPagesAndBounds) {
    std::string tracks;
    for (int i = 0; i < 1500; ++i) tracks += (i ? "," : "") + std::string(R"({"id":"{)") + std::to_string(i) + R"(}","name":"T)" + std::to_string(i) + "\"}";
    Bench bench(R"({"tracks": [)" + tracks + "]}");
    const auto all = PTSLService::allTrackIdentities(QStringLiteral("s"), bench.ptslcmd());
    EXPECT_EQ(all.size(), 1500u);
    EXPECT_EQ(all.back().name, "T1499");
    const auto selected = PTSLService::trackIdentities(QStringLiteral("Selected"), 8, QStringLiteral("s"), bench.ptslcmd());
    EXPECT_TRUE(selected.empty());
}

// The list is one track longer than the reader accepts: 100 pages of 1,000 rows hold 100,000
// tracks, and the last one would need page 101. The read must then stop with an error, not return
// a shortened list.
TEST_F(PTSLCapture, TooManyTracksFailAfterOneHundredPages) {
    std::string tracks;
    // A row takes at most 27 bytes, about 2.7 million in all, so the string grows without being
    // copied again.
    tracks.reserve(4'000'000);
    for (int i = 0; i < 100'001; ++i) tracks += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + R"(","name":"n"})";
    Bench bench(R"({"tracks": [)" + tracks + "]}");
    try {
        PTSLService::allTrackIdentities(QStringLiteral("s"), bench.ptslcmd());
        ADD_FAILURE() << "read 100,001 tracks";
    } catch (const PTSLError& error) {
        EXPECT_EQ(error.text(), "Pro Tools returned too many track pages to verify the new track.");
    }
}

// Uses shell scripts as the bridge to feed replies whose paging data contradicts itself. Each
// script prints the same reply however often it is called, which is what makes the duplicate case
// work.
TEST_F(PTSLCapture, ShellHostsWithBadPagination) {
    fixtures::TempDir folder;
    ModeGuard mode(PTSLTransportMode::process);
    // The reply goes into a file that the script prints with cat, so its JSON quotes never pass
    // through shell quoting.
    const auto reply = [&](const std::string& name, const std::string& body) {
        const QString text = document("CId_GetTrackList", "Completed", body);
        std::ofstream(folder / (name + ".txt")) << text.toStdString();
        return writeScript(folder / name, "ptslcmd", "cat '" + (folder / (name + ".txt")).string() + "'");
    };
    struct Case {
        std::string name, body;
        QString message;
    };
    // A negative total is malformed. The "same" reply is a full page of 1,000 rows without paging
    // data, so the reader asks for more and gets the same IDs again. The "offset" reply claims to
    // start at 7 although the first page starts at 0.
    const std::vector<Case> cases = {
        {"negative", R"({"track_list":[{"id":"1","name":"a"}],"pagination_response":{"total":-1}})",
         "Pro Tools returned malformed track pagination."},
        {"same", R"({"track_list":[)" + [] {
             std::string rows;
             for (int i = 0; i < 1000; ++i) rows += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + R"(","name":"n"})";
             return rows;
         }() + "]}",
         "Pro Tools returned duplicate track IDs."},
        {"offset", R"({"track_list":[{"id":"1","name":"a"}],"pagination_response":{"offset":7}})",
         "Pro Tools returned inconsistent track pagination."},
    };
    for (const auto& c : cases) {
        try {
            PTSLService::allTrackIdentities(QStringLiteral("s"), reply(c.name, c.body));
            ADD_FAILURE() << c.name;
        } catch (const PTSLError& error) {
            EXPECT_EQ(error.text(), c.message) << c.name;
        }
    }
}

// Checks that a captured folder is answered from the cache while it exists on disk, and that the
// host is asked again once it is gone.
TEST_F(PTSLCapture, CurrentSessionFolderThroughTheCache) {
    fixtures::TempDir sessions;
    // The folder has to be real, because the cached answer depends on it still being there.
    std::filesystem::create_directories(sessions / "Audio Files");
    const std::string script = R"({"session": {"path": ")" + (sessions / "Film.ptx").string() + R"(", "name": "Film"},
                                   "timeline": {"in_time": "10"},
                                   "tracks": [{"id": "{A}", "name": "A", "selected": true}]})";
    Bench bench(script);
    // Fill the cache through a capture.
    ASSERT_TRUE(std::holds_alternative<PTSLSpotContext>(capture(bench.service(), PTSLSpotDestination::currentTrack, true)));
    // The request count is the evidence: unchanged means the cache answered, higher means the host
    // was asked.
    const auto before = bench.host().requests().size();
    std::optional<PTSLService::FolderResult> folder;
    bench.service().currentSessionAudioFilesDirectory([&](PTSLService::FolderResult value) { folder = value; });
    ASSERT_TRUE(pumpUntil([&] { return folder.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(*folder));
    EXPECT_EQ(std::get<std::filesystem::path>(*folder), sessions / "Audio Files");
    EXPECT_EQ(bench.host().requests().size(), before);
    std::filesystem::remove(sessions / "Audio Files");
    // Without this reset the next wait would end at once on the first answer.
    folder.reset();
    bench.service().currentSessionAudioFilesDirectory([&](PTSLService::FolderResult value) { folder = value; });
    ASSERT_TRUE(pumpUntil([&] { return folder.has_value(); }));
    // Only the new request is checked; what the second lookup returns is left open.
    EXPECT_GT(bench.host().requests().size(), before);
}

// Both command names are tried in turn, and the final error lists each as "name: detail", joined
// by a middle dot, so a log shows every attempt.
TEST(PTSLSessionLookup, ListsEveryAttempt) {
    EventLog log;
    Bench bench(R"({"session": {"path": "/S/F.ptx"}, "commands": {"GetSessionPath": {"status": "Failed", "errors": [{"type": 133}]}}})");
    try {
        PTSLService::querySessionAudioFilesDirectory(QStringLiteral("s"), bench.ptslcmd(),
                                                     {QStringLiteral("GetSessionPath"), QStringLiteral("CId_GetSessionPath")}, 8);
        ADD_FAILURE();
    } catch (const PTSLError& error) {
        EXPECT_TRUE(error.text().startsWith("Could not read the current Pro Tools session path. Save the session and try again. GetSessionPath: "));
        EXPECT_TRUE(error.text().contains(" \u00B7 CId_GetSessionPath: "));
    }
    try {
        PTSLService::querySessionAudioFilesDirectory(QStringLiteral("s"), bench.ptslcmd(), {}, 8);
    } catch (const PTSLError& error) {
        // With no command names there is nothing to list, so the text ends after the fixed
        // sentence and its space.
        EXPECT_EQ(error.text(), "Could not read the current Pro Tools session path. Save the session and try again. ");
    }
}

}  // namespace
}  // namespace lumeret
