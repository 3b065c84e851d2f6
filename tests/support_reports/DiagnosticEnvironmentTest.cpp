/*
 * Checks which facts DiagnosticEnvironment::capture() reports, and how the versions of running
 * host applications get into them. A test sets the answer for host activity, has
 * refreshHostVersions() take it in, and then looks at a capture. The refresh reports through a
 * callback, so the fixture's refresh() waits for it before the test goes on. Activity and versions
 * outlive a single test, which is why the fixture clears them after each one.
 */
#include "diagnostics/DiagnosticEnvironment.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/AppInfo.h"

#include "LoopbackServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumeret {
namespace {

using Host = DiagnosticEnvironment::RunningHost;

class DiagnosticEnvironmentTest : public ::testing::Test {
protected:
    void TearDown() override {
        DiagnosticEnvironment::setHostActivity({});
        // Clearing the activity alone would leave the versions already taken in; this second
        // refresh drops them, so a later test that expects no pro_tools_version does not find one.
        refresh();
    }
    void refresh() {
        std::atomic<bool> done{false};
        DiagnosticEnvironment::refreshHostVersions([&] { done = true; });
        // A failed ASSERT leaves just this helper; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(testing::waitFor([&] { return done.load(); }));
    }
    QTemporaryDir root;
    DiagnosticStore store{root.path().toStdString()};
    // Members are destroyed in reverse order: the override ends first, then its store, then the
    // folder the store lives in. Keep this order of declaration.
    Diagnostics::StoreOverride useStore{store};
};

TEST_F(DiagnosticEnvironmentTest, CaptureHasTheAlwaysPresentFacts) {
    const DiagnosticDetails environment = DiagnosticEnvironment::capture();
    EXPECT_EQ(environment.value(QStringLiteral("version")), AppInfo::version());
    EXPECT_TRUE(environment.contains(QStringLiteral("build")));
    EXPECT_EQ(environment.value(QStringLiteral("translated")), QStringLiteral("false"));
#if defined(__x86_64__)
    EXPECT_EQ(environment.value(QStringLiteral("architecture")), QStringLiteral("x86_64"));
#endif
    EXPECT_FALSE(DiagnosticEnvironment::osVersion().isEmpty());
    EXPECT_EQ(environment.value(QStringLiteral("os_version")), DiagnosticEnvironment::osVersion());
    // No host activity is set here, so the key has to be absent, not empty.
    EXPECT_FALSE(environment.contains(QStringLiteral("pro_tools_version")));
}

TEST_F(DiagnosticEnvironmentTest, HostVersionsFromTheActivityAnswer) {
    // The odd capitals in the first identifier check that case is ignored. REAPER is listed twice,
    // with 7.1 and then 7.2, and a single value, 7.2, is expected.
    DiagnosticEnvironment::setHostActivity([] {
        return QList<Host>{{QStringLiteral("COM.Avid.ProTools"), QStringLiteral("2024.10.2")},
                           {QStringLiteral("com.cockos.reaper"), QStringLiteral("7.1")},
                           {QStringLiteral("com.cockos.reaper"), QStringLiteral("7.2")},
                           {QStringLiteral("org.example.other"), QStringLiteral("1.0")}};
    });
    refresh();
    DiagnosticDetails environment = DiagnosticEnvironment::capture();
    EXPECT_EQ(environment.value(QStringLiteral("pro_tools_version")), QStringLiteral("2024.10.2"));
    EXPECT_EQ(environment.value(QStringLiteral("reaper_version")), QStringLiteral("7.2"));

    // The new answer replaces the old one completely: "not running" is no version, so that key
    // goes, and REAPER goes because it is no longer listed.
    DiagnosticEnvironment::setHostActivity(
        [] { return QList<Host>{{QStringLiteral("com.avid.protools"), QStringLiteral("not running")}}; });
    refresh();
    environment = DiagnosticEnvironment::capture();
    EXPECT_FALSE(environment.contains(QStringLiteral("pro_tools_version")));
    EXPECT_FALSE(environment.contains(QStringLiteral("reaper_version")));
}

TEST_F(DiagnosticEnvironmentTest, RefreshOffTheMainThreadDoesNothing) {
    DiagnosticEnvironment::setHostActivity(
        [] { return QList<Host>{{QStringLiteral("com.avid.protools"), QStringLiteral("2024.10.2")}}; });
    bool ran = false;
    std::thread([&] { DiagnosticEnvironment::refreshHostVersions([&] { ran = true; }); }).join();
    // The condition cannot hold, so this waits out its time and gives a callback posted by the
    // refresh the chance to show up before ran is checked.
    testing::waitFor([] { return false; }, 200);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(DiagnosticEnvironment::capture().contains(QStringLiteral("pro_tools_version")));
}

}  // namespace
}  // namespace lumeret
