/*
 * Runs the diagnostics self-test and holds the helpers its groups share. run() sets up a private
 * diagnostics store and a temporary folder, then passes one Run through the groups; each check
 * either adds a name to that Run or throws, so the first failure ends everything. Later groups and
 * the output document read what earlier groups left in the Run, which fixes the calling order.
 * Snapshots are asynchronous, so awaitSnapshot turns the event loop until the completion fills a
 * shared slot.
 */
#include "selfcheck/diagnostics/DiagnosticSelfCheck.h"

#include "diagnostics/store/DiagnosticSnapshot.h"
#include "platform/JsonWriter.h"
#include "selfcheck/diagnostics/DiagnosticChecks.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/security/SupportSubmissionSelfCheck.h"
#include "support/SupportErrorRecognizer.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace lumeret::DiagnosticSelfCheck {

// A name enters `passed` only after its condition held, so the list's length is the assertion
// count that is printed and written out.
void Run::check(bool condition, const QString& name) {
    if (!condition) {
        throw SelfCheckError::assertion(QStringLiteral("diagnostics: ") + name);
    }
    passed.append(name);
}

QString Run::path(const QString& name) const { return QDir(root).filePath(name); }

const QString& privateFixtureText() {
    static const QString text =
        QStringLiteral("/Users/SecretClient/SecretProject/PrivateSound.wav token=secret.client@example.com");
    return text;
}

// Null means the body returned normally. A caller that expects a failure has to test for null
// itself, otherwise an operation that wrongly succeeds goes unnoticed.
std::exception_ptr thrownBy(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Keys of `details` that are not expected are ignored, so this cannot show that a field was
// dropped; callers use contains() for that. An empty `expected` holds for any details.
bool holds(const DiagnosticDetails& details, const DiagnosticDetails& expected) {
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const auto found = details.constFind(it.key());
        if (found == details.constEnd() || *found != it.value()) {
            return false;
        }
    }
    return true;
}

// Absent details never hold, not even against an empty `expected`: an event the export dropped
// fails the check.
bool holds(const std::optional<DiagnosticDetails>& details, const DiagnosticDetails& expected) {
    return details && holds(*details, expected);
}

// Only values are joined, not keys. A search can also match across the border of two values, which
// errs towards failing a privacy check.
QString joinedValues(const DiagnosticDetails& details) { return QStringList(details.values()).join(QString()); }

bool anyNote(const DiagnosticSnapshot& snapshot, const QString& text) {
    return std::any_of(snapshot.coverage.notes.begin(), snapshot.coverage.notes.end(),
                       [&](const QString& note) { return note.contains(text); });
}

QString readText(const std::filesystem::path& file) { return QString::fromUtf8(readBytes(fromLocalPath(file))); }

// With `time` equal to `now` the result is 7200 s, or 7,200,000,000,000 ns. Times more than two
// hours back are clamped to 0, because converting a negative double to an unsigned integer is
// undefined.
uint64_t uptimeAt(double time, double now) {
    const double seconds = std::max(0.0, time - (now - 7200.0));
    return uint64_t(seconds * 1'000'000'000.0);
}

std::shared_ptr<DiagnosticSnapshot> awaitSnapshot(
    const std::function<void(DiagnosticStore::SnapshotCompletion)>& request, std::chrono::milliseconds limit) {
    // The slot has no lock, so the completion must run on the waiting thread, either inside
    // `request` or from the event loop turned below.
    struct Slot {
        bool filled = false;
        std::shared_ptr<DiagnosticSnapshot> snapshot;
        std::exception_ptr error;
    };
    // The completion may come after the time-out, when this frame is gone: it owns the slot with us.
    const auto slot = std::make_shared<Slot>();
    request([slot](std::shared_ptr<DiagnosticSnapshot> snapshot, std::exception_ptr error) {
        // The first completion wins; a repeated call must not replace a result that may already
        // have been read.
        if (slot->filled) {
            return;
        }
        slot->filled = true;
        slot->snapshot = std::move(snapshot);
        slot->error = std::move(error);
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The deadline is tested between slices, so a slow event handler can stretch the wait beyond
    // `limit`. If the completion already ran inside `request`, the loop is skipped.
    while (!slot->filled && std::chrono::steady_clock::now() < deadline) {
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(2), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!slot->filled) {
        throw SelfCheckError::assertion(QStringLiteral("diagnostic snapshot timeout"));
    }
    if (slot->error) {
        std::rethrow_exception(slot->error);
    }
    return slot->snapshot;
}

std::shared_ptr<DiagnosticSnapshot> snapshotOf(DiagnosticStore& store, double before,
                                               const std::optional<std::filesystem::path>& legacy,
                                               std::shared_ptr<const DiagnosticCancellation> cancellation) {
    // Capturing by reference is enough here, as awaitSnapshot calls this before it returns; only
    // the inner cancellation test can outlive the frame.
    return awaitSnapshot(
        [&](DiagnosticStore::SnapshotCompletion completion) {
            // The query runs on the store queue, possibly after a time-out: it shares the cancellation.
            store.snapshot(before, std::nullopt, legacy,
                           [cancellation] { return cancellation && cancellation->isCancelled(); },
                           std::move(completion));
        },
        std::chrono::seconds(30));
}

namespace {

// Needs `run.history`, which the history group fills, so it can only be called after that group.
void writeDocument(const QString& output, const Run& run) {
    nlohmann::json checks = nlohmann::json::array();
    for (const QString& name : run.passed) {
        checks.push_back(name.toStdString());
    }
    const nlohmann::json document {
        {"assertions", run.passed.size()},
        {"checks", checks},
        {"fixture_events", run.history->coverage.events},
        {"fixture_segments", run.history->coverage.segments},
    };
    // Replaced in place, as the document's readers expect of a fixed path.
    writeBytes(output, QByteArray::fromStdString(JsonWriter::write(document, JsonWriter::Style::pretty)));
}

}  // namespace

void run(const std::optional<QString>& output) {
    // The batch and command-intent cases write through the diagnostics facade: under a test profile, and
    // into a store of the check's own, so no test event reaches a user's history or support archive.
    requireTestProfile(QStringLiteral("the diagnostics self-test runs only under a test profile "
                                      "(LUMERET_TEST_DATA_ROOT)"));
    const PrivateDiagnostics diagnostics;
    // Classification names the Pro Tools, transfer and catalogue errors through the support recognizer.
    SupportErrorRecognizer::install();

    const std::optional<QString> document =
        output ? std::optional<QString>(QFileInfo(*output).absoluteFilePath()) : std::nullopt;

    // The support payload checks come first and print their own line; the fixture file lies beside
    // the output document.
    SupportSubmissionSelfCheck::run(
        document ? std::optional<QString>(QFileInfo(*document).absolutePath() + QStringLiteral("/lumeret-support-fixture.json"))
                 : std::nullopt);

    // Declared before `run`, so it is destroyed after it: the stores held by the Run are gone
    // before their folder is.
    const TemporaryFolder root(QStringLiteral("lumeret-diagnostic-tests-"));
    Run run;
    run.root = root.path();
    if (document) {
        run.outputFolder = QFileInfo(*document).absolutePath();
    }

    eventPolicyChecks(run);
    errorCauseChecks(run);
    batchChecks(run);
    historyChecks(run);
    archiveChecks(run);

    // Reached only when no group threw, so a failed run leaves no new document.
    if (document) {
        writeDocument(*document, run);
    }
    const QString summary = QStringLiteral("Diagnostic regression assertions passed: %1\n").arg(run.passed.size());
    std::fputs(summary.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

}  // namespace lumeret::DiagnosticSelfCheck
