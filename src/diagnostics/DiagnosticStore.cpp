/*
 * Turns events into numbered JSON lines and writes them to an activity stream, with the essential
 * ones copied to a second stream. record admits and filters an event on the calling thread, then
 * hands it to a serial queue, where processEvent groups, numbers and stamps it and append puts it
 * into the stream's open segment file. Writers, recent lines, ranges and gaps are touched on that
 * queue and need no lock, while the pending, dropped and unknown counters are shared with callers
 * under backlogLock_. A repeating tick on the same queue writes buffered lines and then the
 * coverage index.
 */
#include "diagnostics/DiagnosticStore.h"

#include "diagnostics/DiagnosticCatalog.h"
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticText.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "platform/FileOps.h"
#include "platform/JsonWriter.h"

#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

namespace lumeret {
namespace {

const QString activityStream = QStringLiteral("activity");
const QString essentialStream = QStringLiteral("essential");
// Bounds memory_, the recent lines that pinNow saves as the context of an incident.
constexpr size_t memoryLines = 256;
// An activity buffer of 65536 bytes or more is written at once instead of waiting for the next
// tick.
constexpr size_t immediateWriteBytes = 65535;
constexpr double clockJumpSeconds = 5.0;
constexpr double groupSeconds = 1.0;
constexpr double trimInterval = 60.0;

bool isGroupedEvent(const QString& event) {
    return event == QLatin1String("playback_seek") || event == QLatin1String("shortcut_key") ||
           event == QLatin1String("window_frame_saved") || event == QLatin1String("audition_mouse_released");
}

// Priority events may use criticalReserve once the ordinary backlog is full. The substring tests
// come on top of the list, so any catalogued name containing "failed" or "failure" qualifies
// without being listed.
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

// Builds on isPriorityEvent, so whatever may use the reserve also reaches the essential stream,
// whose lines are written without buffering.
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

void closeHandle(int handle) {
    if (handle >= 0) {
        ::close(handle);  // a close error changes nothing for us
    }
}

}  // namespace

QString DiagnosticStore::newLaunchID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

DiagnosticStore::DiagnosticStore(std::filesystem::path root, QString launchID, Limits limits, Hooks hooks)
    : root_(std::move(root)), launchID_(std::move(launchID)), limits_(limits), hooks_(std::move(hooks)),
      lastTrim_(DiagnosticClock::distantPast),
      queue_(std::make_unique<SerialQueue>("lumeret.diagnostics.store")) {
    // Empty hooks get the real implementation here, so later code can call write and atomicWrite
    // unchecked. The clock hooks stay empty and are tested on each call in now and uptimeNow.
    if (!hooks_.write) {
        hooks_.write = [](int fd, const void* data, size_t size) { return ::write(fd, data, size); };
    }
    if (!hooks_.atomicWrite) {
        hooks_.atomicWrite = [](const std::filesystem::path& destination, std::string_view bytes) {
            FileOps::atomicWrite(destination, bytes);
        };
    }
    if (hooks_.flushInterval <= std::chrono::milliseconds::zero()) {
        hooks_.flushInterval = std::chrono::milliseconds(2000);
    }
    // Queued before the constructor returns, so history is read ahead of any event a caller
    // records and before this store opens a segment. Reconciliation therefore sees only files that
    // were already there. The two steps have separate handlers so that a failed index load does
    // not prevent reconciliation.
    queue_->async([this] {
        if (released_) {
            return;
        }
        // Start-up reading is best effort: an unreadable history leaves the store empty.
        try {
            loadIndex();
        } catch (...) {
        }
        try {
            reconcileUnfinishedBatches();
        } catch (...) {
        }
    });
    timer_ = queue_->scheduleRepeating(hooks_.flushInterval, [this] { tick(); }, hooks_.flushInterval);
}

// The order matters: the timer stops first, released_ turns the remaining blocks into no-ops, and
// resetting the queue waits for them, after which nothing else uses writers_. Buffered lines are
// not written here, so call flush beforehand if they matter.
DiagnosticStore::~DiagnosticStore() {
    timer_.cancel();
    released_ = true;
    // Runs what is queued (each block returns at once now) and joins the queue thread.
    queue_.reset();
    for (auto& [stream, segment] : writers_) {
        closeHandle(segment.handle);
    }
    writers_.clear();
}

double DiagnosticStore::now() const { return hooks_.now ? hooks_.now() : DiagnosticClock::now(); }

uint64_t DiagnosticStore::uptimeNow() const {
    return hooks_.uptime ? hooks_.uptime() : DiagnosticClock::uptimeNanoseconds();
}

void DiagnosticStore::countDropped() {
    std::lock_guard guard(backlogLock_);
    dropped_ += 1;
}

// Runs on the caller's thread and lets no exception out. The backlog slot taken here is given back
// by process once the event has been handled on the queue.
void DiagnosticStore::record(const QString& event, const QString& category, const DiagnosticDetails& details,
                             std::optional<double> time, std::optional<uint64_t> uptime) {
    try {
        bool priority = false;
        {
            std::lock_guard guard(backlogLock_);
            // Names outside the catalog are counted apart from drops and take no slot; writeIndex
            // later adds both counts together to decide whether to note a gap.
            if (!DiagnosticCatalog::events().contains(event)) {
                unknown_ += 1;
                return;
            }
            priority = isPriorityEvent(event);
            // With a pendingLimit of 1000 and a criticalReserve of 200, for example, an ordinary
            // event is refused once 1000 are pending, while a priority event still gets in until
            // 1200 are.
            const int64_t limit = limits_.pendingLimit + (priority ? limits_.criticalReserve : 0);
            if (pending_ >= limit) {
                dropped_ += 1;
                return;
            }
            pending_ += 1;
        }
        // Both clocks are read before queueing, so a backlog does not shift the recorded time.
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
    std::lock_guard guard(backlogLock_);
    pending_ -= 1;
}

// Handles one event on the queue: folds quick repeats, builds the line, checks the clock, then
// feeds memory, environment and streams.
void DiagnosticStore::processEvent(const QString& event, const QString& category, const DiagnosticDetails& details,
                                   double time, uint64_t uptime) {
    if (isGroupedEvent(event)) {
        const auto group = suppression_.find(event);
        // The first event of a group is written and repeats less than a second after the group's
        // time are only counted. Seeks at 10.0, 10.4, 10.9 and 11.2 with no tick between them
        // write the first, count two, and at 11.2 write a summary with grouped 2 before that seek
        // starts a new group.
        if (group != suppression_.end() && time - group->time < groupSeconds) {
            group->count += 1;
            return;
        }
        flushSuppression(event);
        suppression_.insert(event, Group {time, 0});
    }

    // Numbered only after grouping, so a swallowed repeat uses no sequence number and the summary
    // of a closed group comes before the event that closed it.
    sequence_ += 1;
    DiagnosticDetails line = details;
    // Only the store says where the clock jumped.
    line.remove(QStringLiteral("clock_delta_ms"));
    // These inserts follow the copy of the details, so a detail with the same key is replaced by
    // the store's own value.
    line.insert(QStringLiteral("event"), event);
    line.insert(QStringLiteral("category"),
                DiagnosticCatalog::categories().contains(category) ? category : QStringLiteral("diagnostic"));
    line.insert(QStringLiteral("time"), DiagnosticClock::stamp(time));
    line.insert(QStringLiteral("uptime_ns"), QString::number(uptime));
    line.insert(QStringLiteral("session_id"), launchID_);
    line.insert(QStringLiteral("sequence"), QString::number(sequence_));
    line.insert(QStringLiteral("schema_version"), QStringLiteral("3"));

    // Compares how far the wall clock and the uptime moved since the last line: 12 s against 2 s
    // is a drift of 10 s, above the limit of 5, and gives a clock_delta_ms of 10000. Callers on
    // several threads can queue out of order, and the uptime test keeps the unsigned subtraction
    // from wrapping when an earlier reading arrives late.
    if (lastWall_ && lastUptime_ && uptime >= *lastUptime_) {
        const double drift = (time - *lastWall_) - static_cast<double>(uptime - *lastUptime_) / 1e9;
        if (std::fabs(drift) > clockJumpSeconds) {
            clockChanges_ += 1;
            line.insert(QStringLiteral("clock_delta_ms"), DiagnosticText::shortestDecimal(drift * 1000.0));
        }
    }
    lastWall_ = time;
    lastUptime_ = uptime;

    // Kept before any file work, so a line that cannot be written can still appear in a pinned
    // incident.
    memory_.push_back(line);
    while (memory_.size() > memoryLines) {
        memory_.pop_front();
    }

    // A launch event contributes all its details, other events only the known version keys, and
    // later values replace earlier ones. Reading details instead of line keeps the store's own
    // fields out.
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

    append(line, activityStream, time);
    // The copy carries the same sequence number as the activity line.
    if (isEssentialEvent(event)) {
        append(line, essentialStream, time);
    }
    if (time - lastTrim_ > trimInterval) {
        trim(time);
    }
}

// Adds one line to the stream's open segment, first closing a full or old one and opening a new
// one where needed. Here now is the event's time, not the moment of writing.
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
    // The length includes the newline, and a line of exactly eventBytes is still accepted.
    if (n > limits_.eventBytes) {
        countDropped();
        noteGap(QStringLiteral("queue_or_catalog_loss"), now, now);
        return;
    }

    auto open = writers_.find(stream);
    // Rotation is decided before adding: with segmentBytes at 1000, a segment holding 900 is
    // closed when a line of 200 arrives. A fresh segment skips this test, so a single line larger
    // than segmentBytes still gets a file.
    if (open != writers_.end() &&
        (open->second.bytes + n > limits_.segmentBytes || now - open->second.start > limits_.segmentSeconds)) {
        if (!writeBuffer(open->second)) {
            abandon(stream);
            noteGap(QStringLiteral("write_failure"), now, now);
            return;
        }
        closeHandle(open->second.handle);
        writers_.erase(open);
        // Saves the closed segment's range now instead of at the next tick.
        writeIndex();
    }

    open = writers_.find(stream);
    if (open == writers_.end()) {
        const std::filesystem::path folder = root_ / stream.toStdString();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        Segment segment;
        // The second identifier gives every segment of a launch its own name, which O_EXCL demands
        // and which ranges_ uses as its key.
        segment.url = folder / (launchID_ + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                QStringLiteral(".jsonl")).toStdString();
        if (!error) {
            segment.handle = ::open(segment.url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
        }
        if (error || segment.handle < 0) {
            writeFailures_ += 1;
            noteGap(QStringLiteral("write_failure"), now, now);
            return;
        }
        segment.start = now;
        open = writers_.emplace(stream, std::move(segment)).first;
        // The new segment must already be in writers_, because trim recognises open files by
        // looking there.
        trim(now);
        open = writers_.find(stream);
        if (open == writers_.end()) {
            return;
        }
    }

    Segment& segment = open->second;
    segment.buffer += bytes;
    // bytes counts buffered and written text for the rotation test, whereas written counts only
    // what reached the file.
    segment.bytes += n;
    const QString outcome = line.value(QStringLiteral("outcome"));
    // Essential lines and lines reporting failure or partial success are written at once, and with
    // them whatever was buffered earlier, so the file keeps its order.
    if (stream == essentialStream || segment.buffer.size() > immediateWriteBytes ||
        outcome == QLatin1String("failure") || outcome == QLatin1String("partial")) {
        if (!writeBuffer(segment)) {
            // abandon erases the map entry that segment refers to, so nothing below may run after
            // it.
            abandon(stream);
            noteGap(QStringLiteral("write_failure"), now, now);
            return;
        }
    }

    const QString name = QString::fromStdString(segment.url.filename().string());
    const QString time = line.contains(QStringLiteral("time")) ? line.value(QStringLiteral("time"))
                                                                : DiagnosticClock::stamp(now);
    auto range = ranges_.find(name);
    // The first line of a segment sets start and stream; each line then moves end.
    if (range == ranges_.end()) {
        range = ranges_.insert(name, DiagnosticDetails {{QStringLiteral("start"), time}, {QStringLiteral("stream"), stream}});
    }
    range->insert(QStringLiteral("end"), time);
    indexDirty_ = true;
}

// Writes the whole buffer or reports false. Every caller discards the segment after false, so the
// unwritten lines are lost and noted as a gap.
bool DiagnosticStore::writeBuffer(Segment& segment) {
    size_t offset = 0;
    while (offset < segment.buffer.size()) {
        const ssize_t count = hooks_.write(segment.handle, segment.buffer.data() + offset, segment.buffer.size() - offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // With 300 bytes written earlier and a buffer of 100, a call that takes 60 followed by one
        // that fails leaves 360 in the file, which is cut back to 300. A result of zero counts as
        // failure too, which keeps the loop from spinning.
        if (count <= 0) {
            // Keep the file to whole lines: take back what this attempt wrote.
            if (offset > 0) {
                [[maybe_unused]] const int ignored = ::ftruncate(segment.handle, static_cast<off_t>(segment.written));
            }
            return false;
        }
        offset += static_cast<size_t>(count);
    }
    segment.written += static_cast<int64_t>(segment.buffer.size());
    segment.buffer.clear();
    return true;
}

// The next append to this stream finds no writer and opens a new file; the old one stays on disk
// with its whole lines.
void DiagnosticStore::abandon(const QString& stream) {
    writeFailures_ += 1;
    const auto open = writers_.find(stream);
    if (open != writers_.end()) {
        closeHandle(open->second.handle);
        writers_.erase(open);
    }
}

void DiagnosticStore::flushWriters() {
    const double current = now();
    for (auto it = writers_.begin(); it != writers_.end();) {
        Segment& segment = it->second;
        if (segment.buffer.empty() || writeBuffer(segment)) {
            ++it;
            continue;
        }
        writeFailures_ += 1;
        // Copied because erase destroys the segment. The gap starts at the segment's opening, the
        // earliest time its lost lines can be traced to here.
        const double start = segment.start;
        closeHandle(segment.handle);
        it = writers_.erase(it);
        noteGap(QStringLiteral("write_failure"), start, current);
    }
}

void DiagnosticStore::tick() {
    if (released_) {
        return;
    }
    try {
        // Summaries go first because they add to the buffers, and the index goes last so that it
        // includes ranges and gaps from the two steps before.
        flushSuppression(std::nullopt);
        flushWriters();
        writeIndex();
    } catch (...) {
        // The next tick tries again.
    }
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
                // Segments whose write failed are already gone from writers_, so each handle here
                // is open. tick leaves out this step, so only flush asks the system to put segment
                // data on the disk.
                for (auto& [stream, segment] : writers_) {
                    ::fsync(segment.handle);
                }
            } catch (...) {
            }
        });
    } catch (...) {
    }
}

// Needs only the lock, so it does not wait for file work on the queue.
DiagnosticStore::Backlog DiagnosticStore::backlog() const {
    std::lock_guard guard(backlogLock_);
    return {pending_, dropped_, unknown_};
}

// The queue's state and the counters are copied one after the other, so the counters may already
// include events that the copied lines do not.
DiagnosticStore::Status DiagnosticStore::status() const {
    Status status;
    queue_->sync([&] {
        status.writeFailures = writeFailures_;
        status.clockChanges = clockChanges_;
        status.sequence = sequence_;
        status.memory.assign(memory_.begin(), memory_.end());
        status.environment = environment_;
        status.gaps.assign(gaps_.begin(), gaps_.end());
        status.ranges = ranges_;
    });
    std::lock_guard guard(backlogLock_);
    status.pending = pending_;
    status.dropped = dropped_;
    status.unknown = unknown_;
    return status;
}

}  // namespace lumeret
