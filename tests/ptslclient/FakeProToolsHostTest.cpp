/*
 * Checks the fake host itself by talking to it through the real client. A JSON script goes through
 * FakeHostScript::parse into the host, which after start() answers requests from the scripted
 * session, tracks and commands. Answer bodies are mostly compared as parsed JSON, so key order and
 * spacing do not matter. The host also keeps a log of requests and their connections, and a script
 * it cannot use is refused at parse time with a reason.
 */
#include "fake-protools-host/FakeProToolsHost.h"

#include "fixtures/TempDir.h"
#include "ptslclient/CppPTSLClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumeret::fakehost {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ptslclient::ClientConfig;
using ptslclient::CommandId;
using ptslclient::CppPTSLClient;
using ptslclient::CppPTSLRequest;
using ptslclient::CppPTSLResponse;
using ptslclient::TaskStatus;

// Sends one request and waits up to ten seconds. The function returns a value, so it cannot use
// the ASSERT macros; on a timeout it records a failure and hands back a default response, and the
// calling test goes on.
CppPTSLResponse ask(CppPTSLClient& client, CommandId id, const std::string& request = "") {
    auto future = client.SendRequest(CppPTSLRequest(id, request));
    if (future.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    return future.get();
}

// Scripted values are reshaped for each command: version 2024.10.3 splits into three numbers and
// the sample rate 96000 becomes the name SR_96000.
TEST(FakeProToolsHostTest, AnswersFromTheScriptedSession) {
    fixtures::TempDir dir;
    std::string sessionPath = (dir / "Demo" / "Demo.ptx").string();
    json script = {{"version", "2024.10.3"},
                   {"session",
                    {{"id", "S-42"},
                     {"name", "Demo"},
                     {"path", sessionPath},
                     {"sample_rate", 96000},
                     {"create_audio_files", true}}},
                   {"timeline", {{"in_time", "1|1|000"}, {"out_time", "96000"}, {"converted_in_time", "0"}}}};
    FakeProToolsHost host(FakeHostScript::parse(script.dump()));
    host.start();
    // With create_audio_files set, the folder must exist beside the session file once start() has
    // returned.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Demo" / "Audio Files"));
    CppPTSLClient client(ClientConfig{host.address(), 0});
    ASSERT_TRUE(client.IsConnected());

    struct Case {
        CommandId id;
        json body;
    };
    // Timeline positions are passed on as the text the script holds, whether bars and beats or a
    // sample number, without conversion. GetTimeAsType likewise returns the scripted
    // converted_in_time.
    const Case cases[] = {
        {CommandId::HostReadyCheck, {{"is_host_ready", true}}},
        {CommandId::RegisterConnection, {{"session_id", "S-42"}}},
        {CommandId::GetPTSLVersion, {{"version", 2024}, {"version_minor", 10}, {"version_revision", 3}}},
        {CommandId::GetSessionName, {{"session_name", "Demo"}}},
        {CommandId::GetSessionPath, {{"session_path", {{"path", sessionPath}}}}},
        {CommandId::GetSessionSampleRate, {{"sample_rate", "SR_96000"}}},
        {CommandId::GetTimelineSelection, {{"in_time", "1|1|000"}, {"out_time", "96000"}}},
        {CommandId::GetTimeAsType, {{"converted_location", {{"location", "0"}}}}},
    };
    for (const auto& c : cases) {
        CppPTSLResponse r = ask(client, c.id);
        EXPECT_EQ(r.GetStatus(), TaskStatus::Completed) << ptslclient::EnumToString(c.id);
        EXPECT_EQ(json::parse(r.GetResponseBodyJson()), c.body) << ptslclient::EnumToString(c.id);
        // The version travels with each response as well, not just in the body of GetPTSLVersion.
        EXPECT_EQ(r.GetVersion(), 2024);
        EXPECT_EQ(r.GetVersionMinor(), 10);
    }
    // The script says nothing about this command, so its body stays empty.
    EXPECT_EQ(ask(client, CommandId::Spot).GetResponseBodyJson(), "");
}

// Filtering comes first, then the offset, then the limit, and the total counts the filtered tracks
// rather than the returned ones. For Selected with limit 1 and offset 1, the filter leaves a and
// c, the offset skips a, and the answer is c with a total of 2.
TEST(FakeProToolsHostTest, TrackListsFilterAndPaginate) {
    json script = {{"tracks",
                    {{{"id", "a"}, {"name", "A"}, {"selected", true}},
                     {{"id", "b"}, {"name", "B"}, {"format", "TFormat_Stereo"}},
                     {{"id", "c"}, {"name", "C"}, {"selected", true}, {"id_compressed", "cc"}}}}};
    FakeProToolsHost host(FakeHostScript::parse(script.dump()));
    host.start();
    CppPTSLClient client(ClientConfig{host.address(), 0});

    struct Case {
        const char* filter;
        bool inverted;
        int limit;
        int offset;
        std::vector<std::string> ids;
        int total;
    };
    // A limit of 0 means no limit, and an offset equal to the total gives an empty list rather
    // than an error. Inverting Selected leaves b, the one track not marked.
    const Case cases[] = {
        {"All", false, 0, 0, {"a", "b", "c"}, 3},   {"All", false, 2, 0, {"a", "b"}, 3},
        {"All", false, 2, 2, {"c"}, 3},             {"All", false, 5, 3, {}, 3},
        {"Selected", false, 8, 0, {"a", "c"}, 2},   {"Selected", false, 1, 1, {"c"}, 2},
        {"Selected", true, 8, 0, {"b"}, 1},
    };
    for (const auto& c : cases) {
        json request = {{"track_filter_list", {{{"filter", c.filter}, {"is_inverted", c.inverted}}}},
                        {"is_filter_list_additive", true},
                        {"pagination_request", {{"limit", c.limit}, {"offset", c.offset}}}};
        json body = json::parse(ask(client, CommandId::GetTrackList, request.dump()).GetResponseBodyJson());
        std::vector<std::string> ids;
        for (const auto& row : body["track_list"]) {
            ids.push_back(row["id"]);
        }
        EXPECT_EQ(ids, c.ids) << c.filter << " " << c.limit << " " << c.offset;
        EXPECT_EQ(body["pagination_response"]["total"], c.total);
        EXPECT_EQ(body["pagination_response"]["offset"], c.offset);
    }
    // A request with neither filter nor pagination returns the whole list.
    json all = json::parse(ask(client, CommandId::GetTrackList, "{}").GetResponseBodyJson());
    // The selected flag is not part of the answer, a track without a format is reported as
    // TFormat_Mono, and the index counts from 1, so the third track has 3.
    EXPECT_EQ(all["track_list"][2], json({{"id", "c"}, {"name", "C"}, {"id_compressed", "cc"},
                                          {"format", "TFormat_Mono"}, {"index", 3}}));
}

// A host that is not ready still answers the ready check and any command with its own script
// entry; other commands fail as not available. Command names work with or without the CId_ prefix,
// and error types as a name or a number.
TEST(FakeProToolsHostTest, NotReadyAndScriptedFailures) {
    FakeProToolsHost host(FakeHostScript::parse(R"({"ready":false,"commands":{
        "CId_Import":{"errors":[{"type":"PT_FileNotFound","message":"gone"},{"type":200,"message":"i","warning":true}]},
        "Spot":{"status":"CompletedWithBadResponse","body":"[1]","error_json":"{\"raw\":1}"}}})"));
    host.start();
    CppPTSLClient client(ClientConfig{host.address(), 0});
    EXPECT_EQ(json::parse(ask(client, CommandId::HostReadyCheck).GetResponseBodyJson()), json({{"is_host_ready", false}}));

    CppPTSLResponse notReady = ask(client, CommandId::GetTrackList);
    EXPECT_EQ(notReady.GetStatus(), TaskStatus::Failed);
    ASSERT_EQ(notReady.GetResponseErrorList().GetErrors().size(), 1u);
    EXPECT_EQ(notReady.GetResponseErrorList().GetErrors()[0]->GetCommandErrorType(),
              ptslclient::CommandErrorType::OS_ProToolsIsNotAvailable);

    // The entry gives errors but no status, and that alone makes the result Failed. The warning is
    // delivered next to the real error.
    CppPTSLResponse import = ask(client, CommandId::Import);
    EXPECT_EQ(import.GetStatus(), TaskStatus::Failed);
    EXPECT_EQ(import.GetResponseErrorList().GetErrors().size(), 2u);
    // The script names PT_FileNotFound, but the JSON form carries its number, 123.
    EXPECT_EQ(json::parse(import.GetResponseErrorJson())["errors"][0]["command_error_type"], 123);

    CppPTSLResponse spot = ask(client, CommandId::Spot);
    EXPECT_EQ(spot.GetStatus(), TaskStatus::CompletedWithBadResponse);
    // A scripted body and error text are passed on as they stand, even a body that is not an
    // object, so these are compared as exact strings.
    EXPECT_EQ(spot.GetResponseBodyJson(), "[1]");
    EXPECT_EQ(spot.GetResponseErrorJson(), "{\"raw\":1}");
}

TEST(FakeProToolsHostTest, LogsEveryRequestByConnection) {
    FakeProToolsHost host(FakeHostScript::parse("{}"));
    host.start();
    {
        // The inner block destroys the first client before the second connects, so the log must
        // outlast the connection it came from.
        CppPTSLClient first(ClientConfig{host.address(), 0});
        first.SetSessionId("one");
        ask(first, CommandId::GetSessionName, "{\"a\":1}");
    }
    CppPTSLClient second(ClientConfig{host.address(), 0});
    ask(second, CommandId::GetTrackList);
    // ask() returns only after an answer or a recorded failure, so both requests are in the log by
    // now. Connections are numbered from 1 in the order they were made.
    auto log = host.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].connection, 1);
    EXPECT_EQ(log[0].command, "CId_GetSessionName");
    EXPECT_EQ(log[0].sessionId, "one");
    EXPECT_EQ(log[0].json, "{\"a\":1}");
    EXPECT_EQ(log[1].connection, 2);
    EXPECT_EQ(host.commands(), (std::vector<std::string>{"CId_GetSessionName", "CId_GetTrackList"}));
    EXPECT_EQ(host.connectionCount(), 2);
}

TEST(FakeProToolsHostTest, UnreachableModeRefusesConnections) {
    FakeProToolsHost host(FakeHostScript::parse(R"({"mode":"unreachable"})"));
    host.start();
    // Even in this mode the host has a port number, so address() gives the client something to try
    // and be refused by.
    EXPECT_GT(host.port(), 0);
    CppPTSLClient client(ClientConfig{host.address(), 0});
    EXPECT_FALSE(client.IsConnected());
}

// Each script has one mistake, and the error text must contain the offending value or the name of
// the missing key, so that the author of a script can find it.
TEST(FakeProToolsHostTest, BadScriptsAreRefusedWithAReason) {
    struct Case {
        const char* script;
        const char* mentions;
    };
    const Case cases[] = {
        {"[]", "object"},
        {"{", "parse"},
        {R"({"mode":"asleep"})", "asleep"},
        {R"({"version":"2025.x"})", "2025.x"},
        {R"({"commands":{"Spot":{"status":"Done"}}})", "Done"},
        {R"({"commands":{"Spot":{"errors":[{"type":"PT_Nothing"}]}}})", "PT_Nothing"},
        {R"({"tracks":[{"name":"no id"}]})", "id"},
        {R"({"commands":{"Spot":{"placement":"sideways"}}})", "sideways"},
        {R"({"tracks":[{"id":"1","name":"A","clips":[{"start":0}]}]})", "name"},
    };
    for (const auto& c : cases) {
        // The JSON library's own parse errors do not derive from std::runtime_error, so parse()
        // has to turn them into one. Otherwise the unclosed brace would escape this catch and fail
        // the test.
        try {
            FakeHostScript::parse(c.script);
            // Reached only if parse() accepted the bad script.
            ADD_FAILURE() << c.script;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace lumeret::fakehost
