#pragma once

#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/SupportReport.h"
#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QUuid>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeret {

class DiagnosticCoverageIndex;
class DiagnosticRetention;
class DiagnosticSegmentWriter;
class DiagnosticSnapshot;
class DiagnosticSnapshotExporter;

// The ten limits of a store; the defaults are the shared store's.
struct DiagnosticStoreLimits {
    int64_t segmentBytes = 4194304;
    double segmentSeconds = 900;
    double retentionSeconds = 259200;
    int64_t activityBytes = 58720256;
    int64_t essentialBytes = 8388608;
    int64_t exportBytes = 67108864;
    int64_t pendingLimit = 2048;
    int64_t criticalReserve = 256;
    int64_t eventBytes = 4096;
    int64_t exportEvents = 16384;
};

// What a store takes from the system, replaceable for checks. Empty members use the system's.
struct DiagnosticStoreHooks {
    // Wall clock, seconds since 1970.
    std::function<double()> now;
    // Monotonic uptime in nanoseconds.
    std::function<uint64_t()> uptime;
    // Period of the flush timer.
    std::chrono::milliseconds flushInterval {2000};
    // write(2) for segment data.
    std::function<ssize_t(int fd, const void* data, size_t size)> write;
    // Atomic replacement of the coverage index and incident files.
    std::function<void(const std::filesystem::path& destination, std::string_view bytes)> atomicWrite;
    // Where snapshot folders are made; empty: the per-user temporary folder.
    std::filesystem::path temporaryDirectory;
};

// The on-disk diagnostic history of one store folder: append-only JSON-lines segments in an "activity"
// and an "essential" stream, a coverage index and pinned incidents. Recording never blocks on disk and
// never reports a failure; refusals and failed file work are counted and written down as coverage gaps.
// All file work runs on the store's own serial queue. The store numbers, stamps and groups events and
// keeps the recent ones; its segment writer, coverage index, retention and snapshot exporter do the
// file work.
class DiagnosticStore {
public:
    using Limits = DiagnosticStoreLimits;
    using Hooks = DiagnosticStoreHooks;

    // A copy of the store's counters and in-memory state.
    struct Status {
        int64_t pending = 0;
        int64_t dropped = 0;
        int64_t unknown = 0;
        int64_t writeFailures = 0;
        int64_t clockChanges = 0;
        uint64_t sequence = 0;
        std::vector<DiagnosticDetails> memory;
        DiagnosticDetails environment;
        std::vector<DiagnosticDetails> gaps;
        QMap<QString, DiagnosticDetails> ranges;
    };

    // Returns at once: loading the coverage index and reconciling unfinished batches run first on the
    // store queue, ahead of any event.
    explicit DiagnosticStore(std::filesystem::path root, QString launchID = newLaunchID(), Limits limits = {},
                             Hooks hooks = {});
    // Stops the flush timer and closes the segments; bytes still buffered are not written (flush first).
    // Never to be called on the store queue.
    ~DiagnosticStore();
    DiagnosticStore(const DiagnosticStore&) = delete;
    DiagnosticStore& operator=(const DiagnosticStore&) = delete;

    // Accepts one event from any thread; never blocks on disk, never throws.
    void record(const QString& event, const QString& category, const DiagnosticDetails& details,
                std::optional<double> time = std::nullopt, std::optional<uint64_t> uptime = std::nullopt);
    // Blocks until everything accepted before the call is processed and written, with the index.
    void flush();
    // Flushes, then takes no further event and does no further work: for a store that lives on while
    // the process exits and tears down what its queue would read.
    void close();
    // Keeps a support report with the recent events as an incident file; returns at once.
    void pin(const SupportReport& report);

    // Called once on the main queue with either a snapshot or an error (CancellationError when the
    // request was cancelled).
    using SnapshotCompletion = std::function<void(std::shared_ptr<DiagnosticSnapshot> snapshot, std::exception_ptr error)>;
    // Exports the history of the hour before `before` (seconds since 1970) on the store queue: both
    // streams, the earlier version's files in legacyDirectory, the context pinned with the incident
    // and, when the disk history is damaged, the in-memory lines. Returns at once. An empty
    // `cancelled` never cancels.
    void snapshot(double before, std::optional<QUuid> incidentID, std::optional<std::filesystem::path> legacyDirectory,
                  std::function<bool()> cancelled, SnapshotCompletion completion);

    // Waits for the queue to answer.
    Status status() const;
    // The backlog counters alone, read under the backlog lock without waiting for the queue.
    struct Backlog {
        int64_t pending = 0;
        int64_t dropped = 0;
        int64_t unknown = 0;
    };
    Backlog backlog() const;
    const std::filesystem::path& root() const { return root_; }
    const QString& launchID() const { return launchID_; }
    const Limits& limits() const { return limits_; }

    // The readers of DiagnosticFiles, for the store's readers.
    static QByteArray readData(const std::filesystem::path& file, int64_t maximum);
    static void readLines(const std::filesystem::path& file, const std::function<void(const QByteArray&)>& consume);
    std::vector<std::filesystem::path> files(const std::filesystem::path& directory) const;

    // A new random UUID in upper-case text.
    static QString newLaunchID();

private:
    struct Group {
        double time = 0.0;
        int64_t count = 0;
    };

    void process(const QString& event, const QString& category, const DiagnosticDetails& details, double time,
                 uint64_t uptime);
    void processEvent(const QString& event, const QString& category, const DiagnosticDetails& details, double time,
                      uint64_t uptime);
    void append(const DiagnosticDetails& line, const QString& stream, double now);
    void flushWriters();
    void tick();
    // The flush timer runs while something waits to be written and rests otherwise: the first event
    // (or loss) after a rest starts it again, one interval ahead. Any thread.
    void armTick();
    void tickAndRearm();
    bool hasUnwritten() const;

    void flushSuppression(const std::optional<QString>& name);
    void noteGap(const QString& reason, double start, double end);
    void writeIndex();
    void trim(double now);
    void reconcileUnfinishedBatches();
    void pinNow(const SupportReport& report);
    std::shared_ptr<DiagnosticSnapshot> makeSnapshot(double before, const std::optional<QUuid>& incidentID,
                                                     const std::optional<std::filesystem::path>& legacyDirectory,
                                                     const std::function<bool()>& cancelled);

    double now() const;
    uint64_t uptimeNow() const;
    void countDropped();

    const std::filesystem::path root_;
    const QString launchID_;
    const Limits limits_;
    Hooks hooks_;

    // Guards pending_, dropped_ and unknown_.
    mutable std::mutex backlogLock_;
    int64_t pending_ = 0;
    int64_t dropped_ = 0;
    int64_t unknown_ = 0;

    // Everything below is read and written on the store queue only.
    std::unique_ptr<DiagnosticSegmentWriter> writer_;
    std::unique_ptr<DiagnosticCoverageIndex> index_;
    std::unique_ptr<DiagnosticRetention> retention_;
    std::unique_ptr<DiagnosticSnapshotExporter> exporter_;
    int64_t writeFailures_ = 0;
    uint64_t sequence_ = 0;
    std::deque<DiagnosticDetails> memory_;
    DiagnosticDetails environment_;
    std::optional<double> lastWall_;
    std::optional<uint64_t> lastUptime_;
    int64_t clockChanges_ = 0;
    int64_t lastRecordedLoss_ = 0;
    QHash<QString, Group> suppression_;

    // Set when the store is going away; queued work and ticks then do nothing.
    std::atomic<bool> released_ {false};
    // A tick is scheduled.
    std::atomic<bool> ticking_ {false};
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace lumeret
