/*
 * Checks that background verification of spotted groups gives way to the user. The token tests
 * show how an interrupt stops the registered child process, or keeps the next command from
 * starting. The PassiveVerification tests build a PTSLService around a script, pass in a
 * verification function that records its calls, and pump the main queue until completions arrive.
 * A group waits for an idle period, is put off or interrupted by a user spot, runs again
 * afterwards, and reports once at the end.
 */
#include "fixtures/TempDir.h"
#include "platform/ChildProcess.h"
#include "protools/PTSLService.h"
#include "protools/PassiveVerificationToken.h"
#include "protools/ProToolsTestSupport.h"
#include "protools/appleevents/PassiveVerification.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// A sleeping child; returned once it runs sleep, so an ignored TERM is already in place.
std::shared_ptr<ChildProcess> sleeper(bool ignoresTerminate) {
    const QString body = ignoresTerminate ? QStringLiteral("trap '' TERM; exec sleep 30")
                                          : QStringLiteral("exec sleep 30");
    auto child = std::make_shared<ChildProcess>(QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), body});
    // On Linux this file holds the name of the running program, which changes from sh to sleep at
    // the exec. An ignored signal stays ignored across exec, so from then on the child behaves as
    // requested.
    const auto comm = "/proc/" + std::to_string(child->pid()) + "/comm";
    // Gives up after 500 tries of 10 ms, about five seconds, and returns the child regardless.
    for (int i = 0; i < 500; ++i) {
        std::ifstream file(comm);
        std::string name;
        std::getline(file, name);
        if (name == "sleep") break;
        std::this_thread::sleep_for(10ms);
    }
    return child;
}

TEST(PassiveVerificationToken, InterruptTerminatesThenKills) {
    struct Case {
        bool ignoresTerminate;
        // The signal that should have ended the child: a plain sleep dies from TERM, while one
        // that ignores it lasts until KILL follows after the 50 ms grace period.
        int signal;
    } cases[] = {{false, SIGTERM}, {true, SIGKILL}};
    for (const auto& c : cases) {
        auto token = std::make_shared<PassiveVerificationToken>(50ms);
        auto child = sleeper(c.ignoresTerminate);
        token->registerProcess(child);
        const auto started = std::chrono::steady_clock::now();
        token->interrupt();
        EXPECT_TRUE(token->isInterrupted());
        ASSERT_TRUE(child->waitForExit(5000ms));
        EXPECT_EQ(child->terminationSignal(), c.signal);
        // Shows that KILL did not come at once. The bound is 40 ms rather than 50 to leave some
        // room in the time measurement.
        if (c.ignoresTerminate) EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms);
    }
}

TEST(PassiveVerificationToken, ALateRegistrationIsStoppedAtOnceAndUnregisterKeepsOthers) {
    auto token = std::make_shared<PassiveVerificationToken>(50ms);
    auto first = sleeper(false);
    auto second = sleeper(false);
    token->registerProcess(first);
    token->unregisterProcess(second);  // not the token's process: nothing changes
    token->interrupt();
    ASSERT_TRUE(first->waitForExit(5000ms));
    // The token was interrupted earlier, so a process registered now is stopped during
    // registration and cannot slip through.
    token->registerProcess(second);
    ASSERT_TRUE(second->waitForExit(5000ms));
    EXPECT_EQ(second->terminationSignal(), SIGTERM);
}

TEST(PassiveVerificationToken, AnInterruptedTokenStopsTheNextCommandBeforeItStarts) {
    fixtures::TempDir folder("ae-token");
    const auto marker = folder.path() / "started";
    // The script's only effect is to create a file, so the absence of that file proves that the
    // program was never launched.
    const auto script = ptsltest::writeScript(folder.path(), "ptslcmd", "touch '" + marker.string() + "'");
    ptsltest::ModeGuard mode(PTSLTransportMode::process);
    auto token = std::make_shared<PassiveVerificationToken>();
    token->interrupt();
    const auto previous = PassiveVerificationToken::install(token);
    EXPECT_THROW(PTSLService::run(script, {QStringLiteral("CId_GetSessionName")}, 5.0), PassiveVerificationInterrupted);
    // Puts the earlier token back, since an interrupted one left installed would also stop
    // commands of later tests. EXPECT_THROW catches the exception, so this line is reached.
    PassiveVerificationToken::install(previous);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A service whose ptslcmd is a script, with a verification that records what it was given.
struct PassiveBench {
    // The body is the shell code the fake client runs. With withExecutable false the service is
    // offered an empty list of programs, as if no client were installed.
    explicit PassiveBench(const std::string& body = "exit 0", bool withExecutable = true) : folder("ae-passive") {
        const auto script = ptsltest::writeScript(folder.path(), "ptslcmd", body);
        service = std::make_unique<PTSLService>([script, withExecutable] {
            return withExecutable ? std::vector<std::filesystem::path>{script} : std::vector<std::filesystem::path>{};
        });
    }
    fixtures::TempDir folder;
    std::unique_ptr<PTSLService> service;
};

// Collects completions in order of arrival. A null error means success. The lock covers calls from
// another thread while the test is counting.
struct Outcomes {
    std::mutex lock;
    std::vector<std::pair<QString, std::exception_ptr>> seen;
    // The returned function keeps a pointer to this object, so Outcomes has to outlive each
    // verification it was given to.
    PassiveVerification::Completion completion(const QString& name) {
        return [this, name](std::exception_ptr error) {
            std::lock_guard guard(lock);
            seen.emplace_back(name, error);
        };
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return seen.size();
    }
};

// A group of one receipt with only the marker filled in, which is how the recording functions tell
// the groups apart.
std::vector<LegacySpotReceipt> receipts(const QString& marker) {
    LegacySpotReceipt receipt;
    receipt.marker = marker;
    return {receipt};
}

TEST(PassiveVerification, RunsOnceAfterTheIdleTimeAndReportsOnTheMainQueue) {
    PassiveBench bench;
    std::atomic<int> runs = 0;
    std::atomic<bool> onServiceQueue = false;
    auto verifier = PassiveVerification::create(*bench.service, {20ms, 20ms},
                                                [&](const auto& group, const auto&, const auto&) {
                                                    // Recorded inside the verification itself, because
                                                    // only there can the current queue be seen.
                                                    onServiceQueue = bench.service->queue().isCurrent();
                                                    ++runs;
                                                    if (group.front().marker == QStringLiteral("B"))
                                                        throw PTSLError::appleEventPlacementUnverified(QStringLiteral("no"));
                                                });
    Outcomes outcomes;
    // Starts below zero, so a value of zero or more proves that the timing callback was called.
    std::atomic<double> measured = -1;
    verifier->verifyLegacySpotGroupPassively(receipts(QStringLiteral("A")), {}, [&](double ms) { measured = ms; },
                                             outcomes.completion(QStringLiteral("A")));
    verifier->verifyLegacySpotGroupPassively(receipts(QStringLiteral("B")), {}, {}, outcomes.completion(QStringLiteral("B")));
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return outcomes.count() == 2; }, 5000));
    // The condition is never true, so this only pumps for 100 ms. A completion delivered twice
    // would raise the count above two.
    ptsltest::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(outcomes.count(), 2u);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(onServiceQueue);
    EXPECT_GE(measured, 0.0);
    for (const auto& [name, error] : outcomes.seen) {
        // Group A must end without an error and group B with the one thrown for it, so a failure
        // stays with its own group.
        EXPECT_EQ(error == nullptr, name == QStringLiteral("A")) << name.toStdString();
    }
}

TEST(PassiveVerification, WaitsWhileTheUserSpots) {
    PassiveBench bench;
    std::atomic<int> runs = 0;
    auto verifier = PassiveVerification::create(*bench.service, {20ms, 20ms},
                                                [&](const auto&, const auto&, const auto&) { ++runs; });
    Outcomes outcomes;
    bench.service->noteUserSpotIntent();  // a spot is in flight
    verifier->verifyLegacySpotGroupPassively(receipts(QStringLiteral("A")), {}, {}, outcomes.completion(QStringLiteral("A")));
    // 150 ms is several times the 20 ms idle period, so it is the spot in flight that holds the
    // group back.
    ptsltest::pumpUntil([] { return false; }, 150);
    EXPECT_EQ(runs, 0);
    bench.service->setUserSpotInFlight(false);
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return outcomes.count() == 1; }, 5000));
    EXPECT_EQ(runs, 1);
}

TEST(PassiveVerification, ARecentSpotCommandDefersTheAttempt) {
    PassiveBench bench;
    std::atomic<uint64_t> ranAt = 0;
    auto verifier = PassiveVerification::create(*bench.service, {100ms, 20ms},
                                                [&](const auto&, const auto&, const auto&) { ranAt = monotonicNanoseconds(); });
    Outcomes outcomes;
    verifier->verifyLegacySpotGroupPassively(receipts(QStringLiteral("A")), {}, {}, outcomes.completion(QStringLiteral("A")));
    // Half of the 100 ms idle period passes before the user acts, so an attempt still on its first
    // schedule would come too early.
    std::this_thread::sleep_for(50ms);
    bench.service->noteUserSpotIntent();
    bench.service->setUserSpotInFlight(false);  // a short spot, already over
    const uint64_t input = bench.service->lastUserInput();
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return outcomes.count() == 1; }, 5000));
    // The idle period counts from the last input, not from the time the group was handed in:
    // 100,000,000 ns are the 100 ms set above.
    EXPECT_GE(ranAt.load() - input, uint64_t(100'000'000));
}

TEST(PassiveVerification, UserInputEndsARunningCommandAndTheGroupRunsAgain) {
    // The first verification's command ignores termination and sleeps; later ones answer at once.
    PassiveBench bench("if [ \"$1\" = sleep ]; then trap '' TERM; exec sleep 30; fi; exit 0");
    ptsltest::ModeGuard mode(PTSLTransportMode::process);
    std::atomic<int> runs = 0;
    std::atomic<bool> running = false;
    auto verifier = PassiveVerification::create(*bench.service, {20ms, 50ms},
                                                [&](const auto&, const auto&, const std::filesystem::path& executable) {
                                                    // The first run asks the script to sleep and the
                                                    // repeated run gets the branch that exits at once.
                                                    const bool first = ++runs == 1;
                                                    running = true;
                                                    // Clears the flag on the way out even when run()
                                                    // throws, which is how an interrupted command ends;
                                                    // otherwise the wait below would time out.
                                                    struct Finished {
                                                        std::atomic<bool>& flag;
                                                        ~Finished() { flag = false; }
                                                    } finished{running};
                                                    PTSLService::run(executable,
                                                                     {first ? QStringLiteral("sleep") : QStringLiteral("quick")},
                                                                     30.0);
                                                });
    Outcomes outcomes;
    verifier->verifyLegacySpotGroupPassively(receipts(QStringLiteral("A")), {}, {}, outcomes.completion(QStringLiteral("A")));
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return running.load(); }, 5000));
    // Gives the shell time to set its trap and start sleep, so that the interrupt meets a child
    // which ignores TERM.
    std::this_thread::sleep_for(100ms);
    const auto interrupted = std::chrono::steady_clock::now();
    bench.service->noteUserSpotIntent();
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return !running.load(); }, 5000));
    // Both the sleep and the command's own time limit last 30 seconds, so an end within three
    // seconds comes from the interrupt.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 3s);
    ptsltest::pumpUntil([] { return false; }, 150);
    // The spot is still in flight, so the group has not been tried again either; it continues once
    // the flag is cleared below.
    EXPECT_EQ(outcomes.count(), 0u);  // interrupted attempts report nothing
    bench.service->setUserSpotInFlight(false);
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return outcomes.count() == 1; }, 5000));
    ptsltest::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(outcomes.count(), 1u);
    // One interrupted run and one complete repeat, with a single completion for the two of them.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(outcomes.seen[0].second, nullptr);
}

TEST(PassiveVerification, NoClientProgramIsBridgeMissing) {
    PassiveBench bench("exit 0", false);
    // The verification must not be called without a program to hand it, so reaching this function
    // fails the test.
    auto verifier = PassiveVerification::create(*bench.service, {10ms, 10ms},
                                                [](const auto&, const auto&, const auto&) { FAIL(); });
    Outcomes outcomes;
    verifier->verifyLegacySpotGroupPassively(receipts(QStringLiteral("A")), {}, {}, outcomes.completion(QStringLiteral("A")));
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return outcomes.count() == 1; }, 5000));
    try {
        // The stored error can be examined only by throwing it again; an error of another type
        // would escape the handler and fail the test.
        std::rethrow_exception(outcomes.seen[0].second);
    } catch (const PTSLError& error) {
        EXPECT_EQ(error.value(), PTSLError::Case::bridgeMissing);
    }
}

TEST(PassiveVerification, AGoneVerifierDropsItsGroups) {
    PassiveBench bench;
    // The counter and the outcomes live outside the block because the functions given to the
    // verifier refer to them and might still be called after it.
    std::atomic<int> runs = 0;
    Outcomes outcomes;
    {
        auto verifier = PassiveVerification::create(*bench.service, {30ms, 10ms},
                                                    [&](const auto&, const auto&, const auto&) { ++runs; });
        // The block ends before the 30 ms idle period is over, which releases the test's only
        // pointer to the verifier. The waiting group is then dropped silently: neither the
        // verification nor the completion is called.
        verifier->verifyLegacySpotGroupPassively(receipts(QStringLiteral("A")), {}, {},
                                                 outcomes.completion(QStringLiteral("A")));
    }
    ptsltest::pumpUntil([] { return false; }, 200);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(outcomes.count(), 0u);
}

}  // namespace
}  // namespace lumeret
