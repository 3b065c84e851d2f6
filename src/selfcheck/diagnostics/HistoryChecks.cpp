/*
 * Checks how host failures become diagnostic records, how clock stamps read back, and how stored
 * history reaches a snapshot and a support report. The groups share state through Run:
 * writeHistory leaves the reference time, the still-open second store and the snapshot there,
 * historySnapshot uses all three, and reportText passes the snapshot on to the report's text.
 * hostErrors and clock do not touch that history. Outcomes go to run.check together with a
 * sentence naming the expected behaviour.
 */
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/SupportIssue.h"
#include "diagnostics/SupportReport.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "platform/NativeError.h"
#include "protools/PTSLService.h"
#include "selfcheck/diagnostics/DiagnosticChecks.h"
#include "selfcheck/diagnostics/DiagnosticSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"
#include "support/DiagnosticPackage.h"

#include <cmath>

namespace lumeret::DiagnosticSelfCheck {

namespace {

// The error type is text here, not a number; hostErrors expects the first cause of this failure to
// carry code 0.
const QString permissionResponse = QStringLiteral(
    R"({"header":{"command":"Import","status":"Failed"},"responseErrorJson":{"errors":[{"command_error_type":"OS_WritePermissions","command_error_message":"SecretClient","is_warning":false}]}})");
// Same command and status as the permission response, so the two cases differ in the error entry
// alone.
const QString noSessionResponse = QStringLiteral(
    R"({"header":{"command":"Import","status":"Failed"},"responseErrorJson":{"errors":[{"command_error_type":106,"is_warning":false}]}})");

// Fills a bridge result by hand, so validation runs on a chosen exit code and chosen streams
// without a bridge process, and hands back what it threw.
std::exception_ptr validationError(int32_t exitCode, const QString& standardOutput, const QString& standardError) {
    PTSLService::BridgeResult result;
    result.exitCode = exitCode;
    result.standardOutput = standardOutput;
    result.standardError = standardError;
    return thrownBy([&] { PTSLService::validatedOutput(result, QStringLiteral("Import")); });
}

DiagnosticErrorRecord captured(const std::exception_ptr& error) { return DiagnosticErrorRecord::capture(error, QString()); }

// The shared store's limits with segments small and short enough to rotate many times in an hour.
DiagnosticStore::Limits historyLimits() {
    // Limits other than the two segment ones keep their defaults.
    DiagnosticStore::Limits limits;
    limits.segmentBytes = 1800;
    limits.segmentSeconds = 60;
    return limits;
}

void hostErrors(Run& run) {
    const std::exception_ptr permission = validationError(0, permissionResponse, QString());
    const DiagnosticErrorRecord permissionRecord = captured(permission);
    // The exit code was 0, so this failure has to come from the response body. The emptiness test
    // stands before front(), which must not be called on an empty list.
    run.check(permission && !permissionRecord.causes.isEmpty() && permissionRecord.causes.front().code == 0 &&
                  PTSLService::isPermissionDenied(permission),
              QStringLiteral("actual zero-code permission response preserves staged retry"));

    const std::exception_ptr noSession = validationError(0, noSessionResponse, QString());
    run.check(noSession && captured(noSession).reason == DiagnosticReason::hostUnavailable &&
                  !PTSLService::isPermissionDenied(noSession),
              QStringLiteral("missing-session response does not trigger permission retry"));

    // Standard output is empty here, so the failure can rest only on exit code 2 and standard
    // error. The domain is what keeps that 2 from being read as a host code.
    const std::exception_ptr exited = validationError(2, QString(), QStringLiteral("SecretClient"));
    const DiagnosticErrorRecord exitRecord = captured(exited);
    run.check(exited && !exitRecord.causes.isEmpty() && exitRecord.causes.front().domain == QStringLiteral("Process"),
              QStringLiteral("process exit and native host errors have different domains"));

    const auto operation =
        std::make_shared<DiagnosticOperation>(DiagnosticArea::audio, QStringLiteral("audio_load"), std::nullopt);
    // The stage is set before failure() is called, because the record captured from that failure
    // must report `open`.
    operation->step(DiagnosticStage::open);
    // An error passed through the operation must gain the operation's id and stage and still show
    // its own first cause, code 257.
    const DiagnosticErrorRecord traced = captured(operation->failure(run.permissionChain));
    run.check(holds(traced.fields, {{QStringLiteral("operation_id"), operation->id()}}) &&
                  traced.stage == DiagnosticStage::open && !traced.causes.isEmpty() && traced.causes.front().code == 257,
              QStringLiteral("operation context survives error propagation to the report"));
    operation->finish(nullptr, QStringLiteral("success"));

    const DiagnosticErrorRecord format =
        captured(std::make_exception_ptr(NativeError(NativeError::audioDomain, NativeError::audioUnsupportedFormat)));
    run.check(format.reason == DiagnosticReason::unsupportedFormat && !format.causes.isEmpty() &&
                  format.causes.front().code == NativeError::audioUnsupportedFormat,
              QStringLiteral("Core Audio format failure retains actual domain and SDK code"));

    run.check(SupportReport::AllowLists::events().contains(QStringLiteral("search_waiting")),
              QStringLiteral("dynamic waiting event is included in the catalog"));
}

void clock(Run& run) {
    // Each moment with its text in the assertion's name (the shortest form that reads back).
    const struct {
        double seconds;
        const char* text;
    } moments[] = {{0.0, "0.0"}, {-0.125, "-0.125"}, {1791024800.123, "1791024800.123"}, {253402300799.0, "253402300799.0"}};
    for (const auto& moment : moments) {
        const auto read = DiagnosticClock::date(DiagnosticClock::stamp(moment.seconds));
        // A stamp that drops the rest of a millisecond can be off by almost 0.001 s; the extra
        // 0.0001 leaves room for rounding in the doubles. `read` is tested first because a stamp
        // that does not parse gives no value to compare.
        run.check(read && std::abs(*read - moment.seconds) < 0.0011,
                  QStringLiteral("UTC millisecond timestamp round trip ") + QString::fromLatin1(moment.text));
    }
    run.check(DiagnosticClock::stamp(1e100) == QStringLiteral("invalid"),
              QStringLiteral("out-of-range clock value does not trap"));
}

// Two launches into one folder: an hour of 1200 searches with private text, then a second launch that
// records a failure; the snapshot of the second covers the hour before `now`.
void writeHistory(Run& run) {
    // The clock is read once. The event times below are offsets from this value, and
    // historySnapshot later continues from the same one, so the checks do not depend on how long
    // the writing takes.
    run.now = DiagnosticClock::now();
    const double now = run.now;
    const auto root = localPath(run.path(QStringLiteral("history")));
    // Gives each event an explicit time and the uptime derived from it, so that events can be
    // backdated.
    const auto record = [now](DiagnosticStore& store, const QString& event, double time, const DiagnosticDetails& details) {
        store.record(event, QStringLiteral("diagnostic"), details, time, uptimeAt(time, now));
    };
    {
        // The inner scope destroys the first store before the second one opens the same folder.
        DiagnosticStore first(root, DiagnosticStore::newLaunchID(), historyLimits());
        // 4800 seconds back is outside the snapshot's 3600, so this launch event is not among the
        // 1203 that historySnapshot counts on.
        record(first, QStringLiteral("app_launch"), now - 4800,
               {{QStringLiteral("version"), QStringLiteral("0.9")}, {QStringLiteral("build"), QStringLiteral("202610021400")}});
        // One search per second, from now - 3500 to now - 2301, which is wholly inside the hour.
        for (int i = 0; i < 1200; ++i) {
            record(first, QStringLiteral("search_started"), now - 3500 + i,
                   {{QStringLiteral("query"), privateFixtureText()}, {QStringLiteral("count"), QStringLiteral("7")}});
            // Flushes at i = 0, 100 and so on up to 1100; the flush after app_terminate covers the
            // last 99 searches.
            if (i % 100 == 0) {
                first.flush();
            }
        }
        record(first, QStringLiteral("app_terminate"), now - 2000, {});
        first.flush();
    }
    // Held by run, not by a local, because historySnapshot records into this same store after the
    // snapshot is taken.
    run.secondHistory = std::make_unique<DiagnosticStore>(root, DiagnosticStore::newLaunchID(), historyLimits());
    record(*run.secondHistory, QStringLiteral("app_launch"), now - 1900, {{QStringLiteral("version"), QStringLiteral("0.9")}});
    record(*run.secondHistory, QStringLiteral("operation_finished"), now - 5,
           {{QStringLiteral("reason_code"), QStringLiteral("permission_denied")},
            {QStringLiteral("domain"), QStringLiteral("NSCocoaErrorDomain")},
            {QStringLiteral("code"), QStringLiteral("257")},
            {QStringLiteral("outcome"), QStringLiteral("failure")},
            {QStringLiteral("error"), privateFixtureText()}});
    // Flushed first, so that the two events just recorded can be part of the snapshot.
    run.secondHistory->flush();
    run.history = snapshotOf(*run.secondHistory, now, std::nullopt, nullptr);
}

// Needs writeHistory to have run: it dereferences run.history and run.secondHistory without
// testing them.
void historySnapshot(Run& run) {
    const DiagnosticSnapshot& snapshot = *run.history;
    run.check(std::any_of(snapshot.recent.begin(), snapshot.recent.end(),
                          [](const DiagnosticDetails& line) {
                              return holds(line, {{QStringLiteral("schema_version"), QStringLiteral("3")}});
                          }),
              QStringLiteral("new events retain explicit v3 schema"));
    // 1200 searches, the first launch's app_terminate and the second launch's two events make
    // 1203. The searches cover 1200 seconds, or twenty stretches of the 60-second segment limit,
    // so three segments is a low bar.
    run.check(snapshot.coverage.events >= 1203 && snapshot.coverage.segments >= 3,
              QStringLiteral("hour spans more than 1000 lines and rotated segments"));
    run.check(anyNote(snapshot, QStringLiteral("Multiple app launches")),
              QStringLiteral("history spans app launches"));
    run.check(!readText(snapshot.eventsURL).contains(QStringLiteral("Secret")),
              QStringLiteral("export excludes legacy/private free text"));

    // The checksum is taken before the next event is recorded; equal sums before and after show
    // that the exported file did not change with the store.
    const QString frozen = DiagnosticPackage::checksum(snapshot.eventsURL);
    run.secondHistory->record(QStringLiteral("scan_failed"), QStringLiteral("diagnostic"),
                              {{QStringLiteral("count"), QStringLiteral("1")}}, run.now + 1, uptimeAt(run.now + 1, run.now));
    // Without this flush the new event could still be pending, and the equal checksum would prove
    // nothing.
    run.secondHistory->flush();
    run.check(DiagnosticPackage::checksum(snapshot.eventsURL) == frozen,
              QStringLiteral("reviewed snapshot remains frozen after new events"));
}

void reportText(Run& run) {
    const SupportIssue issue = SupportIssue::classify(run.emptySelection, QStringLiteral("Spot"));
    run.report = SupportReport::make(issue, run.emptySelection, QStringLiteral("Spot"));
    // The text is made with the history snapshot, so the privacy check below covers the recorded
    // events as well as the issue. The report and its text stay in run after this function.
    run.reportText = run.report->text(run.history.get(), true, {});
    run.check(run.reportText.contains(QStringLiteral("Reason: no_selected_tracks")) &&
                  run.reportText.contains(QStringLiteral("Native code: not applicable")),
              QStringLiteral("report does not label enum zero as a host code"));
    run.check(!run.reportText.contains(QStringLiteral("Secret")), QStringLiteral("report privacy survives end-to-end"));
}

}  // namespace

// The last three calls must keep this order, since each uses what writeHistory put in run; the
// first two could move.
void historyChecks(Run& run) {
    hostErrors(run);
    clock(run);
    writeHistory(run);
    historySnapshot(run);
    reportText(run);
}

}  // namespace lumeret::DiagnosticSelfCheck
