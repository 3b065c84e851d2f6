/*
 * Checks how groups of transfers are recorded, closed and recovered, and that resource names stay
 * hidden on the way. Commands and batches write to the shared store; the checks flush it, take a
 * snapshot and pick out events by operation id, so events of other operations there do not
 * interfere. The recovery checks open stores of their own instead, on folders prepared to look
 * like an earlier launch. The run must supply permissionChain, the error used for a failed child.
 */
#include "diagnostics/DiagnosticBatch.h"
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "platform/JsonWriter.h"
#include "platform/NativeError.h"
#include "selfcheck/diagnostics/DiagnosticChecks.h"
#include "selfcheck/diagnostics/DiagnosticSelfCheck.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "transfer/PTSLError.h"

#include <QDir>
#include <QUuid>

#include <limits>
#include <thread>

namespace lumeret::DiagnosticSelfCheck {

namespace {

// The shared store's history up to now, after everything recorded so far is on disk.
std::shared_ptr<DiagnosticSnapshot> sharedHistory() {
    Diagnostics::flush();
    return snapshotOf(Diagnostics::store(), DiagnosticClock::now(), std::nullopt, nullptr);
}

// Returns copies of the matching lines. Callers pass a snapshot that lives only until the end of
// the statement, so references into it would dangle. The result is empty when nothing matches.
std::vector<DiagnosticDetails> recentEvents(const DiagnosticSnapshot& snapshot, const QString& event,
                                            const QString& operationID) {
    std::vector<DiagnosticDetails> found;
    for (const DiagnosticDetails& line : snapshot.recent) {
        if (holds(line, {{QStringLiteral("event"), event}, {QStringLiteral("operation_id"), operationID}})) {
            found.push_back(line);
        }
    }
    return found;
}

// True as soon as one terminal of the operation holds all expected pairs, whatever other fields it
// has. It does not tell how many terminals there are; a check that needs exactly one counts the
// result of recentEvents.
bool hasTerminal(const DiagnosticSnapshot& snapshot, const QString& operationID, const DiagnosticDetails& expected) {
    for (const DiagnosticDetails& line : recentEvents(snapshot, QStringLiteral("batch_terminal"), operationID)) {
        if (holds(line, expected)) {
            return true;
        }
    }
    return false;
}

void resourceAliases(Run& run) {
    // The sanitizer replaces the path field by resource_id, which is why the alias is read under
    // another key than the one put in.
    const auto alias =
        Diagnostics::sanitizedDetails({{QStringLiteral("path"), privateFixtureText()}}).value(QStringLiteral("resource_id"));
    // The same text under two field names must give the same alias twice, as resource_id and
    // source_resource_id. This lets a reader see that both fields mean one file.
    const DiagnosticDetails both = Diagnostics::sanitizedDetails(
        {{QStringLiteral("path"), privateFixtureText()}, {QStringLiteral("source_path"), privateFixtureText()}});
    run.check(alias.size() == 41 &&
                  holds(both, {{QStringLiteral("resource_id"), alias}, {QStringLiteral("source_resource_id"), alias}}),
              QStringLiteral("16-byte HMAC resource aliases correlate the same file without a path"));

    // An alias that has already been made must pass the export filter as it is. If it were hashed
    // again, exported lines could no longer be matched with each other.
    const auto exported = Diagnostics::exportEntry({
        {QStringLiteral("event"), QStringLiteral("sound_selected")},
        {QStringLiteral("time"), DiagnosticClock::stamp(DiagnosticClock::now())},
        {QStringLiteral("sequence"), QStringLiteral("1")},
        {QStringLiteral("resource_id"), alias},
    });
    run.check(holds(exported, {{QStringLiteral("resource_id"), alias}}),
              QStringLiteral("resource aliases survive the export boundary unchanged"));
    // Text placed directly in the alias field is dropped, so a caller cannot get around the
    // aliasing by choosing the field name.
    run.check(!Diagnostics::sanitizedDetails({{QStringLiteral("resource_id"), privateFixtureText()}})
                   .contains(QStringLiteral("resource_id")),
              QStringLiteral("resource aliases cannot carry free text"));
}

void commandIntent(Run& run) {
    QStringList selection;
    // One entry more than the cap: the total must still say 65 while 64 aliases are captured and
    // the truncation is marked.
    for (int i = 0; i < 65; ++i) {
        selection.append(privateFixtureText());
    }
    const QString operationID = Diagnostics::commandIntent(QStringLiteral("spot"), QStringLiteral("results"),
                                                           QStringLiteral("results"), selection,
                                                           QStringLiteral("current_track"));
    const auto snapshot = sharedHistory();
    const auto intents = recentEvents(*snapshot, QStringLiteral("command_intent"), operationID);
    // The emptiness test guards front(), which is undefined on an empty vector; the later checks
    // on events use the size in the same way.
    run.check(!intents.empty() && holds(intents.front(), {{QStringLiteral("selection_total"), QStringLiteral("65")},
                                                          {QStringLiteral("selection_captured"), QStringLiteral("64")},
                                                          {QStringLiteral("selection_truncated"), QStringLiteral("true")}}),
              QStringLiteral("command intent caps selected aliases at 64"));
    // Reads the exported events file itself, since the private text must be absent there and not
    // just from the parsed lines.
    run.check(!readText(snapshot->eventsURL).contains(QStringLiteral("SecretClient")),
              QStringLiteral("command intent does not export private selection values"));
}

void extremeCode(Run& run) {
    // The largest 64-bit value shows that the code is carried without narrowing. No known reason
    // fits it, so the reason must be unknown while the first cause keeps the full number.
    constexpr int64_t largest = std::numeric_limits<int64_t>::max();
    const DiagnosticErrorRecord record =
        DiagnosticErrorRecord::capture(std::make_exception_ptr(NativeError(NativeError::posixDomain, largest)), QString());
    run.check(record.reason == DiagnosticReason::unknownReason && !record.causes.isEmpty() &&
                  record.causes.front().code == largest,
              QStringLiteral("extreme NSError integers do not trap"));
}

void batchOutcomes(Run& run) {
    // Three children are expected and the first three calls report success, failure and success.
    // The fourth call and finish() come after the batch is full and must change nothing.
    const auto partial = DiagnosticBatch::create(3, DiagnosticSpotDestination::newTrack, std::nullopt, 600);
    partial->complete();
    partial->complete(run.permissionChain);
    partial->complete();
    partial->complete();
    partial->finish();
    const auto finished =
        recentEvents(*sharedHistory(), QStringLiteral("operation_finished"), partial->operation()->id());
    // A failed child also counts as completed: 3 completed with 1 failed means two successes,
    // hence the outcome partial. Exactly one finishing event may exist.
    run.check(finished.size() == 1 && holds(finished.front(), {{QStringLiteral("outcome"), QStringLiteral("partial")},
                                                               {QStringLiteral("completed_count"), QStringLiteral("3")},
                                                               {QStringLiteral("failed_count"), QStringLiteral("1")}}),
              QStringLiteral("batch partial success and idempotent finish"));

    // A child id reported twice counts once. After the second call the batch still waits for one
    // child, and the new id in the third call closes it with a count of 2.
    const auto duplicate = DiagnosticBatch::create(2, DiagnosticSpotDestination::currentTrack, std::nullopt, 600);
    const QUuid child = QUuid::createUuid();
    duplicate->complete(child);
    duplicate->complete(child);
    duplicate->complete(QUuid::createUuid());
    const auto terminals =
        recentEvents(*sharedHistory(), QStringLiteral("batch_terminal"), duplicate->operation()->id());
    run.check(terminals.size() == 1 && holds(terminals.front(), {{QStringLiteral("completed_count"), QStringLiteral("2")}}),
              QStringLiteral("duplicate child callback does not finish the batch twice"));

    // The batch times out after 0.01 seconds and the sleep lasts five times as long. The pointer
    // must stay alive meanwhile, as releasing a batch with missing children ends it as abandoned.
    const auto silent = DiagnosticBatch::create(1, DiagnosticSpotDestination::currentTrack, std::nullopt, 0.01);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run.check(hasTerminal(*sharedHistory(), silent->operation()->id(), {{QStringLiteral("outcome"), QStringLiteral("timeout")}}),
              QStringLiteral("missing callback ends the batch with timeout"));

    // One of two children is reported before the last pointer goes. The id is saved first, because
    // the batch is gone after reset().
    auto released = DiagnosticBatch::create(2, DiagnosticSpotDestination::currentTrack, std::nullopt, 600);
    const QString releasedID = released->operation()->id();
    released->complete();
    released.reset();
    const auto unverified = DiagnosticBatch::create(1, DiagnosticSpotDestination::currentTrack, std::nullopt, 600);
    // The single child ends with an error saying that the placement could not be confirmed. The
    // batch must carry this on as unverified and not count it as an ordinary failure.
    unverified->complete(std::make_exception_ptr(PTSLError::placementUnverified()));
    const auto snapshot = sharedHistory();
    run.check(hasTerminal(*snapshot, releasedID, {{QStringLiteral("outcome"), QStringLiteral("abandoned")}}),
              QStringLiteral("released batch with missing children is abandoned"));
    run.check(hasTerminal(*snapshot, unverified->operation()->id(), {{QStringLiteral("outcome"), QStringLiteral("unverified")}}),
              QStringLiteral("unverified placement stays distinct from failure"));
}

// Plays a launch that ended in the middle of a batch, then a second launch on the same folder that
// has to close what the first left open.
void relaunchRecovery(Run& run) {
    const auto root = localPath(run.path(QStringLiteral("batch-recovery")));
    const QString operationID = newUUIDText();
    {
        // The inner scope destroys the first store before the next one opens the folder. There is
        // an intent for three children and one failed child, but no terminal.
        DiagnosticStore first(root);
        first.record(QStringLiteral("batch_intent"), QStringLiteral("transfer"),
                     {{QStringLiteral("operation_id"), operationID}, {QStringLiteral("expected_count"), QStringLiteral("3")}});
        first.record(QStringLiteral("batch_child"), QStringLiteral("transfer"),
                     {{QStringLiteral("operation_id"), operationID},
                      {QStringLiteral("child_id"), newUUIDText()},
                      {QStringLiteral("outcome"), QStringLiteral("failure")}});
        first.flush();
    }
    // Opening the store has to add the missing terminal. It counts what was seen, 1 completed and
    // 1 failed; the two children never heard of are not turned into failures.
    DiagnosticStore next(root);
    next.flush();
    run.check(hasTerminal(*snapshotOf(next, DiagnosticClock::now(), std::nullopt, nullptr), operationID,
                          {{QStringLiteral("completed_count"), QStringLiteral("1")},
                           {QStringLiteral("failed_count"), QStringLiteral("1")},
                           {QStringLiteral("outcome"), QStringLiteral("partial")}}),
              QStringLiteral("relaunch preserves observed child counts and marks unfinished batch partial"));
}

void reorderedSegments(Run& run) {
    const QString root = run.path(QStringLiteral("batch-reordered"));
    const QString essential = QDir(root).filePath(QStringLiteral("essential"));
    // The folder is made by hand, so that the files are already in place when the store opens.
    std::filesystem::create_directories(localPath(essential));
    const QString operationID = newUUIDText();
    // One batch line as a compact writer puts it, dated `age` before now by the file's modification time.
    const auto writeBatchEvent = [&](const QString& fileName, const char* event, std::chrono::seconds age) {
        const nlohmann::json line {{"event", event}, {"operation_id", operationID.toStdString()}, {"expected_count", "1"}};
        const QString file = QDir(essential).filePath(fileName);
        writeBytes(file, QByteArray::fromStdString(JsonWriter::write(line) + "\n"));
        // The date is set after writing, since writing would reset it to the present.
        std::filesystem::last_write_time(localPath(file), std::filesystem::file_time_type::clock::now() - age);
    };
    // The older file holds the terminal, the newer one the intent.
    writeBatchEvent(QStringLiteral("terminal.jsonl"), "batch_terminal", std::chrono::seconds(20));
    writeBatchEvent(QStringLiteral("intent.jsonl"), "batch_intent", std::chrono::seconds(10));

    // Read by age, the terminal comes before the intent it belongs to. Recovery must still see the
    // batch as closed and add no second terminal.
    DiagnosticStore store(localPath(root));
    store.flush();
    qsizetype terminals = 0;
    // Goes through the whole folder, hidden files included, because an added terminal could be in
    // a new segment and not in the two files written above.
    for (const QString& name : QDir(essential).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QByteArray bytes;
        try {
            bytes = readBytes(QDir(essential).filePath(name));
        } catch (const NativeError&) {
            // An unreadable segment counts as empty.
        }
        // The pattern has no space after the colon, so it relies on the compact form in which the
        // lines are written.
        terminals += QString::fromUtf8(bytes).count(QStringLiteral("\"event\":\"batch_terminal\""));
    }
    // The expected one is the line written by hand: 2 would mean recovery added a terminal, 0 that
    // the existing one was lost.
    run.check(terminals == 1, QStringLiteral("recovery does not invent a terminal when segments arrive out of order"));
}

}  // namespace

// The first four checks write to the shared store and tell their events apart by id where they
// read them back; the last two use separate folders of the run.
void batchChecks(Run& run) {
    resourceAliases(run);
    commandIntent(run);
    extremeCode(run);
    batchOutcomes(run);
    relaunchRecovery(run);
    reorderedSegments(run);
}

}  // namespace lumeret::DiagnosticSelfCheck
