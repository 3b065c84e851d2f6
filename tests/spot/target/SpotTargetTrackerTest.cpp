/*
 * Tests which of two hosts, Pro Tools or REAPER, a spot goes to. HostActivity notes which
 * application came to the front, and the tracker combines that with launches and terminations:
 * among the running hosts the one activated last wins, and Pro Tools wins when neither was
 * activated. Most tests drive this through Fixture with a made-up running set and clock; one uses
 * real windows on a private X server. The tracker and the test share one HostActivity, which is
 * how activations reach the tracker.
 */
#include "spot/target/SpotTargetTracker.h"

#include "fixtures/TempDir.h"
#include "fixtures/X11Desktop.h"
#include "platform/HostActivity.h"
#include "support/EventPump.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

const QString proTools = QStringLiteral("com.avid.ProTools");
const QString reaper = QStringLiteral("com.cockos.reaper");
const QString finder = QStringLiteral("com.example.files");

// Hosts that run as the test says, and a clock that moves one second at each reading.
class Fixture {
public:
    // The running test looks up identifiers in lower case, so the set passed in must hold
    // lower-case ones, as pt and rp do. Both lambdas keep a pointer to this object, so a Fixture
    // must not be copied or moved. Since each clock reading is a second later than the last, two
    // activations never share a time.
    Fixture(std::set<QString> running = {})
        : running_(std::move(running)),
          activity_(std::make_shared<HostActivity>(
              [this](const QString& id) { return running_.contains(id.toLower()); })),
          tracker_(activity_, [this] { return time_ += 1s; }) {}

    SpotTargetTracker& tracker() { return tracker_; }
    // Goes to the activity alone; the tracker has to learn of it through the object they share.
    void activate(const QString& id) { activity_->noteHostActivated(id); }
    void launch(const QString& id) {
        // The set changes before the tracker is told, so a running test made during the call
        // already sees the new state. quit() keeps the same order.
        running_.insert(id.toLower());
        tracker_.applicationLaunched(id);
    }
    void quit(const QString& id) {
        running_.erase(id.toLower());
        tracker_.applicationTerminated(id);
    }

private:
    std::set<QString> running_;
    std::shared_ptr<HostActivity> activity_;
    std::chrono::system_clock::time_point time_ {};
    // Declared last, so that the activity and the time its clock advances exist before it is
    // built.
    SpotTargetTracker tracker_;
};

const QString pt = proTools.toLower();
const QString rp = reaper.toLower();

TEST(SpotTargetTrackerTest, TheHostActivatedLastAmongTheRunningOnesWins) {
    struct Case {
        std::string name;
        std::set<QString> running;
        std::vector<QString> activations;
        std::optional<SpotTarget> answer;
    };
    // With both running, the default is Pro Tools; an activation of REAPER overrides it until Pro
    // Tools comes forward again. The file manager's activation in between changes nothing.
    const std::vector<Case> cases = {
        {"neither runs", {}, {proTools, reaper}, std::nullopt},
        {"only Pro Tools", {pt}, {}, SpotTarget::proTools},
        {"only REAPER", {rp}, {}, SpotTarget::reaper},
        {"both, none activated", {pt, rp}, {}, SpotTarget::proTools},
        {"both, REAPER activated", {pt, rp}, {reaper}, SpotTarget::reaper},
        {"both, REAPER then another application", {pt, rp}, {reaper, finder}, SpotTarget::reaper},
        {"both, REAPER then Pro Tools", {pt, rp}, {reaper, finder, proTools}, SpotTarget::proTools},
        {"both, Pro Tools then REAPER", {pt, rp}, {proTools, reaper}, SpotTarget::reaper},
        {"letter case of the identifier", {pt, rp}, {QStringLiteral("COM.COCKOS.REAPER")}, SpotTarget::reaper},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Activations arrive only from hosts that run; a stopped host cannot come to the front.
        Fixture fixture(c.running);
        for (const QString& id : c.activations) {
            // In the case where neither host runs, the listed activations are skipped, because an
            // activation by itself would count as running.
            if (c.running.empty()) continue;
            fixture.activate(id);
        }
        EXPECT_EQ(fixture.tracker().currentTarget(), c.answer);
    }
}

TEST(SpotTargetTrackerTest, LaunchesActivationsAndTerminationsKeepTheRunningHosts) {
    Fixture fixture({pt});
    // A launch alone does not move the target: REAPER has to come to the front first.
    fixture.launch(reaper);  // never activated
    EXPECT_EQ(fixture.tracker().currentTarget(), SpotTarget::proTools);
    fixture.activate(reaper);
    EXPECT_EQ(fixture.tracker().currentTarget(), SpotTarget::reaper);
    fixture.quit(reaper);
    EXPECT_EQ(fixture.tracker().currentTarget(), SpotTarget::proTools);
    fixture.quit(proTools);
    EXPECT_EQ(fixture.tracker().currentTarget(), std::nullopt);
    // A host that comes back keeps its last activation.
    fixture.launch(proTools);
    // Both hosts run again, and REAPER wins without a new activation because its earlier one
    // outlived the termination. Pro Tools was never activated here.
    fixture.launch(reaper);
    EXPECT_EQ(fixture.tracker().currentTarget(), SpotTarget::reaper);

    // Another application changes nothing, and an activation counts as running.
    Fixture other;
    other.launch(finder);
    other.activate(finder);
    EXPECT_TRUE(other.tracker().running().empty());
    // The fixture's running set does not hold REAPER at this point, so the activation alone must
    // add it to the running hosts.
    other.activate(reaper);
    EXPECT_EQ(other.tracker().running(), std::set<SpotTarget> {SpotTarget::reaper});
    EXPECT_EQ(other.tracker().currentTarget(), SpotTarget::reaper);
}

// The same launch gives two answers: alone, REAPER is the only candidate; beside Pro Tools, with
// no activation, the default applies.
TEST(SpotTargetTrackerTest, ReaperStartedLaterIsTheTargetOnlyWithoutProTools) {
    Fixture alone;
    alone.launch(reaper);
    EXPECT_EQ(alone.tracker().currentTarget(), SpotTarget::reaper);
    Fixture both({pt});
    both.launch(reaper);
    EXPECT_EQ(both.tracker().currentTarget(), SpotTarget::proTools);
}

// Raw values are matched exactly, so a capital letter or a trailing blank is refused, while bundle
// identifiers are matched in any letter case.
TEST(SpotTargetTrackerTest, RawValuesAndIdentifiers) {
    EXPECT_EQ(spotTargetFromRawValue("proTools"), SpotTarget::proTools);
    EXPECT_EQ(spotTargetFromRawValue("reaper"), SpotTarget::reaper);
    for (const QString text : {"ProTools", "Reaper", "", "protools "}) EXPECT_EQ(spotTargetFromRawValue(text), std::nullopt);
    EXPECT_EQ(spotTargetRawValue(SpotTarget::proTools), "proTools");
    EXPECT_EQ(spotTargetBundleIdentifier(SpotTarget::reaper), reaper);
    EXPECT_EQ(spotTargetForBundleIdentifier("COM.AVID.PROTOOLS"), SpotTarget::proTools);
    EXPECT_EQ(spotTargetForBundleIdentifier(finder), std::nullopt);
    EXPECT_EQ(spotTargetForBundleIdentifier(""), std::nullopt);
}

// The real activation source: under a private X server with no window manager the test publishes
// the active window on the root, as a window manager would; the windows belong to stand-in processes
// named like the hosts' executables.
TEST(SpotTargetTrackerTest, TheHostBroughtToTheFrontOfTheDesktopBecomesTheTarget) {
    // Without the X server the test is skipped rather than failed, since nothing could publish an
    // active window.
    fixtures::X11Desktop desktop;
    if (!desktop.available()) GTEST_SKIP() << "no Xvfb";
    fixtures::TempDir folder {"front-hosts"};
    fixtures::StandInProcess reaperProcess(folder.path(), "reaper");
    fixtures::StandInProcess proToolsProcess(folder.path(), "ProTools");
    const auto reaperWindow = desktop.windowOf(reaperProcess.pid());
    const auto proToolsWindow = desktop.windowOf(proToolsProcess.pid());
    fixtures::StandInProcess other(folder.path(), "nautilus");
    const auto otherWindow = desktop.windowOf(other.pid());

    // The default running test: both stand-ins are found by their names.
    auto activity = std::make_shared<HostActivity>();
    ASSERT_TRUE(activity->watchFrontmost(QByteArray::fromStdString(desktop.display())));
    SpotTargetTracker tracker(activity);
    // Nothing published yet: nobody can tell what is in front, and neither host was brought forward.
    EXPECT_EQ(activity->isFrontmost(proTools), std::nullopt);
    EXPECT_EQ(tracker.currentTarget(), SpotTarget::proTools);

    desktop.activate(reaperWindow);
    // Window changes arrive through the event loop, so the test pumps it until the target follows.
    // Five seconds is only the upper limit; the wait ends as soon as the condition holds.
    EXPECT_TRUE(testing::pumpUntil([&] { return tracker.currentTarget() == SpotTarget::reaper; }, 5s));
    EXPECT_EQ(activity->isFrontmost(reaper), true);
    EXPECT_EQ(activity->isFrontmost(proTools), false);

    // Another application in front changes the front, not the target.
    desktop.activate(otherWindow);
    // Waits for the front to change before looking at the target; otherwise the unchanged target
    // could merely mean that the event had not arrived yet.
    EXPECT_TRUE(testing::pumpUntil([&] { return activity->isFrontmost(reaper) == false; }, 5s));
    EXPECT_EQ(tracker.currentTarget(), SpotTarget::reaper);

    desktop.activate(proToolsWindow);
    EXPECT_TRUE(testing::pumpUntil([&] { return tracker.currentTarget() == SpotTarget::proTools; }, 5s));
    EXPECT_EQ(activity->isFrontmost(proTools), true);

    // No window active: nothing is in front.
    desktop.activate(0);
    // The answer is now false, not empty as at the start: once an active window has been
    // published, even none at all, the activity can tell what is in front.
    EXPECT_TRUE(testing::pumpUntil([&] { return activity->isFrontmost(proTools) == false; }, 5s));
    EXPECT_EQ(tracker.currentTarget(), SpotTarget::proTools);
}

TEST(SpotTargetTrackerTest, WithoutADisplayNothingIsWatched) {
    // A display that cannot be opened makes the call return false, and the caller can go on
    // without watching.
    EXPECT_FALSE(HostActivity().watchFrontmost(QByteArrayLiteral(":4093")));
    EXPECT_EQ(HostActivity::bundleIdentifierForExecutable(QStringLiteral("/opt/REAPER/reaper")), reaper);
    EXPECT_EQ(HostActivity::bundleIdentifierForExecutable(QStringLiteral("/x/Pro Tools")), proTools);
    // The executable's name has to match as a whole; beginning with a host's name is not enough.
    EXPECT_EQ(HostActivity::bundleIdentifierForExecutable(QStringLiteral("/usr/bin/reaper-helper")), std::nullopt);
    EXPECT_EQ(HostActivity::bundleIdentifierForExecutable(QString()), std::nullopt);
}

}  // namespace
}  // namespace lumeret
