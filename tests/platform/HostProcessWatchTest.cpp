#include "../support/EventPump.h"
#include "fixtures/EnvironmentGuard.h"
#include "fixtures/TempDir.h"
#include "fixtures/X11Desktop.h"
#include "platform/HostProcessWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// Names no other program runs under, so that tests running beside this one start none of them.
const QStringList hostNames = {QStringLiteral("watched-one"), QStringLiteral("Watched-Two")};

// What the watch has told, as its callbacks leave it.
struct Told {
    std::map<qint64, QString> running;
    std::vector<qint64> ended;
    bool settled = false;

    explicit Told(HostProcessWatch& watch) {
        watch.onStarted = [this](qint64 pid, const QString& name) { running[pid] = name; };
        watch.onEnded = [this](qint64 pid) {
            running.erase(pid);
            ended.push_back(pid);
        };
        watch.onSettled = [this] { settled = true; };
    }
    bool hasEnded(qint64 pid) const { return std::find(ended.begin(), ended.end(), pid) != ended.end(); }
};

TEST(HostProcessWatch, WithoutADesktopARarePollFindsTheHostsThatStart) {
    fixtures::TempDir folder {"host-process-watch"};
    fixtures::StandInProcess before(folder.path(), "watched-one");
    HostProcessWatch watch(hostNames, {QByteArray(), false, 100ms});
    Told told(watch);
    watch.start();
    EXPECT_FALSE(watch.followsWindows());
    ASSERT_TRUE(testing::pumpUntil([&] { return told.settled; }, 5s));
    EXPECT_EQ(told.running[before.pid()], "watched-one");

    std::optional<fixtures::StandInProcess> later;
    later.emplace(folder.path(), "Watched-Two");
    const fixtures::StandInProcess other(folder.path(), "nautilus");
    const qint64 pid = later->pid();
    ASSERT_TRUE(testing::pumpUntil([&] { return told.running.contains(pid); }, 5s));
    EXPECT_EQ(told.running[pid], "Watched-Two");
    EXPECT_FALSE(told.running.contains(other.pid()));

    later.reset();
    EXPECT_TRUE(testing::pumpUntil([&] { return told.hasEnded(pid); }, 5s));
    EXPECT_TRUE(told.running.contains(before.pid()));
}

// Under a private X server the test lists the top-level windows on the root, as a window manager does.
// The watch never polls here, so a host is found only when its window joins the list, and its end
// comes only from the process itself.
TEST(HostProcessWatch, OnADesktopAHostIsFoundByItsNewWindowAndNothingPolls) {
    fixtures::X11Desktop desktop;
    if (!desktop.available()) GTEST_SKIP() << "no Xvfb";
    fixtures::EnvironmentGuard environment;
    environment.unset("WAYLAND_DISPLAY");
    const HostProcessWatch::Options options {QByteArray::fromStdString(desktop.display()), true, 1h};
    {
        // No window manager lists windows yet: only a poll could tell.
        HostProcessWatch unlisted(hostNames, options);
        unlisted.start();
        EXPECT_FALSE(unlisted.followsWindows());
    }
    desktop.listClients({});
    HostProcessWatch watch(hostNames, options);
    Told told(watch);
    watch.start();
    EXPECT_TRUE(watch.followsWindows());
    ASSERT_TRUE(testing::pumpUntil([&] { return told.settled; }, 5s));

    fixtures::TempDir folder {"host-process-watch"};
    std::optional<fixtures::StandInProcess> host;
    host.emplace(folder.path(), "watched-one");
    const qint64 pid = host->pid();
    const fixtures::StandInProcess other(folder.path(), "nautilus");
    const auto otherWindow = desktop.windowOf(other.pid());
    desktop.listClients({otherWindow});
    // The other program's window made a look, which found the host already; without it nothing would.
    ASSERT_TRUE(testing::pumpUntil([&] { return told.running.contains(pid); }, 5s));
    EXPECT_FALSE(told.running.contains(other.pid()));

    host.reset();
    ASSERT_TRUE(testing::pumpUntil([&] { return told.hasEnded(pid); }, 5s));

    // A host started now stays unknown until a window joins the list; one that leaves tells nothing.
    host.emplace(folder.path(), "watched-one");
    const qint64 again = host->pid();
    desktop.listClients({});
    testing::pumpFor(500ms);
    EXPECT_FALSE(told.running.contains(again));
    desktop.listClients({desktop.windowOf(again)});
    EXPECT_TRUE(testing::pumpUntil([&] { return told.running.contains(again); }, 5s));
}

}  // namespace
}  // namespace lumeret
