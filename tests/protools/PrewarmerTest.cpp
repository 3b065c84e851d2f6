#include "ProToolsTestSupport.h"

#include "fixtures/TempDir.h"
#include "fixtures/X11Desktop.h"
#include "platform/HostActivity.h"
#include "protools/PTSLPrewarmer.h"
#include "support/EventPump.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// The lambdas capture this, so a Rig must stay where it was built and can't be copied or moved.
// Member order matters too: service and activity must exist before prewarmer takes them, and runs
// must outlive it.
struct Rig {
    bool proToolsRunning = true;
    bool target = true;
    // Moves only when a test adds to it, so throttle windows are crossed without sleeping.
    std::chrono::system_clock::time_point now{};
    std::vector<PTSLTransportMode> runs;
    std::shared_ptr<HostActivity> activity =
        std::make_shared<HostActivity>([this](const QString& id) { return proToolsRunning && id == "com.avid.ProTools"; });
    PTSLService service{[] { return std::vector<std::filesystem::path>{}; }};
    PTSLPrewarmer prewarmer{service, [this] { return target; }, activity, [this] { return now; },
                            [this](PTSLTransportMode mode) {
                                runs.push_back(mode);
                                return DiagnosticDetails{{QStringLiteral("transport"), rawValue(mode)}};
                            }};
    // Drains first, so a run still pending is in the list before its size is read.
    size_t count() {
        prewarmer.drain();
        return runs.size();
    }
};

TEST(PTSLPrewarmer, ThrottlesPerMode) {
    ptsltest::EventLog log;
    Rig rig;
    {
        ptsltest::ModeGuard mode(PTSLTransportMode::persistent);
        // The upper-case id has to count as Pro Tools. If it were ignored, the activation at 14 s
        // would be the first run and the one at 15 s would be throttled, leaving one run where two
        // are expected.
        rig.activity->noteHostActivated(QStringLiteral("COM.AVID.PROTOOLS"));
        rig.now += 14s;
        rig.activity->noteHostActivated(QStringLiteral("com.avid.ProTools"));
        EXPECT_EQ(rig.count(), 1u);
        // The persistent window is 15 s and its end is inclusive: 14 s after the first run is held
        // back, exactly 15 s is let through.
        rig.now += 1s;
        rig.activity->noteHostActivated(QStringLiteral("com.avid.ProTools"));
        EXPECT_EQ(rig.count(), 2u);
        rig.activity->noteHostActivated(QStringLiteral("com.cockos.reaper"));
        EXPECT_EQ(rig.count(), 2u);
    }
    {
        // The clock has not moved since the last persistent run, yet this one goes through because
        // process mode keeps its own throttle. Its window is 60 s: held at 59 s, open at 60 s.
        ptsltest::ModeGuard mode(PTSLTransportMode::process);
        rig.activity->noteHostActivated(QStringLiteral("com.avid.ProTools"));
        EXPECT_EQ(rig.count(), 3u);
        rig.now += 59s;
        rig.activity->noteHostActivated(QStringLiteral("com.avid.ProTools"));
        EXPECT_EQ(rig.count(), 3u);
        rig.now += 1s;
        rig.activity->noteHostActivated(QStringLiteral("com.avid.ProTools"));
        EXPECT_EQ(rig.count(), 4u);
    }
    // One event per run: throttled activations and the REAPER one leave nothing in the log.
    const auto events = log.events(QStringLiteral("ptsl_transport_prewarm"));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].value("prewarm_trigger"), "pro_tools_activated");
    EXPECT_EQ(events[3].value("transport"), "process");
}

TEST(PTSLPrewarmer, NeedsProToolsRunningAndTargeted) {
    ptsltest::ModeGuard mode(PTSLTransportMode::persistent);
    Rig rig;
    rig.proToolsRunning = false;
    rig.activity->noteHostActivated(QStringLiteral("com.avid.ProTools"));
    EXPECT_EQ(rig.count(), 0u);
    rig.proToolsRunning = true;
    rig.target = false;
    // The second kind of trigger, which carries no host id; the running and target checks still
    // apply to it.
    rig.activity->noteApplicationActivated();
    EXPECT_EQ(rig.count(), 0u);
    // The earlier trigger that found Pro Tools not running did not start the throttle.
    rig.target = true;
    // The clock stands still throughout this test, so this run also proves that the untargeted
    // attempt left the throttle alone.
    rig.activity->noteApplicationActivated();
    EXPECT_EQ(rig.count(), 1u);
}

TEST(PTSLPrewarmer, ProcScanFindsOwnProcessOnly) {
    // Holds only while the test binary runs under this process name.
    EXPECT_TRUE(HostActivity::scanProc({QStringLiteral("test_protools")}));
    EXPECT_FALSE(HostActivity::scanProc({QStringLiteral("no-such-host-process")}));
    EXPECT_FALSE(HostActivity().isRunning(QStringLiteral("com.example.unknown")));
}

// The real activation source: Pro Tools' window coming to the front of the desktop (published on the
// root as a window manager would) prewarms; REAPER's does not.
TEST(PTSLPrewarmer, ProToolsComingToTheFrontOfTheDesktopPrewarms) {
    fixtures::X11Desktop desktop;
    if (!desktop.available()) GTEST_SKIP() << "no Xvfb";
    fixtures::TempDir folder {"front-prewarm"};
    fixtures::StandInProcess proTools(folder.path(), "ProTools");
    fixtures::StandInProcess reaper(folder.path(), "reaper");
    ptsltest::ModeGuard mode(PTSLTransportMode::persistent);
    ptsltest::EventLog log;
    // Atomic because the run callback need not execute on the thread that reads the count.
    std::atomic<int> runs = 0;
    // Pro Tools runs by the default /proc scan, which finds the stand-in.
    auto activity = std::make_shared<HostActivity>();
    ASSERT_TRUE(activity->watchFrontmost(QByteArray::fromStdString(desktop.display())));
    PTSLService service {[] { return std::vector<std::filesystem::path>{}; }};
    PTSLPrewarmer prewarmer {service, [] { return true; }, activity, {}, [&](PTSLTransportMode mode) {
                                 ++runs;
                                 return DiagnosticDetails {{QStringLiteral("transport"), rawValue(mode)}};
                             }};
    // REAPER goes first, while the count is still zero. There is no condition to wait for when
    // nothing should happen, so the queue is pumped for a fixed time instead.
    desktop.activate(desktop.windowOf(reaper.pid()));
    testing::pumpFor(300ms);
    prewarmer.drain();
    EXPECT_EQ(runs, 0);
    desktop.activate(desktop.windowOf(proTools.pid()));
    // Each poll pumps the event that reports the new front window, then drains the run it started.
    EXPECT_TRUE(testing::pumpUntil([&] {
        prewarmer.drain();
        return runs == 1;
    }, 5s));
    const auto events = log.events(QStringLiteral("ptsl_transport_prewarm"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value("prewarm_trigger"), "pro_tools_activated");
}

}  // namespace
}  // namespace lumeret
