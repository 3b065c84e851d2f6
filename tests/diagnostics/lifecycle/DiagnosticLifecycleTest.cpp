/*
 * Tests the session marker, the report about a previous session that ended uncleanly, and the
 * watchdog that notices a stalled main thread. start() reads the marker the last launch left and
 * replaces it with its own, stage() updates it and finish() closes it; a marker found still active
 * whose process is gone leads to a recovered-session event and a report. The watchdog posts a ping
 * to the main thread and judges by later ticks how long the answer takes. Most tests drive clock,
 * ticks and main thread by hand, and each creates the FacadeStore before the lifecycle that
 * records into it.
 */
#include "diagnostics/ApplicationServicesTestSupport.h"
#include "diagnostics/FacadeTestSupport.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/lifecycle/DiagnosticLifecycle.h"
#include "diagnostics/internal/DiagnosticText.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <mutex>
#include <thread>
#include <string_view>

// POSIX leaves the declaration of this variable to the program; it is handed to posix_spawn below.
extern char** environ;

namespace lumeret {
namespace {

using namespace lumeret::testing;

// Uptime and suspended time are counted in nanoseconds.
constexpr uint64_t second = 1'000'000'000ull;
// Differs from the launch identifier of the running store, so tests can tell which of the two
// launches a value belongs to.
const QString previousLaunch = QStringLiteral("5D9A0C1E-2B3F-4A5B-9C6D-7E8F90A1B2C3");

// Clocks and a main queue the test moves by hand.
struct ManualLifecycle {
    // Atomic because the hooks may be called on the lifecycle's own queue while the test sets a
    // new time.
    std::atomic<uint64_t> uptime {100 * second};
    std::atomic<uint64_t> suspended {0};
    std::mutex lock;
    // Blocks waiting for the played main thread. They may be added from another thread, so access
    // goes through the lock.
    std::vector<std::function<void()>> posted;
    std::shared_ptr<DiagnosticLifecycle> lifecycle;

    ManualLifecycle() {
        DiagnosticLifecycle::Hooks hooks;
        // The hooks hold a pointer to this object, so it must stay where it is; the mutex and the
        // atomics already rule out copying and moving it.
        hooks.uptime = [this] { return uptime.load(); };
        hooks.suspended = [this] { return suspended.load(); };
        hooks.postToMain = [this](std::function<void()> block) {
            std::lock_guard guard(lock);
            posted.push_back(std::move(block));
        };
        // Tests using this struct call tick() themselves; the test of the real timer sets an
        // interval of 5 ms instead.
        hooks.tickInterval = std::chrono::milliseconds::zero();
        lifecycle = DiagnosticLifecycle::create(hooks);
    }

    // Runs what was posted to the main thread so far, then lets the lifecycle queue take the answers.
    void runMain() {
        std::vector<std::function<void()>> blocks;
        {
            // Taken out under the lock but run outside it: a block that posts again needs the same
            // lock and would otherwise deadlock. What it posts waits for the next call.
            std::lock_guard guard(lock);
            blocks.swap(posted);
        }
        for (auto& block : blocks) {
            block();
        }
        lifecycle->waitForQueue();
    }

    // The number of posts not yet run, which for the watchdog means pings without an answer.
    size_t pendingPosts() {
        std::lock_guard guard(lock);
        return posted.size();
    }

    void tickAt(uint64_t at) {
        // The clock moves first, so that the tick sees the new time.
        uptime = at;
        lifecycle->tick();
    }

    std::optional<SupportReport> recovered() {
        // The outer optional tells whether the callback ran, the inner one whether there was a
        // report. Both end up as an empty result, so the expectation below is what reveals a
        // callback that was not run.
        std::optional<std::optional<SupportReport>> result;
        lifecycle->recovered([&](std::optional<SupportReport> report) { result = std::move(report); });
        // First the queue works on the request and posts its answer, then runMain() delivers it.
        // The callback writes to a local variable and therefore has to run before this method
        // returns.
        lifecycle->waitForQueue();
        runMain();
        EXPECT_TRUE(result.has_value());
        return result.value_or(std::nullopt);
    }
};

std::optional<nlohmann::json> marker(const FacadeStore& facade) {
    const auto content = readFile(facade.root() / "session-marker.json");
    // With exceptions switched off, broken JSON comes back as a discarded value, which the callers
    // see as no marker.
    auto parsed = nlohmann::json::parse(content, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

void writeMarker(const FacadeStore& facade, const std::string& bytes) {
    // Plays the marker of an earlier launch, so it must be written before start(), which replaces
    // the file.
    writeFile(facade.root() / "session-marker.json", bytes);
}

std::string activeMarker(const std::string& pid, const std::optional<std::string>& bootStage = "window",
                         const std::string& launch = previousLaunch.toStdString()) {
    // The process identifier is text like the other values, because a marker containing anything
    // but text is not accepted.
    nlohmann::json object {{"launch_id", launch}, {"state", "active"}, {"pid", pid}, {"started", "2024-05-01T10:00:00.000Z"}};
    // Without a stage the key is left out altogether, which is a different case from an empty one.
    if (bootStage) {
        object["boot_stage"] = *bootStage;
    }
    return object.dump();
}

// Pieces joined in order (a prefix literal plus a string trips a false GCC 12 warning).
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string result;
    for (const auto piece : pieces) {
        result.append(piece);
    }
    return result;
}

// The identifier of a process that has already ended.
std::string endedPid() {
    // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
    // buffers it inherited from the test program.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    // Collecting the child removes it from the process table; until then it would still be listed
    // there as a zombie.
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::to_string(child);
}

// A running process of another program, ended with the guard.
class OtherProgram {
public:
    OtherProgram() {
        // Writable arrays, because the argument list consists of pointers to non-const characters.
        char program[] = "/bin/sleep";
        char duration[] = "60";
        char* arguments[] = {program, duration, nullptr};
        if (::posix_spawn(&pid_, program, nullptr, nullptr, arguments, environ) != 0) {
            // After a failed start the variable's content is unspecified, so it is reset to a
            // value the destructor recognises.
            pid_ = -1;
        }
    }
    ~OtherProgram() {
        // The check matters: kill() with -1 addresses every process the user may signal, not none.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // Collects the killed process so that no zombie is left behind for later tests.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    std::string pid() const { return std::to_string(pid_); }

private:
    pid_t pid_ = -1;
};

TEST(DiagnosticLifecycleTest, FirstLaunchWritesAnActiveMarkerAndReportsNothing) {
    FacadeStore facade;
    ManualLifecycle manual;
    manual.lifecycle->start();
    // The marker is written on the lifecycle's queue, so the file may be read only after this
    // wait.
    manual.lifecycle->waitForQueue();

    const auto written = marker(facade);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->value("state", ""), "active");
    // The stage a launch begins with, before stage() has been called.
    EXPECT_EQ(written->value("boot_stage", ""), "consent");
    EXPECT_EQ(written->value("launch_id", ""), facade.store().launchID().toStdString());
    EXPECT_EQ(written->value("pid", ""), std::to_string(::getpid()));
    EXPECT_TRUE(DiagnosticClock::date(QString::fromStdString(written->value("started", ""))));
    EXPECT_EQ(written->value("translated", ""), "false");
    // A marker with a value that is not text is rejected when it is read, as the next test shows.
    // A number or boolean written here would make the next launch overlook an unclean end.
    for (const auto& [key, value] : written->items()) {
        EXPECT_TRUE(value.is_string()) << key;
    }
    EXPECT_TRUE(facade.events("diagnostic_recovered_session").empty());
    EXPECT_FALSE(manual.recovered());
}

TEST(DiagnosticLifecycleTest, OnlyAnUncleanPreviousSessionIsReported) {
    OtherProgram other;
    const std::string gone = endedPid();
    // Cuts off the closing brace and adds a long entry before a new one. The result is valid JSON
    // from an ended process, so its size is the one reason to ignore it.
    const std::string padded = activeMarker(gone).substr(0, activeMarker(gone).size() - 1) + ",\"padding\":\"" +
                               std::string(9000, 'x') + "\"}";
    // A marker left behind, whether it should be reported, and the boot stage that the event and
    // the report should then name.
    struct Case {
        const char* name;
        std::string marker;
        bool reported;
        std::string bootStage;
    };
    // Being active is not enough. A process that still runs as this application means the session
    // has not ended, while a gone process, another program under the same number or an unreadable
    // number counts as an unclean end. A missing boot stage is reported as ready. Markers that are
    // malformed or carry no proper launch identifier are ignored.
    const std::vector<Case> cases = {
        {"closed", nlohmann::json {{"launch_id", previousLaunch.toStdString()}, {"state", "closed"}, {"pid", gone}}.dump(),
         false, ""},
        {"no state", nlohmann::json {{"launch_id", previousLaunch.toStdString()}, {"pid", gone}}.dump(), false, ""},
        {"active, process gone", activeMarker(gone), true, "window"},
        {"active, no boot stage", activeMarker(gone, std::nullopt), true, "ready"},
        {"active, pid now another program", activeMarker(other.pid()), true, "window"},
        {"active, still running as this application", activeMarker(std::to_string(::getpid())), false, ""},
        {"active, pid unreadable", activeMarker("12ab"), true, "window"},
        {"launch id not a UUID", activeMarker(gone, "window", "launch-1"), false, ""},
        {"JSON array", joined({"[", activeMarker(gone), "]"}), false, ""},
        {"a value that is not text", R"({"launch_id":")" + previousLaunch.toStdString() + R"(","state":"active","pid":1})",
         false, ""},
        {"truncated", activeMarker(gone).substr(0, 40), false, ""},
        {"oversized", padded, false, ""},
        {"binary", std::string("\0\xff\xfe", 3), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FacadeStore facade;
        writeMarker(facade, c.marker);
        ManualLifecycle manual;
        manual.lifecycle->start();
        manual.lifecycle->waitForQueue();

        // The same finding shows up twice, as an event recorded at start and as a report given on
        // request, and the two have to agree.
        const auto events = facade.events("diagnostic_recovered_session");
        const auto report = manual.recovered();
        // Asserted rather than expected, because the lines below access the first event and the
        // report.
        ASSERT_EQ(events.size(), c.reported ? 1u : 0u);
        ASSERT_EQ(report.has_value(), c.reported);
        // Whatever was there, this launch's marker replaces it.
        EXPECT_EQ(marker(facade).value_or(nlohmann::json::object()).value("launch_id", ""),
                  facade.store().launchID().toStdString());
        // Without a recovered session there is no event or report to look into.
        if (!c.reported) {
            continue;
        }
        EXPECT_EQ(text(events[0], "launch_id"), previousLaunch.toStdString());
        EXPECT_EQ(text(events[0], "reason_code"), "unclean_termination");
        EXPECT_EQ(text(events[0], "boot_stage"), c.bootStage);
        EXPECT_EQ(report->error.fields.value("boot_stage").toStdString(), c.bootStage);
    }
}

TEST(DiagnosticLifecycleTest, TheRecoveredSessionReportIsSY903) {
    FacadeStore facade;
    writeMarker(facade, activeMarker(endedPid(), "database"));
    ManualLifecycle manual;
    manual.lifecycle->start();
    // Moved on before the request, so the report must show the uptime at which it is built and not
    // the 100 s the clock began with.
    manual.uptime = 777 * second;
    const auto report = manual.recovered();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->issue.code, "SY-903");
    EXPECT_EQ(report->issue.title, "Previous session did not close normally");
    EXPECT_EQ(report->issue.guidance, "Technical context from the previous launch is available. Send this report to "
                                      "support if you experienced a problem.");
    EXPECT_EQ(report->context, "Recovered session");
    EXPECT_EQ(report->errorKind, "lifecycle");
    // The report belongs to the launch that makes it; the launch that ended badly appears in the
    // error's launch_id field below.
    EXPECT_EQ(report->launchID, facade.store().launchID());
    EXPECT_EQ(report->uptimeNanoseconds, 777 * second);
    EXPECT_EQ(report->error.reason, DiagnosticReason::uncleanTermination);
    EXPECT_EQ(report->error.area, DiagnosticArea::lifecycle);
    EXPECT_EQ(report->error.stage, DiagnosticStage::unknown);
    EXPECT_EQ(report->error.fields.value("launch_id"), previousLaunch);
    EXPECT_EQ(report->error.fields.value("boot_stage"), "database");
    EXPECT_FALSE(report->environment.isEmpty());
    // The old marker stays: a second request builds a second report.
    const auto again = manual.recovered();
    ASSERT_TRUE(again);
    // Two reports about the same session are two incidents, each with an identifier of its own.
    EXPECT_NE(again->incidentID, report->incidentID);
}

TEST(DiagnosticLifecycleTest, StagesAreRecordedAndFinishClosesTheMarker) {
    FacadeStore facade;
    ManualLifecycle manual;
    manual.lifecycle->start();
    // Each call updates the marker and records an event; the marker keeps just the latest stage.
    for (const char* stage : {"preferences", "database"}) {
        manual.lifecycle->stage(stage);
    }
    manual.lifecycle->waitForQueue();
    EXPECT_EQ(marker(facade)->value("boot_stage", ""), "database");
    EXPECT_EQ(marker(facade)->value("state", ""), "active");

    manual.tickAt(103 * second);  // sends a ping
    manual.lifecycle->finish();
    // Read without waiting for the queue: finish() has to have closed the marker by the time it
    // returns, since the process may end right after.
    const auto closed = marker(facade);
    EXPECT_EQ(closed->value("state", ""), "closed");
    EXPECT_EQ(closed->value("boot_stage", ""), "terminate");
    EXPECT_EQ(closed->value("launch_id", ""), facade.store().launchID().toStdString());
    // No tick records anything afterwards, however long the ping stays out.
    manual.tickAt(110 * second);
    manual.tickAt(113 * second);
    const auto stages = facade.events("diagnostic_stage");
    // The marker's last stage, terminate, comes from finish() and is not recorded as a stage
    // event.
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(text(stages[0], "boot_stage"), "preferences");
    EXPECT_EQ(text(stages[1], "boot_stage"), "database");
    // The ping of 103 s is still unanswered at 113 s, which is 10 s and would be reported if the
    // watchdog were running.
    EXPECT_TRUE(facade.events("diagnostic_main_thread_delayed").empty());
}

TEST(DiagnosticLifecycleTest, AnUnwritableMarkerRecordsOneGapPerWriteAndLaunchGoesOn) {
    FacadeStore facade;
    // A folder where the marker file belongs: no rename can replace it, not even as root.
    std::filesystem::create_directories(facade.root() / "session-marker.json" / "inside");
    ManualLifecycle manual;
    manual.lifecycle->start();
    manual.lifecycle->stage("preferences");
    manual.lifecycle->stage("window");
    manual.lifecycle->finish();
    // No separate wait is needed here, as finish() has already let the earlier writes through.
    const auto gaps = facade.events("diagnostic_logging_gap");
    // The start, two stages and the finish.
    ASSERT_EQ(gaps.size(), 4u);
    EXPECT_EQ(text(gaps[0], "reason_code"), "logging_unavailable");
    EXPECT_TRUE(facade.events("diagnostic_recovered_session").empty());
    // The events do not depend on the marker: both stages are recorded even though neither could
    // be written to it.
    EXPECT_EQ(facade.events("diagnostic_stage").size(), 2u);
}

TEST(DiagnosticLifecycleTest, WatchdogReportsAStallOfMoreThanSixSecondsOnceAndItsRecovery) {
    FacadeStore facade;
    // start() is not called, as tick() alone is enough to run the watchdog.
    ManualLifecycle manual;
    manual.tickAt(103 * second);  // ping sent at 103 s
    ASSERT_EQ(manual.pendingPosts(), 1u);
    manual.tickAt(106 * second);
    manual.tickAt(109 * second);  // exactly 6 s: not yet
    EXPECT_TRUE(facade.events("diagnostic_main_thread_delayed").empty());
    // One nanosecond past the limit. The stall is reported at this tick, and the two later ticks
    // of the same stall must add nothing.
    manual.tickAt(109 * second + 1);
    manual.tickAt(112 * second);
    manual.tickAt(113 * second);
    EXPECT_EQ(manual.pendingPosts(), 1u);  // only one ping is ever outstanding

    FakeApplicationServices services;
    // The focus is looked up while the answer runs on the main thread, so the services are
    // installed just around runMain().
    services.modal = true;
    {
        const InstalledServices installed(services);
        manual.runMain();  // the main thread answers at 113 s
    }

    const auto delayed = facade.events("diagnostic_main_thread_delayed");
    ASSERT_EQ(delayed.size(), 1u);
    EXPECT_EQ(text(delayed[0], "reason_code"), "main_thread_delayed");
    // Nanoseconds turned into milliseconds with the fraction kept: 6 s and 1 ns since the ping at
    // 103 s.
    EXPECT_EQ(text(delayed[0], "duration_ms"), "6000.000001");
    const auto recovered = facade.events("diagnostic_main_thread_recovered");
    ASSERT_EQ(recovered.size(), 1u);
    // From the ping at 103 s to the answer at 113 s. The recovery gives the whole stall, not the
    // time since it was reported.
    EXPECT_EQ(text(recovered[0], "duration_ms"), "10000.0");
    EXPECT_EQ(text(recovered[0], "focus"), "modal");

    // The next ping starts a new watch.
    manual.tickAt(116 * second);
    EXPECT_EQ(manual.pendingPosts(), 1u);
}

// The main thread as the test plays it on the timer's watchdog: the blocks posted to it, the events it
// has handled, and the call it makes as its next event begins.
struct PlayedMainThread {
    std::mutex lock;
    std::vector<std::function<void()>> posted;
    // A single place: a later request replaces an earlier one.
    std::function<void()> atNextEvent;
    // Read by the watchdog from its own thread to learn whether the main thread has handled
    // anything since it last looked.
    std::atomic<uint64_t> events {0};

    size_t pendingPosts() {
        std::lock_guard guard(lock);
        return posted.size();
    }
    bool waitsToCall() {
        std::lock_guard guard(lock);
        return bool(atNextEvent);
    }
    // One event: the call goes first, then the event's own work.
    void handle(const std::function<void()>& work = {}) {
        // Counted before anything runs, so that the waiting call already sees this event as begun.
        events += 1;
        std::function<void()> call;
        {
            // Swapping empties the slot, so the call is made once. It runs after the lock is
            // released, because it may ask for the next event again and would need the same lock.
            std::lock_guard guard(lock);
            call.swap(atNextEvent);
        }
        if (call) call();
        if (work) work();
    }
    void runPosted() {
        std::vector<std::function<void()>> blocks;
        {
            // Blocks posted while these run stay behind for the next call. Each block then counts
            // as one event of the main thread.
            std::lock_guard guard(lock);
            blocks.swap(posted);
        }
        for (const auto& block : blocks) handle(block);
    }
};

TEST(DiagnosticLifecycleTest, TheWatchdogRestsWhileTheMainThreadWaitsAndAStallAfterTheRestIsReported) {
    FacadeStore facade;
    PlayedMainThread main;
    std::atomic<uint64_t> uptime {100 * second};
    DiagnosticLifecycle::Hooks hooks;
    // The hooks refer to local variables; these are declared before the lifecycle and so outlive
    // it.
    hooks.uptime = [&] { return uptime.load(); };
    hooks.suspended = [] { return uint64_t(0); };
    hooks.postToMain = [&](std::function<void()> block) {
        std::lock_guard guard(main.lock);
        main.posted.push_back(std::move(block));
    };
    // The timer really runs every 5 ms, but uptime moves by hand, so a stall of seven seconds
    // takes the test no seven seconds.
    hooks.tickInterval = std::chrono::milliseconds(5);
    hooks.mainEvents = [&] { return main.events.load(); };
    hooks.atNextMainEvent = [&](std::function<void()> call) {
        std::lock_guard guard(main.lock);
        main.atNextEvent = std::move(call);
    };
    const auto lifecycle = DiagnosticLifecycle::create(hooks);
    lifecycle->start();
    // The timer fires on a thread of its own, so the test polls for the result instead of
    // expecting it at once.
    ASSERT_TRUE(eventually([&] { return main.pendingPosts() == 1; }));
    main.runPosted();

    // Nothing handled since the answer: the watchdog waits for the main thread's next event.
    ASSERT_TRUE(eventually([&] { return main.waitsToCall(); }));
    // Time for about twenty ticks of 5 ms. A watchdog that was not resting would have posted
    // another ping by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(main.pendingPosts(), 0u);

    // That event stalls the main thread for seven seconds.
    main.handle();
    // The event woke the watchdog, which now sends its ping; the uptime may jump only once that
    // ping is out, otherwise the jump would not count towards the wait.
    ASSERT_TRUE(eventually([&] { return main.pendingPosts() == 1; }));
    uptime += 7 * second;
    EXPECT_TRUE(eventually([&] { return !facade.events("diagnostic_main_thread_delayed").empty(); }));
    main.runPosted();
    // The answer is taken in on the queue, so the recovery can be looked up only after this wait.
    lifecycle->waitForQueue();
    EXPECT_EQ(facade.events("diagnostic_main_thread_recovered").size(), 1u);
    // Ends the watch while the locals used by the hooks still exist.
    lifecycle->finish();
}

TEST(DiagnosticLifecycleTest, ShortStallsPausesAndSuspendsNeverCountAsStalls) {
    // One pause between two ticks, described by the clock values at the second tick.
    struct Case {
        const char* name;
        // Uptime and suspended time of the tick after the ping was sent at 103 s.
        uint64_t tick;
        uint64_t suspended;
        bool delayed;
    };
    // Measured from 103 s, the waits are 7, 5, 7, 20 and 15 seconds. More than six counts as a
    // stall, unless the computer was suspended meanwhile or the ticks lie so far apart that the
    // watchdog itself was evidently not running: 15 s is still accepted, 20 s is not.
    const std::vector<Case> cases = {
        {"a stall of seven seconds", 110 * second, 0, true},
        {"a block of five seconds", 108 * second, 0, false},
        {"the computer slept in between", 110 * second, 3600 * second, false},
        {"ticks twenty seconds apart", 123 * second, 0, false},
        {"fifteen seconds are still a stall", 118 * second, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FacadeStore facade;
        ManualLifecycle manual;
        manual.tickAt(103 * second);
        // Changed between the two ticks: what reveals the sleep is that the suspended time has
        // grown from 0 since the ping.
        manual.suspended = c.suspended;
        manual.tickAt(c.tick);
        // The main thread answers in every case, so a recovery that was recorded without a
        // reported stall would be noticed below.
        manual.runMain();
        EXPECT_EQ(facade.events("diagnostic_main_thread_delayed").size(), c.delayed ? 1u : 0u);
        EXPECT_EQ(facade.events("diagnostic_main_thread_recovered").size(), c.delayed ? 1u : 0u);
    }
}

TEST(DiagnosticLifecycleTest, TheLiveApplicationTestReadsTheProcessTable) {
    OtherProgram other;
    struct Case {
        std::string pid;
        bool live;
    };
    // A live process counts only if it is this application, so the sleeping program gives false.
    // The number is read as a whole integer with an optional plus sign, which is why the trailing
    // blank fails. 4294967296 is 2 to the power of 32, and a plain conversion to a 32-bit
    // identifier would turn it into 0.
    const std::vector<Case> cases = {
        {std::to_string(::getpid()), true}, {joined({"+", std::to_string(::getpid())}), true}, {other.pid(), false},
        {endedPid(), false}, {"", false}, {"0", false}, {"-1", false}, {"4294967296", false}, {"12 ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DiagnosticLifecycle::isLiveApp({{"pid", QString::fromStdString(c.pid)}}), c.live) << c.pid;
    }
    // A marker without a process identifier is treated like one with an unreadable identifier.
    EXPECT_FALSE(DiagnosticLifecycle::isLiveApp({}));
}

}  // namespace
}  // namespace lumeret
