/*
 * Tests the helper's entry functions in-process, without starting the program: command line to
 * options, text to integer, and request line to job. The tables pair an input with its expected
 * result, so a new rule is usually one more row. The request tests go through JSONParser first, so
 * they see values as the helper's own parser delivers them.
 */
#include "helper/HelperEntry.h"

#include "helper/JSONParser.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumeret::helper {
namespace {

TEST(HelperEntryTest, CommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;  // -1: options
        HelperOptions options;
    };
    // Arguments are read from left to right and the first one that ends the parse decides: --help
    // before --bogus gives 0, the other order gives 2. A repeated option keeps its last value, an
    // option takes the next argument whatever it looks like, and one without a value is an error.
    const std::vector<Case> cases = {
        {{}, -1, {"localhost:31416", 3000, 3000}},
        {{"--address", "127.0.0.1:9", "--address", "h:1"}, -1, {"h:1", 3000, 3000}},
        {{"--idle-check-ms", "abc", "--ready-timeout-ms", "0"}, -1, {"localhost:31416", 0, 0}},
        {{"--ready-timeout-ms", " -25ms"}, -1, {"localhost:31416", 3000, -25}},
        {{"--address", "--help"}, -1, {"--help", 3000, 3000}},
        {{"--address"}, 2, {}},
        {{"--idle-check-ms", "5", "--ready-timeout-ms"}, 2, {}},
        {{"--idle-check-ms", "5", "--help", "--bogus"}, 0, {}},
        {{"-help"}, 0, {}},
        {{"--bogus", "--help"}, 2, {}},
        {{"extra"}, 2, {}},
    };
    for (const auto& c : cases) {
        auto parsed = parseCommandLine(c.arguments);
        if (c.exitStatus < 0) {
            ASSERT_TRUE(parsed.options) << ::testing::PrintToString(c.arguments);
            EXPECT_EQ(parsed.options->address, c.options.address);
            EXPECT_EQ(parsed.options->idleCheckMs, c.options.idleCheckMs);
            EXPECT_EQ(parsed.options->readyTimeoutMs, c.options.readyTimeoutMs);
        } else {
            EXPECT_FALSE(parsed.options) << ::testing::PrintToString(c.arguments);
            EXPECT_EQ(parsed.exitStatus, c.exitStatus) << ::testing::PrintToString(c.arguments);
        }
    }
    // The usage line has 69 bytes and the description 88, newlines included. HelperProcessTest
    // holds the same text in full, so a change of wording touches both.
    EXPECT_EQ(std::string(kUsageText).size(), 157u);
}

// The environment belongs to the whole test process, so the variable is removed at the end; left
// behind, it would replace the localhost:31416 that the CommandLine cases expect.
TEST(HelperEntryTest, TheAddressOverrideIsTheDefaultAddress) {
    ::setenv("LUMERET_PTSL_ADDRESS", "127.0.0.1:4242", 1);
    EXPECT_EQ(parseCommandLine({}).options->address, "127.0.0.1:4242");
    EXPECT_EQ(parseCommandLine({"--address", "h:1"}).options->address, "h:1");
    ::setenv("LUMERET_PTSL_ADDRESS", "", 1);
    EXPECT_EQ(parseCommandLine({}).options->address, "localhost:31416");
    ::unsetenv("LUMERET_PTSL_ADDRESS");
}

TEST(HelperEntryTest, IntegersReadLikeAtoiWithoutOverflow) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // not a digit, so "+-1" gives 0. Values beyond 32 bits stick at the nearer limit instead of
    // wrapping.
    const Case cases[] = {{"42", 42},        {"  +7x", 7},          {"-3", -3},          {"", 0},
                          {"x1", 0},         {"+-1", 0},            {"2147483647", 2147483647},
                          {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(readInteger(c.text), c.value) << c.text;
    }
}

// Returns null for a refused request, with the reason in error; the line itself must be valid
// JSON.
std::shared_ptr<Job> run(const std::string& line, std::string& error) {
    auto request = JSONParser(line).parse();
    EXPECT_TRUE(request) << line;
    return parseRun(*request, error);
}

TEST(HelperEntryTest, RunRequestsAreValidatedInOrder) {
    struct Case {
        const char* line;
        const char* error;
    };
    // The id is checked before the commands, so a request lacking both reports the id. Of
    // duplicate keys the first counts: id 7 followed by "a" is still no string id. One bad command
    // refuses the whole request, even after a good one.
    const Case cases[] = {
        {R"({"op":"run","commands":[{"command":"X"}]})", "missing id"},
        {R"({"op":"run","id":7,"commands":[{"command":"X"}]})", "missing id"},
        {R"({"op":"run","id":7,"id":"a","commands":[{"command":"X"}]})", "missing id"},
        {R"({"op":"run","id":"","commands":[]})", "missing id"},
        {R"({"op":"run","id":"a"})", "missing commands"},
        {R"({"op":"run","id":"a","commands":[]})", "missing commands"},
        {R"({"op":"run","id":"a","commands":{"command":"X"}})", "missing commands"},
        {R"({"op":"run","id":"a","commands":"X"})", "missing commands"},
        {R"({"op":"run","id":"a","commands":[{"command":"X"},{"command":""}]})", "command without a name"},
        {R"({"op":"run","id":"a","commands":[{"command":"X"},5]})", "command without a name"},
        {R"({"op":"run","id":"a","commands":[{"command":7}]})", "command without a name"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(run(c.line, error)) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
}

TEST(HelperEntryTest, RunRequestBecomesAJob) {
    std::string error;
    // Keys may come in any order and unknown ones are ignored. A json_request that is not a string
    // counts as empty rather than as an error.
    auto job = run(R"({"commands":[{"command":"CId_GetTrackList","json_request":"{\"a\":1}","x":1},)"
                   R"({"command":"Spot","json_request":5}],"session_id":"S","id":"job-1","op":"run","extra":[1]})",
                   error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->kind, Job::Kind::Run);
    EXPECT_EQ(job->id, "job-1");
    EXPECT_EQ(job->sessionId, "S");
    // No timeout_ms was given, so the default applies.
    EXPECT_EQ(job->timeoutMs, 30000);
    ASSERT_EQ(job->commands.size(), 2u);
    EXPECT_EQ(job->commands[0].name, "CId_GetTrackList");
    EXPECT_EQ(job->commands[0].jsonRequest, "{\"a\":1}");
    EXPECT_EQ(job->commands[1].jsonRequest, "");
    EXPECT_FALSE(job->cancelled);
}

TEST(HelperEntryTest, TimeBudgetConversion) {
    struct Case {
        const char* value;
        int32_t budget;
    };
    // Fractions are cut off and results below 1 are raised to 1: 2.7 gives 2, while 0.5 becomes 0
    // and then 1. Numbers outside the 32-bit range give 1 as well, whatever their sign. Anything
    // that is not a number gets the default of 30000.
    const Case cases[] = {
        {"2500", 2500}, {"0.5", 1},  {"-3", 1},           {"1.9", 1},       {"2.7", 2},
        {"0", 1},       {"\"5\"", 30000}, {"1e12", 1},    {"-1e12", 1},     {"2147483647", 2147483647},
        {"null", 30000},
    };
    for (const auto& c : cases) {
        std::string line = std::string(R"({"id":"a","timeout_ms":)") + c.value + R"(,"commands":[{"command":"X"}]})";
        std::string error;
        auto job = run(line, error);
        ASSERT_TRUE(job) << line;
        EXPECT_EQ(job->timeoutMs, c.budget) << c.value;
    }
    std::string error;
    // The first timeout_ms is a string and decides, so the valid 9 after it is not used.
    EXPECT_EQ(run(R"({"id":"a","timeout_ms":"9","timeout_ms":9,"commands":[{"command":"X"}]})", error)->timeoutMs,
              30000);
}

}  // namespace
}  // namespace lumeret::helper
