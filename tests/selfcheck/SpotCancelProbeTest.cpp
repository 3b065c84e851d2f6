#include "selfcheck/probes/SpotCancelProbe.h"

#include "FailureText.h"
#include "TestProfileScope.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumeret {
namespace {

// The fake clients name files of a folder whose path holds a quote, a blank and a dollar sign; the
// scripts still write where they should, so every stage passes.
TEST(SpotCancelProbeTest, AProbeFolderPathWithShellCharactersStillPasses) {
    const fixtures::TempDir folder("lumeret-spot-cancel-test");
    const std::filesystem::path temporary = folder / "it's a $HOME";
    std::filesystem::create_directory(temporary);
    const bool hadTemporary = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(temporary.string()));
    const TestProfileScope profile(QString::fromStdString((folder / "profile").string()));
    const QString failure = failureText([] { SpotCancelProbe::run(); });
    if (hadTemporary) {
        qputenv("TMPDIR", previous);
    } else {
        qunsetenv("TMPDIR");
    }
    EXPECT_EQ(failure, QString());
}

TEST(SpotCancelProbeTest, WithoutATestProfileNothingRuns) {
    const TestProfileScope noProfile(std::nullopt);
    EXPECT_EQ(failureText([] { SpotCancelProbe::run(); }), QStringLiteral("profileRequired"));
}

}  // namespace
}  // namespace lumeret
