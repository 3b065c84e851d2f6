#include "FailureText.h"

#include "fixtures/TempDir.h"
#include "protools/PTSLPersistentTransport.h"
#include "protools/PassiveVerificationToken.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/transport/PTSLTransportChecks.h"
#include "spot/SpotCancellation.h"
#include "spot/timing/SpotBenchmarkLog.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>

#include <signal.h>

namespace lumeret {
namespace {

using namespace PTSLTransportSelfCheck;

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

// A client that must never run and a helper beside it that says hello and then never answers: what the
// cancel scenarios drive, with their cancel lost on the way.
class HangingHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        SpotCancellation::reset();
        script(client, QStringLiteral("printf '%s\\n' \"$1\" >> ") + shellQuoted(calls) + QStringLiteral("\nexit 0"));
        script(folder.filePath(QStringLiteral("mervane-ptsl-helper")),
               QStringLiteral("printf '%s\\n' \"$$\" > ") + shellQuoted(pidFile) +
                   QStringLiteral("\nprintf '%s\\n' '{\"event\":\"hello\",\"protocol\":1,\"pid\":0}'\nexec sleep 30"));
    }
    void TearDown() override {
        PTSLPersistentTransport::shared().shutdown();
        SpotCancellation::reset();
    }
    // The scenario fails with the message within the bound, and the helper it drove is gone.
    void expectFailureWithinBound(const std::function<void()>& scenario, const char* message,
                                  std::chrono::seconds bound) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failureText(scenario), QStringLiteral("assertion(\"ptslTransport: ") + QString::fromUtf8(message) +
                                             QStringLiteral("\")"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
        EXPECT_TRUE(helperGone());
    }
    // True when the helper that was started no longer runs.
    bool helperGone() {
        const QStringList pid = lines(pidFile);
        return !pid.isEmpty() && ::kill(pid.first().toInt(), 0) != 0;
    }

    fixtures::TempDir root {"hanging-helper"};
    QDir folder {privateFolder(QString::fromStdString((root.path() / "fake").string()))};
    QString client = folder.filePath(QStringLiteral("ptslcmd"));
    QString calls = folder.filePath(QStringLiteral("bridge-calls.txt"));
    QString pidFile = folder.filePath(QStringLiteral("helper.pid"));
    std::filesystem::path executable {client.toStdString()};
    TransportOverride persistent {PTSLTransportMode::persistent};
};

// Each scenario waits 2 s for the request it cancelled; a lost cancel fails it in about that time,
// not after the request's own 20 s, and the helper the request waited on is gone.
TEST_F(HangingHelperTest, ALostCancelFailsWithinTwoSecondsAndEndsTheHelper) {
    Interruptions lost;
    lost.cancel = [] {};
    expectFailureWithinBound([&] { hangingHelperScenarios(executable, calls, lost); }, "cancel returns within 2 s",
                             std::chrono::seconds(5));
}

// Scenario 8 passes first: the real cancel ends the helper it ran on.
TEST_F(HangingHelperTest, ALostInterruptionFailsWithinTwoSecondsAndEndsTheHelper) {
    Interruptions lost;
    lost.interrupt = [](PassiveVerificationToken&) {};
    expectFailureWithinBound([&] { hangingHelperScenarios(executable, calls, lost); },
                             "passive verification yields through the helper", std::chrono::seconds(7));
}

TEST_F(HangingHelperTest, ALostCancelOfTheSilentHostStepFailsWithinTwoSeconds) {
    Interruptions lost;
    lost.cancel = [] {};
    expectFailureWithinBound([&] { silentHostCancel(executable, lost); }, "silent host cancel returns",
                             std::chrono::seconds(5));
}

}  // namespace
}  // namespace lumeret
