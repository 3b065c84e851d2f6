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
    auto line = host.readLine(20s);
    ASSERT_TRUE(line) << host.stderrText();
    const std::string prefix = "listening on ";
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    std::string address = line->substr(prefix.size());

    auto result = TestProcess::run(ptslcmdBinary(), {"CId_GetSessionName", "-header:session_id", "S"},
                                   {"LUMERET_PTSL_ADDRESS=" + address});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find(R"({"session_name":"Demo"})"), std::string::npos) << result.out;

    host.kill(SIGTERM);
    EXPECT_EQ(host.wait(10s), 0);
    std::ifstream log(dir / "requests.jsonl");
    std::string entry;
    ASSERT_TRUE(std::getline(log, entry));
    auto logged = nlohmann::json::parse(entry);
    EXPECT_EQ(logged["command"], "CId_GetSessionName");
    EXPECT_EQ(logged["session_id"], "S");
}

TEST(FakeHostProgramTest, ABadScriptIsReportedAndNothingListens) {
    fixtures::TempDir dir;
    std::ofstream(dir / "bad.json") << R"({"mode":"sleepy"})";
    auto result = TestProcess::run(LUMERET_FAKE_HOST_BINARY, {(dir / "bad.json").string()});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("sleepy"), std::string::npos) << result.err;
    EXPECT_EQ(TestProcess::run(LUMERET_FAKE_HOST_BINARY, {}).exitStatus, 2);
}

}  // namespace
}  // namespace lumeret::testing
