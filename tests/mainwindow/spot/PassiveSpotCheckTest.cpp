// The later placement check of Apple Events spots, as the spot flow starts it and shows its result.
#include "../../protools/ProToolsTestSupport.h"
#include "SpotEventLog.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "mainwindow/spot/SpotFlow.h"
#include "platform/RuntimeProfile.h"
#include "platform/ui/AlertPresenter.h"
#include "protools/PTSLService.h"
#include "protools/appleevents/PassiveVerification.h"
#include "spot/SpotCancellation.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "support/ScriptedAppleEvents.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// The sample number comes from samplePosition in the contexts used below, 480000, so text and
// contexts must change together.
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
    // Atomic so that the count stays valid if the verification runs on another thread than the
    // test.
    std::atomic<int> runs = 0;
    std::vector<QString> statuses;
    std::unique_ptr<SpotFlow> flow;
    // Keeping the completions without calling them is what holds a spot in its running state.
    std::vector<ReaperService::CaptureCompletion> heldCaptures;

    // The passive verification is built in both cases; withPassive only decides whether the flow
    // is given it. A run count of 0 therefore shows that the flow had no way to start the check.
    explicit PassiveBench(bool verificationFails, bool withPassive = true) {
        AlertPresenter::setShared(&alerts);
        // A script that exits at once with success is enough here, since the verification itself
        // is scripted below.
        const auto script = ptsltest::writeScript(folder.path(), "ptslcmd", "exit 0");
        service = std::make_unique<PTSLService>([script] { return std::vector<std::filesystem::path> {script}; });
        passive = PassiveVerification::create(*service, {10ms, 10ms},
                                              [this, verificationFails](const auto& receipts, const auto&, const auto&) {
                                                  ++runs;
                                                  // A check reports failure by throwing, and a normal
                                                  // return counts as confirmed. An empty receipt list
                                                  // fails even in a bench set to succeed, so a flow
                                                  // that lost the receipts on the way would show up as
                                                  // unverified.
                                                  if (verificationFails || receipts.empty())
                                                      throw PTSLError::appleEventPlacementUnverified(QStringLiteral("moved"));
                                              });
        SpotFlowServices services;
        services.passiveVerification = withPassive ? passive.get() : nullptr;
        services.currentTarget = [] { return std::optional<SpotTarget>(SpotTarget::reaper); };
        services.reaperCapture = [this](DiagnosticSpotDestination, const std::optional<QString>&,
                                        ReaperService::CaptureCompletion completion) {
            // Reached when the flow asks REAPER for its cursor. The completion is stored and the
            // spot waits for it.
            heldCaptures.push_back(std::move(completion));
        };
        SpotFlowHooks hooks;
        hooks.setStatus = [this](const QString& text) { statuses.push_back(text); };
        flow = std::make_unique<SpotFlow>(std::move(services), std::move(hooks));
    }
    // The order matters. The flow goes first because it holds a plain pointer to the verification,
    // then the verification, which was created on the service and writes to this bench. The shared
    // presenter is cleared before the alerts member dies, and the cancellation state is reset
    // because it is shared by the whole process and would reach the next test.
    ~PassiveBench() {
        flow.reset();
        passive.reset();
        AlertPresenter::setShared(nullptr);
        SpotCancellation::reset();
    }

    // A failed assertion here only leaves this helper, not the test that called it. No file is
    // written at the path, as the tests only need a spot that is under way.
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

// Each case runs one check and looks at three places: the error handed to the completion, the
// status line and the deferred warning. For "unverified, idle" the warning is a new status at
// once; for "unverified, spotting" it sits in deferredVerificationWarning until the spot finishes.
TEST(PassiveSpotCheck, TheResultWarnsNowOrAfterTheRunningSpot) {
    struct Case {
        const char* name;
        bool fails;
        bool spotRunning;
        // When false the flow has no verifier, which must give the same result as a failed check.
        bool withPassive;
    };
    for (const Case& c : {Case {"confirmed, idle", false, false, true}, Case {"confirmed, spotting", false, true, true},
                          Case {"unverified, idle", true, false, true}, Case {"unverified, spotting", true, true, true},
                          Case {"no check at hand", false, false, false}}) {
        SCOPED_TRACE(c.name);
        PassiveBench bench(c.fails, c.withPassive);
        if (c.spotRunning) bench.startSpot();
        // Counted after the spot has started, so statuses set by the start itself are not taken
        // for the check's.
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
        // "No check at hand" has fails set to false but still ends unverified: an error in the
        // completion, one unavailable event and no run of the verifier.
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
        // Only a warning that met a running spot is held back. In the idle cases it has already
        // been shown, and a confirmed check leaves nothing to hold.
        EXPECT_EQ(bench.flow->deferredVerificationWarning(),
                  unverified && c.spotRunning ? std::optional<QString>(warning) : std::nullopt);
        if (c.spotRunning) {
            // Ending the spot by its operation ID releases the held warning: it becomes the latest
            // status and the deferred slot is empty again. After a confirmed check there was no
            // warning, so the last status is not examined.
            bench.flow->finishSpotOperation(*bench.flow->activeSpotOperationID());
            if (unverified) EXPECT_EQ(bench.statuses.back(), warning);
            EXPECT_FALSE(bench.flow->deferredVerificationWarning());
        }
    }
}

// The check is postponed, not dropped: it stays silent while the service is marked as busy with a
// user's spot and completes once that mark is taken away.
TEST(PassiveSpotCheck, ARunningUserSpotHoldsTheCheckBack) {
    PassiveBench bench(false);
    // Set on the same service the verification was created with, before the check is asked for, so
    // the check finds it in place from the beginning.
    bench.service->noteUserSpotIntent();
    bool done = false;
    // A blank receipt is enough, because the bench's verifier only looks at whether the list is
    // empty.
    bench.flow->verifyAppleEventPassively({LegacySpotReceipt {}}, PassiveBench::context(),
                                          [&](const std::exception_ptr&) { done = true; });
    // The condition is never true, so this simply pumps events for 150 ms, far longer than the two
    // 10 ms values given to the verification.
    ptsltest::pumpUntil([] { return false; }, 150);
    EXPECT_FALSE(done);
    EXPECT_EQ(bench.runs, 0);
    bench.service->setUserSpotInFlight(false);
    EXPECT_TRUE(ptsltest::pumpUntil([&] { return done; }, 5000));
}

// Both conditions are needed. With the log off neither flow runs checks; with it on, only the flow
// that was given a verifier does.
TEST(PassiveSpotCheck, ACheckRunsOnlyInTheTimingLogBuildWithAVerifierAtHand) {
    fixtures::TempDir logs("passive-spot-log");
    for (const bool timingLog : {false, true}) {
        // The override is in place before the benches are built, so it holds for the flows from
        // their creation.
        SpotBenchmarkLog::overrideForTesting(timingLog, logs.path() / "spot.log");
        PassiveBench with(false, true);
        PassiveBench without(false, false);
        EXPECT_EQ(with.flow->placementCheckRuns(), timingLog);
        EXPECT_FALSE(without.flow->placementCheckRuns());
    }
    // The override applies to the whole process, so it is lifted here to keep later tests on the
    // normal setting.
    SpotBenchmarkLog::overrideForTesting(std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace lumeret

namespace lumeret {
namespace {

// One Apple Events send through the flow to the fake host, its receipt taken by a collector or checked
// by the flow itself.
TEST(PassiveSpotCheck, AnAppleEventsReceiptIsCheckedUnlessSomeoneCollectsIt) {
    fixtures::TempDir logs("passive-spot-send");
    std::filesystem::create_directories(logs.path() / "root" / "Application Support");
    ::setenv("LUMERET_TEST_DATA_ROOT", (logs.path() / "root").c_str(), 1);
    // Comes after the environment variable is set, so that the profile is worked out again from
    // the new data root.
    RuntimeProfile::resetForTesting();
    // The flow only runs placement checks while the timing log is on, so without this the
    // uncollected pass would never see a check.
    SpotBenchmarkLog::overrideForTesting(true, logs.path() / "spot.log");
    for (const bool collected : {false, true}) {
        SCOPED_TRACE(collected ? "collected" : "checked by the flow");
        fixtures::TempDir folder("passive-spot-send");
        std::filesystem::create_directories(folder.path() / "Audio Files");
        const auto source = folder.path() / "Door.wav";
        fixtures::WavBuilder().format(fixtures::SampleFormat::int16, 1, 48000).samples({fixtures::sine(48000, 48000, 220, 0.5)})
            .write(source);
        // A 48 kHz session with one selected mono track and its in and out points both at 480000,
        // which is a plain cursor ten seconds in, not a selection. The context filled in further
        // down repeats these values.
        nlohmann::json script = {
            {"session", {{"path", (folder.path() / "Film.ptx").string()}, {"name", "Film"}, {"sample_rate", 48000}}},
            {"tracks", nlohmann::json::parse(R"([{"id": "T1", "name": "FX", "format": "TFormat_Mono", "selected": true}])")},
            {"timeline", {{"in_time", "480000"}, {"out_time", "480000"}}}};
        ptsltest::Bench host(script.dump());
        testsupport::ScriptedAppleEvents apple(
            R"({"hosts": [{"pid": 4242, "bundle_path": "/Applications/Pro Tools.app", "version": "24.10.1"}]})");
        // The name keeps the returned object alive until the end of the pass; unnamed, it would be
        // destroyed at once.
        const auto installed = apple.install();
        std::atomic<int> checks = 0;
        auto passive = PassiveVerification::create(host.service(), {10ms, 10ms},
                                                   [&](const auto& receipts, const auto&, const auto&) {
                                                       ++checks;
                                                       EXPECT_EQ(receipts.size(), 1u);
                                                       // Fails on purpose: a confirmed check adds no
                                                       // status, so only a failed one leaves a visible
                                                       // trace in the status line.
                                                       throw PTSLError::appleEventPlacementUnverified(QStringLiteral("x"));
                                                   });
        TransferRenderer renderer(folder.path() / "renders");
        std::vector<QString> statuses;
        SpotFlowServices services;
        // The flow is handed plain pointers. The host, the verification and the renderer are
        // declared before it and so are destroyed after it.
        services.ptsl = &host.service();
        services.passiveVerification = passive.get();
        services.renderer = &renderer;
        SpotFlowHooks hooks;
        hooks.setStatus = [&](const QString& text) { statuses.push_back(text); };
        SpotFlow flow(std::move(services), std::move(hooks));

        SpotFlow::SendArguments arguments;
        arguments.request = TransferRequest(source);
        arguments.record.id = 7;
        arguments.record.path = QString::fromStdString(source.string());
        // The send starts past the point where the session would be read, so the context has to be
        // complete: cursor, track, channel count, rate and the folder for audio files, which was
        // created above.
        auto& context = arguments.context;
        context.sessionID = QStringLiteral("fake-session-1");
        context.samplePosition = QStringLiteral("480000");
        context.selectedTrackID = QStringLiteral("T1");
        context.sessionName = QStringLiteral("Film");
        context.sessionAudioFilesDirectory = folder.path() / "Audio Files";
        context.sessionSampleRate = 48000;
        context.selectedTrackChannelCount = 1;
        context.selectedTracks = {{QStringLiteral("T1"), QStringLiteral("FX"), 1, 1}};
        context.hostMajorVersion = 2024;
        context.hostMinorVersion = 10;
        // Selects the route whose sends the scripted Apple Events count.
        context.legacySpotMethod = LegacySpotMethod::appleEvents;
        arguments.sourceRate = 48000;
        arguments.deferredLegacyVerification = true;
        std::vector<LegacySpotReceipt> taken;
        // Having a handler is what marks the receipt as collected. In the other pass it stays
        // unset and the flow starts the check itself.
        if (collected) arguments.onLegacyReceipt = [&](const LegacySpotReceipt& receipt) { taken.push_back(receipt); };
        std::optional<bool> sent;
        arguments.completion = [&](bool succeeded) { sent = succeeded; };
        flow.proceedWithSpot(std::move(arguments));
        ASSERT_TRUE(ptsltest::pumpUntil([&] { return sent.has_value(); }, 30000));
        // The last status is printed as the likely reason for a failure; the empty test guards
        // back(), which must not be called on an empty vector.
        ASSERT_TRUE(*sent) << (statuses.empty() ? std::string() : statuses.back().toStdString());
        // One Apple Event carried the spot.
        EXPECT_EQ(apple.events().size(), 1u);
        EXPECT_EQ(taken.size(), collected ? 1u : 0u);
        if (collected) {
            EXPECT_EQ(statuses.back(), "Audio sent at sample 480000");
            // Gives a check that should not exist 100 ms to show itself before the count is
            // compared with zero.
            ptsltest::pumpUntil([] { return false; }, 100);
            EXPECT_EQ(checks, 0);
        } else {
            // The same send ends with a longer status here, because a check is still to come. The
            // warning then replaces it once the scripted check has thrown.
            EXPECT_EQ(statuses.back(), "Audio sent at sample 480000; checking placement in background");
            ASSERT_TRUE(ptsltest::pumpUntil([&] { return statuses.back() == warning; }, 10000));
            EXPECT_EQ(checks, 1);
        }
    }
    SpotBenchmarkLog::overrideForTesting(std::nullopt, std::nullopt);
    ::unsetenv("LUMERET_TEST_DATA_ROOT");
    // The variable is removed first, so the profile does not pick up the temporary root again.
    RuntimeProfile::resetForTesting();
}

}  // namespace
}  // namespace lumeret
