// The program's entry as a check mode sees it: what the libraries below the shell are answered.
#include "app/LumeretApp.h"

#include "diagnostics/ApplicationServices.h"
#include "spot/SpotCancellation.h"

#include <gtest/gtest.h>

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

// A mode this build has no runner for ends with status 1 and runs nothing.
TEST(CheckModeLaunch, AModeWithoutARunnerEndsWithStatusOne) {
    char program[] = "lumeret";
    char flag[] = "--verify-spot-cancel";
    char* argv[] = {program, flag, nullptr};
    EXPECT_EQ(LumeretApp::main(2, argv, CheckModeRunners {}), 1);
}

}  // namespace
}  // namespace lumeret
