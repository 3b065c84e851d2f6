// The program's entry as a check mode sees it: what the libraries below the shell are answered.
#include "AppTestSupport.h"

#include "app/LumeretApp.h"
#include "fixtures/TempDir.h"

#include "diagnostics/ApplicationServices.h"
#include "spot/SpotCancellation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumeret {
namespace {

// A spot cancelled while a check mode runs reaches the transfer renderer through the installed services;
// before, the modes kept the default answer, which never cancels.
TEST(CheckModeLaunch, ACancelledSpotReachesTheLibrariesInACheckMode) {
    bool cancelledSeen = false;
    bool clearSeen = false;
    const CheckModeRunners runners {{CheckMode::selfTest, [&](int&, char**, const CommandLineChoice&) {
        SpotCancellation::reset();
        clearSeen = true;
        try {
            Diagnostics::applicationServices().checkSpotCancelled(DiagnosticArea::proTools);
        } catch (...) {
            clearSeen = false;
        }
        SpotCancellation::cancel();
        try {
            Diagnostics::applicationServices().checkSpotCancelled(DiagnosticArea::proTools);
        } catch (...) {
            cancelledSeen = SpotCancellation::isCancellation(std::current_exception());
        }
        SpotCancellation::reset();
        return 0;
    }}};
    char program[] = "lumeret";
    char flag[] = "--self-test";
    char* argv[] = {program, flag, nullptr};

    EXPECT_EQ(LumeretApp::main(2, argv, runners), 0);
    Diagnostics::installApplicationServices(nullptr);
    EXPECT_TRUE(clearSeen);
    EXPECT_TRUE(cancelledSeen);
}

// The real program asked for help prints it and ends with status 0; asked with an option it does not
// know, it refuses as before and points to the help. Neither starts the application: nothing is made
// in the user's folders.
TEST(CheckModeLaunch, TheProgramPrintsItsHelpAndPointsToItWhenRefusing) {
    const fixtures::TempDir home {"lumeret-help"};
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const ChildProcess::Result result = apptest::runLumeret({QString::fromLatin1(flag)}, home.path());
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        EXPECT_EQ(QString::fromUtf8(result.standardOutput).toStdString(), CommandLineDispatch::helpText().toStdString());
        EXPECT_TRUE(result.standardOutput.contains("\n  --self-test "));
    }
    const ChildProcess::Result refused = apptest::runLumeret({QStringLiteral("--frobnicate")}, home.path());
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.standardOutput.isEmpty()) << refused.standardOutput.toStdString();
    // Qt reads the options first, and may say something of its own before.
    const QList<QByteArray> lines = refused.standardError.split('\n');
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QByteArray& line) { return line.startsWith("lumeret: Unknown option \"--frobnicate\"."); }))
        << refused.standardError.toStdString();
    EXPECT_TRUE(refused.standardError.contains("(lumeret --help lists them)")) << refused.standardError.toStdString();
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// A mode this build has no runner for ends with status 1 and runs nothing.
TEST(CheckModeLaunch, AModeWithoutARunnerEndsWithStatusOne) {
    char program[] = "lumeret";
    char flag[] = "--verify-spot-cancel";
    char* argv[] = {program, flag, nullptr};
    EXPECT_EQ(LumeretApp::main(2, argv, CheckModeRunners {}), 1);
}

}  // namespace
}  // namespace lumeret
