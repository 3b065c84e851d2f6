// The helper's timing promises against an absent host (nothing listens) and a silent one (accepts,
// never answers), with twice the margins the application's own check allows.

#include "HelperHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <thread>

namespace lumeret::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The lambda takes unsigned char because tolower is undefined for negative values other than EOF,
// which a plain char can hold.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Each host kind has its own scope, so the first helper is gone before the second starts. Within a
// scope a single helper serves all requests, which shows that a failed, cancelled or timed-out run
// does not end it.
TEST(HelperTimeLimitsTest, AbsentAndSilentHostsAnswerPromptly) {
    {
        HelperHarness helper({"--address", "127.0.0.1:" + std::to_string(refusedPort())});
        // Up to three host-not-ready attempts, all on this one helper.
        auto start = Clock::now();
        // The bound covers the three attempts together, though each request allows 5000 ms by
        // itself, so an absent host must be reported well before a request's limit runs out.
        for (int attempt = 0; attempt < 3; ++attempt) {
            helper.send(runRequest("absent-" + std::to_string(attempt), {{"GetTrackList", ""}}, 5000));
            auto result = helper.next();
            ASSERT_EQ(result.value("event", ""), "result");
            EXPECT_NE(result["exit_code"], 0);
            // Both streams are joined and lowered, so the message may arrive on either one and in
            // any letter case. The batch check below is stricter: standard error, exact case.
            EXPECT_NE(lowered(result["stdout"].get<std::string>() + result["stderr"].get<std::string>())
                          .find("pro tools is not available"),
                      std::string::npos)
                << result.dump();
        }
        double absentMs = millisecondsSince(start);
        EXPECT_LT(absentMs, 5000.0);

        // Two commands in one request get a single answer, within one second for the whole batch.
        start = Clock::now();
        helper.send(runRequest("batch", {{"CId_RegisterConnection", R"({"company_name":"Internal"})"},
                                         {"CId_GetPTSLVersion", "{}"}},
                               5000));
        auto batch = helper.next();
        double batchMs = millisecondsSince(start);
        EXPECT_NE(batch["exit_code"], 0);
        EXPECT_NE(batch["stderr"].get<std::string>().find("Pro Tools is not available"), std::string::npos);
        EXPECT_LT(batchMs, 1000.0);

        helper.send(R"({"op":"prewarm","id":"warm"})");
        auto prewarmed = helper.next();
        EXPECT_EQ(prewarmed["event"], "prewarmed");
        EXPECT_EQ(prewarmed["ready"], false);
        // An empty status from a zero wait means the helper process is still running.
        EXPECT_FALSE(helper.process().wait(0ms));
        std::cout << "absent_ms=" << absentMs << " batch_ms=" << batchMs << "\n";
    }
    {
        // Declared before the helper and therefore destroyed after it, so the port keeps accepting
        // for as long as the helper lives.
        SilentListener silent;
        // With 8000 ms for readiness and 20000 ms for the request, an answer within 1400 ms cannot
        // come from either limit expiring.
        HelperHarness helper({"--address", "127.0.0.1:" + std::to_string(silent.port), "--ready-timeout-ms", "8000"});
        helper.send(runRequest("cancel-me", {{"GetTrackList", ""}}, 20000));
        // Gives the run time to get under way before it is cancelled; the clock starts after the
        // pause, so only the cancel is measured.
        std::this_thread::sleep_for(500ms);
        auto start = Clock::now();
        helper.send(R"({"op":"cancel","id":"cancel-me"})");
        auto cancelled = helper.next(5s);
        double cancelMs = millisecondsSince(start);
        EXPECT_EQ(cancelled["outcome"], "cancelled");
        EXPECT_LT(cancelMs, 1400.0);
        // An answered ping shows that the helper still serves requests after the cancel.
        helper.send(R"({"op":"ping","id":"still-here"})");
        EXPECT_EQ(helper.next()["id"], "still-here");

        start = Clock::now();
        helper.send(runRequest("short", {{"GetTrackList", ""}}, 600));
        auto timedOut = helper.next(10s);
        double timeoutMs = millisecondsSince(start);
        EXPECT_EQ(timedOut["outcome"], "timeout");
        EXPECT_EQ(timedOut["exit_code"], 1);
        // The lower bound catches a timeout reported too early, with 10 ms of slack on the 600 ms
        // limit. The upper one lies well under the 8000 ms readiness limit, so the request's own
        // limit must be what ended the run.
        EXPECT_GE(timeoutMs, 590.0);
        EXPECT_LT(timeoutMs, 3000.0);
        EXPECT_FALSE(helper.process().wait(0ms));
        std::cout << "cancel_ms=" << cancelMs << " timeout_ms=" << timeoutMs << "\n";
    }
}

}  // namespace
}  // namespace lumeret::testing
