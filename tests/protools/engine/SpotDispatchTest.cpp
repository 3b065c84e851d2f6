// The spot request: checks, route choice, one permission retry, failure wrapping and one answer on the
// main queue. The placement routes are replaced here; the end-to-end cases at the bottom use the real
// service and transport.
#include "SpotEngineTestSupport.h"

#include "../ProToolsTestSupport.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "fixtures/EncodedFixtures.h"
#include "protools/engine/SpotDispatch.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace lumeret {
namespace {

using namespace enginetest;
namespace fs = std::filesystem;
using PTSLSpotDispatch::BridgeResult;
using PTSLSpotDispatch::Route;

// The exit code keeps its default, which counts as success: SuccessIsRecordedWithTheRoutesOutput
// expects it to be logged as 0.
BridgeResult okResult(const QString& output = QStringLiteral("done")) {
    BridgeResult result;
    result.standardOutput = output;
    return result;
}

// Returned as a pointer so that a behaviour can rethrow it from inside a route. This is the kind
// of error that makes the dispatch try once more from a staged copy.
std::exception_ptr permissionDenied() {
    return std::make_exception_ptr(PTSLError::execution(QStringLiteral("Permission denied reading the file")));
}

// One call of a placement route as the dispatch made it.
struct Call {
    // Holds the label that the replaced route gives itself; RouteMatrix compares it with its
    // "called" column.
    std::string route;
    fs::path media;
    // Empty when the dispatch passes no count, as for a staged copy, and also for the Apple Events
    // route, whose recorder does not fill it.
    std::optional<int> knownChannelCount;
    // True when the media handed over belongs to the spot, such as a staged or decoded copy, and
    // not to the caller.
    bool owned = false;
    // The published file in the session folder that the dispatch may delete again if the spot
    // fails before anything was sent.
    std::optional<fs::path> ownedMedia;
    // Stays empty for the new-track route, which has no placement parameter.
    std::optional<SpotPlacementMode> placementMode;
};

// Runs the real dispatch against routes that just record their arguments and then do what
// "behaviour" says. A test sets behaviour and app, calls run(), and reads "calls" after run() has
// returned. A test that runs several spots clears "calls" in between, which also restarts the call
// number at 0.
class SpotDispatchTest : public ::testing::Test {
protected:
    ProfileRoot profile;
    fixtures::TempDir folder{"spot-dispatch"};
    // The locator offers no client at all, so a spot can find one only through executableOverride.
    // WithoutAClientNothingIsSent relies on this.
    PTSLService service{[] { return std::vector<fs::path>{}; }};
    std::vector<Call> calls;
    // What the n-th route call (from 0) does: return or throw.
    std::function<BridgeResult(std::size_t, SpotSendState*)> behaviour = [](std::size_t, SpotSendState*) {
        return okResult();
    };
    // The legacy host that the replaced lookup reports. Empty means that none is running, which
    // turns an Apple Events spot into noLegacyHost.
    std::optional<AppleEvents::RunningHost> app;
    bool modernNewTrackByID = true;
    // Lies inside the temporary folder, so a test can see whether staged copies were removed and
    // nothing outlives the test.
    fs::path stagingRoot() const { return folder / "Staging"; }
    fs::path audioFiles() const { return folder / "Session" / "Audio Files"; }

    void SetUp() override { fs::create_directories(audioFiles()); }

    // The closures capture the fixture and read behaviour, app and modernNewTrackByID when they
    // are called, so a test may change these between two runs. The call is recorded before
    // behaviour runs, so a route that throws still leaves its entry.
    PTSLSpotDispatch::Routes routes() {
        PTSLSpotDispatch::Routes routes;
        routes.importToNewTrack = [this](const fs::path& media, const PTSLSpotContext&, std::optional<double>,
                                         std::optional<double>, const fs::path&, std::optional<int> known, bool owned,
                                         const std::optional<fs::path>& ownedMedia, SpotSessionMediaDirectory*,
                                         SpotBenchmarkLog::OperationLog*, const PTSLSpotRoutes::OnSent&) {
            calls.push_back({"newTrack", media, known, owned, ownedMedia, std::nullopt});
            // This route has no SpotSendState, so behaviour receives null. A behaviour that writes
            // through the state may be used only with the PTSL current-track route.
            return behaviour(calls.size() - 1, nullptr);
        };
        routes.importToCurrentTrackBody =
            [this](const fs::path& media, const PTSLSpotContext&, std::optional<double>, std::optional<double>,
                   const fs::path&, SpotBenchmarkLog::OperationLog*, SpotPlacementMode mode,
                   const std::optional<fs::path>&, std::optional<int> known, const std::optional<fs::path>& ownedMedia,
                   bool owned, SpotSessionMediaDirectory*, bool, std::vector<fs::path>&, const PTSLSpotRoutes::OnSent&,
                   SpotSendState& state) {
                calls.push_back({"ptslCurrentTrack", media, known, owned, ownedMedia, mode});
                // Passing the dispatch's own state lets a behaviour claim that media may already
                // have been sent, which decides whether a published file is deleted after a
                // failure.
                return behaviour(calls.size() - 1, &state);
            };
        // The Apple Events route takes one request object instead of a parameter list. Its
        // sourceIsOperationOwned flag is recorded as "owned", so tests can read all routes in the
        // same way.
        routes.appleEventToCurrentTrack = [this](const AppleEventSpotRequest& request) {
            calls.push_back({"appleEventCurrentTrack", request.fileURL, std::nullopt, request.sourceIsOperationOwned,
                             std::nullopt, request.placementMode});
            return behaviour(calls.size() - 1, nullptr);
        };
        routes.legacyAppleEventApp = [this](const PTSLSpotContext&) { return app; };
        routes.resolveNewTrackFolder = [](const PTSLSpotContext&, const fs::path&, SpotSessionMediaDirectory*,
                                          SpotBenchmarkLog::OperationLog*, bool) -> fs::path {
            // A test that needs a session folder puts it into the context; a lookup through this
            // hook fails.
            throw std::runtime_error("no lookup in these tests");
        };
        routes.stagingRoot = stagingRoot();
        routes.modernNewTrackByID = [this] { return modernNewTrackByID; };
        return routes;
    }

    PTSLService::SpotRequest request(const fs::path& file, const PTSLSpotContext& context) {
        PTSLService::SpotRequest request;
        request.fileURL = file;
        request.context = context;
        request.executableOverride = folder / "ptslcmd";
        // Gives the override a path that exists. The replaced routes ignore the executable, so the
        // stub is not run.
        std::ofstream(folder / "ptslcmd") << "#!/bin/sh\n";
        return request;
    }

    // Runs one spot and waits for its single answer.
    PTSLService::SpotResult run(PTSLService::SpotRequest request) {
        int answers = 0;
        bool onMain = false;
        PTSLService::SpotResult result;
        // The callback writes to locals of run() by reference, which is why run() waits for the
        // answer before it returns.
        PTSLSpotDispatch::spot(service, std::move(request),
                               [&](PTSLService::SpotResult value) {
                                   ++answers;
                                   // The answer must arrive on the thread that owns the
                                   // application object, whichever thread did the work.
                                   onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
                                   result = std::move(value);
                               },
                               routes());
        // The answer is delivered through the main event loop, so the loop has to be pumped here;
        // simply blocking this thread would keep it from arriving. The limit is 20 seconds.
        EXPECT_TRUE(ptsltest::pumpUntil([&] { return answers > 0; }, 20000));
        ptsltest::pumpUntil([] { return false; }, 50);  // a second answer would arrive now
        EXPECT_EQ(answers, 1);
        EXPECT_TRUE(onMain);
        return result;
    }

    // Unwraps the answer of a failed spot. A spot that succeeded or failed with another exception
    // type is reported as a test failure, and a neutral object is returned because the function
    // must hand back some reference.
    static const DiagnosticFailure& failure(const PTSLService::SpotResult& result) {
        static DiagnosticFailure none(DiagnosticReason::unknownReason, DiagnosticArea::ui, DiagnosticStage::unknown);
        if (!std::holds_alternative<std::exception_ptr>(result)) {
            ADD_FAILURE() << "the spot succeeded";
            return none;
        }
        try {
            std::rethrow_exception(std::get<std::exception_ptr>(result));
        } catch (const DiagnosticFailure& failure) {
            // Static so that the returned reference outlives the caught exception. The next call
            // replaces the content, so a reference from an earlier call must not be used after it.
            static std::optional<DiagnosticFailure> kept;
            kept.emplace(failure);
            return *kept;
        } catch (...) {
            ADD_FAILURE() << "the failure is not a DiagnosticFailure";
            return none;
        }
    }

    // Reads the error that the dispatch wrapped. For a PTSLError this is the user message, in
    // which an execution error has "Could not run PTSL bridge: " in front of its own text.
    static QString underlyingText(const DiagnosticFailure& failure) {
        try {
            std::rethrow_exception(failure.underlying);
        } catch (const PTSLError& error) {
            return error.userMessage();
        } catch (...) {
            return describeError(std::current_exception());
        }
    }

    // The argument order differs from writeWav, which takes the rate and the bext flag before the
    // channels.
    fs::path wav(const std::string& name, uint16_t channels = 1, bool withBext = false, uint32_t rate = 48000) {
        const fs::path path = folder / name;
        writeWav(path, rate, withBext, channels);
        return path;
    }
};

// Takes the context by value, so the caller's own context keeps its method.
PTSLSpotContext legacy(PTSLSpotContext context, LegacySpotMethod method) {
    context.legacySpotMethod = method;
    return context;
}

// A new track ignores both the method and the running app. For the current track the Apple Events
// method counts up to 2025.5 and needs a running host; from 2025.6 on PTSL is used even when Apple
// Events is chosen. The rows for 2025.5 and 2025.6 mark that border.
TEST_F(SpotDispatchTest, RouteMatrix) {
    struct Case {
        PTSLSpotDestination destination;
        int major;
        int minor;
        LegacySpotMethod method;
        bool appRunning;
        Route expected;
        const char* called;  // nullptr: fails before any route
    };
    const auto current = PTSLSpotDestination::currentTrack;
    const auto newTrack = PTSLSpotDestination::newTrack;
    const auto ae = LegacySpotMethod::appleEvents;
    const auto ptsl = LegacySpotMethod::ptsl;
    const Case cases[] = {
        {newTrack, 2024, 6, ptsl, false, Route::newTrack, "newTrack"},
        {newTrack, 2024, 10, ae, true, Route::newTrack, "newTrack"},
        {newTrack, 2025, 6, ae, false, Route::newTrack, "newTrack"},
        {current, 2024, 10, ae, true, Route::appleEventCurrentTrack, "appleEventCurrentTrack"},
        {current, 2025, 5, ae, true, Route::appleEventCurrentTrack, "appleEventCurrentTrack"},
        {current, 2024, 10, ae, false, Route::noLegacyHost, nullptr},
        {current, 2024, 10, ptsl, false, Route::ptslCurrentTrack, "ptslCurrentTrack"},
        {current, 2025, 6, ae, true, Route::ptslCurrentTrack, "ptslCurrentTrack"},
        {current, 2026, 1, ptsl, false, Route::ptslCurrentTrack, "ptslCurrentTrack"},
    };
    const fs::path file = wav("Mono.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " +
                     (c.destination == current ? "current" : "new") + " " + rawValue(c.method).toStdString() +
                     (c.appRunning ? " app" : ""));
        const auto ctx = legacy(context(c.destination, c.major, c.minor), c.method);
        // Checks the decision by itself first; the run below then has to reach the same route
        // through the whole dispatch with the same app state.
        EXPECT_EQ(PTSLSpotDispatch::route(ctx, c.appRunning), c.expected);
        // Calls add up across the cases, so without this the size check and calls[0] would refer
        // to an earlier case.
        calls.clear();
        app = c.appRunning ? std::optional(AppleEvents::RunningHost{4242, QStringLiteral("com.avid.ProTools"),
                                                                    QStringLiteral("Pro Tools"), std::nullopt,
                                                                    QStringLiteral("24.10")})
                           : std::nullopt;
        auto req = request(file, ctx);
        // Set so that the check at the end of the loop can tell whether the caller's placement
        // mode reaches the current-track routes.
        req.placementMode = SpotPlacementMode::fillSelection;
        const auto result = run(std::move(req));
        // Without a legacy host the spot has to fail before any route is entered, and the caller
        // gets the explanation as the wrapped error.
        if (!c.called) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(underlyingText(failure(result)),
                      QStringLiteral("Could not run PTSL bridge: ") + PTSLSpotDispatch::noLegacyHostMessage);
            continue;
        }
        // Stops the test here if no route was called, since calls[0] would then be out of range.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].route, c.called);
        EXPECT_TRUE(std::holds_alternative<BridgeResult>(result));
        if (c.destination == current) EXPECT_EQ(calls[0].placementMode, SpotPlacementMode::fillSelection);
    }
}

TEST_F(SpotDispatchTest, UnreadableFileFailsLaterThroughTheCompletion) {
    const fs::path missing = folder / "gone.wav";
    // The bad path does not make the call itself throw. The error arrives through the completion,
    // wrapped like any other, and no route is entered.
    const auto result = run(request(missing, context(PTSLSpotDestination::currentTrack, 2025, 6)));
    const auto& wrapped = failure(result);
    EXPECT_EQ(wrapped.area(), DiagnosticArea::proTools);
    EXPECT_EQ(underlyingText(wrapped), QStringLiteral("Could not run PTSL bridge: The rendered audio file is no "
                                                      "longer available: ") +
                                           QString::fromStdString(missing.string()));
    EXPECT_TRUE(calls.empty());
}

TEST_F(SpotDispatchTest, WithoutAClientNothingIsSent) {
    auto req = request(wav("a.wav"), context(PTSLSpotDestination::newTrack, 2025, 6));
    // Removes the one source of a client, as the fixture's locator returns an empty list.
    req.executableOverride.reset();
    const auto result = run(std::move(req));
    EXPECT_EQ(underlyingText(failure(result)), PTSLError::bridgeMissing().userMessage());
    EXPECT_TRUE(calls.empty());
}

TEST_F(SpotDispatchTest, PermissionDeniedIsRetriedOnceFromAPrivateStagedCopy) {
    ptsltest::EventLog events;
    const fs::path file = wav("Denied.wav");
    // The first call fails with the permission error and the second succeeds, so exactly two calls
    // show one retry.
    behaviour = [](std::size_t n, SpotSendState*) -> BridgeResult {
        if (n == 0) std::rethrow_exception(permissionDenied());
        return okResult();
    };
    const auto result = run(request(file, context(PTSLSpotDestination::currentTrack, 2024, 6, 48000)));
    ASSERT_TRUE(std::holds_alternative<BridgeResult>(result));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].media, file);
    EXPECT_FALSE(calls[0].owned);
    // Two levels up, because the copy lies in a folder of its own below the staging root.
    EXPECT_EQ(calls[1].media.parent_path().parent_path(), stagingRoot());
    // The first call got the caller's file as borrowed; the staged copy was made by the spot and
    // is therefore owned.
    EXPECT_TRUE(calls[1].owned);
    EXPECT_FALSE(calls[1].knownChannelCount) << "facts of the first media do not travel with the staged copy";
    EXPECT_FALSE(calls[1].ownedMedia);
    const auto staged = events.events(QStringLiteral("ptsl_permission_retry_staged"));
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0].value(QStringLiteral("destination")), QStringLiteral("current_track"));
    EXPECT_TRUE(fs::is_empty(stagingRoot())) << "the staged copy goes once the spot succeeded";
}

TEST_F(SpotDispatchTest, SecondPermissionErrorIsReportedAsIs) {
    const fs::path file = wav("Denied.wav");
    behaviour = [](std::size_t n, SpotSendState*) -> BridgeResult {
        if (n == 0) std::rethrow_exception(permissionDenied());
        // This text also speaks of denied permission, so a dispatch without a limit would try a
        // third time. The caller must see this second error and not the first.
        throw PTSLError::execution(QStringLiteral("Permission denied again"));
    };
    const auto result = run(request(file, context(PTSLSpotDestination::currentTrack, 2024, 6)));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(underlyingText(failure(result)), QStringLiteral("Could not run PTSL bridge: Permission denied again"));
    // The staged copy is removed after a failed retry as well as after a successful one.
    EXPECT_TRUE(fs::is_empty(stagingRoot()));
}

TEST_F(SpotDispatchTest, ExcludedSpotsAreNotRetried) {
    behaviour = [](std::size_t, SpotSendState*) -> BridgeResult { std::rethrow_exception(permissionDenied()); };
    // A stereo new track on an older host.
    run(request(wav("Stereo.wav", 2), context(PTSLSpotDestination::newTrack, 2024, 6)));
    // A single call means that the permission error was final. RouteMatrix sends this same
    // combination of host and destination to the newTrack route, so the missing second call comes
    // from the retry rule.
    EXPECT_EQ(calls.size(), 1u);
    // Any spot through Apple Events.
    calls.clear();
    // A running host is needed here; without one the spot would end as noLegacyHost before it
    // reached the route under test.
    app = AppleEvents::RunningHost{1, QStringLiteral("com.avid.ProTools"), QStringLiteral("Pro Tools"), std::nullopt,
                                   QStringLiteral("24.6")};
    run(request(wav("Mono.wav"), legacy(context(PTSLSpotDestination::currentTrack, 2024, 6), LegacySpotMethod::appleEvents)));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].route, "appleEventCurrentTrack");
}

TEST(SpotDispatchRetryRule, ExclusionsByDestinationHostRateAndChannels) {
    const fs::path wavFile = "/x/a.wav";
    const fs::path mp4File = "/x/a.m4a";
    struct Case {
        PTSLSpotDestination destination;
        int major, minor;
        fs::path media;
        // Empty means that the rate of the source is not known. Such a file is not treated as
        // linkable, so the retry stays allowed.
        std::optional<double> sourceRate;
        int channels;
        bool modernByID;
        bool app;
        bool allowed;
    };
    const auto cur = PTSLSpotDestination::currentTrack;
    const auto nt = PTSLSpotDestination::newTrack;
    // A modern current-track spot is excluded if it could link the WAV directly, which needs a
    // rate within 1 Hz of the session: 48000.5 against 48000 is 0.5 away and excluded, 48010 is 10
    // away and allowed. An m4a file is not linkable. A new track on the older host allows mono
    // only, while on 2025.6 modernByID decides and the stereo row passes without it.
    const Case cases[] = {
        {cur, 2025, 6, wavFile, 48000.5, 1, true, false, false},  // linkable, within 1 Hz
        {cur, 2025, 6, wavFile, 48010, 1, true, false, true},     // 10 Hz away
        {cur, 2025, 6, wavFile, std::nullopt, 1, true, false, true},
        {cur, 2025, 6, mp4File, 48000, 1, true, false, true},
        {cur, 2024, 6, wavFile, 48000, 1, true, false, true},     // older host
        {cur, 2024, 6, wavFile, 48000, 1, true, true, false},     // Apple Events
        {nt, 2024, 6, wavFile, 48000, 1, true, false, true},
        {nt, 2024, 6, wavFile, 48000, 2, true, false, false},
        {nt, 2024, 6, wavFile, 48000, 3, false, false, false},
        {nt, 2025, 6, wavFile, 48000, 1, true, false, false},     // explicit new track by id
        {nt, 2025, 6, wavFile, 48000, 2, false, false, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The 48000 given to the context is the session rate that the source rate of each row is
        // measured against.
        EXPECT_EQ(PTSLSpotDispatch::permissionRetryAllowed(context(c.destination, c.major, c.minor, 48000), c.app,
                                                           c.media, c.sourceRate, c.channels, c.modernByID),
                  c.allowed)
            << "case " << i;
    }
}

TEST_F(SpotDispatchTest, FailureCarriesTheSpotOperationIdAndTheRoutesError) {
    ptsltest::EventLog events;
    // The route throws a complete DiagnosticFailure with an operation id of its own, to show that
    // the dispatch wraps it instead of passing it on or editing it.
    behaviour = [](std::size_t, SpotSendState*) -> BridgeResult {
        throw DiagnosticFailure(DiagnosticReason::placementFailed, DiagnosticArea::proTools, DiagnosticStage::place,
                                {{QStringLiteral("operation_id"), QStringLiteral("not-this-one")}},
                                std::make_exception_ptr(PTSLError::rejected(QStringLiteral("no track"))));
    };
    auto ctx = context(PTSLSpotDestination::currentTrack, 2025, 6);
    ctx.diagnosticOperationID = QStringLiteral("PARENT-1");
    const auto result = run(request(wav("a.wav"), ctx));
    const auto& wrapped = failure(result);
    const auto started = events.events(QStringLiteral("operation_started"));
    QString spotID;
    // The context names a parent operation too, so the id is taken from the started event whose
    // action is "spot".
    for (const auto& event : started)
        if (event.value(QStringLiteral("action")) == QStringLiteral("spot")) spotID = event.value(QStringLiteral("operation_id"));
    ASSERT_FALSE(spotID.isEmpty());
    EXPECT_EQ(wrapped.fields.value(QStringLiteral("operation_id")), spotID);
    EXPECT_EQ(wrapped.area(), DiagnosticArea::proTools);
    // Stage and reason on the outside match those the route threw, so a caller need not unwrap the
    // failure to learn them.
    EXPECT_EQ(wrapped.stage(), DiagnosticStage::place);
    EXPECT_EQ(wrapped.reason(), DiagnosticReason::placementFailed);
    // The inner failure must still carry its own id. Writing the spot's id into it would lose the
    // route's view of the error.
    try {
        std::rethrow_exception(wrapped.underlying);
    } catch (const DiagnosticFailure& inner) {
        EXPECT_EQ(inner.fields.value(QStringLiteral("operation_id")), QStringLiteral("not-this-one"));
    } catch (...) {
        ADD_FAILURE() << "the route's error is not carried unchanged";
    }
    const auto failed = events.events(QStringLiteral("ptsl_spot_failed"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value(QStringLiteral("destination")), QStringLiteral("current_track"));
}

TEST_F(SpotDispatchTest, SuccessIsRecordedWithTheRoutesOutput) {
    ptsltest::EventLog events;
    // An empty output is the edge case: the log then has to show the placeholder "(no bridge
    // output)" instead of an empty field.
    behaviour = [](std::size_t, SpotSendState*) { return okResult(QString()); };
    const auto result = run(request(wav("a.wav"), context(PTSLSpotDestination::newTrack, 2025, 6)));
    ASSERT_TRUE(std::holds_alternative<BridgeResult>(result));
    const auto recorded = events.events(QStringLiteral("ptsl_spot_result"));
    ASSERT_EQ(recorded.size(), 1u);
    // The expected text goes through the same sanitising as recorded events, so the check holds
    // whatever that step does to the placeholder.
    const QString expected = Diagnostics::sanitizedEventDetails(
        QStringLiteral("ptsl_spot_result"), {{QStringLiteral("output"), QStringLiteral("(no bridge output)")}})
                                 .value(QStringLiteral("output"));
    EXPECT_EQ(recorded[0].value(QStringLiteral("output")), expected);
    // The position comes from the shared test context; the last end-to-end spot finds its clip at
    // the same sample.
    EXPECT_EQ(recorded[0].value(QStringLiteral("location_samples")), QStringLiteral("96000"));
    EXPECT_EQ(recorded[0].value(QStringLiteral("exit")), QStringLiteral("0"));
}

TEST_F(SpotDispatchTest, RouteOutputReportingFailureFailsTheSpot) {
    behaviour = [](std::size_t, SpotSendState*) {
        BridgeResult result = okResult(QStringLiteral("command failed"));
        // The route returns normally here, without an exception. The dispatch has to inspect the
        // result itself and turn a failing exit code into an error.
        result.exitCode = 1;
        return result;
    };
    const auto result = run(request(wav("a.wav"), context(PTSLSpotDestination::newTrack, 2025, 6)));
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(result));
}

TEST_F(SpotDispatchTest, RejectedPublishedMediaIsRemovedOnlyWhileNothingWasSent) {
    const fs::path source = audioFiles() / "Owned.wav";
    writeWav(source, 48000, true);
    const auto ctx = context(PTSLSpotDestination::currentTrack, 2025, 6, 48000, audioFiles());
    // Both rounds end with the same rejection and differ only in the sent flag, so the flag alone
    // explains the different fate of the file.
    for (const bool sent : {false, true}) {
        SCOPED_TRACE(sent ? "sent" : "not sent");
        calls.clear();
        behaviour = [sent](std::size_t, SpotSendState* state) -> BridgeResult {
            // Set before the throw, as a real route would have done by then. The pointer is valid
            // because a current-track spot on 2025.6 takes the PTSL route, the one that passes its
            // state.
            state->mediaMayHaveBeenSent = sent;
            throw PTSLError::rejected(QStringLiteral("the clip was refused"));
        };
        auto req = request(source, ctx);
        // Marks the source as belonging to the spot. In this setup the dispatch then hands the
        // route an ownedMedia path inside Audio Files.
        req.deliveryIsOwned = true;
        run(std::move(req));
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_TRUE(calls[0].ownedMedia);
        EXPECT_EQ(calls[0].ownedMedia->parent_path(), audioFiles());
        // Not sent means that the file is deleted, so a refused spot leaves no stray media. Once
        // it may have been sent the session could refer to it, so it stays.
        EXPECT_EQ(fs::exists(*calls[0].ownedMedia), sent);
    }
}

TEST_F(SpotDispatchTest, TemporariesStayAfterACancelledSpotAndGoOtherwise) {
    const fs::path file = wav("Take.wav", 1, true);
    // Conformed copies are made below the profile's cache folder, each in a folder of its own,
    // which is why the check goes two levels up.
    const fs::path conformRoot = profile.caches() / "SessionConform";
    const auto ctx = context(PTSLSpotDestination::newTrack, 2024, 6, 48000, audioFiles());

    behaviour = [](std::size_t, SpotSendState*) -> BridgeResult {
        // What sets this failure apart is the reason "cancelled"; the second half repeats the spot
        // with an ordinary rejection, and there the copy is removed.
        throw DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::proTools, DiagnosticStage::importAudio);
    };
    run(request(file, ctx));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].media.parent_path().parent_path(), conformRoot);
    EXPECT_TRUE(fs::exists(calls[0].media)) << "Pro Tools may still read a cancelled spot's copy";

    calls.clear();
    behaviour = [](std::size_t, SpotSendState*) -> BridgeResult { throw PTSLError::rejected(QStringLiteral("no")); };
    run(request(file, ctx));
    ASSERT_EQ(calls.size(), 1u);
    // Checks the enclosing folder and not just the file, so an empty folder left behind would be
    // noticed too.
    EXPECT_FALSE(fs::exists(calls[0].media.parent_path()));
}

TEST_F(SpotDispatchTest, OlderHostGetsAPrivateCopyOfABorrowedBroadcastWave) {
    // Its bext is archived already, so preparation leaves it as it is.
    const fs::path file = folder / "Borrowed.wav";
    fixtures::WavBuilder()
        .format(fixtures::SampleFormat::int24, 1, 48000)
        .samples({fixtures::sine(4800, 48000, 440, 0.5)})
        .chunk("bext", bextPayload())
        .chunk("mvBX", bextPayload())
        .write(file);
    // Through the PTSL current-track route of an older host the source is never handed over as it is.
    const auto result = run(request(file, context(PTSLSpotDestination::currentTrack, 2024, 6, 48000)));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].media.parent_path().parent_path(), stagingRoot());
    EXPECT_EQ(calls[0].media.filename(), "Borrowed.wav");
    // As in the permission retry, a count found for the original is not passed along with a staged
    // copy.
    EXPECT_FALSE(calls[0].knownChannelCount);
    // No retry is involved here, yet the staged copy is removed in the same way when the spot
    // ends.
    EXPECT_TRUE(fs::is_empty(stagingRoot()));
}

TEST_F(SpotDispatchTest, Mp3IsDecodedForTheRouteAndItsFolderRemovedAfterwards) {
    const fs::path mp3 = folder / "Song.mp3";
    fixtures::makeMp3(mp3, 1, 48000, 0.5);
    // The route has to receive a WAV made from the MP3. On this modern host a borrowed file is not
    // staged, so the new file and its ownership come from the decoding.
    const auto result = run(request(mp3, context(PTSLSpotDestination::currentTrack, 2025, 6, 48000)));
    ASSERT_TRUE(std::holds_alternative<BridgeResult>(result));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].media.extension(), ".wav");
    EXPECT_TRUE(calls[0].owned) << "the decoded copy belongs to the spot";
    // The MP3 was made with one channel, and that count reaches the route along with the decoded
    // file.
    EXPECT_EQ(calls[0].knownChannelCount, 1);
    // The decoded file has a folder of its own, and the whole folder has to go once the route is
    // done.
    EXPECT_FALSE(fs::exists(calls[0].media.parent_path()));
}

TEST(SpotDispatchSessionFolder, JoinedSessionDirectoryWithoutVerificationKeepsTheContext) {
    auto ctx = context(PTSLSpotDestination::currentTrack, 2025, 6, 48000, fs::path("/s/Audio Files"));
    // With no background check in the context there is nothing to wait for, so the folder stays as
    // it was and a null log is accepted.
    const auto joined = PTSLSpotDispatch::joinedSessionDirectory(ctx, nullptr);
    EXPECT_EQ(joined.sessionAudioFilesDirectory, ctx.sessionAudioFilesDirectory);
    // The folder path is the preferred key. The session id serves as the key only when the context
    // has no folder, as the last check shows.
    EXPECT_EQ(PTSLSpotDispatch::sessionKey(ctx), QStringLiteral("/s/Audio Files"));
    ctx.sessionAudioFilesDirectory.reset();
    EXPECT_EQ(PTSLSpotDispatch::sessionKey(ctx), QStringLiteral("fake-session-1"));
}

TEST(SpotDispatchSessionFolder, JoinWaitsForTheBackgroundCheckAndTakesTheMovedFolder) {
    fixtures::TempDir folder("joined");
    const fs::path cached = folder / "Old" / "Audio Files";
    const fs::path moved = folder / "New" / "Audio Files";
    fs::create_directories(cached);
    fs::create_directories(moved);
    SpotSessionMediaDirectory cache;
    // The first call fills the cache with the old folder. The second finds that entry and also
    // starts a check whose resolver reports the new folder, as if the session had moved in the
    // meantime.
    cache.resolve(QStringLiteral("Session"), 2025, false, false, [&] { return cached; });
    const auto hit = cache.resolve(QStringLiteral("Session"), 2025, true, false, [&] { return moved; });
    ASSERT_TRUE(hit.verification);

    auto ctx = context(PTSLSpotDestination::currentTrack, 2025, 6, 48000, cached);
    // Hands the running check to the spot through the context. joinedSessionDirectory waits for it
    // and replaces the cached folder with the one it found.
    ctx.sessionDirectoryVerification = hit.verification;
    std::vector<std::string> logged;
    // The observer keeps event names only, which is enough to count how often the wait was logged.
    SpotBenchmarkLog::OperationLog log(SpotBenchmarkLog::Operation::currentTrack, std::nullopt,
                                       [&](const QString& event, std::optional<SpotBenchmarkLog::Phase>) {
                                           logged.push_back(event.toStdString());
                                       });
    const auto joined = PTSLSpotDispatch::joinedSessionDirectory(ctx, &log);
    EXPECT_EQ(joined.sessionAudioFilesDirectory, moved);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "session_dir_verify"), 1);
    // A second join is answered at once and not logged again.
    PTSLSpotDispatch::joinedSessionDirectory(ctx, &log);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "session_dir_verify"), 1);
}

// ---- through the real service and transport

TEST(SpotDispatchEndToEnd, AppleEventsWithoutARunningLegacyHostAnswersItsMessage) {
    ptsltest::Bench bench;
    fixtures::TempDir folder("spot-e2e");
    writeWav(folder / "a.wav", 48000, false);
    // No executable override is set in this request; the bench's own service has to supply the
    // client.
    PTSLService::SpotRequest request;
    request.fileURL = folder / "a.wav";
    request.context = legacy(context(PTSLSpotDestination::currentTrack, 2024, 10), LegacySpotMethod::appleEvents);
    std::optional<PTSLService::SpotResult> answer;
    // Uses the service's public entry and its real routes, so the lookup for a running host is the
    // real one too.
    bench.service().spot(request, [&](PTSLService::SpotResult result) { answer = std::move(result); });
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return answer.has_value(); }, 20000));
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(*answer));
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(*answer));
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(describeError(failure.underlying),
                  QStringLiteral("Could not run PTSL bridge: ") + PTSLSpotDispatch::noLegacyHostMessage);
    }
}

// The dispatch hands the located client to the route, and the host's real answer passes the result check.
TEST(SpotDispatchEndToEnd, RouteRunsThroughTheRealTransportWithTheLocatedClient) {
    ProfileRoot profile;
    fixtures::TempDir folder("spot-e2e-import");
    const fs::path session = folder.path() / "Session" / "Session.ptx";
    // Describes the session that the fake host presents: its version, its path, that an Audio
    // Files folder is to be created, and an empty track list.
    const std::string script =
        nlohmann::json{{"version", "2025.6"},
                       {"session", {{"path", session.string()}, {"name", "Session"}, {"create_audio_files", true}}},
                       {"tracks", nlohmann::json::array()}}
            .dump();
    ptsltest::Bench bench(script);
    const fs::path source = folder.path() / "Rain.wav";
    writeWav(source, 48000, false);

    QString debugOutput;
    PTSLSpotDispatch::Routes routes;
    // Only the new-track route is assigned, which is enough because the request asks for a new
    // track. It sends one real command through the bench's client instead of the complete import.
    routes.importToNewTrack = [&](const fs::path& media, const PTSLSpotContext& ctx, std::optional<double>,
                                  std::optional<double>, const fs::path& executable, std::optional<int>, bool,
                                  const std::optional<fs::path>&, SpotSessionMediaDirectory*,
                                  SpotBenchmarkLog::OperationLog*, const PTSLSpotRoutes::OnSent&) {
        // The request names no executable, so the path that arrives here must be the one the
        // service located.
        EXPECT_EQ(executable, bench.ptslcmd());
        const nlohmann::json body{{"file_list", {media.string()}}, {"audio_operations", "ConvertAudio"}};
        auto result = PTSLService::run(executable,
                                PTSLAppleEvents::commandArguments(QStringLiteral("CId_ImportAudioToClipList"),
                                                                  ctx.sessionID, body),
                                20);
        // Kept outside the route so that a failure message can show what the host answered.
        debugOutput = result.joined();
        // Returned as received, so the dispatch applies its result check to a real answer and not
        // to one built by the test.
        return result;
    };
    PTSLService::SpotRequest request;
    request.fileURL = source;
    request.context = context(PTSLSpotDestination::newTrack, 2025, 6, 48000);
    std::optional<PTSLService::SpotResult> answer;
    // Calls the dispatch directly, since the service's own spot call offers no place to pass
    // routes.
    PTSLSpotDispatch::spot(bench.service(), request,
                           [&](PTSLService::SpotResult result) { answer = std::move(result); }, routes);
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return answer.has_value(); }, 30000));
    if (std::holds_alternative<std::exception_ptr>(*answer))
        FAIL() << describeError(std::get<std::exception_ptr>(*answer)).toStdString() << "\n" << debugOutput.toStdString();
    // Looks at the host's state and not just at the answer: the import must really have reached
    // its clip list.
    const auto state = bench.host().session();
    ASSERT_FALSE(state.clipList.empty());
    EXPECT_EQ(state.clipList[0].file.filename(), "Rain.wav");
}

// A modern current-track spot through the real routes lands in the fake session's Audio Files and on
// the selected track.
TEST(SpotDispatchEndToEnd, CurrentTrackSpotLandsInAudioFiles) {
    ProfileRoot profile;
    fixtures::TempDir folder("spot-e2e-session");
    const fs::path session = folder.path() / "Session" / "Session.ptx";
    const std::string script =
        nlohmann::json{{"version", "2025.6"},
                       {"session", {{"path", session.string()}, {"name", "Session"}, {"create_audio_files", true}}},
                       {"tracks", nlohmann::json::array({{{"id", "{A1}"}, {"name", "Audio 1"}, {"format", "TFormat_Mono"},
                                                          {"selected", true}}})}}
            .dump();
    ptsltest::Bench bench(script);
    const fs::path audioFiles = folder.path() / "Session" / "Audio Files";
    const fs::path source = folder.path() / "Door Slam.wav";
    writeWav(source, 48000, true);

    auto ctx = context(PTSLSpotDestination::currentTrack, 2025, 6, 48000, audioFiles);
    // The track id is read back from the host, so the context selects a track that the host is
    // certain to know.
    const auto track = bench.host().session().tracks.at(0);
    ctx.selectedTrackID = QString::fromStdString(track.id);
    ctx.selectedTrackChannelCount = 1;
    ctx.selectedTracks = {PTSLSelectedTrack{QString::fromStdString(track.id), QStringLiteral("Audio 1"), 1, 0}};
    PTSLService::SpotRequest request;
    request.fileURL = source;
    request.context = ctx;
    // The source lies outside Audio Files and is handed over as owned, so the spot has to publish
    // it into the session folder, which the check of the clip's parent folder confirms.
    request.deliveryIsOwned = true;
    std::optional<PTSLService::SpotResult> answer;
    bench.service().spot(request, [&](PTSLService::SpotResult result) { answer = std::move(result); });
    ASSERT_TRUE(ptsltest::pumpUntil([&] { return answer.has_value(); }, 60000));
    if (std::holds_alternative<std::exception_ptr>(*answer))
        FAIL() << describeError(std::get<std::exception_ptr>(*answer)).toStdString();
    const auto state = bench.host().session();
    ASSERT_EQ(state.clipsOn("Audio 1").size(), 1u);
    // At 48000 samples per second, 96000 is two seconds into the session, the position given by
    // the shared context.
    EXPECT_EQ(state.clipsOn("Audio 1")[0].start, 96000);
    ASSERT_FALSE(state.clipList.empty());
    EXPECT_EQ(state.clipList[0].file.parent_path(), audioFiles);
    // The file in the session must carry an identity in its metadata, not just the audio.
    EXPECT_FALSE(umid(state.clipList[0].file).isEmpty());
}

}  // namespace
}  // namespace lumeret

namespace lumeret {
namespace {

using namespace enginetest;
namespace fs = std::filesystem;

TEST(AppleEventRouteAdapters, TimingMediaAndCounterGoToTheApplicationsOwnServices) {
    // Gives the test a profile of its own, so the counters reserved further down start without
    // earlier entries.
    ProfileRoot profile;
    SpotBenchmarkLog::OperationLog log(SpotBenchmarkLog::Operation::currentTrack);
    std::vector<std::pair<SpotBenchmarkLog::Phase, double>> durations;
    log.setDurationObserverForSelfCheck(
        [&](SpotBenchmarkLog::Phase phase, double ms) { durations.emplace_back(phase, ms); });
    PTSLSpotDispatch::BenchmarkTimingAdapter timing(log);
    timing.record(SpotBenchmarkLog::rawValue(SpotBenchmarkLog::Phase::importAudio), 12);
    // A phase name that the log does not know is dropped without an error, so just the first
    // record reaches the observer.
    timing.record(QStringLiteral("no_such_phase"), 3);
    ASSERT_EQ(durations.size(), 1u);
    EXPECT_EQ(durations[0].first, SpotBenchmarkLog::Phase::importAudio);
    EXPECT_EQ(durations[0].second, 12);

    PTSLSpotDispatch::LegacySpotMediaAdapter media;
    fixtures::TempDir folder("ae-adapters");
    // A rate of 44100 and two channels differ from the 48000 mono used elsewhere, so a fixed
    // default could not pass by chance.
    writeWav(folder / "a.wav", 44100, false, 2);
    EXPECT_EQ(media.sampleRate(folder / "a.wav"), 44100);
    EXPECT_EQ(media.channelCount(folder / "a.wav"), 2);
    // The two readers treat an unreadable file differently: the rate comes back as 0, while the
    // channel count throws. A caller has to handle both.
    EXPECT_EQ(media.sampleRate(folder / "missing.wav"), 0);
    EXPECT_ANY_THROW(media.channelCount(folder / "missing.wav"));

    const auto reserve = PTSLSpotDispatch::counterStoreReservation();
    // Numbers are counted for each pair of folder and name. Reserving Door.wav twice in one folder
    // gives 1 and then 2, while another folder starts at 1 again.
    EXPECT_EQ(reserve(QStringLiteral("/s/Audio Files"), QStringLiteral("Door.wav")), 1);
    EXPECT_EQ(reserve(QStringLiteral("/s/Audio Files"), QStringLiteral("Door.wav")), 2);
    EXPECT_EQ(reserve(QStringLiteral("/other/Audio Files"), QStringLiteral("Door.wav")), 1);
}

}  // namespace
}  // namespace lumeret
