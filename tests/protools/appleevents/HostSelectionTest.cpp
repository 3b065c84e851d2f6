/*
 * Covers the steps that decide whether an Apple Event spot can go ahead: picking the running Pro
 * Tools, deciding whether the media needs a private copy, asking for Automation permission, and
 * bringing the host to the front. Each scenario installs a ScriptedAppleEvents object that plays
 * the system, and the installation lasts only as long as the returned handle. Two checks run with
 * no script installed, to show what the Linux platform itself answers.
 */
#include "platform/SerialQueue.h"
#include "protools/ProToolsTestSupport.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "support/ScriptedAppleEvents.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

namespace lumeret {
namespace {

// Defaults to the current track and the Apple Events method, so most cases need to state only the
// version that was captured.
PTSLSpotContext hostContext(int major, int minor,
                            PTSLSpotDestination destination = PTSLSpotDestination::currentTrack,
                            LegacySpotMethod method = LegacySpotMethod::appleEvents) {
    PTSLSpotContext context;
    context.hostMajorVersion = major;
    context.hostMinorVersion = minor;
    context.destination = destination;
    context.legacySpotMethod = method;
    return context;
}

std::string hosts(const std::vector<nlohmann::json>& entries) {
    return nlohmann::json({{"hosts", entries}}).dump();
}

// The version is a JSON value rather than a string so that a case can pass nullptr for an
// application that reports none.
nlohmann::json proTools(const nlohmann::json& version, int pid = 501) {
    return {{"bundle_id", "com.avid.ProTools"}, {"pid", pid}, {"bundle_path", "/Applications/Pro Tools.app"},
            {"version", version}};
}

TEST(HostSelection, OneRunningProToolsBefore2025_6) {
    // Two versions are in play: major and minor are what the context captured, and the script
    // holds what the running application reports. Both have to lie before 2025.6, so an
    // application at 2025.6 is refused even under a 2025.5 context.
    struct Case {
        const char* label;
        int major;
        int minor;
        std::string script;
        bool chosen;
    } cases[] = {
        {"24.10.1", 2024, 10, hosts({proTools("24.10.1")}), true},
        {"2025.5.1", 2025, 5, hosts({proTools("2025.5.1")}), true},
        {"2025.6", 2025, 5, hosts({proTools("2025.6")}), false},
        {"2026.1", 2025, 5, hosts({proTools("2026.1")}), false},
        {"single number", 2025, 5, hosts({proTools("2025")}), false},
        {"not a version", 2024, 1, hosts({proTools("beta")}), false},
        {"no version", 2024, 1, hosts({proTools(nullptr)}), false},
        {"two instances", 2024, 1, hosts({proTools("24.1", 1), proTools("24.1", 2)}), false},
        {"none running", 2024, 1, hosts({}), false},
        {"context unknown", 0, 0, hosts({proTools("24.1")}), false},
        {"context 2025.6", 2025, 6, hosts({proTools("24.1")}), false},
        {"other application", 2024, 1,
         hosts({{{"bundle_id", "com.other"}, {"pid", 3}, {"bundle_path", "/A.app"}, {"version", "24.1"}}}), false},
    };
    for (const auto& c : cases) {
        // A new fake for each case starts the query counter at zero.
        testsupport::ScriptedAppleEvents fake(c.script);
        const auto installed = fake.install();
        const auto app = PTSLAppleEvents::legacyAppleEventApp(hostContext(c.major, c.minor));
        EXPECT_EQ(app.has_value(), c.chosen) << c.label;
        // A context that rules the route out looks at no application.
        const bool contextQualifies = c.major >= 1 && (c.major < 2025 || (c.major == 2025 && c.minor < 6));
        EXPECT_EQ(fake.hostQueries(), contextQualifies ? 1 : 0) << c.label;
    }
    // A two-digit year is widened, so 24 becomes 2024 and compares correctly with versions written
    // in full.
    EXPECT_EQ(PTSLAppleEvents::bundleVersion(QStringLiteral("24.10.1")), (std::pair{2024, 10}));
    // Empty parts between dots are skipped, so the 5 still counts as the minor number.
    EXPECT_EQ(PTSLAppleEvents::bundleVersion(QStringLiteral("2025..5")), (std::pair{2025, 5}));
    // The platform's own locator finds nothing on Linux.
    EXPECT_FALSE(PTSLAppleEvents::legacyAppleEventApp(hostContext(2024, 1)));
}

TEST(HostSelection, PrivateCopyTable) {
    // Names the three inputs of the table: the captured context, whether an Apple Event host is
    // available, and the channel count if known.
    const auto copy = [](PTSLSpotContext context, bool available, std::optional<int> channels) {
        return PTSLAppleEvents::legacyPathNeedsPrivateCopy(context, available, channels);
    };
    using D = PTSLSpotDestination;
    // From 2025.6 on no copy is needed, even with no Apple Event host available.
    EXPECT_FALSE(copy(hostContext(2025, 6, D::newTrack), false, 1));
    EXPECT_FALSE(copy(hostContext(2025, 6, D::currentTrack), false, 1));
    // For the current track on an older host the availability alone decides: a copy without a
    // host, none with one.
    EXPECT_TRUE(copy(hostContext(2024, 1, D::currentTrack), false, 1));
    EXPECT_FALSE(copy(hostContext(2024, 1, D::currentTrack), true, 1));
    // An unknown version is treated like an old one, so the answer stays on the side of copying.
    EXPECT_TRUE(copy(hostContext(0, 0, D::currentTrack), false, std::nullopt));
    EXPECT_TRUE(copy(hostContext(2024, 1, D::newTrack), true, 1));
    EXPECT_TRUE(copy(hostContext(2024, 1, D::newTrack), true, std::nullopt));
    // The one new-track row on an older host that needs no copy: the host is available, the method
    // is Apple Events and the file has two channels. The two rows below each take away one of
    // these conditions and need the copy again.
    EXPECT_FALSE(copy(hostContext(2024, 1, D::newTrack), true, 2));
    EXPECT_TRUE(copy(hostContext(2024, 1, D::newTrack, LegacySpotMethod::ptsl), true, 2));
    EXPECT_TRUE(copy(hostContext(2025, 5, D::newTrack), false, 2));
}

// Returns the error text, or "(granted)" if the call came back without throwing, so each outcome
// can be compared as a string.
std::string permissionFailure(const AppleEvents::RunningHost& app, std::chrono::milliseconds wait) {
    try {
        PTSLAppleEvents::authorizeLegacyAppleEvent(app, wait);
    } catch (const PTSLError& error) {
        return error.text().toStdString();
    }
    return "(granted)";
}

TEST(HostSelection, PermissionGrantedDeniedOrUnanswered) {
    AppleEvents::RunningHost app;
    app.processID = 812;
    {
        ptsltest::EventLog log;
        // The answer comes 5 ms after the request, so the call has to wait for it rather than look
        // once.
        testsupport::ScriptedAppleEvents fake(R"({"permission": [{"status": 0, "delay_ms": 5}]})");
        const auto installed = fake.install();
        EXPECT_EQ(permissionFailure(app, std::chrono::milliseconds(5000)), "(granted)");
        ASSERT_EQ(fake.permissionCalls().size(), 1u);
        EXPECT_TRUE(fake.permissionCalls()[0].askUserIfNeeded);
        const auto events = log.events(QStringLiteral("apple_event_permission_granted"));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].value(QStringLiteral("target_pid")), QStringLiteral("812"));
    }
    {
        testsupport::ScriptedAppleEvents fake(R"({"permission": [{"status": -1743}]})");
        const auto installed = fake.install();
        EXPECT_EQ(permissionFailure(app, std::chrono::milliseconds(5000)),
                  "macOS denied Pro Tools Automation permission (OSStatus -1743). No audio was sent. Enable it for "
                  "Lumeret in Privacy & Security > Automation.");
    }
    const std::string timedOut =
        "macOS did not answer the Pro Tools Automation permission request within 45 seconds. No audio was sent. Check "
        "Privacy & Security > Automation, then try again.";
    // One script never answers and the other grants after 300 ms, long past the 30 ms wait. The
    // late grant must not count, so both end in the same timeout text.
    for (const char* script : {R"({"permission": [{"never": true}]})", R"({"permission": [{"status": 0, "delay_ms": 300}]})"}) {
        testsupport::ScriptedAppleEvents fake(script);
        const auto installed = fake.install();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(permissionFailure(app, std::chrono::milliseconds(30)), timedOut) << script;
        // A generous bound for slow machines that still shows the short wait was honoured and not
        // the 45 seconds named in the text.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    // Linux: no host answers, so the permission is refused.
    EXPECT_NE(permissionFailure(app, std::chrono::milliseconds(5000)), "(granted)");
}

TEST(HostSelection, ActivationOpensTheBundleOnlyWhenRefused) {
    AppleEvents::RunningHost app;
    app.processID = 5;
    // The upper-case extension is deliberate: the bundle must still be recognised as an
    // application, so the check has to ignore case.
    app.bundleURL = std::filesystem::path("/Applications/Pro Tools.APP");
    {
        testsupport::ScriptedAppleEvents fake(R"({"activate": true})");
        const auto installed = fake.install();
        PTSLAppleEvents::activateLegacyHost(app);
        // An accepted activation needs one unhide and one activate, and the bundle is then not
        // opened.
        EXPECT_EQ(fake.unhides(), 1);
        EXPECT_EQ(fake.activations(), 1);
        EXPECT_TRUE(fake.opened().empty());
    }
    {
        testsupport::ScriptedAppleEvents fake(R"({"activate": false})");
        const auto installed = fake.install();
        // From another thread the work goes through the main queue.
        SerialQueue queue("test.activate");
        std::atomic<bool> done = false;
        queue.async([&] {
            PTSLAppleEvents::activateLegacyHost(app);
            done = true;
        });
        // The test runs on the main thread, so it has to keep serving the main queue while it
        // waits; simply blocking would leave the worker's request unanswered.
        ASSERT_TRUE(ptsltest::pumpUntil([&] { return done.load(); }, 5000));
        EXPECT_EQ(fake.opened(), std::vector<std::filesystem::path>{app.bundleURL.value()});
    }
    {
        testsupport::ScriptedAppleEvents fake(R"({"activate": false})");
        const auto installed = fake.install();
        auto plain = app;
        // Activation is refused here too, but a path that does not end in .app is not a bundle, so
        // nothing is opened.
        plain.bundleURL = std::filesystem::path("/usr/bin/protools");
        PTSLAppleEvents::activateLegacyHost(plain);
        EXPECT_TRUE(fake.opened().empty());
    }
}

}  // namespace
}  // namespace lumeret
