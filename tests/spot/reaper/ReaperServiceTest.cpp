/*
 * Runs whole requests through ReaperService against launchers that only play REAPER's part. A
 * request writes its script, starts the launcher with it, waits for the answer file and reports
 * through a callback, while the event log records each stage. The tests vary one link of that
 * chain at a time: the mock's state, the answer's text, its timing, the launcher or a cancel.
 * After nearly every request the scratch folder must be empty again. Cancellation is state shared
 * by the whole process, so it has to be reset between requests.
 */
#include "ReaperTestSupport.h"

#include "platform/NativeError.h"
#include "spot/ReaperError.h"
#include "spot/SpotCancellation.h"
#include "support/EventPump.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace lumeret {
namespace {

using namespace reapertest;
using std::chrono::milliseconds;

// The ReaperError at the bottom of a failure's chain.
std::optional<ReaperError> reaperErrorIn(std::exception_ptr error) {
    // Each pass rethrows the current error. A DiagnosticFailure is unwrapped to its cause and the
    // loop goes on; a ReaperError ends the search, and anything else or a null cause gives
    // nullopt.
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const ReaperError& reaper) {
            return reaper;
        } catch (const DiagnosticFailure& failure) {
            // The exception being handled lives until its handler ends, so error may be
            // overwritten while failure still refers to it.
            error = failure.underlying;
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

class ReaperServiceTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves a test early, and a cancel still in force would then end the first
    // request of the next test.
    void TearDown() override { SpotCancellation::reset(); }
    // Gathers the events of every service in a test, including those that work in a Bench local to
    // one case.
    EventLog log;
    Bench bench;
};

TEST_F(ReaperServiceTest, CaptureRunsItsScriptInReaperAndReadsTheAnswer) {
    // Selecting no track is fine for a capture: it reports the fact and doesn't fail.
    ReaperService service(bench.options(bench.luaLauncher({.cursor = 12.5, .selected = 0})));
    const QString parent = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto result = capture(service, DiagnosticSpotDestination::newTrack, parent);
    ASSERT_TRUE(std::holds_alternative<ReaperSpotContext>(result));
    const auto& context = std::get<ReaperSpotContext>(result);
    EXPECT_EQ(context.cursorPositionSeconds, 12.5);
    EXPECT_FALSE(context.hasSelectedTrack);
    // The mock logs each API call it receives, so this shows that the generated script really ran,
    // and in which order.
    EXPECT_EQ(bench.calls(), (QStringList {"GetCursorPosition()", "CountSelectedTracks(0)"}));
    // Neither the script nor the answer may outlive the request.
    EXPECT_TRUE(bench.scratchFiles().isEmpty());

    const auto started = log.events(QStringLiteral("operation_started"));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].value("action"), "capture_spot");
    EXPECT_EQ(started[0].value("area"), "reaper");
    EXPECT_EQ(started[0].value("parent_operation_id"), parent);
    // The same id has to appear in the context, the steps and the command result. This is what
    // lets a later spot name the capture as its parent.
    const QString id = started[0].value("operation_id");
    EXPECT_EQ(context.diagnosticOperationID, id);
    EXPECT_EQ(log.steps(id), (QStringList {"write", "launch", "await_result", "read_destination"}));
    const auto steps = log.events(QStringLiteral("operation_step"));
    // The selected count is attached to read_destination, the last step of the four.
    EXPECT_EQ(steps.back().value("selected_track_count"), "0");
    const auto results = log.events(QStringLiteral("reaper_command_result"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value("exit_code"), "0");
    EXPECT_EQ(results[0].value("operation_id"), id);
    const auto finished = log.events(QStringLiteral("operation_finished"));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].value("outcome"), "success");
}

TEST_F(ReaperServiceTest, SpotInsertsTheFileAtTheCapturedCursor) {
    // Quotes, backslashes, a line feed and non-ASCII letters reach REAPER byte for byte.
    const auto media = bench.folder() / "Door \"slam\" \\ take\n2 \xC3\xA9t\xC3\xA9.wav";
    // The path is compared as hex. calls() splits the log at line feeds, so a raw path with a line
    // feed in it would fall apart into two entries.
    const QString mediaHex = hex(QByteArray::fromStdString(media.string()));
    struct Case {
        DiagnosticSpotDestination destination;
        MockState state;
        QStringList calls;
    };
    const QString captureID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The new track case starts with nothing selected and still succeeds, because the script
    // selects its new track before it counts. With three tracks the insert goes to index 3, and
    // that same index is fetched afterwards.
    const std::vector<Case> cases = {
        {DiagnosticSpotDestination::currentTrack, {.tracks = 2, .selected = 1},
         {"CountSelectedTracks(0)", "SetEditCurPos(12.5,false,false)", "InsertMedia(" + mediaHex + ",0)"}},
        {DiagnosticSpotDestination::newTrack, {.tracks = 3, .selected = 0},
         {"CountTracks(0)", "InsertTrackAtIndex(3,true)", "CountTracks(0)", "GetTrack(0,3)", "SetOnlyTrackSelected(track3)",
          "CountSelectedTracks(0)", "SetEditCurPos(12.5,false,false)", "InsertMedia(" + mediaHex + ",0)"}},
    };
    for (const Case& c : cases) {
        // Hides the fixture's bench on purpose: each case needs an empty call log, or the calls of
        // the first would show up in the second.
        Bench bench;
        ReaperService service(bench.options(bench.luaLauncher(c.state)));
        // The context says that a track is selected even where the mock has none. The script asks
        // REAPER again, so the captured flag doesn't decide the outcome.
        const ReaperSpotContext context {12.5, true, captureID};
        EXPECT_EQ(spot(service, media, context, c.destination), nullptr);
        EXPECT_EQ(bench.calls(), c.calls);
        EXPECT_TRUE(bench.scratchFiles().isEmpty());
    }
    const auto started = log.events(QStringLiteral("operation_started"));
    // Both cases write to the fixture's one log, hence two operations. The first is checked for
    // its link to the capture.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].value("action"), "spot");
    EXPECT_EQ(started[0].value("parent_operation_id"), captureID);
}

TEST_F(ReaperServiceTest, RejectedSpotsReportReaperMessage) {
    struct Case {
        std::string name;
        // A function and not a path, since the launcher has to be written into the Bench that the
        // loop creates for each case.
        std::function<std::filesystem::path(Bench&)> launcher;
        DiagnosticReason reason;
        QString message;
    };
    // The first two rows let the real script produce its error lines, and the others write the
    // answer by hand. A missing MESSAGE becomes unknown error. The last row keeps the equals signs
    // within a=b= and drops the noise line. Only the missing selection has a reason of its own;
    // the rest are hostRejected.
    const std::vector<Case> cases = {
        {"no selection", [](Bench& b) { return b.luaLauncher({.selected = 0}); }, DiagnosticReason::noSelectedTracks,
         "No track selected in Reaper."},
        {"insert failed", [](Bench& b) { return b.luaLauncher({.selected = 1, .insertResult = 0}); },
         DiagnosticReason::hostRejected, "InsertMedia failed"},
        {"no message", [](Bench& b) { return b.shellLauncher(R"(printf 'RESULT=ERROR\n' > "$RESULT")"); },
         DiagnosticReason::hostRejected, "unknown error"},
        {"equals in message",
         [](Bench& b) { return b.shellLauncher(R"(printf 'RESULT=ERROR\nMESSAGE=a=b=\nnoise\n' > "$RESULT")"); },
         DiagnosticReason::hostRejected, "a=b="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        ReaperService service(bench.options(c.launcher(bench)));
        const auto error = spot(service, bench.folder() / "a.wav", {1.0, true, {}}, DiagnosticSpotDestination::currentTrack);
        // The error is looked at from both ends: the outer failure carries reason, stage and
        // fields, while the ReaperError beneath it carries the text for the user.
        const auto failure = failureOf(error);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason(), c.reason);
        EXPECT_EQ(failure->area(), DiagnosticArea::reaper);
        EXPECT_EQ(failure->stage(), DiagnosticStage::importAudio);
        EXPECT_EQ(failure->fields.value("command"), "InsertMedia");
        EXPECT_FALSE(failure->fields.value("operation_id").isEmpty());
        const auto reaper = reaperErrorIn(error);
        ASSERT_TRUE(reaper);
        EXPECT_EQ(reaper->value(), ReaperError::Case::rejected);
        EXPECT_EQ(reaper->userMessage(), "Reaper rejected the spot request: " + c.message);
        EXPECT_TRUE(bench.scratchFiles().isEmpty());
    }
}

TEST_F(ReaperServiceTest, LauncherFailuresEndTheRequestBeforeAnyPoll) {
    struct Case {
        std::string name;
        std::function<std::filesystem::path(Bench&)> launcher;
        DiagnosticReason reason;
        QString exitCode;
    };
    // The exec makes sleep take over the shell's process, so ending the launcher ends the sleep as
    // well. An exit code is expected only where the launcher finished by itself; the one that
    // hangs and the one that can't start leave the field empty.
    const std::vector<Case> cases = {
        {"exits 1", [](Bench& b) { return b.shellLauncher("exit 1"); }, DiagnosticReason::commandFailed, "1"},
        {"hangs", [](Bench& b) { return b.shellLauncher("exec sleep 30"); }, DiagnosticReason::processTimeout, {}},
        {"missing", [](Bench& b) { return b.folder() / "no-such-launcher"; }, DiagnosticReason::processLaunchFailed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        // The limit of 0.5 seconds also bounds the launcher's own run, which keeps the hanging
        // case short.
        ReaperService service(bench.options(c.launcher(bench), 0.5));
        const auto result = capture(service);
        ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(result));
        const auto failure = failureOf(std::get<std::exception_ptr>(result));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason(), c.reason);
        EXPECT_EQ(failure->stage(), DiagnosticStage::launch);
        EXPECT_EQ(failure->fields.value("exit_code"), c.exitCode);
        EXPECT_TRUE(bench.scratchFiles().isEmpty());
    }
    // A launcher that failed can't bring an answer, so waiting for one would only delay the
    // report.
    for (const auto& started : log.events(QStringLiteral("operation_started")))
        EXPECT_FALSE(log.steps(started.value("operation_id")).contains("await_result"));
}

TEST_F(ReaperServiceTest, AnswersAreTakenOnlyWhenComplete) {
    struct Case {
        std::string name;
        std::string launcher;
        std::optional<ReaperSpotContext> context;  // none: the failure below
        DiagnosticReason reason = DiagnosticReason::invalidResponse;
    };
    // The reason tells apart what was found when the limit ran out. A file with readable but
    // incomplete or malformed text, even an empty one, is an invalidResponse; no file, or bytes
    // that aren't UTF-8 such as the octal \377, is a processTimeout. Rows with a background
    // subshell answer after 0.3 seconds, when the launcher has already exited, and must still
    // succeed within the 0.6 second limit.
    const std::vector<Case> cases = {
        {"plus sign", R"(printf 'CURSOR=2\nSELECTED_TRACKS=+2\n' > "$RESULT")", ReaperSpotContext {2.0, true, {}}},
        {"repeated and stray lines", R"(printf 'CURSOR=9\nJUNK\n\nCURSOR=3.25\nSELECTED_TRACKS=0' > "$RESULT")",
         ReaperSpotContext {3.25, false, {}}},
        {"second line later",
         R"(printf 'CURSOR=1.5\n' > "$RESULT"; (sleep 0.3; printf 'SELECTED_TRACKS=1\n' >> "$RESULT") &)",
         ReaperSpotContext {1.5, true, {}}},
        {"answer after the launcher", R"((sleep 0.3; printf 'CURSOR=4.0\nSELECTED_TRACKS=3\n' > "$RESULT") &)",
         ReaperSpotContext {4.0, true, {}}},
        {"partial", R"(printf 'CURSOR=1.5\n' > "$RESULT")", std::nullopt},
        {"infinite cursor", R"(printf 'CURSOR=inf\nSELECTED_TRACKS=1\n' > "$RESULT")", std::nullopt},
        {"nan cursor", R"(printf 'CURSOR=nan\nSELECTED_TRACKS=1\n' > "$RESULT")", std::nullopt},
        {"space before cursor", R"(printf 'CURSOR= 1.5\nSELECTED_TRACKS=1\n' > "$RESULT")", std::nullopt},
        {"negative count", R"(printf 'CURSOR=1.5\nSELECTED_TRACKS=-1\n' > "$RESULT")", std::nullopt},
        {"empty count", R"(printf 'CURSOR=1.5\nSELECTED_TRACKS=\n' > "$RESULT")", std::nullopt},
        {"empty file", R"(: > "$RESULT")", std::nullopt},
        {"no file", "exit 0", std::nullopt, DiagnosticReason::processTimeout},
        {"not UTF-8", R"(printf 'CURSOR=1\377\nSELECTED_TRACKS=1\n' > "$RESULT")", std::nullopt,
         DiagnosticReason::processTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        // The limit has to stay above the 0.3 second delay of the late answers, with room for a
        // slow machine.
        ReaperService service(bench.options(bench.shellLauncher(c.launcher), 0.6));
        const auto result = capture(service);
        if (c.context) {
            ASSERT_TRUE(std::holds_alternative<ReaperSpotContext>(result));
            const auto& context = std::get<ReaperSpotContext>(result);
            EXPECT_EQ(context.cursorPositionSeconds, c.context->cursorPositionSeconds);
            EXPECT_EQ(context.hasSelectedTrack, c.context->hasSelectedTrack);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(result));
            const auto error = std::get<std::exception_ptr>(result);
            const auto failure = failureOf(error);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->reason(), c.reason);
            EXPECT_EQ(failure->stage(), DiagnosticStage::awaitResult);
            // The field states the limit, 0.6 seconds as 600.0, and so can be compared exactly,
            // which a measured time would not allow.
            EXPECT_EQ(failure->fields.value("duration_ms"), "600.0");
            const auto reaper = reaperErrorIn(error);
            ASSERT_TRUE(reaper);
            EXPECT_EQ(reaper->value(), ReaperError::Case::scriptTimedOut);
        }
        testing::pumpFor(milliseconds(400));  // a late second line has landed by now
        EXPECT_TRUE(bench.scratchFiles().isEmpty());
    }
}

TEST_F(ReaperServiceTest, LowerCaseOkIsNoSuccess) {
    // The value is neither OK nor ERROR, so the service goes on waiting and gives up only at its
    // limit of 500 ms.
    ReaperService service(bench.options(bench.shellLauncher(R"(printf 'RESULT=ok\n' > "$RESULT")"), 0.5));
    const auto failure = failureOf(spot(service, "/a.wav", {}, DiagnosticSpotDestination::currentTrack));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason(), DiagnosticReason::invalidResponse);
    EXPECT_EQ(failure->fields.value("duration_ms"), "500.0");
}

TEST_F(ReaperServiceTest, TheAnswerIsAwaitedFiveSecondsByDefault) {
    // The answer lacks its second line and never becomes complete, which forces the service to use
    // its whole waiting time.
    auto options = bench.options(bench.shellLauncher(R"(printf 'CURSOR=1.5\n' > "$RESULT")"));
    // Replaces the shorter limit that the test helper sets with the service's own constant.
    options.timeout = ReaperService::requestTimeout;
    ReaperService service(std::move(options));
    const auto started = std::chrono::steady_clock::now();
    const auto result = capture(service);
    // Only a lower bound, since a busy machine may take longer. The exact limit is checked through
    // duration_ms below.
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(5000));
    const auto failure = failureOf(std::get<std::exception_ptr>(result));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason(), DiagnosticReason::invalidResponse);
    EXPECT_EQ(failure->fields.value("duration_ms"), "5000.0");
}

TEST_F(ReaperServiceTest, LateAnswerIsNotReadAndGoesWithTheNextService) {
    // The launcher works out the answer's path before it sleeps, so it can still write there 1.5
    // seconds later, long after the request ended at 0.5.
    const auto launcher = bench.shellLauncher(R"((sleep 1.5; printf 'CURSOR=1\nSELECTED_TRACKS=1\n' > "$RESULT") &)");
    {
        ReaperService service(bench.options(launcher, 0.5));
        const auto failure = failureOf(std::get<std::exception_ptr>(capture(service)));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason(), DiagnosticReason::processTimeout);
        // Waits until the late file is really there. Without this the final check could pass
        // simply because nothing had been written yet.
        ASSERT_TRUE(testing::pumpUntil([&] { return !bench.scratchFiles().isEmpty(); }, milliseconds(5000)));
    }
    // Uses the same scratch folder, and its constructor clears what the earlier service left
    // behind.
    ReaperService next(bench.options(launcher, 0.5));
    EXPECT_TRUE(bench.scratchFiles().isEmpty());
}

TEST_F(ReaperServiceTest, CancelEndsTheRequestInTheStageItReached) {
    // Before the launch: nothing runs.
    {
        Bench bench;
        ReaperService service(bench.options(bench.luaLauncher({.selected = 1})));
        // Set before the request begins, so it is noticed while the stage is still write, and
        // neither launcher nor mock gets to run.
        SpotCancellation::cancel();
        const auto failure = failureOf(spot(service, "/a.wav", {}, DiagnosticSpotDestination::currentTrack));
        // The cases below need a clean state, or their requests would end in the write stage too.
        SpotCancellation::reset();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason(), DiagnosticReason::cancelled);
        EXPECT_EQ(failure->stage(), DiagnosticStage::write);
        EXPECT_TRUE(bench.calls().isEmpty());
        EXPECT_TRUE(bench.scratchFiles().isEmpty());
    }
    struct Case {
        std::string launcher;
        DiagnosticStage stage;
    };
    // Two places where a request can stay for long: a launcher that doesn't return, and one that
    // succeeds without ever leaving an answer.
    const std::vector<Case> cases = {
        {"exec sleep 30", DiagnosticStage::launch},  // the launcher is ended
        {"exit 0", DiagnosticStage::place},          // waiting for the answer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher);
        Bench bench;
        ReaperService service(bench.options(bench.shellLauncher(c.launcher), 5.0));
        std::optional<std::exception_ptr> result;
        const auto started = std::chrono::steady_clock::now();
        // Calls the service directly because the spot helper pumps events until the result is
        // there, which leaves no moment to cancel in between.
        service.spot("/a.wav", {}, DiagnosticSpotDestination::currentTrack, [&](std::exception_ptr e) { result = e; });
        // Gives the request time to get past the write stage and settle in the one under test.
        testing::pumpFor(milliseconds(400));
        SpotCancellation::cancel();
        ASSERT_TRUE(testing::pumpUntil([&] { return result.has_value(); }));
        SpotCancellation::reset();
        // The bound lies below the 5 second limit, so an end this early must come from the cancel
        // and not from a timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(4000));
        const auto failure = failureOf(*result);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason(), DiagnosticReason::cancelled);
        EXPECT_EQ(failure->stage(), c.stage);
        // The cancellation has to be recognisable through the failure that wraps it.
        EXPECT_TRUE(SpotCancellation::isCancellation(*result));
        EXPECT_TRUE(bench.scratchFiles().isEmpty());
    }
}

TEST_F(ReaperServiceTest, NotRunningAnswersAtOnceWithoutTrace) {
    auto options = bench.options(bench.luaLauncher({}));
    // The check is a replaceable function, so the test doesn't depend on what runs on the machine.
    options.isRunning = [] { return false; };
    ReaperService service(std::move(options));
    std::optional<ReaperService::CaptureResult> captured;
    // Neither call is followed by event pumping. That both results are set further down proves the
    // callbacks ran before the calls returned.
    service.captureSpotContext(DiagnosticSpotDestination::currentTrack, std::nullopt,
                               [&](const ReaperService::CaptureResult& r) { captured = r; });
    std::optional<std::exception_ptr> spotted;
    service.spot("/a.wav", {}, DiagnosticSpotDestination::newTrack, [&](std::exception_ptr e) { spotted = e; });
    ASSERT_TRUE(captured && spotted);
    for (const auto& error : {std::get<std::exception_ptr>(*captured), *spotted}) {
        const auto reaper = reaperErrorIn(error);
        ASSERT_TRUE(reaper);
        EXPECT_EQ(reaper->value(), ReaperError::Case::notRunning);
    }
    // The refusal comes before an operation is opened, so no diagnostics, script or launch may
    // result from it.
    EXPECT_TRUE(log.events(QStringLiteral("operation_started")).empty());
    EXPECT_TRUE(bench.scratchFiles().isEmpty());
    EXPECT_TRUE(bench.calls().isEmpty());
}

TEST_F(ReaperServiceTest, UnwritableScriptFailsInTheWriteStage) {
    auto options = bench.options(bench.luaLauncher({}));
    ReaperService service(std::move(options));
    // The folder must go after the constructor has run, because the constructor would create it
    // again. The service is left with a path in which no script can be written.
    std::filesystem::remove_all(service.scratchDirectory().toStdString());
    const auto error = std::get<std::exception_ptr>(capture(service));
    const auto failure = failureOf(error);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->stage(), DiagnosticStage::write);
    EXPECT_FALSE(failure->fields.value("operation_id").isEmpty());
    // The direct cause is the system's error and not a ReaperError, unlike the timeouts and
    // rejections.
    EXPECT_THROW(std::rethrow_exception(failure->underlying), NativeError);
    EXPECT_TRUE(bench.calls().isEmpty());
}

}  // namespace
}  // namespace lumeret
