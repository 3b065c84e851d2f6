/*
 * Checks that errors from several subsystems are captured with the right reason, cause codes and
 * support code. Most cases build or provoke an error, pass it through
 * DiagnosticErrorRecord::capture or SupportIssue::classify, and compare the outcome; the last
 * group tests the parser of PTSL error codes directly. Similar failures are set side by side, such
 * as an empty selection and a malformed response, so that a classification that merges them fails.
 * Two errors stay in the Run for later groups.
 */
#include "catalogue/DatabaseError.h"
#include "catalogue/exchange/IndexImport.h"
#include "catalogue/store/Database.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/SupportIssue.h"
#include "platform/NativeError.h"
#include "protools/PTSLDiagnosticCode.h"
#include "protools/PTSLService.h"
#include "selfcheck/diagnostics/DiagnosticChecks.h"
#include "selfcheck/kit/FileBytes.h"

namespace lumeret::DiagnosticSelfCheck {

namespace {

// The list and the pagination are both null in a completed command: the one form here that counts
// as an empty selection.
const QString emptySelectionResponse = QStringLiteral(
    R"({"header":{"command":"GetTrackList","status":"Completed"},"responseBodyJson":{"track_list":null,"pagination_response":null}})");
// The same null list, but the pagination claims a total of 1, so the response contradicts itself
// and must not pass for an empty selection.
const QString inconsistentPageResponse = QStringLiteral(
    R"({"header":{"command":"GetTrackList","status":"Completed"},"responseBodyJson":{"track_list":null,"pagination_response":{"total":1,"offset":0}}})");
// The command is still queued and the body is empty, so nothing is known about the number of
// tracks.
const QString queuedResponse =
    QStringLiteral(R"({"header":{"command":"GetTrackList","status":"Queued"},"responseBodyJson":{}})");
const QString twoTrackResponse = QStringLiteral(
    R"({"header":{"command":"GetTrackList","status":"Completed"},"responseBodyJson":{"track_list":[{"id":"one","name":"SecretOne"},{"id":"two","name":"SecretTwo"}]}})");

DiagnosticErrorRecord captured(const std::exception_ptr& error) { return DiagnosticErrorRecord::capture(error, QString()); }

bool firstCauseCode(const DiagnosticErrorRecord& record, int64_t code) {
    return !record.causes.isEmpty() && record.causes.front().code == code;
}

// The track identifier is discarded. A response that is accepted gives null, so callers test the
// pointer before they trust the captured record.
std::exception_ptr destinationError(const QString& response, int32_t exitCode) {
    return thrownBy([&] { PTSLService::destinationTrack(response, exitCode); });
}

QString supportCode(const std::exception_ptr& error, const QString& context) {
    return SupportIssue::classify(error, context).code;
}

// Uses errors built by hand, so the expected codes are known exactly and no real permission or
// locking failure has to be provoked.
void nativeCauses(Run& run) {
    // A file-domain error wraps a POSIX one, which gives the two causes expected below. Both carry
    // the private text, so later users of this chain can also show that it does not leak.
    run.permissionChain = std::make_exception_ptr(
        NativeError(NativeError::fileDomain, 257, privateFixtureText(),
                    std::make_shared<const NativeError>(NativeError::posixDomain, 13, privateFixtureText())));
    const DiagnosticErrorRecord chain = DiagnosticErrorRecord::capture(run.permissionChain, QStringLiteral("Waveform"));
    run.check(chain.reason == DiagnosticReason::permissionDenied && chain.causes.size() == 2,
              QStringLiteral("Cocoa and POSIX cause chain captured"));

    // The private text stands where a domain belongs. No cause may be recorded for it, since
    // copying an unknown domain would carry that text into the record.
    run.check(captured(std::make_exception_ptr(NativeError(privateFixtureText(), 99))).causes.isEmpty(),
              QStringLiteral("unregistered error domains excluded"));

    // 261 is an extended SQLite code with the primary code in its low byte: 261 = 256 + 5. The
    // reason must follow from the busy code 5 while 261 is kept beside it.
    const DiagnosticErrorRecord busy =
        captured(std::make_exception_ptr(DatabaseError::sqlite(DatabaseError::Stage::prepare, 5, 261)));
    run.check(busy.reason == DiagnosticReason::sqliteBusy && !busy.causes.isEmpty() &&
                  busy.causes.front().extendedCode == std::optional<int64_t>(261),
              QStringLiteral("real SQLite codes retained"));
}

void trackResponses(Run& run) {
    run.emptySelection = destinationError(emptySelectionResponse, 0);
    run.check(run.emptySelection && captured(run.emptySelection).reason == DiagnosticReason::noSelectedTracks,
              QStringLiteral("valid empty destination distinct from parse failure"));
    // The count must be the text "0", a value read from the response; the failed queries below
    // must leave the key out altogether.
    run.check(holds(captured(run.emptySelection).fields, {{QStringLiteral("selected_track_count"), QStringLiteral("0")}}),
              QStringLiteral("zero tracks is observed rather than guessed"));

    // Tests two things at once: the response counts as invalid, and no track count is claimed. The
    // null test makes the check fail if the query wrongly succeeded.
    const auto withoutCount = [](const std::exception_ptr& error) {
        const DiagnosticErrorRecord record = captured(error);
        return error && record.reason == DiagnosticReason::invalidTrackResponse &&
               !record.fields.contains(QStringLiteral("selected_track_count"));
    };
    // The body is the one accepted as an empty selection above; only the exit code differs, 1
    // instead of 0. The exit code therefore has to outweigh a body that looks valid.
    run.check(withoutCount(destinationError(emptySelectionResponse, 1)),
              QStringLiteral("a failed empty-track query is not reported as no selection"));
    const std::exception_ptr inconsistent = destinationError(inconsistentPageResponse, 0);
    run.check(inconsistent && captured(inconsistent).reason == DiagnosticReason::invalidTrackResponse,
              QStringLiteral("Current distinguishes an empty selection from an inconsistent nonempty track response"));
    const std::exception_ptr invalidResponse = destinationError(queuedResponse, 0);
    run.check(withoutCount(invalidResponse), QStringLiteral("invalid response has unknown track count"));

    // Both errors are classified under the same context, "Spot", so the different codes can only
    // come from the errors themselves.
    run.check(supportCode(run.emptySelection, QStringLiteral("Spot")) == QStringLiteral("PT-101") &&
                  supportCode(invalidResponse, QStringLiteral("Spot")) == QStringLiteral("PT-190"),
              QStringLiteral("stable PT codes distinguish the causes"));
    // Of the tracks "one" and "two" the identifier of the first is returned, not its name; several
    // selected tracks are no error.
    run.check(PTSLService::destinationTrack(twoTrackResponse, 0) == QStringLiteral("one"),
              QStringLiteral("multiple-track destination preserves first-track behavior"));
}

// The same kind of fault must get a different support code depending on whether it concerns an
// imported file, the live index or another application.
void importClassification(Run& run) {
    const auto importContext = QStringLiteral("Import index");
    run.check(supportCode(std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::invalidSchema,
                                                                    DiagnosticArea::exchange, DiagnosticStage::validate)),
                          importContext) == QStringLiteral("LB-303"),
              QStringLiteral("invalid import does not masquerade as broken internal DB"));

    // Plain text under a .sqlite name: SQLite has to find the fault in the content, which gives a
    // genuine native error instead of a constructed one.
    const QString invalidIndex = run.path(QStringLiteral("invalid-import.sqlite"));
    writeBytes(invalidIndex, QByteArray("This is an intentionally invalid test index, not SQLite.\n"));
    // The live database is a separate, valid file in the fixture root, so the failure below can
    // only come from the imported one.
    Database live(run.path(QStringLiteral("application.sqlite")));
    const std::exception_ptr importFailure = thrownBy([&] { IndexImport::prepareIndex(live, invalidIndex); });
    // SQLite reports 26 for a file that is not a database. It must remain the first cause,
    // although the reason groups it with corruption.
    const DiagnosticErrorRecord record = captured(importFailure);
    run.check(importFailure && record.reason == DiagnosticReason::sqliteCorrupt && firstCauseCode(record, 26),
              QStringLiteral("actual non-SQLite import preserves its native failure"));
    run.check(supportCode(importFailure, importContext) == QStringLiteral("LB-303"),
              QStringLiteral("actual corrupt imported file is classified separately from the live index"));

    // Corruption, SQLite code 11, met in the "Launch" context concerns the application's own
    // index, so it gives DB-401 where the import gave LB-303.
    run.check(supportCode(std::make_exception_ptr(DatabaseError::sqlite(DatabaseError::Stage::open, 11, 11)),
                          QStringLiteral("Launch")) == QStringLiteral("DB-401"),
              QStringLiteral("corruption of the live index still has its own support code"));
    // The reason is the one behind PT-101 above, but the area is Reaper, so the code must be
    // TR-102.
    run.check(supportCode(std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::noSelectedTracks,
                                                                    DiagnosticArea::reaper, DiagnosticStage::importAudio)),
                          QStringLiteral("Spot")) == QStringLiteral("TR-102"),
              QStringLiteral("Reaper selection is not labeled as Pro Tools"));
}

// Runs over every case of the enum, so a newly added reason is tested without a change here and
// raises the assertion count by one.
void typedCauses(Run& run) {
    for (const DiagnosticReason reason : allCases<DiagnosticReason>()) {
        // The private text is handed over as the "path" field, which shows that typed errors do
        // not get round the field filter.
        const DiagnosticErrorRecord record = captured(std::make_exception_ptr(
            DiagnosticFailure(reason, DiagnosticArea::support, DiagnosticStage::validate,
                              {{QStringLiteral("path"), privateFixtureText()}})));
        run.check(record.reason == reason && !joinedValues(record.fields).contains(QStringLiteral("Secret")),
                  QStringLiteral("typed cause ") + rawValue(reason));
    }
}

// A code of 0 is a real result and must not be confused with "no code", hence the comparison with
// an optional that holds 0.
void commandErrorCodes(Run& run) {
    const nlohmann::json writePermissions = "OS_WritePermissions";
    run.check(PTSLDiagnosticCode::parse(&writePermissions) == std::optional<int>(0),
              QStringLiteral("PTSL real code zero keeps its SDK meaning"));
    const nlohmann::json noSession = "PT_NoOpenedSession";
    run.check(PTSLDiagnosticCode::parse(&noSession) == std::optional<int>(106),
              QStringLiteral("PTSL session code uses actual SDK value"));
    // A lenient JSON conversion would turn true into 1 and 1.5 into 1, both plausible codes, so
    // parse must return no value for either.
    const nlohmann::json boolean = true;
    const nlohmann::json fraction = 1.5;
    run.check(!PTSLDiagnosticCode::parse(&boolean) && !PTSLDiagnosticCode::parse(&fraction),
              QStringLiteral("PTSL rejects booleans and fractional codes"));
}

}  // namespace

// The order matters little within this group, but the group must run before those that reuse the
// permission chain and the empty selection.
void errorCauseChecks(Run& run) {
    nativeCauses(run);
    trackResponses(run);
    importClassification(run);
    typedCauses(run);
    commandErrorCodes(run);
}

}  // namespace lumeret::DiagnosticSelfCheck
