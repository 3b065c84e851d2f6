// The helper's result texts and ptslcmd's output must be byte-identical for the same responses.

#include "HelperHarness.h"
#include "fake-protools-host/FakeProToolsHost.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumeret::testing {
namespace {

using fakehost::FakeHostScript;
using fakehost::FakeProToolsHost;
using nlohmann::json;

// One case of the comparison. `script` sets up the fake host, `commands` go to the helper in a
// single request, and `sessionId` reaches the helper in that request and ptslcmd as its
// `-header:session_id` value, even when it is empty. `name` only labels a failure.
struct Row {
    const char* name;
    const char* script;
    std::vector<RunCommand> commands;
    std::string sessionId;
};

// For each row the helper runs first and ptslcmd second, against the same fake host, and then both
// output streams and the exit status are compared. The expected text is written down nowhere: a
// change made to both programs alike passes, a change to one of them fails.
TEST(TranscriptIdentityTest, HelperAndPtslcmdPrintTheSameText) {
    const std::vector<Row> rows = {
        {"completed", R"({"session":{"name":"D\u00e9\"mo\\"}})", {{"CId_GetSessionName", "{}"}}, "S1"},
        {"progress",
         R"({"tracks":[{"id":"a","name":"A"}],"commands":{"GetTrackList":{"progress":2,"task_id":"T-3"}}})",
         {{"GetTrackList", R"({"pagination_request":{"limit":8,"offset":0}})"}},
         "S1"},
        {"failed", R"({"commands":{"GetClipList":{"errors":[{"type":"PT_NoClipsFound","message":"none"},
            {"type":0,"message":"no write \"here\""}]}}})",
         {{"CId_GetClipList", ""}},
         ""},
        {"warnings", R"({"commands":{"Spot":{"errors":[{"type":200,"message":"fyi","warning":true},
            {"type":138,"message":"busy","warning":true}]}}})",
         {{"CId_Spot", "{\"a\":1}"}},
         "S"},
        {"bad response", R"({"commands":{"Spot":{"status":6}}})", {{"Spot", ""}}, ""},
        {"bad error response",
         R"({"commands":{"Spot":{"status":"FailedWithBadErrorResponse","errors":[{"type":999,"message":"odd"}]}}})",
         {{"Spot", ""}},
         ""},
        {"no response", R"({"commands":{"Spot":{"status":-1}}})", {{"Spot", ""}}, ""},
        {"non-object texts", R"({"commands":{"Spot":{"body":"[1,2]","error_json":"null"}}})", {{"Spot", ""}}, ""},
        {"spaced body", R"({"commands":{"Spot":{"body":"  {\n \"a\": [1, 2]\n}"}}})", {{"Spot", ""}}, ""},
        {"raw bytes", R"({"commands":{"Spot":{"body":"{\"s\":\"a\tb\u0001\u001b/\u00ff\"}"}}})", {{"Spot", ""}}, ""},
        {"ready check passes", "{}", {{"HostReadyCheck", ""}}, ""},
        {"ready check failed", R"({"commands":{"HostReadyCheck":{"status":"Failed"}}})", {{"HostReadyCheck", ""}}, ""},
        {"not ready host", R"({"ready":false})", {{"CId_GetTrackList", "{}"}}, "S"},
        {"unknown name", "{}", {{"Bogus", ""}}, ""},
        {"batch", R"({"version":"5.2","session":{"id":"sess-9"}})",
         {{"CId_RegisterConnection", R"({"company_name":"Internal"})"}, {"CId_GetPTSLVersion", "{}"}},
         "sess-9"},
        {"batch with unknown", "{}", {{"Nope", ""}, {"GetSessionName", ""}}, ""},
        {"host vanishes", R"({"commands":{"GetTrackList":{"close":true}}})", {{"GetTrackList", ""}}, ""},
    };
    fixtures::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new host per row keeps one script's session, tracks and errors out of the next row.
        FakeProToolsHost host(FakeHostScript::parse(row.script));
        host.start();

        // The helper takes the host's address as an argument, while ptslcmd below reads it from
        // LUMERET_PTSL_ADDRESS.
        HelperHarness helper({"--address", host.address()});
        helper.send(runRequest("id", row.commands, 30000, row.sessionId));
        json result = helper.next();
        // ASSERT leaves the whole test here, so the rows after a failing one are not run.
        ASSERT_EQ(result.value("event", ""), "result");

        std::vector<std::string> arguments;
        // ptslcmd takes one command name on its command line and refuses a second, so rows with
        // several commands go through a batch file instead.
        if (row.commands.size() == 1) {
            arguments = {row.commands[0].command, "-header:session_id", row.sessionId, "-json_request",
                         row.commands[0].jsonRequest};
        } else {
            // In the file `json_request` has to be an object, not text, so each request text is
            // parsed first. An empty text cannot be parsed and becomes `{}`.
            json batch = {{"commands", json::array()}};
            for (const auto& c : row.commands) {
                batch["commands"].push_back({{"command_name", c.command},
                                             {"json_request", c.jsonRequest.empty() ? json::object()
                                                                                    : json::parse(c.jsonRequest)}});
            }
            // The pointer difference is the row's index, so the "batch" row writes batch-14.json
            // and the next one batch-15.json. It works only because the loop takes `row` by
            // reference from the vector; a copy would have an unrelated address.
            auto path = dir / (std::string("batch-") + std::to_string(&row - rows.data()) + ".json");
            // The temporary stream closes at the end of this statement, so the file is complete
            // before ptslcmd opens it.
            std::ofstream(path) << batch.dump();
            arguments = {"-file", path.string(), "-header:session_id", row.sessionId};
        }
        auto direct = TestProcess::run(ptslcmdBinary(), arguments, {"LUMERET_PTSL_ADDRESS=" + host.address()});

        EXPECT_EQ(result["stdout"].get<std::string>(), direct.out);
        EXPECT_EQ(result["stderr"].get<std::string>(), direct.err);
        EXPECT_EQ(result["exit_code"].get<int>(), direct.exitStatus);
        // Two silent programs would also compare equal, so at least one stream must hold text.
        EXPECT_FALSE(direct.out.empty() && direct.err.empty());
    }
}

// Malformed command lines and batch files must end with status 2, the usage text on stderr and
// nothing on stdout. The host's request log then shows that none of them sent a command.
TEST(TranscriptIdentityTest, PtslcmdCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    fixtures::TempDir dir;
    // Returns the path as text so that a file can be written in the middle of the table below; all
    // files therefore exist before the first case runs.
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    const std::vector<Case> cases = {
        {{}, 2},
        {{"GetTrackList", "-json_request"}, 2},
        {{"GetTrackList", "GetSessionName"}, 2},
        {{"GetTrackList", "-verbose"}, 2},
        {{"GetTrackList", "-file", write("one.json", R"({"commands":[{"command_name":"Spot"}]})")}, 2},
        {{"-file", (dir / "missing.json").string()}, 2},
        {{"-file", write("array.json", "[]")}, 2},
        {{"-file", write("empty.json", R"({"commands":[]})")}, 2},
        {{"-file", write("noname.json", R"({"commands":[{"json_request":{}}]})")}, 2},
        {{"-file", write("number.json", R"({"commands":[{"command_name":"Spot","json_request":5}]})")}, 2},
        {{"-file", write("ok.json", R"({"commands":[{"command_name":"CId_GetSessionName"}]})")}, 0},
        {{"GetSessionName", "-json_request", "{}", "-json_request", "{\"x\":1}"}, 0},
    };
    // One host serves all cases, so its log collects their requests in table order.
    FakeProToolsHost host(FakeHostScript::parse("{}"));
    host.start();
    for (const auto& c : cases) {
        auto result = TestProcess::run(ptslcmdBinary(), c.arguments, {"LUMERET_PTSL_ADDRESS=" + host.address()});
        EXPECT_EQ(result.exitStatus, c.status) << ::testing::PrintToString(c.arguments) << result.err;
        if (c.status == 2) {
            EXPECT_NE(result.err.find("usage: ptslcmd"), std::string::npos);
            EXPECT_EQ(result.out, "");
        }
    }
    // Only the two cases with status 0 get this far. The batch entry without `json_request`
    // arrives as an empty text, and of two `-json_request` options the later one wins. The size is
    // asserted first because the lines below index the log.
    auto log = host.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].json, "");
    EXPECT_EQ(log[1].json, "{\"x\":1}");

    // A host that cannot be reached is a failed command, not a usage error: status 1 instead of 2.
    auto absent = TestProcess::run(ptslcmdBinary(), {"GetTrackList"},
                                   {"LUMERET_PTSL_ADDRESS=127.0.0.1:" + std::to_string(refusedPort())});
    EXPECT_EQ(absent.exitStatus, 1);
    EXPECT_NE(absent.err.find("Error 10: (OS_ProToolsIsNotAvailable) Pro Tools is not available"), std::string::npos);
}

}  // namespace
}  // namespace lumeret::testing
