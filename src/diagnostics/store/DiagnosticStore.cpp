/*
 * Takes diagnostic events from whichever thread records them, stamps and numbers them, and keeps
 * them as JSON lines in two disk streams plus a short run in memory. The caller's thread does only
 * the admission check and the filtering; line building, files, index, trimming and export run on
 * one serial queue, so their state needs no lock. The backlog counters are shared with callers and
 * sit behind backlogLock_. Buffered lines, group counts and noted losses reach disk through a
 * timer that re-arms itself while something is left, or through flush(). close() flushes before it
 * marks the store released, after which queued blocks skip their work.
 */
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/JsonReader.h"

#include "diagnostics/DiagnosticsPrivacy.h"
#include "diagnostics/internal/DiagnosticCatalog.h"
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/internal/DiagnosticText.h"
#include "diagnostics/store/DiagnosticCoverageIndex.h"
#include "diagnostics/store/DiagnosticFiles.h"
#include "diagnostics/store/DiagnosticRetention.h"
#include "diagnostics/store/DiagnosticSegmentWriter.h"
#include "diagnostics/store/DiagnosticSnapshotExporter.h"
#include "platform/CancellationError.h"
#include "platform/FileOps.h"
#include "platform/JsonWriter.h"
#include "platform/MainQueue.h"

#include <QSet>
#include <QUuid>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

namespace lumeret {
namespace {

const QString activityStream = QStringLiteral("activity");
// Start-up reconciliation reads the folder "essential" under the root by its literal name, so the
// two must change together.
const QString essentialStream = QStringLiteral("essential");
// Lines kept in memory: the 257th pushes out the oldest.
constexpr size_t memoryLines = 256;
// Drift between wall clock and uptime must exceed this, in either direction, to count as a clock
// change.
constexpr double clockJumpSeconds = 5.0;
constexpr double groupSeconds = 1.0;

// Repeats of these events within groupSeconds are counted instead of written one by one;
// flushSuppression later writes the count as one line.
bool isGroupedEvent(const QString& event) {
    return event == QLatin1String("playback_seek") || event == QLatin1String("shortcut_key") ||
           event == QLatin1String("window_frame_saved") || event == QLatin1String("audition_mouse_released");
}

// Priority events may use the critical reserve when the ordinary backlog is full. The batch events
// must stay in this list: it also puts them into the essential stream, where
// reconcileUnfinishedBatches looks for them.
bool isPriorityEvent(const QString& event) {
    static const QSet<QString> listed = {
        QStringLiteral("support_issue_created"), QStringLiteral("command_intent"),
        QStringLiteral("spot_requested"), QStringLiteral("playback_toggle"),
        QStringLiteral("playback_started"), QStringLiteral("playback_paused"),
        QStringLiteral("playback_ignored"), QStringLiteral("batch_intent"),
        QStringLiteral("batch_child"), QStringLiteral("batch_terminal"),
        QStringLiteral("diagnostic_logging_gap"), QStringLiteral("operation_finished"),
    };
    return event.contains(QLatin1String("failed")) || event.contains(QLatin1String("failure")) || listed.contains(event);
}

// Chooses what gets a second copy in the essential stream. Every priority event qualifies, so
// whatever is admitted through the reserve also lands there.
bool isEssentialEvent(const QString& event) {
    return isPriorityEvent(event) || event == QLatin1String("app_launch") || event == QLatin1String("app_terminate") ||
           event.startsWith(QLatin1String("diagnostic_"));
}

bool isEnvironmentKey(const QString& key) {
    return key == QLatin1String("ptsl_version") || key == QLatin1String("pro_tools_version") ||
           key == QLatin1String("reaper_version") || key == QLatin1String("bridge_version");
}

// Compact JSON with sorted keys, every value a string.
std::string serialize(const DiagnosticDetails& line) {
    return JsonWriter::write(detailsToJson(line), JsonWriter::Style::compact);
}

// Tally of one batch while the essential files are read. The expected count stays text because it
// is copied unchanged into the closing event; the set of children keeps a repeated line from being
// counted twice.
struct PendingBatch {
    QString expected;
    int64_t completed = 0;
    int64_t failed = 0;
    QSet<QString> children;
};

}  // namespace

QString DiagnosticStore::newLaunchID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

DiagnosticStore::DiagnosticStore(std::filesystem::path root, QString launchID, Limits limits, Hooks hooks)
    : root_(std::move(root)), launchID_(std::move(launchID)), limits_(limits), hooks_(std::move(hooks)),
      queue_(std::make_unique<SerialQueue>("lumeret.diagnostics.store")) {
    // The hook defaults must be in place before the writer is built below, since it is handed the
    // write hook.
    if (!hooks_.write) {
        hooks_.write = [](int fd, const void* data, size_t size) { return ::write(fd, data, size); };
    }
    if (!hooks_.atomicWrite) {
        hooks_.atomicWrite = [](const std::filesystem::path& destination, std::string_view bytes) {
            FileOps::atomicWrite(destination, bytes);
        };
    }
    // A zero or negative interval would make the timer fire again without pause while anything is
    // unwritten, so it falls back to two seconds.
    if (hooks_.flushInterval <= std::chrono::milliseconds::zero()) {
        hooks_.flushInterval = std::chrono::milliseconds(2000);
    }
    writer_ = std::make_unique<DiagnosticSegmentWriter>(root_, launchID_, hooks_.write);
    index_ = std::make_unique<DiagnosticCoverageIndex>();
    retention_ = std::make_unique<DiagnosticRetention>(root_, limits_);
    // The exporter keeps a reference to the limits, so it gets the member and not the
    // constructor's parameter, which is gone once construction ends.
    exporter_ = std::make_unique<DiagnosticSnapshotExporter>(root_, limits_, hooks_.temporaryDirectory);
    // Queued before the constructor returns, so this runs ahead of any event a caller records.
    // Loading and reconciling have separate try blocks, so a failed index load does not stop the
    // batch check.
    queue_->async([this] {
        if (released_) {
            return;
        }
        // Start-up reading is best effort: an unreadable history leaves the store empty.
        try {
            index_->load(root_);
        } catch (...) {
        }
        try {
            reconcileUnfinishedBatches();
        } catch (...) {
        }
    });
    armTick();
}

// Events still queued are discarded here, so an owner who wants them on disk calls close() first.
// The queue goes before the writer because a block that is still running may use the writer.
DiagnosticStore::~DiagnosticStore() {
    released_ = true;
    // Runs what is queued (each block returns at once now) and joins the queue thread.
    queue_.reset();
    writer_.reset();
}

double DiagnosticStore::now() const { return hooks_.now ? hooks_.now() : DiagnosticClock::now(); }

uint64_t DiagnosticStore::uptimeNow() const {
    return hooks_.uptime ? hooks_.uptime() : DiagnosticClock::uptimeNanoseconds();
}

void DiagnosticStore::countDropped() {
    std::lock_guard guard(backlogLock_);
    dropped_ += 1;
}

// Runs on the caller's thread and takes a backlog slot that process() gives back. An event missing
// from the catalog counts as unknown, one beyond the limit as dropped; neither gets a sequence
// number.
void DiagnosticStore::record(const QString& event, const QString& category, const DiagnosticDetails& details,
                             std::optional<double> time, std::optional<uint64_t> uptime) {
    if (released_) {
        return;
    }
    try {
        bool priority = false;
        bool accepted = false;
        {
            // Checking the limit and taking the slot happen under one lock, so two threads cannot
            // both take the last slot.
            std::lock_guard guard(backlogLock_);
            if (!DiagnosticCatalog::events().contains(event)) {
                unknown_ += 1;
            } else {
                priority = isPriorityEvent(event);
                // With a pendingLimit of 100 and a criticalReserve of 20, an ordinary event is
                // refused once 100 are pending, while a priority event is still accepted until 120
                // are.
                const int64_t limit = limits_.pendingLimit + (priority ? limits_.criticalReserve : 0);
                if (pending_ >= limit) {
                    dropped_ += 1;
                } else {
                    pending_ += 1;
                    accepted = true;
                }
            }
        }
        if (!accepted) {
            // The loss is written down as a gap at the next tick.
            armTick();
            return;
        }
        // Both clocks are read here and not on the queue, so a long backlog does not shift the
        // recorded time or look like a clock jump.
        const double when = time ? *time : now();
        const uint64_t at = uptime ? *uptime : uptimeNow();
        DiagnosticDetails filtered;
        try {
            filtered = Diagnostics::sanitizedEventDetails(event, details);
        } catch (...) {
            // The filter never fails by design; should it, the event keeps no details rather than leak any.
        }
        queue_->async([this, event, category, filtered = std::move(filtered), when, at] {
            if (released_) {
                return;
            }
            process(event, category, filtered, when, at);
        });
    } catch (...) {
        // Recording never reports a failure to its caller.
    }
}

void DiagnosticStore::process(const QString& event, const QString& category, const DiagnosticDetails& details,
                              double time, uint64_t uptime) {
    try {
        processEvent(event, category, details, time, uptime);
    } catch (...) {
        // Whatever went wrong, the backlog slot is given back below.
    }
    {
        std::lock_guard guard(backlogLock_);
        pending_ -= 1;
    }
    // The event may have left a buffered line, a group count or a changed index behind, so the
    // timer is started if it is not already running.
    armTick();
}

// Builds the stored line and sends it to memory, the environment and the streams. Runs on the
// store queue only, which keeps sequence numbers in writing order.
void DiagnosticStore::processEvent(const QString& event, const QString& category, const DiagnosticDetails& details,
                                   double time, uint64_t uptime) {
    // An event at 10.0 s is written and opens a group; repeats at 10.4 and 10.9 are only counted.
    // One at 11.2 is 1.2 s later, so the group is written with "grouped" 2, a new group opens at
    // 11.2 and the event itself is written too.
    if (isGroupedEvent(event)) {
        const auto group = suppression_.find(event);
        if (group != suppression_.end() && time - group->time < groupSeconds) {
            group->count += 1;
            return;
        }
        flushSuppression(event);
        suppression_.insert(event, Group {time, 0});
    }

    // The number is used up even if the line is later lost in append(), so such a loss leaves a
    // hole in the stored sequence.
    sequence_ += 1;
    DiagnosticDetails line = details;
    // Only the store says where the clock jumped.
    line.remove(QStringLiteral("clock_delta_ms"));
    // The store's own fields go in after the details, so a detail with the same key is
    // overwritten.
    line.insert(QStringLiteral("event"), event);
    line.insert(QStringLiteral("category"),
                DiagnosticCatalog::categories().contains(category) ? category : QStringLiteral("diagnostic"));
    line.insert(QStringLiteral("time"), DiagnosticClock::stamp(time));
    line.insert(QStringLiteral("uptime_ns"), QString::number(uptime));
    line.insert(QStringLiteral("session_id"), launchID_);
    line.insert(QStringLiteral("sequence"), QString::number(sequence_));
    line.insert(QStringLiteral("schema_version"), QStringLiteral("3"));

    // If the wall clock moved 10 s while uptime moved 3 s, the drift is 7 s, above the 5 s limit,
    // and 7000 ms is noted. The uptime check keeps the unsigned subtraction from wrapping when
    // events arrive with uptimes out of order.
    if (lastWall_ && lastUptime_ && uptime >= *lastUptime_) {
        const double drift = (time - *lastWall_) - static_cast<double>(uptime - *lastUptime_) / 1e9;
        if (std::fabs(drift) > clockJumpSeconds) {
            clockChanges_ += 1;
            line.insert(QStringLiteral("clock_delta_ms"), DiagnosticText::shortestDecimal(drift * 1000.0));
        }
    }
    lastWall_ = time;
    lastUptime_ = uptime;

    // Memory is filled before the disk is tried, so a line whose write fails is still there for an
    // export or a pinned report.
    memory_.push_back(line);
    while (memory_.size() > memoryLines) {
        memory_.pop_front();
    }

    // A launch contributes all its details to the environment, other events only the version keys.
    // Reading from details and not from line keeps the store's own fields out, and a later value
    // replaces an earlier one.
    if (event == QLatin1String("app_launch")) {
        for (auto it = details.constBegin(); it != details.constEnd(); ++it) {
            environment_.insert(it.key(), it.value());
        }
    }
    for (auto it = details.constBegin(); it != details.constEnd(); ++it) {
        if (isEnvironmentKey(it.key())) {
            environment_.insert(it.key(), it.value());
        }
    }

    // The activity stream gets every line that reaches this point; the essential copy carries the
    // same sequence number.
    append(line, activityStream, time);
    if (isEssentialEvent(event)) {
        append(line, essentialStream, time);
    }
    if (retention_->due(time)) {
        trim(time);
    }
}

// Serialises one line and passes it to the stream's segment: close a full one, open one if needed,
// add, then index. Each loss on the way is counted and noted as a gap.
void DiagnosticStore::append(const DiagnosticDetails& line, const QString& stream, double now) {
    std::string bytes;
    try {
        bytes = serialize(line);
    } catch (const JsonWriterError&) {
        // A line that cannot be written as JSON is lost like an oversized one.
        countDropped();
        noteGap(QStringLiteral("queue_or_catalog_loss"), now, now);
        return;
    }
    bytes.push_back('\n');
    const auto n = static_cast<int64_t>(bytes.size());
    // The size includes the newline added above, so a line of exactly eventBytes with its newline
    // still fits.
    if (n > limits_.eventBytes) {
        countDropped();
        noteGap(QStringLiteral("queue_or_catalog_loss"), now, now);
        return;
    }

    // The size of the coming line is passed in and the check comes before open(), so that a line
    // too many for the current segment goes into a new one.
    switch (writer_->closeIfFull(stream, n, now, limits_.segmentBytes, limits_.segmentSeconds)) {
    case DiagnosticSegmentWriter::Result::failed:
        writeFailures_ += 1;
        noteGap(QStringLiteral("write_failure"), now, now);
        return;
    case DiagnosticSegmentWriter::Result::closed:
        writeIndex();
        break;
    default:
        break;
    }

    switch (writer_->open(stream, now)) {
    case DiagnosticSegmentWriter::Result::failed:
        writeFailures_ += 1;
        noteGap(QStringLiteral("write_failure"), now, now);
        return;
    // A new segment adds to the stored history, so the retention limits are applied right away and
    // not only when trimming falls due.
    case DiagnosticSegmentWriter::Result::opened:
        trim(now);
        break;
    default:
        break;
    }

    const QString outcome = line.value(QStringLiteral("outcome"));
    const bool urgent =
        stream == essentialStream || outcome == QLatin1String("failure") || outcome == QLatin1String("partial");
    QString segmentName;
    switch (writer_->add(stream, bytes, urgent, segmentName)) {
    case DiagnosticSegmentWriter::Result::failed:
        writeFailures_ += 1;
        noteGap(QStringLiteral("write_failure"), now, now);
        return;
    case DiagnosticSegmentWriter::Result::buffered:
        break;
    default:
        return;
    }

    // The index gets the line's own time, which for a grouped line is the start of its group and
    // so earlier than now.
    const QString time = line.contains(QStringLiteral("time")) ? line.value(QStringLiteral("time"))
                                                                : DiagnosticClock::stamp(now);
    index_->noteLine(segmentName, stream, time);
}

void DiagnosticStore::flushWriters() {
    const double current = now();
    // Each returned value is the start of a stretch that could not be written; it becomes one
    // failure and one gap reaching up to the present.
    for (const double start : writer_->writeAll()) {
        writeFailures_ += 1;
        noteGap(QStringLiteral("write_failure"), start, current);
    }
}

void DiagnosticStore::tick() {
    if (released_) {
        return;
    }
    try {
        // The order matters: group lines must be in the buffers before these are written, and the
        // index comes last so that it includes gaps from failed writes.
        flushSuppression(std::nullopt);
        flushWriters();
        writeIndex();
    } catch (...) {
        // The next tick tries again.
    }
}

void DiagnosticStore::armTick() {
    // The exchange lets one caller through, so at most one timer chain runs however many threads
    // call this.
    if (released_ || ticking_.exchange(true)) {
        return;
    }
    queue_->asyncAfter(hooks_.flushInterval, [this] { tickAndRearm(); });
}

void DiagnosticStore::tickAndRearm() {
    if (released_) {
        return;
    }
    tick();
    // Reschedules directly, because ticking_ is still true and armTick() would return without
    // doing anything.
    if (hasUnwritten()) {
        queue_->asyncAfter(hooks_.flushInterval, [this] { tickAndRearm(); });
        return;
    }
    ticking_ = false;
    // A loss counted meanwhile on another thread found the timer still running; it is not left waiting.
    if (hasUnwritten()) {
        armTick();
    }
}

// Decides whether the timer must go on. A group with a count of zero has nothing to write, and
// losses matter only beyond those already noted as a gap.
bool DiagnosticStore::hasUnwritten() const {
    const bool grouped = std::any_of(suppression_.begin(), suppression_.end(), [](const Group& group) { return group.count > 0; });
    int64_t loss = 0;
    {
        std::lock_guard guard(backlogLock_);
        loss = dropped_ + unknown_;
    }
    return grouped || writer_->hasBuffered() || index_->isDirty() || lastRecordedLoss_ < loss;
}

void DiagnosticStore::flush() {
    try {
        // First let queued work run: the start-up reconciliation records its events from the queue, and
        // they belong before this flush.
        queue_->sync([] {});
        queue_->sync([this] {
            if (released_) {
                return;
            }
            try {
                flushSuppression(std::nullopt);
                flushWriters();
                writeIndex();
                // Comes after the writes so that it covers them; the periodic tick does the same
                // steps without it.
                writer_->sync();
            } catch (...) {
            }
        });
    } catch (...) {
    }
}

void DiagnosticStore::close() {
    flush();
    // Set on the queue, behind work already waiting there, so that work still runs in full.
    queue_->sync([this] { released_ = true; });
}

// Writes the waiting count of one event, or of every group when no name is given. These lines go
// straight to append(), so they carry no uptime and are not kept in memory.
void DiagnosticStore::flushSuppression(const std::optional<QString>& name) {
    for (auto it = suppression_.begin(); it != suppression_.end(); ++it) {
        if ((name && it.key() != *name) || it->count < 1) {
            continue;
        }
        sequence_ += 1;
        const DiagnosticDetails line {
            {QStringLiteral("event"), it.key()},
            {QStringLiteral("category"), QStringLiteral("diagnostic")},
            {QStringLiteral("time"), DiagnosticClock::stamp(it->time)},
            {QStringLiteral("session_id"), launchID_},
            {QStringLiteral("sequence"), QString::number(sequence_)},
            {QStringLiteral("grouped"), QString::number(it->count)},
            {QStringLiteral("schema_version"), QStringLiteral("3")},
        };
        const double current = now();
        append(line, QStringLiteral("activity"), current);
        // The group's window restarts at the flush: a repeat within the next second is counted
        // again and not written by itself.
        it->time = current;
        it->count = 0;
    }
}

void DiagnosticStore::noteGap(const QString& reason, double start, double end) { index_->noteGap(reason, start, end); }

void DiagnosticStore::writeIndex() {
    int64_t loss = 0;
    {
        std::lock_guard guard(backlogLock_);
        loss = dropped_ + unknown_;
    }
    // If 3 losses were noted and the counters now add up to 5, one gap covers the 2 new ones. Its
    // time is when they were noticed, not when they happened.
    if (lastRecordedLoss_ < loss) {
        const double current = now();
        noteGap(QStringLiteral("queue_or_catalog_loss"), current, current);
        lastRecordedLoss_ = loss;
    }
    if (!index_->write(root_, hooks_.atomicWrite)) {
        writeFailures_ += 1;
    }
}

void DiagnosticStore::trim(double now) { writeFailures_ += retention_->trim(now, *writer_, *index_); }

// Closes batches that an earlier run left without a terminal event. All segments are read before
// anything is decided, so the order of intent, child and terminal lines across files does not
// matter.
void DiagnosticStore::reconcileUnfinishedBatches() {
    QMap<QString, PendingBatch> batches;
    QSet<QString> finished;
    for (const auto& segment : DiagnosticFiles::files(root_ / "essential")) {
        try {
            DiagnosticFiles::readLines(segment, [&](const QByteArray& bytes) {
                const auto parsed = JsonReader::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
                const auto line = detailsFromJson(parsed);
                if (!line) {
                    return;
                }
                const QString operation = line->value(QStringLiteral("operation_id"));
                if (!DiagnosticText::isUUID(operation)) {
                    return;
                }
                const QString event = line->value(QStringLiteral("event"));
                if (event == QLatin1String("batch_intent")) {
                    const auto expected = line->constFind(QStringLiteral("expected_count"));
                    if (expected != line->constEnd()) {
                        batches[operation].expected = expected.value();
                    }
                } else if (event == QLatin1String("batch_child")) {
                    const QString child = line->value(QStringLiteral("child_id"));
                    if (!DiagnosticText::isUUID(child)) {
                        return;
                    }
                    // May create the entry before its intent is seen. If no intent with a count
                    // turns up, expected stays empty and the batch is passed over below.
                    PendingBatch& batch = batches[operation];
                    if (!batch.children.contains(child)) {
                        batch.children.insert(child);
                        // Completed counts every distinct child, failed ones included. With 5
                        // expected, one success and one failure logged twice give completed 2,
                        // failed 1 and the outcome "partial"; no children at all gives "unknown".
                        batch.completed += 1;
                        if (line->value(QStringLiteral("outcome")) == QLatin1String("failure")) {
                            batch.failed += 1;
                        }
                    }
                } else if (event == QLatin1String("batch_terminal")) {
                    finished.insert(operation);
                }
            });
        } catch (...) {
            // An unreadable segment is skipped; what only it could finish shows as unfinished.
        }
    }
    for (auto it = batches.constBegin(); it != batches.constEnd(); ++it) {
        if (finished.contains(it.key()) || it->expected.isEmpty()) {
            continue;
        }
        // Goes through record(), which only queues the event, so calling it from the queue does
        // not block. The stored terminal lands in the essential stream, where the next start finds
        // the batch finished.
        record(QStringLiteral("batch_terminal"), QStringLiteral("transfer"),
               DiagnosticDetails {
                   {QStringLiteral("operation_id"), it.key()},
                   {QStringLiteral("expected_count"), it->expected},
                   {QStringLiteral("completed_count"), QString::number(it->completed)},
                   {QStringLiteral("failed_count"), QString::number(it->failed)},
                   {QStringLiteral("outcome"), it->completed == 0 ? QStringLiteral("unknown") : QStringLiteral("partial")},
               },
               now(), uptimeNow());
    }
}

void DiagnosticStore::pin(const SupportReport& report) {
    try {
        queue_->async([this, report] {
            if (released_) {
                return;
            }
            try {
                pinNow(report);
            } catch (...) {
            }
        });
    } catch (...) {
    }
}

// Hands the in-memory lines over along with the report. Trimming follows only a successful pin, as
// a failed one is just counted.
void DiagnosticStore::pinNow(const SupportReport& report) {
    if (!retention_->pin(report, memory_, hooks_.atomicWrite)) {
        writeFailures_ += 1;
        return;
    }
    trim(now());
}

// Exports on the store queue and answers on the main queue with either a result or an error. The
// cancelled callback is therefore called on the store queue, and a released store still answers,
// with CancellationError.
void DiagnosticStore::snapshot(double before, std::optional<QUuid> incidentID,
                               std::optional<std::filesystem::path> legacyDirectory, std::function<bool()> cancelled,
                               SnapshotCompletion completion) {
    if (!cancelled) {
        cancelled = [] { return false; };
    }
    queue_->async([this, before, incidentID = std::move(incidentID), legacyDirectory = std::move(legacyDirectory),
                   cancelled = std::move(cancelled), completion = std::move(completion)] {
        std::shared_ptr<DiagnosticSnapshot> result;
        std::exception_ptr error;
        if (released_) {
            error = std::make_exception_ptr(CancellationError());
        } else {
            try {
                result = makeSnapshot(before, incidentID, legacyDirectory, cancelled);
            } catch (...) {
                error = std::current_exception();
            }
        }
        MainQueue::post([completion, result = std::move(result), error] {
            if (completion) {
                completion(result, error);
            }
        });
    });
}

std::shared_ptr<DiagnosticSnapshot> DiagnosticStore::makeSnapshot(double before, const std::optional<QUuid>& incidentID,
                                                                  const std::optional<std::filesystem::path>& legacyDirectory,
                                                                  const std::function<bool()>& cancelled) {
    if (cancelled()) {
        throw CancellationError();
    }
    // The export reads from the files, so whatever is still grouped or buffered must be written
    // out first.
    flushSuppression(std::nullopt);
    flushWriters();
    writeIndex();
    DiagnosticSnapshotExporter::StoreState state;
    state.memory = memory_;
    state.environment = environment_;
    state.gaps = index_->gaps();
    // Passed as a function because other threads can go on losing events during the export. The
    // values copied around it change only on this queue, which the export occupies.
    state.lost = [this] {
        std::lock_guard guard(backlogLock_);
        return dropped_ + unknown_;
    };
    state.writeFailures = writeFailures_;
    state.clockChanges = clockChanges_;
    return exporter_->exportHistory(before, incidentID, legacyDirectory, cancelled, state);
}

QByteArray DiagnosticStore::readData(const std::filesystem::path& file, int64_t maximum) {
    return DiagnosticFiles::readData(file, maximum);
}

void DiagnosticStore::readLines(const std::filesystem::path& file, const std::function<void(const QByteArray&)>& consume) {
    DiagnosticFiles::readLines(file, consume);
}

std::vector<std::filesystem::path> DiagnosticStore::files(const std::filesystem::path& directory) const {
    return DiagnosticFiles::files(directory);
}

// Takes only the lock and does not wait for the queue, so pending may include events not yet
// processed.
DiagnosticStore::Backlog DiagnosticStore::backlog() const {
    std::lock_guard guard(backlogLock_);
    return {pending_, dropped_, unknown_};
}

DiagnosticStore::Status DiagnosticStore::status() const {
    Status status;
    queue_->sync([&] {
        status.writeFailures = writeFailures_;
        status.clockChanges = clockChanges_;
        status.sequence = sequence_;
        status.memory.assign(memory_.begin(), memory_.end());
        status.environment = environment_;
        status.gaps.assign(index_->gaps().begin(), index_->gaps().end());
        status.ranges = index_->ranges();
    });
    // The lock is taken only after the queue has answered: process() needs it, so holding it while
    // waiting could deadlock. The counters may thus be slightly newer than the fields above.
    std::lock_guard guard(backlogLock_);
    status.pending = pending_;
    status.dropped = dropped_;
    status.unknown = unknown_;
    return status;
}

}  // namespace lumeret
