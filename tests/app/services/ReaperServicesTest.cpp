#include "../AppTestProfile.h"
#include "fixtures/X11Desktop.h"

#include "app/services/HostLaunchWatch.h"
#include "app/services/LaterServices.h"
#include "platform/ChildProcess.h"
#include "platform/HostActivity.h"
#include "platform/Preferences.h"
#include "spot/reaper/ReaperLauncher.h"
#include "spot/target/SpotTargetTracker.h"
#include "support/EventPump.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

void writeExecutable(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The application's own REAPER service, with its launcher preference pointing at a launcher that runs
// the script against the Lua mock of REAPER's scripting table.
TEST(ReaperServicesTest, TheApplicationsServiceSpotsThroughTheConfiguredLauncher) {
    apptest::InProcessProfile profile;
    fixtures::TempDir dir("reaper-app");
    // A process named "reaper", so that REAPER runs as far as the /proc scan can tell.
    std::filesystem::create_directory(dir / "bin");
    std::filesystem::create_symlink("/bin/sleep", dir / "bin" / "reaper");
    ChildProcess host({QString::fromStdString((dir / "bin" / "reaper").string()), QStringLiteral("60")});

    auto mock = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "spot" / "reaper" / "mock.lua";
    if (mock.is_relative()) {
        // Relative to the build folder: the one above this program that holds CMakeCache.txt.
        auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        while (!std::filesystem::exists(folder / "CMakeCache.txt") && folder != folder.root_path()) folder = folder.parent_path();
        mock = (folder / mock).lexically_normal();
    }
    const auto calls = dir / "calls.txt";
    std::ofstream(dir / "state.lua") << "return { cursor = 3.5, tracks = 1, selected = 1, log = \"" << calls.string()
                                     << "\" }\n";
    const auto launcher = dir / "launch reaper";
    writeExecutable(launcher, "#!/bin/sh\nexec lua5.4 '" + mock.string() + "' run '" + (dir / "state.lua").string() +
                                  "' \"$1\"\n");
    Preferences::standard().setVolatileValue(ReaperLauncher::commandKey,
                                             QVariantList {QString::fromStdString(launcher.string())});

    const LaterServices services = LaterServices::standard();
    const auto tracking = services.makeSpotTargetTracking();
    const auto reaper = services.makeReaperSpotting();
    ASSERT_TRUE(testing::pumpUntil([&] { return reaper->isRunning(); }, 5s));
    EXPECT_EQ(tracking->currentTarget(), SpotTarget::reaper);

    std::optional<ReaperService::CaptureResult> captured;
    reaper->captureSpotContext(DiagnosticSpotDestination::currentTrack, std::nullopt,
                               [&](const ReaperService::CaptureResult& result) { captured = result; });
    ASSERT_TRUE(testing::pumpUntil([&] { return captured.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<ReaperSpotContext>(*captured));
    const auto context = std::get<ReaperSpotContext>(*captured);
    EXPECT_EQ(context.cursorPositionSeconds, 3.5);
    EXPECT_TRUE(context.hasSelectedTrack);

    std::optional<std::exception_ptr> spotted;
    reaper->spot("/sounds/door.wav", context, DiagnosticSpotDestination::currentTrack,
                 [&](std::exception_ptr error) { spotted = error; });
    ASSERT_TRUE(testing::pumpUntil([&] { return spotted.has_value(); }));
    EXPECT_EQ(*spotted, nullptr);
    std::ifstream log(calls);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("InsertMedia(x" + QByteArray("/sounds/door.wav").toHex().toStdString() + ",0)"), std::string::npos);
    EXPECT_NE(text.find("SetEditCurPos(3.5,false,false)"), std::string::npos);

    // The scratch folder is the user's own and holds nothing afterwards.
    const auto scratch = profile.root / "Caches" / "ReaperBridge";
    struct stat info {};
    ASSERT_EQ(::lstat(scratch.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
    Preferences::standard().clearVolatileValues();
}

// A real process named as the host, started after the tracker and ended before it. Other programs
// of the machine may run under the host's name too, so at the end the tracker is held to what the
// machine runs.
TEST(ReaperServicesTest, HostLaunchesAndEndsReachTheTracker) {
    fixtures::TempDir folder {"host-launches"};
    auto tracker = std::make_shared<SpotTargetTracker>(std::make_shared<HostActivity>());
    HostLaunchWatch watch(tracker, {QByteArray(), false, 50ms});
    std::optional<fixtures::StandInProcess> reaper;
    reaper.emplace(folder.path(), "reaper");
    EXPECT_TRUE(testing::pumpUntil([&] { return tracker->currentTarget() == SpotTarget::reaper; }, 5s));
    reaper.reset();
    EXPECT_TRUE(testing::pumpUntil(
        [&] { return tracker->running().contains(SpotTarget::reaper) == HostActivity::scanProc({QStringLiteral("reaper")}); },
        5s));
}

}  // namespace
}  // namespace lumeret
