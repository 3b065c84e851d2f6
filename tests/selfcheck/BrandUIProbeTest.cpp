#include "selfcheck/probes/BrandUIProbe.h"

#include "FailureText.h"
#include "TestProfileScope.h"
#include "fixtures/TempDir.h"
#include "platform/BundleInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

class BrandUIProbeTest : public ::testing::Test {
protected:
    QString path(const fs::path& p) const { return QString::fromStdString(p.string()); }

    fixtures::TempDir folder_ {"lumeret-brand-probe-test"};
    TestProfileScope profile_ {QString::fromStdString((folder_ / "profile").string())};
};

// Where the PNGs cannot go, the first write's error ends the run before the snapshots.
TEST_F(BrandUIProbeTest, AnOutputFolderThatCannotTakeThePNGsEndsTheRunWithTheWriteError) {
    const fs::path blocked = folder_ / "blocked";
    fs::create_directories(blocked / "channel-tabs-inactive-LR.png");
    const QString failure = failureText([&] { BrandUIProbe::run(path(blocked)); });
    EXPECT_TRUE(failure.contains(QStringLiteral("Could not write "))) << failure.toStdString();
    EXPECT_FALSE(fs::exists(blocked / "brand-dark.png"));

    const fs::path file = folder_ / "plain-file";
    std::ofstream(file) << "x";
    const QString below = failureText([&] { BrandUIProbe::run(path(file / "out")); });
    EXPECT_TRUE(below.contains(QStringLiteral("Not a directory"))) << below.toStdString();
}

TEST_F(BrandUIProbeTest, WithoutATestProfileNothingIsCreated) {
    const TestProfileScope noProfile(std::nullopt);
    const fs::path out = folder_ / "out";
    EXPECT_EQ(failureText([&] { BrandUIProbe::run(path(out)); }),
              QStringLiteral("a test profile (LUMERET_TEST_DATA_ROOT) is required"));
    EXPECT_FALSE(fs::exists(out));
}

// A bundle without the icon is one failed check: the snapshots are still written, no icon file is.
TEST_F(BrandUIProbeTest, ABundleWithoutTheIconFailsThatCheckAndStillWritesTheSnapshots) {
    const fs::path bundle = folder_ / "prefix" / "bin";
    fs::create_directories(bundle);
    // A picture in the icon theme under another name, or not in a size folder, is not the icon.
    for (const char* other : {"share/icons/hicolor/32x32/apps/other.png", "share/icons/hicolor/apps/app.lumeret.Lumeret.png"}) {
        fs::create_directories((folder_ / "prefix" / other).parent_path());
        std::ofstream(folder_ / "prefix" / other) << "x";
    }
    BundleInfo::setMainForTesting(BundleInfo(path(bundle)));
    const fs::path out = folder_ / "out";
    const QString failure = failureText([&] { BrandUIProbe::run(path(out)); });
    BundleInfo::setMainForTesting(std::nullopt);
    EXPECT_TRUE(failure.contains(QStringLiteral(" brand UI assertion(s) failed:\n")));
    EXPECT_TRUE(failure.endsWith(QStringLiteral("\n  - app.lumeret.Lumeret.png not found in share/icons/hicolor")))
        << failure.toStdString();
    EXPECT_TRUE(fs::exists(out / "brand-dark.png"));
    EXPECT_TRUE(fs::exists(out / "brand-light.png"));
    EXPECT_FALSE(fs::exists(out / "icon-16.png"));
}

}  // namespace
}  // namespace lumeret
