// The later placement check of Apple Events spots, as the spot flow starts it and shows its result.
#include "../../protools/ProToolsTestSupport.h"
#include "SpotEventLog.h"

#include "fixtures/TempDir.h"
#include "mainwindow/spot/SpotFlow.h"
#include "platform/ui/AlertPresenter.h"
#include "protools/PTSLService.h"
#include "protools/appleevents/PassiveVerification.h"
#include "spot/SpotCancellation.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

const QString warning =
    QStringLiteral("Earlier Spot at sample 480000: placement unverified. Check the Pro Tools timeline before retrying.");

// A flow whose passive check runs a scripted verification on a service of its own; REAPER is the
// target, and its cursor read never answers, so a spot started here stays running.
struct PassiveBench {
    fixtures::TempDir folder {"passive-spot"};
    spottest::SpotEventLog events;
    ScriptedAlertPresenter alerts;
    std::unique_ptr<PTSLService> service;
    std::shared_ptr<PassiveVerification> passive;
    std::atomic<int> runs = 0;
    std::vector<QString> statuses;
    std::unique_ptr<SpotFlow> flow;
    std::vector<ReaperService::CaptureCompletion> heldCaptures;

    explicit PassiveBench(bool verificationFails, bool withPassive = true) {
        AlertPresenter::setShared(&alerts);
        const auto script = ptsltest::writeScript(folder.path(), "ptslcmd", "exit 0");
        service = std::make_unique<PTSLService>([script] { return std::vector<std::filesystem::path> {script}; });
        passive = PassiveVerification::create(*service, {10ms, 10ms},
                                              [this, verificationFails](const auto& receipts, const auto&, const auto&) {
                                                  ++runs;
                                                  if (verificationFails || receipts.empty())
                                                      throw PTSLError::appleEventPlacementUnverified(QStringLiteral("moved"));
                                              });
        SpotFlowServices services;
        services.passiveVerification = withPassive ? passive.get() : nullptr;
        services.currentTarget = [] { return std::optional<SpotTarget>(SpotTarget::reaper); };
        services.reaperCapture = [this](DiagnosticSpotDestination, const std::optional<QString>&,
                                        ReaperService::CaptureCompletion completion) {
            heldCaptures.push_back(std::move(completion));
        };
        SpotFlowHooks hooks;
        hooks.setStatus = [this](const QString& text) { statuses.push_back(text); };
        flow = std::make_unique<SpotFlow>(std::move(services), std::move(hooks));
    }
    ~PassiveBench() {
        flow.reset();
        passive.reset();
        AlertPresenter::setShared(nullptr);
        SpotCancellation::reset();
    }

    void startSpot() {
        AudioRecord record;
        record.id = 7;
        record.path = QString::fromStdString((folder.path() / "Door.wav").string());
        flow->spotRecord(record, PTSLSpotDestination::currentTrack, QStringLiteral("menu"), SpotPlacementMode::fullClip);
        ASSERT_TRUE(flow->isSpotRunning());
    }

    static PTSLSpotContext context() {
        PTSLSpotContext context;
        context.samplePosition = QStringLiteral("480000");
        context.hostMajorVersion = 2024;
        context.hostMinorVersion = 10;
        return context;
    }
};

TEST(PassiveSpotCheck, TheResultWarnsNowOrAfterTheRunningSpot) {
    struct Case {
        const char* name;
        bool fails;
        bool spotRunning;
        bool withPassive;
    };
    for (const Case& c : {Case {"confirmed, idle", false, false, true}, Case {"confirmed, spotting", false, true, true},
                          Case {"unverified, idle", true, false, true}, Case {"unverified, spotting", true, true, true},
                          Case {"no check at hand", false, false, false}}) {
        SCOPED_TRACE(c.name);
        PassiveBench bench(c.fails, c.withPassive);
        if (c.spotRunning) bench.startSpot();
        const std::size_t statusesBefore = bench.statuses.size();
        bool done = false;
        std::exception_ptr result;
        LegacySpotReceipt receipt;
        receipt.marker = QStringLiteral("Door_7");
        bench.flow->verifyAppleEventPassively({receipt}, PassiveBench::context(), [&](const std::exception_ptr& error) {
            done = true;
            result = error;
        });
        ASSERT_TRUE(ptsltest::pumpUntil([&] { return done; }, 5000));
        const bool unverified = c.fails || !c.withPassive;
        EXPECT_EQ(result != nullptr, unverified);
        EXPECT_EQ(bench.runs, c.withPassive ? 1 : 0);
        EXPECT_EQ(bench.events.events(QStringLiteral("ptsl_spot_verification_unavailable")).size(), unverified ? 1u : 0u);
        if (unverified && !c.spotRunning) {
            ASSERT_EQ(bench.statuses.size(), statusesBefore + 1);
            EXPECT_EQ(bench.statuses.back(), warning);
        } else {
            // A running spot keeps its own status line; the warning waits for it.
            EXPECT_EQ(bench.statuses.size(), statusesBefore);
        }
        EXPECT_EQ(bench.flow->deferredVerificationWarning(),
                  unverified && c.spotRunning ? std::optional<QString>(warning) : std::nullopt);
        if (c.spotRunning) {
            bench.flow->finishSpotOperation(*bench.flow->activeSpotOperationID());
            if (unverified) EXPECT_EQ(bench.statuses.back(), warning);
            EXPECT_FALSE(bench.flow->deferredVerificationWarning());
        }
    }
}

TEST(PassiveSpotCheck, ARunningUserSpotHoldsTheCheckBack) {
    PassiveBench bench(false);
    bench.service->noteUserSpotIntent();
    bool done = false;
    bench.flow->verifyAppleEventPassively({LegacySpotReceipt {}}, PassiveBench::context(),
                                          [&](const std::exception_ptr&) { done = true; });
    ptsltest::pumpUntil([] { return false; }, 150);
    EXPECT_FALSE(done);
    EXPECT_EQ(bench.runs, 0);
    bench.service->setUserSpotInFlight(false);
    EXPECT_TRUE(ptsltest::pumpUntil([&] { return done; }, 5000));
}

TEST(PassiveSpotCheck, ACheckRunsOnlyInTheTimingLogBuildWithAVerifierAtHand) {
    fixtures::TempDir logs("passive-spot-log");
    for (const bool timingLog : {false, true}) {
        SpotBenchmarkLog::overrideForTesting(timingLog, logs.path() / "spot.log");
        PassiveBench with(false, true);
        PassiveBench without(false, false);
        EXPECT_EQ(with.flow->placementCheckRuns(), timingLog);
        EXPECT_FALSE(without.flow->placementCheckRuns());
    }
    SpotBenchmarkLog::overrideForTesting(std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace lumeret
