#include "FailureText.h"

#include "fixtures/TempDir.h"
#include "selfcheck/transport/PTSLTransportChecks.h"
#include "spot/timing/SpotBenchmarkLog.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// A benchmark build reads session text on purpose, so the gate refuses to judge it and places nothing.
TEST(PTSLTransportSelfCheckTest, TheEDLGateRefusesABenchmarkBuild) {
    fixtures::TempDir root("edl-gate");
    SpotBenchmarkLog::overrideForTesting(true, std::nullopt);
    const QString failure =
        failureText([&] { PTSLTransportSelfCheck::currentTrackEDLGate(QString::fromStdString(root.path().string())); });
    SpotBenchmarkLog::overrideForTesting(std::nullopt, std::nullopt);
    EXPECT_EQ(failure, QStringLiteral("assertion(\"ptslTransport: EDL gate regression must run with the normal, "
                                      "logging-disabled build\")"));
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace lumeret
