/*
 * Exercises the diagnostic archive and the history store at their edges: edited reports, old log
 * files, a store that cannot write, cancellation, eviction, unknown events and crash reports. The
 * caller must have filled the run's report, report text and second history, as these are used
 * without a test. Other stores are built here, in folders of the run. Event times are given
 * relative to run.now, so hours of history need no waiting.
 */
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/lifecycle/DiagnosticCrashReader.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "platform/CancellationError.h"
#include "platform/JsonWriter.h"
#include "selfcheck/diagnostics/DiagnosticChecks.h"
#include "selfcheck/diagnostics/DiagnosticSelfCheck.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "support/DiagnosticPackage.h"

#include <QDir>
#include <QFileInfo>

namespace lumeret::DiagnosticSelfCheck {

namespace {

// The report has a header line followed by a JSON body. "SecretClient" stands in the exception
// message and in the image path, two places the summary must not take text from. Frame 0 points to
// image 0 at offset 42, which gives Lumeret+42.
const QString crashReport = QStringLiteral(
    "{}\n"
    R"({"procName":"Lumeret","exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV","message":"SecretClient"},)"
    R"("faultingThread":0,"threads":[{"frames":[{"imageIndex":0,"imageOffset":42}]}],)"
    R"("usedImages":[{"name":"Lumeret","path":"/Users/SecretClient/App","uuid":"D8CB9E12-EBA5-4A8A-A462-B515E267E63D"}]})");

// The shared store's limits with activity and essential history bounded to 2500 bytes each.
DiagnosticStore::Limits boundedLimits() {
    DiagnosticStore::Limits limits;
    // One full segment of 1800 bytes fits the 2500-byte bound, but two, at 3600, do not, so a
    // modest number of events already forces eviction.
    limits.segmentBytes = 1800;
    limits.segmentSeconds = 60;
    limits.activityBytes = 2500;
    limits.essentialBytes = 2500;
    return limits;
}

void archives(Run& run) {
    const SupportReport& report = *run.report;
    const DiagnosticSnapshot* history = run.history.get();
    const QString& text = run.reportText;
    // Archives go to the output folder if the run names one, otherwise to the run's root. The
    // refused archive further down uses the run's own path in either case.
    const QString folder = run.outputFolder.value_or(run.root);
    std::filesystem::create_directories(localPath(folder));
    const auto archive = [&](const QString& name) { return localPath(QDir(folder).filePath(name)); };

    const auto full = archive(QStringLiteral("diagnostic-fixture.zip"));
    DiagnosticPackage::save(report, history, text, text, true, {}, full);
    run.check(std::filesystem::is_regular_file(full), QStringLiteral("four-file diagnostic archive generated"));
    // Saving again to the same path must succeed with a file already there.
    DiagnosticPackage::save(report, history, text, text, true, {}, full);
    run.check(std::filesystem::is_regular_file(full), QStringLiteral("existing archive replaced atomically"));

    // A report the user shortened during review.
    QStringList lines = text.split(QLatin1Char('\n'));
    // Removing lines is an allowed edit. The save below has no check of its own: an exception from
    // it is the failure.
    lines.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("Reason:")); });
    DiagnosticPackage::save(report, history, lines.join(QLatin1Char('\n')), text, true, {},
                            archive(QStringLiteral("diagnostic-edited-fixture.zip")));

    // The text is generated anew without a snapshot and passed both as the edited and as the
    // original text, so the two agree. The history pointer is still handed over, but the flag is
    // false.
    DiagnosticPackage::save(report, history, report.text(nullptr, false, {}), report.text(nullptr, false, {}), false, {},
                            archive(QStringLiteral("diagnostic-no-history-fixture.zip")));

    // A report to which the user added private text during review.
    const QString poisoned = text + QLatin1Char('\n') + privateFixtureText();
    // Unlike the shortened report, added text has to make save throw; thrownBy returns null when
    // nothing was thrown, and that fails the check.
    run.check(thrownBy([&] {
                  DiagnosticPackage::save(report, history, poisoned, text, true, {},
                                          localPath(run.path(QStringLiteral("poison.zip"))));
              }) != nullptr,
              QStringLiteral("added private text cannot enter copied or attached report"));
}

void legacyHistory(Run& run) {
    const QString folder = run.path(QStringLiteral("legacy"));
    std::filesystem::create_directories(localPath(folder));
    // The private text sits in two fields, path and error, and the line is otherwise well formed.
    // It therefore reaches the sanitizer instead of being rejected as corrupt.
    const nlohmann::json line {
        {"time", DiagnosticClock::stamp(run.now - 10).toStdString()},
        {"sequence", "77"},
        {"session_id", newUUIDText().toStdString()},
        {"event", "scan_failed"},
        {"path", privateFixtureText().toStdString()},
        {"error", privateFixtureText().toStdString()},
        {"count", "3"},
    };
    // A valid line, a corrupt one and one of 20,000 bytes.
    const QByteArray bytes = QByteArray::fromStdString(JsonWriter::write(line)) + "\n{broken\n" +
                             QByteArray(20000, 'A') + "\n";
    const QString file = QDir(folder).filePath(QStringLiteral("lumeret-activity.previous.jsonl"));
    writeBytes(file, bytes);

    const auto legacy = snapshotOf(*run.secondHistory, run.now, localPath(folder), nullptr);
    // Two of the three lines count as invalid: the broken JSON and the one of 20,000 bytes. The
    // well-formed line must not be counted.
    run.check(legacy->coverage.invalidLines == 2, QStringLiteral("corrupt and overlong legacy lines are counted"));
    run.check(!readText(legacy->eventsURL).contains(QStringLiteral("Secret")),
              QStringLiteral("unsanitized legacy values never leave the profile"));
    // The bytes written above are compared with the file after the snapshot, so reading old
    // history must leave it as it was.
    run.check(readBytes(file) == bytes, QStringLiteral("legacy history is not rewritten or deleted"));
}

void unwritableStore(Run& run) {
    const QString file = run.path(QStringLiteral("not-a-directory"));
    // An ordinary file takes the place of the store's folder. No directory can be made beneath it,
    // so writes to disk fail.
    writeBytes(file, QByteArray(1, '\x01'));
    DiagnosticStore store(localPath(file));
    store.record(QStringLiteral("app_launch"), QStringLiteral("diagnostic"), {}, run.now - 30, uptimeAt(run.now - 30, run.now));
    store.record(QStringLiteral("scan_failed"), QStringLiteral("diagnostic"), {{QStringLiteral("count"), QStringLiteral("1")}},
                 run.now - 1, uptimeAt(run.now - 1, run.now));
    store.flush();
    const auto memory = snapshotOf(store, run.now, std::nullopt, nullptr);
    // Both recorded events must still be in the snapshot, which also has to admit its gap: it is
    // marked incomplete and carries a note about the write failures.
    run.check(memory->coverage.events >= 2 && !memory->coverage.complete && anyNote(*memory, QStringLiteral("write failures")),
              QStringLiteral("unwritable logger falls back to memory without recursion"));
}

void cancelledSnapshot(Run& run) {
    const auto cancellation = std::make_shared<DiagnosticCancellation>();
    // Cancelling before the snapshot starts keeps the check free of timing: the first test of the
    // token already has to stop it.
    cancellation->cancel();
    bool cancelled = false;
    try {
        snapshotOf(*run.secondHistory, run.now, std::nullopt, cancellation);
    } catch (const CancellationError&) {
        cancelled = true;
    }
    run.check(cancelled, QStringLiteral("history generation can be cancelled"));
}

// Fills a small store until old segments are evicted, then opens a second store on the same folder
// to see whether the loss is still known.
void retention(Run& run) {
    const auto root = localPath(run.path(QStringLiteral("bounded")));
    DiagnosticStore bounded(root, DiagnosticStore::newLaunchID(), boundedLimits());
    bounded.record(QStringLiteral("app_launch"), QStringLiteral("diagnostic"), {}, run.now - 4800,
                   uptimeAt(run.now - 4800, run.now));
    for (int i = 0; i < 100; ++i) {
        // The events lie 20 seconds apart, from 3500 seconds before now (i = 0) to 1520 seconds
        // before now (i = 99).
        const double time = run.now - 3500 + 20 * i;
        bounded.record(QStringLiteral("search_started"), QStringLiteral("diagnostic"), {}, time, uptimeAt(time, run.now));
        // Flushing after every tenth event spreads the writes, so data reaches the disk in
        // portions while the history is still growing.
        if (i % 10 == 0) {
            bounded.flush();
        }
    }
    bounded.flush();
    const auto evicted = snapshotOf(bounded, run.now, std::nullopt, nullptr);
    run.check(!evicted->coverage.complete && anyNote(*evicted, QStringLiteral("retention_evicted")),
              QStringLiteral("retention loss explicitly marks partial history"));

    // This store has recorded nothing itself, so the eviction note it reports must come from what
    // the first one left in the folder.
    DiagnosticStore restarted(root, DiagnosticStore::newLaunchID(), boundedLimits());
    run.check(anyNote(*snapshotOf(restarted, run.now, std::nullopt, nullptr), QStringLiteral("retention_evicted")),
              QStringLiteral("coverage gaps survive a restart"));
}

void unknownEvent(Run& run) {
    DiagnosticStore store(localPath(run.path(QStringLiteral("unknown"))));
    store.record(QStringLiteral("SecretClientEvent"), QStringLiteral("diagnostic"), {}, run.now, uptimeAt(run.now, run.now));
    store.flush();
    // The event name contains private text. It must raise the discarded count, so the loss is
    // visible without the name being shown.
    run.check(snapshotOf(store, run.now, std::nullopt, nullptr)->coverage.discarded > 0,
              QStringLiteral("unknown event names counted instead of disclosed"));
}

void crashSummary(Run& run) {
    const DiagnosticDetails own = DiagnosticCrashReader::parse(crashReport);
    // The emptiness test comes first, so that a parse that returned nothing cannot pass as a
    // summary without private text.
    run.check(!own.isEmpty() &&
                  holds(own, {{QStringLiteral("exception"), QStringLiteral("EXC_BAD_ACCESS")},
                              {QStringLiteral("frame_0"), QStringLiteral("Lumeret+42")}}) &&
                  !joinedValues(own).contains(QStringLiteral("Secret")),
              QStringLiteral("optional crash summary excludes paths and messages"));

    QString other = crashReport;
    // The searched text must match crashReport character for character; otherwise nothing is
    // replaced and the report would still be the app's own.
    other.replace(QStringLiteral(R"("procName":"Lumeret")"), QStringLiteral(R"("procName":"OtherApp")"));
    const DiagnosticDetails foreign = DiagnosticCrashReader::parse(other);
    // A foreign crash gives an explicit availability of unavailable, not an empty result, so the
    // reader of the report learns that no summary exists.
    run.check(!foreign.isEmpty() && holds(foreign, {{QStringLiteral("availability"), QStringLiteral("unavailable")}}),
              QStringLiteral("other apps' crashes are excluded"));
}

}  // namespace

// The checks keep apart by using different folder names within the run, so a new check needs a
// name of its own. legacyHistory and cancelledSnapshot both read the run's second history.
void archiveChecks(Run& run) {
    archives(run);
    legacyHistory(run);
    unwritableStore(run);
    cancelledSnapshot(run);
    retention(run);
    unknownEvent(run);
    crashSummary(run);
}

}  // namespace lumeret::DiagnosticSelfCheck
