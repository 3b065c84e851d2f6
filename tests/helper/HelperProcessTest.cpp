// The built helper against the fake host, driven through its standard input and output.

#include "HelperHarness.h"
#include "fake-protools-host/FakeProToolsHost.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumeret::testing {
namespace {

using namespace std::chrono_literals;
using fakehost::FakeHostScript;
using fakehost::FakeProToolsHost;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The host is already running when it is returned, so its address can go straight onto the
// helper's command line. Destroying the pointer at the end of a test disposes of it.
std::unique_ptr<FakeProToolsHost> startHost(const std::string& script = "{}") {
    auto host = std::make_unique<FakeProToolsHost>(FakeHostScript::parse(script));
    host->start();
    return host;
}

std::vector<std::string> addressOf(const FakeProToolsHost& host) {
    return {"--address", host.address()};
}

const std::string kNotAvailable = "Pro Tools is not available";

TEST(HelperProcessTest, HelpAndBadCommandLinesPrintUsageOnly) {
    const std::string usage =
        "usage: mervane-ptsl-helper [--address host:port] [--idle-check-ms N]\n"
        "Reads newline-delimited JSON requests on stdin; see the source header for the protocol.\n";
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0},
        {{"--address", "127.0.0.1:1", "-help", "--bogus"}, 0},
        {{"--address"}, 2},
        {{"--ready-timeout-ms", "5", "--bogus"}, 2},
    };
    // The usage goes to standard error even when help was asked for, because standard output is
    // reserved for protocol lines.
    for (const auto& c : cases) {
        auto result = TestProcess::run(helperBinary(), c.arguments);
        EXPECT_EQ(result.exitStatus, c.status) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.err, usage);
        EXPECT_EQ(result.out, "");
    }
}

TEST(HelperProcessTest, NoStandardOutputMeansNoProtocolChannel) {
    // The shell closes standard output and then replaces itself with the helper, whose path
    // arrives as $0. The status seen is therefore the helper's own.
    auto result = TestProcess::run("/bin/sh", {"-c", "exec \"$0\" >&-", helperBinary()});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.err, "");
}

TEST(HelperProcessTest, EndOfInputEndsWithStatusZero) {
    // Nothing listens on this port: starting and stopping must not depend on a reachable host.
    HelperHarness helper({"--address", "127.0.0.1:" + std::to_string(refusedPort())});
    helper.process().closeStdin();
    EXPECT_EQ(helper.process().wait(10s), 0);
    // Read after the exit, so this covers everything the helper wrote after its hello.
    EXPECT_FALSE(helper.nextLine(100ms));
}

TEST(HelperProcessTest, EveryBadLineGetsItsAnswerAndServingGoesOn) {
    HelperHarness helper({"--address", "127.0.0.1:" + std::to_string(refusedPort())});
    const std::string malformed = R"({"event":"error","id":"","message":"malformed request"})";
    struct Case {
        std::string line;
        std::string answer;  // empty: no answer
    };
    // Blank lines are skipped, but a form feed is not JSON whitespace and is malformed. The length
    // 14 keeps the NUL after the 13 characters of the ping. An id is echoed when it is a string,
    // otherwise left empty. In the last row the control character stays escaped, the slash loses
    // its escape, and the accented letter and the surrogate pair come back as UTF-8.
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\r ", ""},
        {"\f", malformed},
        {"[1]", malformed},
        {"\"op\"", malformed},
        {"5", malformed},
        {"null", malformed},
        {"{} {}", malformed},
        {R"({"op":"ping")", malformed},
        {std::string("{\"op\":\"ping\"}\0", 14), malformed},
        {"\xff\xfe garbage \x01", malformed},
        {"{}", R"({"event":"error","id":"","message":"unknown op"})"},
        {R"({"op":"Ping","id":"x"})", R"({"event":"error","id":"x","message":"unknown op"})"},
        {R"({"op":5,"id":"x"})", R"({"event":"error","id":"x","message":"unknown op"})"},
        {R"({"op":"run","id":"r"})", R"({"event":"error","id":"r","message":"missing commands"})"},
        {R"({"op":"run","id":3,"commands":[{"command":"X"}]})", R"({"event":"error","id":"","message":"missing id"})"},
        {R"({"op":"run","id":"r","commands":[{"command":""}]})",
         R"({"event":"error","id":"r","message":"command without a name"})"},
        {R"({"op":"cancel","id":"nobody"})", ""},
        {R"({"op":"ping"})", R"({"event":"pong","id":""})"},
        {"{\"op\":\"ping\",\"id\":\"x\"}\r", R"({"event":"pong","id":"x"})"},
        {R"({"id":"a\u0001\"\\\/\u00e9\ud83d\ude00","op":"ping"})",
         "{\"event\":\"pong\",\"id\":\"a\\u0001\\\"\\\\/\xc3\xa9\xf0\x9f\x98\x80\"}"},
    };
    // Unanswered lines are not waited for. A stray answer to one of them would turn up in place of
    // the next expected answer, and the closing ping catches one from the last rows.
    for (const auto& c : cases) {
        helper.send(c.line);
        if (!c.answer.empty()) {
            EXPECT_EQ(helper.nextLine(), c.answer) << c.line;
        }
    }
    helper.send(R"({"op":"ping","id":"end"})");
    EXPECT_EQ(helper.nextLine(), R"({"event":"pong","id":"end"})");
    // An empty result from a zero wait means the process is still running.
    EXPECT_TRUE(helper.process().wait(0ms) == std::nullopt);
}

TEST(HelperProcessTest, OversizedLinesAreServedWhole) {
    // The blob is no real spot: the fake session is told not to act on it.
    auto host = startHost(R"({"commands":{"Spot":{"apply":false}}})");
    HelperHarness helper(addressOf(*host));
    // 20 MiB of opening braces is both one very long line and extremely deep nesting; it must
    // produce a single error and leave the helper able to serve the next request.
    helper.send(std::string(20 * 1024 * 1024, '{'));
    EXPECT_EQ(helper.nextLine(), R"({"event":"error","id":"","message":"malformed request"})");

    std::string body = "{\"blob\":\"" + std::string(4 * 1024 * 1024, 'z') + "\"}";
    helper.send(runRequest("big", {{"CId_Spot", body}}));
    json result = helper.next();
    EXPECT_EQ(result["outcome"], "completed");
    EXPECT_EQ(result["exit_code"], 0);
    auto log = host->requests();
    // The ready check comes first, so the Spot request is at index 1, and its 4 MiB body must
    // arrive unchanged.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].json, body);
}

TEST(HelperProcessTest, PrewarmThenRunReusesTheClient) {
    auto host = startHost(R"({"session":{"name":"Demo"}})");
    HelperHarness helper(addressOf(*host));
    helper.send(R"({"op":"prewarm","id":"p1"})");
    json first = helper.next();
    EXPECT_EQ(first["event"], "prewarmed");
    EXPECT_EQ(first["id"], "p1");
    EXPECT_EQ(first["ready"], true);
    // The first prewarm has to build the client, so it reports a real connect time; the second
    // finds it ready and reports zero.
    EXPECT_EQ(first["client_created"], true);
    EXPECT_GT(first["connect_ms"].get<double>(), 0.0);

    helper.send(R"({"op":"prewarm"})");
    auto second = helper.nextLine();
    ASSERT_TRUE(second);
    // The raw text is compared because parsing would hide the key order and the three decimals of
    // connect_ms. Only the start is fixed.
    EXPECT_EQ(second->find(R"({"event":"prewarmed","id":"","ready":true,"client_created":false,"connect_ms":0.000,)"), 0u)
        << *second;

    helper.send(runRequest("r1", {{"CId_GetSessionName", "{}"}}, 30000, "S-1"));
    json result = helper.next();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["id"], "r1");
    EXPECT_EQ(result["outcome"], "completed");
    EXPECT_EQ(result["sent"], true);
    EXPECT_EQ(result["exit_code"], 0);
    EXPECT_EQ(result["client_created"], false);
    EXPECT_EQ(result["stderr"], "");
    EXPECT_NE(result["stdout"].get<std::string>().find(R"("responseBodyJson": {"session_name":"Demo"})"),
              std::string::npos);

    // One ready check serves both prewarms and the run, all over a single connection, because the
    // default idle window of 3000 ms has not passed.
    EXPECT_EQ(host->commands(), (std::vector<std::string>{"CId_HostReadyCheck", "CId_GetSessionName"}));
    EXPECT_EQ(host->requests()[1].sessionId, "S-1");
    EXPECT_EQ(host->requests()[1].json, "{}");
    EXPECT_EQ(host->connectionCount(), 1);
}

TEST(HelperProcessTest, ReadinessIsCheckedAgainOnlyAfterTheIdleWindow) {
    auto host = startHost();
    // With a window of -1 even no idle time at all exceeds it, so each job checks readiness again.
    // That check reuses the connection, as the count at the end shows.
    HelperHarness helper({"--address", host->address(), "--idle-check-ms", "-1"});
    for (const char* id : {"a", "b"}) {
        // The name is given without its CId_ prefix; the host still receives CId_GetSessionName.
        helper.send(runRequest(id, {{"GetSessionName", ""}}));
        EXPECT_EQ(helper.next()["exit_code"], 0);
    }
    EXPECT_EQ(host->commands(), (std::vector<std::string>{"CId_HostReadyCheck", "CId_GetSessionName",
                                                          "CId_HostReadyCheck", "CId_GetSessionName"}));
    EXPECT_EQ(host->connectionCount(), 1);
}

TEST(HelperProcessTest, CancelOfAQueuedJobAnswersAtOnce) {
    auto host = startHost(R"({"commands":{"GetTrackList":{"delay_ms":20000}}})");
    HelperHarness helper(addressOf(*host));
    helper.send(runRequest("slow", {{"GetTrackList", ""}}));
    helper.send(runRequest("queued", {{"GetSessionName", ""}}));
    helper.send(R"({"op":"prewarm","id":"warm"})");
    // Two requests are the ready check and GetTrackList. Waiting for both makes sure the slow job
    // occupies the worker while the other two are still queued.
    ASSERT_TRUE(host->waitForRequests(2, 10s));
    // A prewarm cancelled in the queue gets a cancelled result like a run, not a prewarmed event.
    for (const char* id : {"queued", "warm"}) {
        helper.send(json{{"op", "cancel"}, {"id", id}}.dump());
        auto line = helper.nextLine();
        ASSERT_TRUE(line);
        std::string prefix = std::string(R"({"event":"result","id":")") + id +
                             R"(","outcome":"cancelled","sent":false,"exit_code":1,"stdout":"","stderr":"","duration_ms":)";
        EXPECT_EQ(line->find(prefix), 0u) << *line;
        // The suffix is exactly 24 characters long; the duration before it varies, so the line is
        // checked from both ends.
        EXPECT_EQ(line->substr(line->size() - 24), R"(,"client_created":false})") << *line;
    }
    auto start = Clock::now();
    helper.send(R"({"op":"cancel","id":"slow"})");
    json result = helper.next();
    // The host would take 20 s to answer, so finishing within 2 s shows that the call was
    // interrupted.
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(result["id"], "slow");
    EXPECT_EQ(result["outcome"], "cancelled");
    EXPECT_EQ(result["sent"], true);
    EXPECT_EQ(result["exit_code"], 1);
    EXPECT_EQ(result["stdout"], "");
    EXPECT_EQ(result["stderr"], "");
    EXPECT_TRUE(result.contains("connect_ms"));
    // Each cancelled job gets one answer only; a second one would show up here.
    EXPECT_TRUE(helper.silentFor(300ms));
    // Neither the queued run nor the queued prewarm has reached the host.
    EXPECT_EQ(host->commands(), (std::vector<std::string>{"CId_HostReadyCheck", "CId_GetTrackList"}));
}

TEST(HelperProcessTest, CancelDuringTheFirstCommandSkipsTheRest) {
    auto host = startHost(R"({"commands":{"GetTrackList":{"delay_ms":20000}}})");
    HelperHarness helper(addressOf(*host));
    helper.send(runRequest("three", {{"GetTrackList", ""}, {"GetSessionName", ""}, {"GetSessionPath", ""}}));
    // The cancel must hit the first command in flight, not the job in the queue, so the test waits
    // until the host has seen it.
    ASSERT_TRUE(host->waitForRequests(2, 10s));
    helper.send(R"({"op":"cancel","id":"three"})");
    json result = helper.next();
    EXPECT_EQ(result["outcome"], "cancelled");
    EXPECT_EQ(result["sent"], true);
    EXPECT_EQ(result["exit_code"], 1);
    // A cancelled job returns no partial output, even though one of its commands was sent.
    EXPECT_EQ(result["stdout"], "");
    EXPECT_EQ(result["stderr"], "");

    // The interrupted client is not trusted again: the next job connects anew.
    helper.send(runRequest("next", {{"GetSessionName", ""}}));
    EXPECT_EQ(helper.next()["exit_code"], 0);
    // GetSessionPath is absent, and the one GetSessionName belongs to the next job, after a fresh
    // ready check on a second connection.
    EXPECT_EQ(host->commands(), (std::vector<std::string>{"CId_HostReadyCheck", "CId_GetTrackList",
                                                          "CId_HostReadyCheck", "CId_GetSessionName"}));
    EXPECT_EQ(host->connectionCount(), 2);
}

TEST(HelperProcessTest, DeadlinesEndJobsInTheQueueAndInFlight) {
    auto host = startHost(R"({"commands":{"GetTrackList":{"delay_ms":1500},"Spot":{"delay_ms":20000}}})");
    HelperHarness helper(addressOf(*host));
    helper.send(runRequest("first", {{"GetTrackList", ""}}));
    // The budget of 1 ms runs while the job waits behind the 1500 ms one, so it expires before
    // anything is sent. Its answer still comes after that of the running job.
    helper.send(runRequest("late", {{"GetSessionName", ""}}, 1));
    json first = helper.next();
    EXPECT_EQ(first["id"], "first");
    EXPECT_EQ(first["exit_code"], 0);
    json late = helper.next();
    EXPECT_EQ(late["id"], "late");
    EXPECT_EQ(late["outcome"], "timeout");
    EXPECT_EQ(late["sent"], false);
    EXPECT_EQ(late["exit_code"], 1);
    EXPECT_EQ(late["stdout"], "");
    EXPECT_EQ(late["stderr"], "");

    auto start = Clock::now();
    // Spot is delayed by 20 s against a budget of 400 ms, so this deadline strikes in flight: sent
    // is true and the second command is not started.
    helper.send(runRequest("stuck", {{"Spot", ""}, {"GetSessionName", ""}}, 400));
    json stuck = helper.next();
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(stuck["outcome"], "timeout");
    EXPECT_EQ(stuck["sent"], true);
    EXPECT_EQ(stuck["exit_code"], 1);
    EXPECT_EQ(stuck["stdout"], "");
    EXPECT_GE(stuck["duration_ms"].get<double>(), 400.0);
    // The test's own clock gets 10 ms of slack below the budget; the duration reported by the
    // helper gets none.
    EXPECT_GE(elapsed, 390ms);
    EXPECT_LT(elapsed, 5s);
}

TEST(HelperProcessTest, QuitWhileAJobRunsEndsAtOnceUnanswered) {
    auto host = startHost(R"({"commands":{"GetTrackList":{"delay_ms":20000}}})");
    HelperHarness helper(addressOf(*host));
    helper.send(runRequest("slow", {{"GetTrackList", ""}}));
    ASSERT_TRUE(host->waitForRequests(2, 10s));
    helper.send(R"({"op":"quit"})");
    // Five seconds is far below the host's delay of 20 s, so quit cannot be waiting for the
    // running command.
    EXPECT_EQ(helper.process().wait(5s), 0);
    EXPECT_FALSE(helper.nextLine(100ms));
}

TEST(HelperProcessTest, EndOfInputWhileAJobRunsJoinsTheWorkerAndEndsUnanswered) {
    // Both a command in flight and a ready check the host never answers.
    for (const std::string script : {R"({"commands":{"GetTrackList":{"delay_ms":20000}}})",
                                     R"({"commands":{"HostReadyCheck":{"delay_ms":20000}}})"}) {
        auto host = startHost(script);
        // A ready timeout of 60 s outlasts every wait in this test, so in the second round only
        // the end of input can release the worker from the ready check.
        HelperHarness helper({"--address", host->address(), "--ready-timeout-ms", "60000"});
        helper.send(runRequest("slow", {{"GetTrackList", ""}}));
        helper.send(runRequest("queued", {{"GetTrackList", ""}}));
        // The first script lets the ready check through and stalls the command, which makes two
        // requests. The second stalls the ready check itself, so only one ever arrives.
        ASSERT_TRUE(host->waitForRequests(script.find("GetTrackList") != std::string::npos ? 2 : 1, 10s)) << script;
        const auto closed = Clock::now();
        helper.process().closeStdin();
        EXPECT_EQ(helper.process().wait(5s), 0) << script;
        EXPECT_LT(Clock::now() - closed, 3s) << script;
        EXPECT_FALSE(helper.nextLine(100ms)) << script;
        // Ending with work in progress is a normal exit and must leave no complaint on standard
        // error.
        EXPECT_EQ(helper.process().stderrText(), "") << script;
    }
}

// The application starts the helper without arguments: the address override it shares with ptslcmd
// decides the host, and an explicit --address still wins.
TEST(HelperProcessTest, TheAddressOverrideOfPtslcmdPointsTheHelperAtItsHost) {
    auto host = startHost(R"({"session":{"name":"Elsewhere"}})");
    const std::string refused = "127.0.0.1:" + std::to_string(refusedPort());
    struct Case {
        std::vector<std::string> arguments;
        std::string override;
        bool reached;
    };
    // The unused source always names the other address: when the argument wins, the override
    // points to the refused port, and the other way round. A wrong precedence therefore flips the
    // result.
    const std::vector<Case> cases = {
        {{}, host->address(), true},
        {{"--address", host->address()}, refused, true},
        {{"--address", refused}, host->address(), false},
    };
    for (const auto& c : cases) {
        // The host is shared by all cases, so a case is judged by the growth of the request log
        // and not by its size.
        const auto before = host->requests().size();
        HelperHarness helper(c.arguments, {"LUMERET_PTSL_ADDRESS=" + c.override});
        helper.send(runRequest("r", {{"GetSessionName", "{}"}}, 5000));
        const json result = helper.next();
        const std::string label = ::testing::PrintToString(c.arguments) + " " + c.override;
        EXPECT_EQ(result["exit_code"], c.reached ? 0 : 1) << label;
        EXPECT_EQ(result["stdout"].get<std::string>().find("Elsewhere") != std::string::npos, c.reached) << label;
        EXPECT_EQ(host->requests().size() > before, c.reached) << label;
    }
    // The same override reaches the same host through ptslcmd.
    auto direct = TestProcess::run(ptslcmdBinary(), {"CId_GetSessionName", "-json_request", "{}"},
                                   {"LUMERET_PTSL_ADDRESS=" + host->address()});
    EXPECT_EQ(direct.exitStatus, 0) << direct.err;
    EXPECT_NE(direct.out.find("Elsewhere"), std::string::npos);
}

TEST(HelperProcessTest, ALastLineWithoutLineFeedIsServed) {
    HelperHarness helper({"--address", "127.0.0.1:" + std::to_string(refusedPort())});
    // write() sends the text as it is, without the line feed that send() adds; the end of input
    // has to complete the line.
    helper.process().write(R"({"op":"ping","id":"last"})");
    helper.process().closeStdin();
    EXPECT_EQ(helper.nextLine(), R"({"event":"pong","id":"last"})");
    EXPECT_EQ(helper.process().wait(10s), 0);
}

TEST(HelperProcessTest, AClosedProtocolChannelEndsTheHelperQuietly) {
    HelperHarness helper({"--address", "127.0.0.1:" + std::to_string(refusedPort())});
    helper.process().closeStdout();
    // The ping makes the helper produce an answer that nobody can read any more. It has to end
    // with status 0 and not with an error.
    helper.send(R"({"op":"ping","id":"x"})");
    EXPECT_EQ(helper.process().wait(10s), 0);
}

TEST(HelperProcessTest, AHostThatVanishesMidRequestIsReportedNotAvailable) {
    auto host = startHost(R"({"commands":{"GetTrackList":{"delay_ms":20000}}})");
    HelperHarness helper(addressOf(*host));
    helper.send(runRequest("gone", {{"CId_GetTrackList", ""}, {"GetSessionName", ""}}));
    ASSERT_TRUE(host->waitForRequests(2, 10s));
    // The host goes away while the first command waits for its answer and the second has not
    // started.
    host->stop();
    json result = helper.next();
    // Completed means that the job ran to its end; whether its commands succeeded is told by
    // exit_code.
    EXPECT_EQ(result["outcome"], "completed");
    EXPECT_EQ(result["exit_code"], 1);
    std::string err = result["stderr"];
    EXPECT_EQ(err.find("\nCommand CId_GetTrackList failed.\nError 10: (OS_ProToolsIsNotAvailable) " + kNotAvailable), 0u)
        << err;
    // The remaining command is not skipped after the loss: it gets a failure text of its own.
    EXPECT_NE(err.find("\nCommand CId_GetSessionName failed.\nError 10:"), std::string::npos) << err;
    EXPECT_NE(result["stdout"].get<std::string>().find(R"("status":"Failed")"), std::string::npos);

    // Nothing listens any more: the next job learns that at once.
    auto start = Clock::now();
    helper.send(runRequest("after", {{"GetSessionName", ""}}));
    json after = helper.next();
    // The second job must not wait for an answer from a host that is gone; a refused connection is
    // reported quickly.
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(after["exit_code"], 1);
    EXPECT_NE(after["stderr"].get<std::string>().find(kNotAvailable), std::string::npos);
}

TEST(HelperProcessTest, NothingAHostSendsLeavesTheResultEvent) {
    // Before its real answer the host sends a fake hello event, a text that is not JSON, and an
    // interim response whose body holds a line break and a fake pong. The real body carries a raw
    // line break and an escape sequence. The other command answers with 17,000,000 bytes.
    auto host = startHost(R"({"commands":{
        "GetTrackList":{"send_before":["{\"event\":\"hello\",\"protocol\":1,\"pid\":1}", "not json",
            "{\"type\":\"response\",\"req_id\":$REQ_ID,\"status\":2,\"body\":\"{\\\"event\\\":\\\"pong\\\"}\\n{\\\"x\\\":\\\"\\u0000\\\"}\"}"],
          "body":"{\"name\":\"line\nbreak \u001b[31m \\\"quoted\\\" \u00e9\"}"},
        "GetSessionName":{"oversized_bytes":17000000}}})");
    HelperHarness helper(addressOf(*host));
    helper.send(runRequest("hostile", {{"GetTrackList", ""}}));
    json result = helper.next();
    // Had any host text reached the output as a line of its own, it would have been read here
    // instead of the result.
    EXPECT_EQ(result["id"], "hostile");
    EXPECT_EQ(result["exit_code"], 0);
    std::string out = result["stdout"];
    EXPECT_NE(out.find("\"status\":\"InProgress\""), std::string::npos);
    // The control characters are escaped inside the event and come back unchanged once it is
    // parsed.
    EXPECT_NE(out.find("line\nbreak \x1b[31m \\\"quoted\\\" \xc3\xa9"), std::string::npos) << out;

    helper.send(runRequest("flood", {{"GetSessionName", ""}}));
    // The large answer needs time to transfer, hence a wait longer than the default of 20 s.
    json flood = helper.next(60s);
    EXPECT_EQ(flood["exit_code"], 1);
    EXPECT_NE(flood["stderr"].get<std::string>().find("oversized"), std::string::npos);
    helper.send(R"({"op":"ping","id":"alive"})");
    // The pong being the next line shows both that the helper survived the flood and that no stray
    // line was left over.
    EXPECT_EQ(helper.next()["id"], "alive");
}

TEST(HelperProcessTest, WithoutAClientEveryCommandGetsTheNotAvailableText) {
    auto host = startHost();
    // A ready timeout of 0 leaves the helper without a client although the host is running.
    HelperHarness helper({"--address", host->address(), "--ready-timeout-ms", "0"});
    helper.send(runRequest("none", {{"GetTrackList", ""}, {"Bogus", ""}, {"CId_Spot", ""}}));
    json result = helper.next();
    EXPECT_EQ(result["outcome"], "completed");
    EXPECT_EQ(result["sent"], false);
    EXPECT_EQ(result["exit_code"], 1);
    EXPECT_EQ(result["client_created"], false);
    EXPECT_EQ(result["stdout"], "");
    const std::string noClient =
        " failed.\nError 10: (OS_ProToolsIsNotAvailable) [Error]: Pro Tools is not available yet. (PTSL connection "
        "did not answer)\n";
    // The texts follow the order of the commands and use the names as requested, with or without
    // prefix. The unknown name is reported as invalid even without a client, so names are judged
    // separately from the connection.
    EXPECT_EQ(result["stderr"], "\nCommand GetTrackList" + noClient +
                                    "\nCouldn't get response for Bogus. Invalid command.\n\n" + "\nCommand CId_Spot" +
                                    noClient);
}

TEST(HelperProcessTest, AnUnknownNameFailsOnlyItsOwnCommand) {
    auto host = startHost();
    HelperHarness helper(addressOf(*host));
    helper.send(runRequest("mixed", {{"NoSuchCommand", ""}, {"GetSessionName", ""}}));
    json result = helper.next();
    EXPECT_EQ(result["exit_code"], 1);
    // The known command after the bad one was still sent. One failure is enough to make exit_code
    // 1 for the whole job.
    EXPECT_EQ(result["sent"], true);
    EXPECT_EQ(result["stderr"], "\nCouldn't get response for NoSuchCommand. Invalid command.\n\n");
    EXPECT_NE(result["stdout"].get<std::string>().find("CId_GetSessionName"), std::string::npos);
}

TEST(HelperProcessTest, TransportErrorsMakeTheNextJobReconnect) {
    auto host = startHost(R"({"commands":{"GetClipList":{"errors":[{"type":501,"message":"stream reset"}]},
                                          "Spot":{"status":"Failed","errors":[{"type":126,"message":"bad"}]}}})");
    HelperHarness helper(addressOf(*host));
    struct Step {
        const char* command;
        int connectionsAfter;
    };
    // A plain failure keeps the client; error type 501 makes it stale.
    const Step steps[] = {{"Spot", 1}, {"GetSessionName", 1}, {"GetClipList", 1}, {"GetSessionName", 2}};
    // The reconnect belongs to the job after the failing one: GetClipList still ends with one
    // connection, and the following GetSessionName opens the second.
    for (const auto& step : steps) {
        helper.send(runRequest(step.command, {{step.command, ""}}));
        // Only the connection count matters, but the event must be read so that the job is
        // finished before the count is taken.
        helper.next();
        EXPECT_EQ(host->connectionCount(), step.connectionsAfter) << step.command;
    }
}

TEST(HelperProcessTest, ACancelledPrewarmStillAnswersPrewarmed) {
    // The connection succeeds but no answer ever comes, so the prewarm stays in its ready check
    // for up to 8 s unless it is cancelled.
    SilentListener silent;
    HelperHarness helper({"--address", "127.0.0.1:" + std::to_string(silent.port), "--ready-timeout-ms", "8000"});
    helper.send(R"({"op":"prewarm","id":"p"})");
    // The mute listener cannot report that the check has begun, so a pause lets the prewarm leave
    // the queue. Cancelled while still queued, it would be answered by a result event instead.
    std::this_thread::sleep_for(200ms);
    auto start = Clock::now();
    helper.send(R"({"op":"cancel","id":"p"})");
    json event = helper.next();
    EXPECT_LT(Clock::now() - start, 2s);
    // A prewarm already under way keeps its own event type when cancelled and reports that there
    // is no usable client.
    EXPECT_EQ(event["event"], "prewarmed");
    EXPECT_EQ(event["ready"], false);
    EXPECT_EQ(event["client_created"], false);
}

}  // namespace
}  // namespace lumeret::testing
