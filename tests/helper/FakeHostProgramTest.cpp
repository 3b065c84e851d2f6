/*
 * Runs the fake host as a separate program, as a script author would, and talks to it through
 * ptslcmd. Each serving test writes a script, waits for the line that announces the address,
 * passes that address on in LUMERET_PTSL_ADDRESS and ends the host with SIGTERM. What the host did
 * is then judged from its log, its state file and its exit status.
 */
#include "HelperHarness.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace lumeret::testing {
namespace {

using namespace std::chrono_literals;

TEST(FakeHostProgramTest, ServesItsScriptAndLogsRequestsUntilTerminated) {
    fixtures::TempDir dir;
    std::ofstream(dir / "script.json") << R"({"version":"2025.6","session":{"name":"Demo"}})";
    TestProcess host(LUMERET_FAKE_HOST_BINARY,
                     {(dir / "script.json").string(), "--log", (dir / "requests.jsonl").string()});
    // The address is known only from this line, so nothing can connect before it has been read.
    auto line = host.readLine(20s);
    ASSERT_TRUE(line) << host.stderrText();
    const std::string prefix = "listening on ";
    // rfind with position 0 matches at the start of the line or not at all.
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    std::string address = line->substr(prefix.size());

    auto result = TestProcess::run(ptslcmdBinary(), {"CId_GetSessionName", "-header:session_id", "S"},
                                   {"LUMERET_PTSL_ADDRESS=" + address});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find(R"({"session_name":"Demo"})"), std::string::npos) << result.out;

    host.kill(SIGTERM);
    // Waiting for the exit before opening the log means no entry is still being written.
    EXPECT_EQ(host.wait(10s), 0);
    std::ifstream log(dir / "requests.jsonl");
    std::string entry;
    // The first entry is already the command itself: ptslcmd sends no ready check ahead of it.
    ASSERT_TRUE(std::getline(log, entry));
    auto logged = nlohmann::json::parse(entry);
    EXPECT_EQ(logged["command"], "CId_GetSessionName");
    EXPECT_EQ(logged["session_id"], "S");
}

TEST(FakeHostProgramTest, KeepsTheSessionStateInAFile) {
    fixtures::TempDir dir;
    std::ofstream(dir / "script.json") << R"({"version":"2025.9","tracks":[{"id":"{A}","name":"Dialog"}]})";
    const auto state = dir / "state.json";
    TestProcess host(LUMERET_FAKE_HOST_BINARY, {(dir / "script.json").string(), "--state", state.string()});
    auto line = host.readLine(20s);
    ASSERT_TRUE(line) << host.stderrText();
    const std::string address = line->substr(std::string("listening on ").size());
    auto read = [&] {
        std::ifstream in(state);
        // Parsing without exceptions turns a missing or half-written file into a discarded value,
        // so the checks below fail instead of the test throwing.
        return nlohmann::json::parse(in, nullptr, false);
    };
    // The scripted track must be in the state file by the time the address is announced, before
    // any request.
    EXPECT_EQ(read()["tracks"].size(), 1u);

    const std::string body =
        R"({"number_of_tracks":1,"track_name":"Dialog","track_format":"TFormat_Stereo","track_type":"TT_Audio",)"
        R"("insertion_point_position":"TIPoint_First","insertion_point_track_name":""})";
    auto result = TestProcess::run(ptslcmdBinary(), {"CId_CreateNewTracks", "-header:session_id", "S", "-json_request", body},
                                   {"LUMERET_PTSL_ADDRESS=" + address});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const auto tracks = read()["tracks"];
    ASSERT_EQ(tracks.size(), 2u);
    // The name Dialog is taken by the scripted track, so the new one gets a suffix. TIPoint_First
    // puts it at index 0 and moves {A} to index 1.
    EXPECT_EQ(tracks[0]["name"], "Dialog.1");
    EXPECT_EQ(tracks[0]["format"], "TFormat_Stereo");
    EXPECT_EQ(tracks[0]["selected"], true);
    EXPECT_EQ(tracks[1]["id"], "{A}");
    EXPECT_TRUE(tracks[0]["clips"].empty());

    host.kill(SIGTERM);
    EXPECT_EQ(host.wait(10s), 0);
}

TEST(FakeHostProgramTest, ABadScriptIsReportedAndNothingListens) {
    fixtures::TempDir dir;
    std::ofstream(dir / "bad.json") << R"({"mode":"sleepy"})";
    auto result = TestProcess::run(LUMERET_FAKE_HOST_BINARY, {(dir / "bad.json").string()});
    // Status 1 stands for a script that cannot be used, status 2 further down for a missing script
    // argument. The message must quote the offending value.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("sleepy"), std::string::npos) << result.err;
    EXPECT_EQ(TestProcess::run(LUMERET_FAKE_HOST_BINARY, {}).exitStatus, 2);
}

}  // namespace
}  // namespace lumeret::testing
