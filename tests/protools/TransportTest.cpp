// Both transports against the fake host, with the real helper and ptslcmd, and with small shell fakes.
#include "ProToolsTestSupport.h"

#include "diagnostics/DiagnosticFailure.h"
#include "platform/Preferences.h"
#include "protools/PTSLPersistentTransport.h"
#include "protools/PTSLTransportError.h"
#include "spot/SpotCancellation.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <QThread>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <signal.h>

namespace lumeret {
namespace {

using namespace ptsltest;
using Clock = std::chrono::steady_clock;

// The clock is a steady one, so a change of the system time during a test can't upset the bounds
// checked with this.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A command that only reads from the session. The tests rely on that: it may be repeated or sent
// again by another route, and its time-out leaves no doubt about the state of the host.
const QStringList sessionName = {QStringLiteral("CId_GetSessionName"), QStringLiteral("-header:session_id"),
                                 QStringLiteral("fake-session-1"), QStringLiteral("-json_request"), QStringLiteral("{}")};

// Runs the body and hands back the DiagnosticFailure it threw. Any other std::exception, or a
// normal return, is recorded with ADD_FAILURE, which doesn't leave the function, so the caller
// still gets a placeholder whose unknownReason then fails its own comparison as well. Something
// thrown that isn't a std::exception passes straight through.
DiagnosticFailure failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const DiagnosticFailure& failure) {
        return failure;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
    }
    ADD_FAILURE() << "no error";
    return DiagnosticFailure(DiagnosticReason::unknownReason, DiagnosticArea::proTools, DiagnosticStage::unknown);
}

// Cancellation is state of the whole process and outlives a test, as do children that haven't been
// waited for. The fixture therefore clears the first and checks for the second after each test.
class PTSLTransports : public ::testing::Test {
protected:
    // The reset comes first: a test that ended cancelled would otherwise make the first command of
    // the next test fail before it starts.
    void TearDown() override {
        SpotCancellation::reset();
        // Children stopped at a time-out are reaped in the background within about 2 s.
        EXPECT_TRUE(pumpUntil([] { return zombieChildren() == 0; }, 5000)) << "zombie children left behind";
    }
};

TEST_F(PTSLTransports, BothTransportsGiveIdenticalOutput) {
    // The track name holds an escaped quote and a non-ASCII letter, so a difference in escaping or
    // encoding between the transports shows up. The commands part adds one answer that fails and
    // one that carries just a warning, which brings error text and exit code into the comparison.
    const std::string script = R"({
        "tracks": [{"id": "{T1}", "name": "Dialog \"A\" é", "format": "TFormat_Stereo", "selected": true},
                   {"id": "{T2}", "name": "FX", "format": "TFormat_5_1"}],
        "timeline": {"in_time": "48000", "out_time": "96000"},
        "session": {"path": "/Sessions/Film/Film.ptx"},
        "commands": {"GetEditSelection": {"status": "Failed", "errors": [{"type": "PT_NoSelection", "message": "nothing"}]},
                     "GetTaskStatus": {"errors": [{"type": 200, "message": "note", "warning": true}]}}})";
    Bench bench(script);
    fixtures::TempDir batchFolder;
    // The unnamed stream is destroyed at the end of this statement, so the batch is flushed and
    // closed before a command reads it.
    std::ofstream(batchFolder / "batch.json") << PTSLService::captureBatch(PTSLSpotDestination::currentTrack).toStdString();
    // The rows vary the form of the call: command names with and without the CId_ prefix, with and
    // without header and JSON body, and a whole batch given as a file.
    const std::vector<QStringList> table = {
        sessionName,
        {QStringLiteral("CId_GetTrackList"), QStringLiteral("-header:session_id"), QStringLiteral("s"), QStringLiteral("-json_request"),
         QStringLiteral(R"({"track_filter_list":[{"filter":"All","is_inverted":false}],"is_filter_list_additive":true,"pagination_request":{"limit":1000,"offset":0}})")},
        {QStringLiteral("GetSessionPath"), QStringLiteral("-header:session_id"), QStringLiteral("s")},
        {QStringLiteral("CId_GetEditSelection"), QStringLiteral("-header:session_id"), QStringLiteral("s")},
        {QStringLiteral("CId_GetTaskStatus")},
        {QStringLiteral("HostReadyCheck")},
        {QStringLiteral("-file"), QString::fromStdString((batchFolder / "batch.json").string())},
    };
    for (const auto& arguments : table) {
        PTSLService::BridgeResult persistent, process;
        {
            // Each guard has its own block, so the persistent setting has ended before the process
            // setting begins.
            ModeGuard mode(PTSLTransportMode::persistent);
            persistent = PTSLService::run(bench.ptslcmd(), arguments, 10);
        }
        {
            ModeGuard mode(PTSLTransportMode::process);
            process = PTSLService::run(bench.ptslcmd(), arguments, 10);
        }
        const std::string name = arguments.join(' ').toStdString();
        // Two transports that both returned nothing would pass the comparisons below, so output is
        // required first.
        EXPECT_FALSE(persistent.standardOutput.isEmpty()) << name;
        EXPECT_EQ(persistent.exitCode, process.exitCode) << name;
        EXPECT_EQ(persistent.standardOutput.toUtf8(), process.standardOutput.toUtf8()) << name;
        EXPECT_EQ(persistent.standardError.toUtf8(), process.standardError.toUtf8()) << name;
        EXPECT_EQ(persistent.hostNotReadyRetrySafe, process.hostNotReadyRetrySafe) << name;
    }
}

TEST_F(PTSLTransports, TheModeIsReadFromThePreferenceOnEveryAttempt) {
    auto& preferences = Preferences::standard();
    // The value is matched with its case: "Process" isn't recognised and gives persistent, while
    // "process" on the next try selects the process transport.
    preferences.setVolatileValue(PTSLTransport::preferenceKey, QStringLiteral("Process"));
    EXPECT_EQ(PTSLTransport::current(), PTSLTransportMode::persistent);
    preferences.setVolatileValue(PTSLTransport::preferenceKey, QStringLiteral("process"));
    EXPECT_EQ(PTSLTransport::current(), PTSLTransportMode::process);
    {
        // The guard wins over the "process" value set just before it.
        ModeGuard mode(PTSLTransportMode::persistent);
        EXPECT_EQ(PTSLTransport::current(), PTSLTransportMode::persistent);
    }
    preferences.clearVolatileValues();
    EXPECT_EQ(PTSLTransport::current(), PTSLTransportMode::persistent);

    EventLog log;
    Bench bench;
    // The bench and the command stay the same for both runs and the preference alone changes
    // between them. A mode remembered from the first run would show up as "process" in both
    // results.
    preferences.setVolatileValue(PTSLTransport::preferenceKey, QStringLiteral("process"));
    PTSLService::run(bench.ptslcmd(), sessionName, 10);
    preferences.clearVolatileValues();
    PTSLService::run(bench.ptslcmd(), sessionName, 10);
    const auto results = log.events(QStringLiteral("ptsl_command_result"));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].value("transport"), "process");
    EXPECT_EQ(results[1].value("transport"), "persistent");
    EXPECT_TRUE(results[1].contains("helper_ms"));
}

// The host stays not ready throughout, so each mode must go through the whole sequence: the first
// attempt, three repeats, one probe, and no recovery event. The run then returns the last answer
// instead of throwing.
TEST_F(PTSLTransports, NotReadyRepeatsThreeTimesThenProbes) {
    for (const auto mode : {PTSLTransportMode::persistent, PTSLTransportMode::process}) {
        EventLog log;
        Bench bench(R"({"ready": false})");
        ModeGuard guard(mode);
        const auto start = Clock::now();
        const auto result = PTSLService::run(bench.ptslcmd(), sessionName, 10);
        // The repeats have to be spaced out. Sent back to back against a fake host that answers
        // quickly, they would normally be over before 0.45 s.
        EXPECT_GE(secondsSince(start), 0.45);
        EXPECT_TRUE(result.joined().toLower().contains("pro tools is not available"));
        EXPECT_EQ(log.events(QStringLiteral("ptsl_host_not_ready_retry")).size(), 3u);
        const auto probes = log.events(QStringLiteral("ptsl_host_ready_probe"));
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_TRUE(log.events(QStringLiteral("ptsl_host_ready_recovered")).empty());
        EXPECT_TRUE(log.events(QStringLiteral("ptsl_host_not_ready_retry"))[0].value("command").endsWith("GetSessionName"));
        // A not-ready answer becomes an error only here, when the caller has the result validated.
        EXPECT_THROW(PTSLService::validatedOutput(result, QStringLiteral("Read")), PTSLError);
    }
}

// Creating tracks changes the session, so a second attempt could create them twice. The not-ready
// answer must come back as it is, after a single launch, and be marked as not fit for a repeat.
TEST_F(PTSLTransports, NotReadyMutatingCommandIsNotRepeated) {
    EventLog log;
    fixtures::TempDir folder;
    const auto ptslcmd = writeScript(folder.path(), "ptslcmd", "echo 'Pro Tools is NOT AVAILABLE'; exit 1");
    ModeGuard mode(PTSLTransportMode::process);
    const auto result = PTSLService::run(ptslcmd, {QStringLiteral("CId_CreateNewTracks")}, 5);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(result.hostNotReadyRetrySafe);
    EXPECT_TRUE(log.events(QStringLiteral("ptsl_host_not_ready_retry")).empty());
    EXPECT_EQ(log.events(QStringLiteral("ptsl_command_result")).size(), 1u);
}

TEST_F(PTSLTransports, RecoveryOnTheSecondAttemptIsLogged) {
    EventLog log;
    fixtures::TempDir folder;
    const auto marker = folder / "seen";
    // The marker file carries state from one launch to the next: the first launch creates it and
    // prints the not-ready text, the second finds it and prints "ready". Both exit with 0, so it
    // is the text and not the exit code that causes the repeat.
    const auto ptslcmd = writeScript(folder.path(), "ptslcmd",
                                     "if [ -e '" + marker.string() + "' ]; then echo ready; exit 0; fi\n"
                                     "touch '" + marker.string() + "'; echo 'pro tools is not available'; exit 0");
    ModeGuard mode(PTSLTransportMode::process);
    const auto result = PTSLService::run(ptslcmd, {QStringLiteral("GetSessionName")}, 5);
    // Just the output of the successful attempt is returned; the not-ready text of the first one
    // isn't put in front of it.
    EXPECT_EQ(result.standardOutput, QStringLiteral("ready\n"));
    const auto recovered = log.events(QStringLiteral("ptsl_host_ready_recovered"));
    ASSERT_EQ(recovered.size(), 1u);
    // Attempts are counted from 1 with the first launch included, so the first repeat is number 2.
    EXPECT_EQ(recovered[0].value("attempt"), "2");
}

TEST_F(PTSLTransports, MissingHelperFallsBackToPtslcmd) {
    EventLog log;
    // Without a helper the persistent mode can't start, yet the command must still be answered, by
    // launching ptslcmd for it.
    Bench bench("{}", /*withHelper=*/false);
    ModeGuard mode(PTSLTransportMode::persistent);
    const auto result = PTSLService::run(bench.ptslcmd(), sessionName, 10);
    EXPECT_TRUE(result.standardOutput.contains("Fake Session"));
    const auto fallbacks = log.events(QStringLiteral("ptsl_transport_fallback"));
    ASSERT_EQ(fallbacks.size(), 1u);
    EXPECT_EQ(fallbacks[0].value("fallback_reason"), "helper_missing");
    EXPECT_EQ(fallbacks[0].value("command"), "GetSessionName");
    // The result is logged under the transport that did the work, not under the one that was
    // selected.
    EXPECT_EQ(log.events(QStringLiteral("ptsl_command_result"))[0].value("transport"), "process");
}

TEST_F(PTSLTransports, TimeOutsCarryTheHostOutcome) {
    // The host takes every command and never answers, so each case runs into its time limit.
    Bench bench(R"({"commands": {"*": {"silent": true}}})");
    struct Case {
        PTSLTransportMode mode;
        QStringList arguments;
        bool unknownOutcome;
        QString command;
    };
    // After a time-out a read has left nothing behind. With CreateNewTracks the host may have made
    // the tracks although no answer came, so that failure has to say that the outcome is unknown,
    // on both transports alike.
    const std::vector<Case> cases = {
        {PTSLTransportMode::process, sessionName, false, "GetSessionName"},
        {PTSLTransportMode::process, {QStringLiteral("CId_CreateNewTracks")}, true, "CreateNewTracks"},
        {PTSLTransportMode::persistent, sessionName, false, "GetSessionName"},
        {PTSLTransportMode::persistent, {QStringLiteral("CId_CreateNewTracks")}, true, "CreateNewTracks"},
    };
    for (const auto& c : cases) {
        ModeGuard mode(c.mode);
        const auto start = Clock::now();
        const auto failure = failureOf([&] { PTSLService::run(bench.ptslcmd(), c.arguments, 0.6); });
        // The limit itself plus 3 s for stopping the child and for a slow machine, 3.6 s in all.
        EXPECT_LT(secondsSince(start), 0.6 + 1.5 + 1.5);
        EXPECT_EQ(failure.reason(), DiagnosticReason::processTimeout);
        EXPECT_EQ(failure.stage(), DiagnosticStage::awaitResult);
        EXPECT_EQ(failure.fields.value("command"), c.command);
        // This is the limit that was set, 0.6 s written as milliseconds, not the time measured,
        // which would be a little longer and differ from run to run.
        EXPECT_EQ(failure.fields.value("duration_ms"), "600.0");
        EXPECT_EQ(failure.fields.value("transport"), rawValue(c.mode));
        EXPECT_EQ(failure.fields.contains("host_outcome"), c.unknownOutcome);
        // The classifier takes an exception pointer, so the caught failure is wrapped again. Its
        // answer must agree with the presence of the host_outcome field.
        EXPECT_EQ(PTSLService::isUnconfirmedHostOutcome(std::make_exception_ptr(failure)), c.unknownOutcome);
    }
}

TEST_F(PTSLTransports, CancellationEndsARunningCommandOnBothTransports) {
    Bench bench(R"({"commands": {"*": {"silent": true}}})");
    for (const auto mode : {PTSLTransportMode::process, PTSLTransportMode::persistent}) {
        ModeGuard guard(mode);
        // The first pass through the loop ends with the cancellation still set. Without this reset
        // the second mode would fail at once and never have a running command to cancel.
        SpotCancellation::reset();
        // The run blocks this thread, so the cancel has to come from another one. The 400 ms give
        // the command time to get under way, so that a running command is ended and not one that
        // hasn't started.
        auto canceller = std::async(std::launch::async, [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            SpotCancellation::cancel();
        });
        const auto start = Clock::now();
        const auto failure = failureOf([&] { PTSLService::run(bench.ptslcmd(), sessionName, 20); });
        EXPECT_EQ(failure.reason(), DiagnosticReason::cancelled) << rawValue(mode).toStdString();
        // Far below the 20 s limit of the command, so it was the cancel that ended it and not the
        // time-out.
        EXPECT_LT(secondsSince(start), 3.0);
        // Waits for the cancelling thread. The cancellation is left set on purpose, since the next
        // run needs it.
        canceller.get();
        // Cancelled before it starts: nothing runs.
        const auto before = bench.host().requests().size();
        EXPECT_EQ(failureOf([&] { PTSLService::run(bench.ptslcmd(), sessionName, 20); }).reason(), DiagnosticReason::cancelled);
        EXPECT_EQ(bench.host().requests().size(), before);
    }
}

TEST_F(PTSLTransports, ShellFakesOfPtslcmd) {
    fixtures::TempDir folder;
    ModeGuard mode(PTSLTransportMode::process);
    // With exec the sleep takes the place of the shell and keeps its process id. Stopping the
    // child then stops the sleep itself, with no grandchild left running for a minute.
    const auto hangs = writeScript(folder / "hang", "ptslcmd", "exec sleep 60");
    const auto start = Clock::now();
    // A batch file may hold commands that change the session, so a time-out with -file is treated
    // as an unknown outcome.
    EXPECT_EQ(failureOf([&] { PTSLService::run(hangs, {QStringLiteral("-file"), QStringLiteral("/x")}, 0.5); }).fields.value("host_outcome"),
              "unknown");
    EXPECT_LT(secondsSince(start), 2.0);

    const auto silent = writeScript(folder / "silent", "ptslcmd", "exit 3");
    // A launch that ends with a failing code isn't an error for run, which passes the code on.
    // With no text from the command to report, validatedOutput turns it into a commandFailed
    // failure.
    const auto result = PTSLService::run(silent, sessionName, 5);
    EXPECT_EQ(result.exitCode, 3);
    const auto failure = failureOf([&] { PTSLService::validatedOutput(result, QStringLiteral("Read")); });
    EXPECT_EQ(failure.reason(), DiagnosticReason::commandFailed);
    EXPECT_EQ(failure.fields.value("domain"), "Process");

    const auto plain = folder / "plain" / "ptslcmd";
    writeScript(folder / "plain", "ptslcmd", "exit 0");
    // Takes away the right to execute. The file still exists, so the choice of an executable below
    // has to look at the permissions and not just at whether the path is there.
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The candidates are tried in their order and the first one that can be executed wins: plain
    // is passed over and silent is taken. With plain alone the result is empty.
    PTSLService service([&] { return std::vector<std::filesystem::path>{plain, silent}; });
    EXPECT_EQ(service.executableURL(), silent);
    PTSLService none([&] { return std::vector<std::filesystem::path>{plain}; });
    EXPECT_FALSE(none.executableURL());
    // Calls the launch directly with a path that the selection would have passed over, to get the
    // failure of the launch itself. It has its own reason, distinct from a command that ran and
    // failed.
    const auto launch = failureOf([&] { PTSLService::runProcess(plain, sessionName, 5, nullptr); });
    EXPECT_EQ(launch.reason(), DiagnosticReason::processLaunchFailed);
    EXPECT_EQ(launch.fields.value("command"), "GetSessionName");

    // Output files live in a private folder that is gone afterwards.
    const auto spy = writeScript(folder / "spy", "ptslcmd",
                                 "ls -ld \"$(dirname \"$(readlink /proc/$$/fd/1)\")\" | cut -c1-10; "
                                 "stat -c %a \"$(readlink /proc/$$/fd/1)\"; readlink /proc/$$/fd/1 >&2");
    // In the script $$ stays the process id of the script even inside $( ), so the link leads to
    // the output file it was given and not to the pipe of the substitution. It prints the mode of
    // the folder, then that of the file, and sends the path to standard error.
    const auto spied = PTSLService::run(spy, sessionName, 5);
    EXPECT_EQ(spied.standardOutput, QStringLiteral("drwx------\n600\n"));
    // The path ends with the newline that readlink prints, which has to be trimmed off before the
    // file can be looked up.
    EXPECT_FALSE(std::filesystem::exists(spied.standardError.trimmed().toStdString()));
}

// A helper script that says hello and then runs `body` for each request line ($id holds its id).
std::filesystem::path fakeHelper(const std::filesystem::path& folder, const std::string& body) {
    writeScript(folder, "ptslcmd", "echo ptslcmd-ran; exit 0");
    // The $$ stands between two quoted pieces, so the shell puts its own process id into the
    // hello. The sed call cuts the id out of the request line, because a reply has to carry the id
    // of the request it answers. The loop ends when the input is closed.
    return writeScript(folder, "mervane-ptsl-helper",
                       "echo '{\"event\":\"hello\",\"protocol\":1,\"pid\":'$$'}'\n"
                       "while read -r line; do\n"
                       "  id=$(printf '%s' \"$line\" | sed 's/.*\"id\":\"\\([^\"]*\\)\".*/\\1/')\n" +
                           body + "\ndone");
}

// A completed result whose stdout member is `depth` arrays inside each other.
std::string nestedReply(int depth) {
    const std::string brackets = "head -c " + std::to_string(depth) + " /dev/zero | tr '\\\\0' ";
    return R"(printf '{"event":"result","id":"%s","outcome":"completed","stdout":' "$id"; )" + brackets + "'['; " +
           brackets + "']'; printf '}\\n'; exec sleep 60";
}

// Whatever the helper does wrong, a read must end in one of two ways within a known time: ptslcmd
// answers it instead, with the reason logged, or it fails with a time-out.
TEST_F(PTSLTransports, BrokenHelpersNeverHang) {
    struct Case {
        const char* name;
        std::string body;
        // False selects a helper that just sleeps and never greets, instead of one built around
        // the body.
        bool hello;
        QString fallback;  // empty: a time-out failure instead
        // Raised to 30 s for the case that has to push 100 MB through the pipe; the others use the
        // short limit.
        double timeout = 0.5;
    };
    // A helper that is lost or sends an event of the wrong kind gives "lost_read_only": the
    // request may have reached the host, but reading again does no harm. An explicit error for the
    // request gives "helper_rejected". Octal 377 is the byte 0xFF, which can't occur in UTF-8;
    // such a line doesn't count as a reply, so the command waits on until its limit. The long line
    // never gets a newline, and must be given up before the 30 s are over.
    const std::vector<Case> cases = {
        {"never says hello", "", false, "no_hello"},
        {"dies mid-reply", R"(printf '{"event":"result","id":"%s","outc' "$id"; exit 0)", true, "lost_read_only"},
        {"invalid UTF-8", R"(printf '{"event":"result","id":"%s","outcome":"completed","stdout":"\377"}\n' "$id"; exec sleep 60)",
         true, ""},
        {"100 MB line", "head -c 100000000 /dev/zero | tr '\\\\0' a; exec sleep 60", true, "lost_read_only", 30},
        {"rejects", R"(printf '{"event":"error","id":"%s","message":"no"}\n' "$id")", true, "helper_rejected"},
        {"odd reply", R"(printf '{"event":"pong","id":"%s"}\n' "$id")", true, "lost_read_only"},
        // A reply nesting deeper than the reader's bound is no reply (the event object is the first level).
        {"nests 513 levels", nestedReply(512), true, ""},
        {"nests 100,000 levels", nestedReply(100'000), true, ""},
    };
    for (const auto& c : cases) {
        EventLog log;
        fixtures::TempDir folder;
        std::filesystem::path helper;
        if (c.hello) {
            helper = fakeHelper(folder.path(), c.body);
        } else {
            writeScript(folder.path(), "ptslcmd", "echo ptslcmd-ran; exit 0");
            helper = writeScript(folder.path(), "mervane-ptsl-helper", "exec sleep 60");
        }
        // The transport is one object shared by all tests in the process. The shutdown drops a
        // helper left from an earlier case, the arguments are cleared for the plain scripts, and
        // the wait for the hello is cut to 0.5 s to keep the silent case short.
        auto& transport = PTSLPersistentTransport::shared();
        transport.shutdown();
        transport.setHelperArguments({});
        transport.setHelloTimeout(0.5);
        ModeGuard mode(PTSLTransportMode::persistent);
        const auto start = Clock::now();
        if (c.fallback.isEmpty()) {
            const auto failure = failureOf([&] { PTSLService::run(folder / "ptslcmd", sessionName, c.timeout); });
            EXPECT_EQ(failure.reason(), DiagnosticReason::processTimeout) << c.name;
            EXPECT_FALSE(failure.fields.contains("host_outcome")) << c.name;
        } else {
            const auto result = PTSLService::run(folder / "ptslcmd", sessionName, c.timeout);
            // This word comes from the ptslcmd script, so the answer didn't come from the helper.
            EXPECT_EQ(result.standardOutput, QStringLiteral("ptslcmd-ran\n")) << c.name;
            const auto fallbacks = log.events(QStringLiteral("ptsl_transport_fallback"));
            ASSERT_EQ(fallbacks.size(), 1u) << c.name;
            EXPECT_EQ(fallbacks[0].value("fallback_reason"), c.fallback) << c.name;
        }
        // The limit of the case plus 0.5 s for the hello and 3 s of allowance: 4 s for the short
        // cases, 33.5 s for the long line.
        EXPECT_LT(secondsSince(start), c.timeout + 1.5 + 0.5 + 1.5) << c.name;
        // Stops the helper while its folder still exists, then puts back the longer wait for the
        // tests that follow.
        transport.shutdown();
        transport.setHelloTimeout(5.0);
    }
}

// Once a start has failed, the commands that follow soon after go straight to ptslcmd and don't
// wait for the hello again. The log gets the reasons no_hello, start_backoff, no_hello and
// no_hello, in this order.
TEST_F(PTSLTransports, AFailedStartBacksOff) {
    EventLog log;
    fixtures::TempDir folder;
    writeScript(folder.path(), "ptslcmd", "echo ptslcmd-ran; exit 0");
    // Ends at once without a greeting, so each real attempt to start it counts as failed.
    writeScript(folder.path(), "mervane-ptsl-helper", "exit 0");
    auto& transport = PTSLPersistentTransport::shared();
    transport.shutdown();
    transport.setHelloTimeout(0.5);
    ModeGuard mode(PTSLTransportMode::persistent);
    PTSLService::run(folder / "ptslcmd", sessionName, 2);
    PTSLService::run(folder / "ptslcmd", sessionName, 2);
    const auto fallbacks = log.events(QStringLiteral("ptsl_transport_fallback"));
    ASSERT_EQ(fallbacks.size(), 2u);
    EXPECT_EQ(fallbacks[0].value("fallback_reason"), "no_hello");
    EXPECT_EQ(fallbacks[1].value("fallback_reason"), "start_backoff");
    // With a pause of zero the earlier failure no longer holds anything back, so the helper is
    // tried again and fails afresh.
    transport.setStartFailureBackoff(0.0);
    PTSLService::run(folder / "ptslcmd", sessionName, 2);
    EXPECT_EQ(log.events(QStringLiteral("ptsl_transport_fallback"))[2].value("fallback_reason"), "no_hello");
    // A shutdown forgets the failed start: the next command tries the helper again.
    transport.setStartFailureBackoff(30.0);
    transport.shutdown();
    PTSLService::run(folder / "ptslcmd", sessionName, 2);
    EXPECT_EQ(log.events(QStringLiteral("ptsl_transport_fallback"))[3].value("fallback_reason"), "no_hello");
    // Clears the failed start and restores the limits, since the shared transport would carry both
    // into the next test.
    transport.shutdown();
    transport.setStartFailureBackoff(30.0);
    transport.setHelloTimeout(5.0);
}

TEST_F(PTSLTransports, AHelperOthersCanWriteIsNeverStarted) {
    // Pairs of helper mode and folder mode. Each pair has one write bit too many: group on the
    // helper, others on the helper, group on the folder, others on the folder. The folder counts
    // as well, because whoever can write to it can replace the file inside.
    const std::vector<std::pair<std::filesystem::perms, std::filesystem::perms>> cases = {
        {std::filesystem::perms(0775), std::filesystem::perms(0700)},
        {std::filesystem::perms(0757), std::filesystem::perms(0700)},
        {std::filesystem::perms(0755), std::filesystem::perms(0770)},
        {std::filesystem::perms(0755), std::filesystem::perms(0703)},
    };
    for (const auto& [helperMode, folderMode] : cases) {
        EventLog log;
        fixtures::TempDir folder;
        writeScript(folder.path(), "ptslcmd", "echo ptslcmd-ran; exit 0");
        // The helper creates this file as its first act, so its absence shows that it was never
        // started, which the log alone wouldn't prove.
        const auto mark = folder / "helper-ran";
        const auto helper = writeScript(folder.path(), "mervane-ptsl-helper", "touch '" + mark.string() + "'; exit 0");
        std::filesystem::permissions(helper, helperMode);
        std::filesystem::permissions(folder.path(), folderMode);
        PTSLPersistentTransport::shared().shutdown();
        ModeGuard mode(PTSLTransportMode::persistent);
        const auto result = PTSLService::run(folder / "ptslcmd", sessionName, 2);
        std::filesystem::permissions(folder.path(), std::filesystem::perms(0700));
        EXPECT_EQ(result.standardOutput, QStringLiteral("ptslcmd-ran\n"));
        EXPECT_FALSE(std::filesystem::exists(mark));
        const auto fallbacks = log.events(QStringLiteral("ptsl_transport_fallback"));
        ASSERT_EQ(fallbacks.size(), 1u);
        EXPECT_EQ(fallbacks[0].value("fallback_reason"), "helper_writable_by_others");
    }
}

TEST_F(PTSLTransports, AHelperStoppedByACancelIsReapedBeforeTheCallReturns) {
    fixtures::TempDir folder;
    const auto pidFile = folder / "helper.pid";
    // Ignores SIGTERM and the cancel request, so only the kill 0.25 s later ends it.
    writeScript(folder.path(), "ptslcmd", "echo ptslcmd-ran; exit 0");
    // The loop never reads its input, so a cancel request goes unanswered, and the ignored signal
    // is ignored by the sleeps too. The process id is written to the file before the hello, so it
    // is there by the time the transport uses the helper.
    writeScript(folder.path(), "mervane-ptsl-helper",
                "trap '' TERM\nprintf '%s\\n' \"$$\" > '" + pidFile.string() +
                    "'\nprintf '%s\\n' '{\"event\":\"hello\",\"protocol\":1,\"pid\":0}'\n"
                    "while :; do sleep 0.05; done");
    auto& transport = PTSLPersistentTransport::shared();
    transport.shutdown();
    transport.setHelloTimeout(5.0);
    ModeGuard mode(PTSLTransportMode::persistent);
    // Runs on another thread, because this one has to read the process id and cancel while the
    // command is still waiting.
    auto spot = std::async(std::launch::async, [&] {
        return failureOf([&] { PTSLService::runOnce(folder / "ptslcmd", sessionName, 20); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::ifstream pidText(pidFile);
    pid_t pid = 0;
    // If the helper hasn't written its id after 400 ms the test stops here. The destructor of the
    // future then still waits for the command to end.
    ASSERT_TRUE(pidText >> pid);
    SpotCancellation::cancel();
    EXPECT_EQ(spot.get().reason(), DiagnosticReason::cancelled);
    // Asked once, right after the call has returned and without polling. Signal 0 still succeeds
    // for a zombie, so an error means that the helper has been waited for already.
    EXPECT_NE(::kill(pid, 0), 0) << "the helper is still there, or a zombie";
    transport.shutdown();
}

TEST_F(PTSLTransports, AKilledHelperIsReplacedInTheSameCall) {
    Bench bench;
    ModeGuard mode(PTSLTransportMode::persistent);
    PTSLService::run(bench.ptslcmd(), sessionName, 10);
    // The helper stays alive after the command has been answered, which is why its process id can
    // be read now.
    const auto first = PTSLPersistentTransport::shared().runningProcessIdentifier();
    ASSERT_TRUE(first);
    ::kill(*first, SIGKILL);
    // Gives the transport time to notice the end before the next command comes.
    QThread::msleep(200);
    // Created after the first helper was started, so the one start it counts is that of the
    // replacement.
    EventLog log;
    const auto result = PTSLService::run(bench.ptslcmd(), sessionName, 10);
    EXPECT_TRUE(result.standardOutput.contains("Fake Session"));
    EXPECT_EQ(log.events(QStringLiteral("ptsl_helper_started")).size(), 1u);
    EXPECT_NE(PTSLPersistentTransport::shared().runningProcessIdentifier(), first);
}

TEST_F(PTSLTransports, AKilledHelperIsReapedWhenItsEndIsNoticed) {
    Bench bench;
    ModeGuard mode(PTSLTransportMode::persistent);
    PTSLService::run(bench.ptslcmd(), sessionName, 10);
    const auto helper = PTSLPersistentTransport::shared().runningProcessIdentifier();
    ASSERT_TRUE(helper);
    // No command follows, so nothing but the end of the process itself can prompt the transport to
    // reap it. The sleeps below don't run this thread's event loop either, so the reaping can't
    // depend on it.
    ASSERT_EQ(::kill(*helper, SIGKILL), 0);
    // No further request: a zombie still answers signal 0, a reaped process does not.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::kill(*helper, 0) == 0 && std::chrono::steady_clock::now() < until) QThread::msleep(20);
    // Asked once more so that errno belongs to this call. ESRCH means that the process is gone,
    // where another error could come from one that still exists.
    EXPECT_EQ(::kill(*helper, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(PTSLTransports, PrewarmReportsWhatItFound) {
    {
        // With no candidate for ptslcmd there is nothing to warm up. That is reported in the
        // returned details and not thrown.
        PTSLService none([] { return std::vector<std::filesystem::path>{}; });
        const auto details = none.prewarmTransport(PTSLTransportMode::persistent);
        EXPECT_EQ(details.size(), 2);
        EXPECT_EQ(details.value("fallback_reason"), "bridge_missing");
    }
    Bench bench;
    const auto warm = bench.service().prewarmTransport(PTSLTransportMode::persistent);
    EXPECT_EQ(warm.value("transport"), "persistent");
    EXPECT_EQ(warm.value("helper_launched"), "true");
    EXPECT_EQ(warm.value("ready"), "true");
    EXPECT_TRUE(warm.contains("duration_ms"));
    // The helper started by the first prewarm is still running, so the second one finds it and
    // launches nothing.
    EXPECT_EQ(bench.service().prewarmTransport(PTSLTransportMode::persistent).value("helper_launched"), "false");
    // In process mode there is no helper to keep alive, so the details carry the exit code of a
    // command instead.
    const auto process = bench.service().prewarmTransport(PTSLTransportMode::process);
    EXPECT_EQ(process.value("transport"), "process");
    EXPECT_EQ(process.value("exit_code"), "0");
}

TEST_F(PTSLTransports, MalformedHostAnswersAreErrorsNotHangs) {
    // One answer isn't valid JSON. The other is preceded by a message with a request number that
    // belongs to no request made here; it must be passed over and the real answer still read.
    Bench bench(R"({"commands": {"GetSessionName": {"body": "{not json"},
                                 "GetPTSLVersion": {"send_before": ["{\"req_id\": 999999, \"status\": 3}"]}}})");
    for (const auto mode : {PTSLTransportMode::persistent, PTSLTransportMode::process}) {
        ModeGuard guard(mode);
        const auto start = Clock::now();
        const auto result = PTSLService::run(bench.ptslcmd(), sessionName, 5);
        // Either no body is found or it lacks the session name; both are accepted. The has_value
        // test comes first, so an empty result is never dereferenced.
        EXPECT_FALSE(PTSLService::responseBody(QStringLiteral("GetSessionName"), result.joined()).has_value() &&
                     PTSLService::responseBody(QStringLiteral("GetSessionName"), result.joined())->contains("session_name"));
        const auto version = PTSLService::run(bench.ptslcmd(), {QStringLiteral("CId_GetPTSLVersion")}, 5);
        EXPECT_EQ(PTSLService::hostVersion(version.joined()).first, 2025);
        // Two commands that both ran into their 5 s limits would need 10 s, so staying below 8 s
        // shows that they didn't both hang.
        EXPECT_LT(secondsSince(start), 8.0);
    }
}

}  // namespace
}  // namespace lumeret
